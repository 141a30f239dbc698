/*
 * Passes the arguments, without the program name, to helper_main and returns its exit code.
 */
#include <string>
#include <vector>

#include "helper_main.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return tcap::helper_main(args);
}
