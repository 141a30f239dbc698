#pragma once

#include <functional>

namespace tamvex {

// How the threads of modules below the crash hook run their bodies. The crash hook installs its guard
// (`run_thread_guarded`) at start; until then a failure escaping a body is written to standard error.
// Either way a failure is reported, never swallowed.
using ThreadGuard = void (*)(const char* name, const std::function<void()>& body);
void set_thread_guard(ThreadGuard guard);
void run_guarded_thread_body(const char* name, const std::function<void()>& body);

}  // namespace tamvex
