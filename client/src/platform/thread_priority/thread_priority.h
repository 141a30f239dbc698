#pragma once

#include <string>

namespace tamvex {

enum class ThreadClass { RealTime, Raised, Ordinary };

// Low among real-time threads: the kernel's own and a sound server's come first.
inline constexpr int kSoundThreadPriority = 4;
inline constexpr int kCaptureThreadPriority = 5;
// The link's thread during a call: below the voice loop, which it feeds.
inline constexpr int kLinkThreadPriority = 3;

struct RaiseAsk {
    int priority = kSoundThreadPriority;
    // Threads the raised thread makes afterwards (an encoder's) keep its class; else they go back
    // to the ordinary class.
    bool threads_inherit = false;
    // False: only the nice value is raised.
    bool realtime = true;
};

struct Raised {
    ThreadClass got = ThreadClass::Ordinary;
    std::string what;  // for the log: "SCHED_RR 4", "nice -10", "nice 0 (not raised: not permitted)"
};

// Moves the calling thread into the real-time round-robin class at a low real-time priority, below
// a sound server's own threads, where the process may (CAP_SYS_NICE or RLIMIT_RTPRIO): a thread
// that must be back every few milliseconds then runs at once however busy the cores are with
// ordinary work. The process's real-time CPU-time limit (RLIMIT_RTTIME) is set first, so that a
// thread of its own that runs 200 ms without blocking is handed back to the ordinary class and
// never holds a core. Where that is not permitted, a nice value of -10, or the lowest RLIMIT_NICE
// allows; otherwise the thread stays as it was. Every outcome works, only less surely under load.
Raised raise_to_realtime(RaiseAsk ask = {});

// Logs what a thread of the given name got, the first time for that name only and only when it
// is less than the real-time class: a call that stutters under load then says why.
void note_raise(const char* thread_name, const Raised& got);

// Sets the process's real-time CPU-time limit as above (once) and whether it holds: a thread of
// the process in a real-time class that runs 200 ms without blocking is handed back to the ordinary
// class, and the kernel ends the process at 1 s. Needed before any thread goes real-time. Holds for
// every such run, not only the first.
bool limit_realtime_runs();

// Puts a thread that raise_to_realtime raised back in the ordinary class at nice 0. True when it
// was raised and now is not.
bool lower_to_ordinary();

// For a thread that raise_to_realtime put in the real-time class, around a wait for another
// program that wakes it and then goes on with its turn (a display server that sends its events, then
// its other clients' output): the thread waits in the ordinary class and is back in its own at the
// end. Woken in the real-time class it would take the waker's core mid-turn, and on cores shared
// with busy programs the ordinary class then hands that core to one of them first: the waker, whose
// next reply the thread wants, waited a whole slice of theirs. The kernel's count of a real-time run
// starts again only at a wake-up in that class, so a thread that sleeps only in such waits calls
// keep_realtime between its units of work. Other threads are left as they are.
class OrdinaryWhileWaiting {
  public:
    OrdinaryWhileWaiting();
    ~OrdinaryWhileWaiting();
    OrdinaryWhileWaiting(const OrdinaryWhileWaiting&) = delete;
    OrdinaryWhileWaiting& operator=(const OrdinaryWhileWaiting&) = delete;

  private:
    bool stepped_down_ = false;
};

// For a thread that raise_to_realtime put in the real-time class, called between its units of work:
// once it was handed back to the ordinary class and has worked a second since without running long,
// it goes back to the real-time class. True when it did.
bool keep_realtime();

}  // namespace tamvex
