#pragma once

namespace tamvex {

// The whole life of the client process; returns the exit code.
int client_main(int argc, char** argv);

}  // namespace tamvex
