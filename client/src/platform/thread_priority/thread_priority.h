#pragma once

namespace tamvex {

enum class ThreadClass { RealTime, Raised, Ordinary };

// Moves the calling thread into the real-time round-robin class at a low real-time priority, below
// a sound server's own threads, where the process may (CAP_SYS_NICE or RLIMIT_RTPRIO): a thread
// that must be back every few milliseconds then runs at once however busy the cores are with
// ordinary work. The process's real-time CPU-time limit (RLIMIT_RTTIME) is set first, so that a
// thread of its own that runs 200 ms without blocking is handed back to the ordinary class and
// never holds a core. Where that is not permitted, a nice value of -10 if allowed; otherwise the
// thread stays as it was. Nothing is reported: every outcome works, only less surely under load.
// Threads made later by the thread go back to the ordinary class.
ThreadClass raise_to_realtime();

// Sets the process's real-time CPU-time limit as above (once) and whether it holds: a thread of
// the process in a real-time class that runs 200 ms without blocking is handed back to the ordinary
// class, and the kernel ends the process at 1 s. Needed before any thread goes real-time. Holds for
// every such run, not only the first.
bool limit_realtime_runs();

// For a thread that raise_to_realtime put in the real-time class, called between its units of work:
// once it was handed back to the ordinary class and has worked a second since without running long,
// it goes back to the real-time class. True when it did.
bool keep_realtime();

}  // namespace tamvex
