#include "platform/thread_priority/thread_priority.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace tamvex {

namespace {

constexpr int kPriority = 4;
constexpr rlim_t kLongestRunUs = 200'000;

// Sent to the thread that ran past the soft limit without blocking; the hard limit ends the process.
void back_to_ordinary(int) {
    sched_param p{};
    (void)::sched_setscheduler(0, SCHED_OTHER, &p);
}

}  // namespace

bool limit_realtime_runs() {
    static std::once_flag once;
    static bool limited = false;
    std::call_once(once, [] {
        rlimit now{};
        if (::getrlimit(RLIMIT_RTTIME, &now) != 0) return;
        const rlim_t hard = std::min(now.rlim_max, 5 * kLongestRunUs);
        const rlimit want{std::min(now.rlim_cur, std::min(kLongestRunUs, hard)), hard};
        if (::setrlimit(RLIMIT_RTTIME, &want) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = back_to_ordinary;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        limited = ::sigaction(SIGXCPU, &sa, nullptr) == 0;
    });
    return limited;
}

ThreadClass raise_to_realtime() {
    if (limit_realtime_runs()) {
        sched_param p{};
        p.sched_priority = kPriority;
        if (::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0) return ThreadClass::RealTime;
    }
    if (::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), -10) == 0) return ThreadClass::Raised;
    return ThreadClass::Ordinary;
}

}  // namespace tamvex
