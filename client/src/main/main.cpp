/*
 * Passes the arguments on unchanged; client_main's result becomes the exit code.
 */
#include "main/entry.h"

int main(int argc, char** argv) {
    return tamvex::client_main(argc, argv);
}
