#pragma once

// How a session's connection is made, apart from the connection itself: what the view's
// environment carries.

#include "connection/conn_timings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tamvex {

struct ConnectionOptions {
    ConnTimings timings = ConnTimings::production();
    // A PEM file of roots trusted besides the system's (a private server's CA, the tests' CA).
    std::string extra_ca_file;
    // Larger incoming messages are read to their end, dropped and counted.
    size_t max_message_bytes = 16 * 1024 * 1024;
    // How the "tamvex-ws" thread is started; false when it could not be. Tests replace it.
    std::function<bool(std::function<void()>)> spawn_thread;
    // Tests: called on the connection thread before each attempt; what it throws is a fault of the thread.
    std::function<void(uint32_t attempt)> before_attempt;
};

}  // namespace tamvex
