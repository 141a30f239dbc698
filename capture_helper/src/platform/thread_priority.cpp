#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace tcap {

std::string raise_thread_priority() {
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

}  // namespace tcap
