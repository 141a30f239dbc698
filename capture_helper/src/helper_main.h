#pragma once

#include <string>
#include <vector>

namespace tcap {

// The program's entry: checks the command line and runs capture or watch mode; gives the exit code.
int helper_main(const std::vector<std::string>& args);

}  // namespace tcap
