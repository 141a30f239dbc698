#include "platform/thread_priority.h"

#include "platform/thread_priority/thread_priority.h"
#include "platform/usable_cores/usable_cores.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace tcap {

namespace {

// Low among real-time threads: the kernel's own and a sound server's come first.
constexpr int kRealtimePriority = 5;

std::string raise_nice() {
    constexpr int kWanted = -10;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, tid, kWanted) == 0) return "nice " + std::to_string(kWanted);
    // Without CAP_SYS_NICE the soft RLIMIT_NICE (as 20 - nice) is the floor.
    rlimit lim{};
    if (::getrlimit(RLIMIT_NICE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        const int floor = 20 - static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 40));
        const int now = ::getpriority(PRIO_PROCESS, tid);
        if (floor < now && floor >= kWanted && ::setpriority(PRIO_PROCESS, tid, floor) == 0)
            return "nice " + std::to_string(floor);
    }
    return "nice " + std::to_string(::getpriority(PRIO_PROCESS, tid)) + " (not raised: not permitted)";
}

}  // namespace

std::string raise_thread_priority(bool realtime) {
    // The run limit hands a thread that holds a core too long back to the ordinary class, so two
    // cores are enough: on one the thread and its encoder would hold the only core.
    if (realtime && tamvex::usable_cores() >= 2 && tamvex::limit_realtime_runs()) {
        sched_param p{};
        p.sched_priority = kRealtimePriority;
        // The calling thread only (as the fallback in the handler). Fails without CAP_SYS_NICE when
        // RLIMIT_RTPRIO is below the priority.
        if (::sched_setscheduler(0, SCHED_RR, &p) == 0)
            return "SCHED_RR " + std::to_string(kRealtimePriority);
    }
    return raise_nice();
}

}  // namespace tcap
