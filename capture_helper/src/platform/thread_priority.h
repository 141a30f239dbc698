#pragma once

#include <string>

namespace tcap {

// Raises the calling thread's scheduling priority as far as the process may without privileges it
// lacks: a nice value of -10, or the lowest that RLIMIT_NICE allows, never a real-time class (the
// encoder's threads, which inherit it, would starve the desktop on a small machine). Threads made
// afterwards by this thread inherit it. Returns what was set, for the log.
std::string raise_thread_priority();

}  // namespace tcap
