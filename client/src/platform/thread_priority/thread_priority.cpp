#include "platform/thread_priority/thread_priority.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace tamvex {

namespace {

constexpr rlim_t kLongestRunUs = 200'000;
// A demoted thread that has worked this long since, without another demotion, is raised again.
constexpr int64_t kRaiseAgainAfterNs = 1'000'000'000;

rlimit g_limit{};  // what limit_realtime_runs set; the handler puts it back
// Steady nanoseconds of the thread's last demotion, 0 while it was not demoted since it was raised.
thread_local std::atomic<int64_t> t_demoted_at{0};
thread_local bool t_raised = false;
thread_local bool t_niced = false;  // raise_nice lowered the nice value
thread_local RaiseAsk t_ask;

int64_t monotonic_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Sent to the thread that ran past the soft limit without blocking; the hard limit ends the process.
// At each such signal the kernel moves the soft limit a second further on, past the hard one, and
// the next long run would end the process unwarned: the soft limit is put back each time.
void back_to_ordinary(int) {
    const int saved = errno;
    sched_param p{};
    (void)::sched_setscheduler(0, SCHED_OTHER, &p);
    (void)::syscall(SYS_prlimit64, 0, RLIMIT_RTTIME, &g_limit, nullptr);
    t_demoted_at.store(std::max<int64_t>(monotonic_ns(), 1));
    errno = saved;
}

bool enter_realtime(const RaiseAsk& ask) {
    sched_param p{};
    p.sched_priority = ask.priority;
    return ::sched_setscheduler(0, ask.threads_inherit ? SCHED_RR : SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0;
}

Raised raise_nice() {
    constexpr int kWanted = -10;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, tid, kWanted) == 0) {
        t_niced = true;
        return {ThreadClass::Raised, "nice " + std::to_string(kWanted)};
    }
    // Without CAP_SYS_NICE the soft RLIMIT_NICE (as 20 - nice) is the floor.
    rlimit lim{};
    if (::getrlimit(RLIMIT_NICE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        const int floor = 20 - static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 40));
        const int now = ::getpriority(PRIO_PROCESS, tid);
        if (floor < now && floor >= kWanted && ::setpriority(PRIO_PROCESS, tid, floor) == 0) {
            t_niced = true;
            return {ThreadClass::Raised, "nice " + std::to_string(floor)};
        }
    }
    return {ThreadClass::Ordinary,
            "nice " + std::to_string(::getpriority(PRIO_PROCESS, tid)) + " (not raised: not permitted)"};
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
        g_limit = want;
        if (::setrlimit(RLIMIT_RTTIME, &want) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = back_to_ordinary;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        limited = ::sigaction(SIGXCPU, &sa, nullptr) == 0;
    });
    return limited;
}

Raised raise_to_realtime(RaiseAsk ask) {
    t_demoted_at.store(0);
    t_raised = t_niced = false;
    t_ask = ask;
    if (ask.realtime && limit_realtime_runs() && enter_realtime(ask)) {
        t_raised = true;
        return {ThreadClass::RealTime, "SCHED_RR " + std::to_string(ask.priority)};
    }
    return raise_nice();
}

bool lower_to_ordinary() {
    const bool was = t_raised || t_niced;
    if (t_raised) {
        sched_param p{};
        (void)::sched_setscheduler(0, SCHED_OTHER, &p);
    }
    // Back to nice 0 from a raise_nice; an ordinary thread's nice is its own to keep.
    if (t_niced) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 0);
    t_raised = t_niced = false;
    t_demoted_at.store(0);
    return was;
}

void note_raise(const char* thread_name, const Raised& got) {
    if (got.got == ThreadClass::RealTime) return;
    static std::mutex m;
    static std::vector<std::string> said;
    std::lock_guard lock(m);
    if (std::find(said.begin(), said.end(), thread_name) != said.end()) return;
    said.emplace_back(thread_name);
    std::fprintf(stderr, "%s thread priority: %s\n", thread_name, got.what.c_str());
}

OrdinaryWhileWaiting::OrdinaryWhileWaiting() {
    if (!t_raised || t_demoted_at.load() != 0) return;
    sched_param p{};
    stepped_down_ = ::sched_setscheduler(
                        0, t_ask.threads_inherit ? SCHED_OTHER : SCHED_OTHER | SCHED_RESET_ON_FORK, &p) == 0;
}

OrdinaryWhileWaiting::~OrdinaryWhileWaiting() {
    if (!stepped_down_ || enter_realtime(t_ask)) return;
    // Not let back in: keep_realtime tries again later, as after the kernel's hand-back.
    t_demoted_at.store(std::max<int64_t>(monotonic_ns(), 1));
}

bool keep_realtime() {
    if (!t_raised) return false;
    const int64_t at = t_demoted_at.load();
    if (at == 0) return false;
    if (monotonic_ns() - at < kRaiseAgainAfterNs) return false;
    if (!enter_realtime(t_ask)) return false;
    // The kernel counts a real-time run from the thread's last wake-up in that class, and after a
    // hand-back the count stands past the limit: without a moment's sleep here the next tick would
    // hand the thread back at once. A nap whose timer is due before the thread is off its core (a
    // virtual core held up by its host) ends without a sleep and leaves the count as it was: only a
    // voluntary switch of the thread's says it slept.
    for (int tries = 0; tries < 10; ++tries) {
        rusage before{}, after{};
        (void)::getrusage(RUSAGE_THREAD, &before);
        timespec nap{0, 100'000};
        (void)::nanosleep(&nap, nullptr);
        (void)::getrusage(RUSAGE_THREAD, &after);
        if (after.ru_nvcsw != before.ru_nvcsw) break;
    }
    // A hand-back between the raise and the sleep left the thread in the ordinary class with its
    // own time: it stays demoted until that time has passed.
    int64_t expected = at;
    return t_demoted_at.compare_exchange_strong(expected, 0);
}

}  // namespace tamvex
