#pragma once

#include <string>

namespace tcap {

// Raises the calling thread's scheduling priority as far as the process may without privileges it
// lacks. On a machine of four cores or more, where permitted (CAP_SYS_NICE, or an RLIMIT_RTPRIO of
// at least the priority), the thread goes into the real-time round-robin class at a low real-time
// priority, so the frame deadline holds while every core is busy with ordinary work; the kernel's
// real-time CPU-time limit (RLIMIT_RTTIME) is set so that a thread of the process which runs 200 ms
// without blocking is handed back to the ordinary class, and never holds a core for long. Otherwise
// (or with `realtime` false) a nice value of -10, or the lowest that RLIMIT_NICE allows. Threads made
// afterwards by this thread (the encoder's) inherit it. Returns what was set, for the log.
std::string raise_thread_priority(bool realtime = true);

}  // namespace tcap
