#include "platform/thread_priority/thread_priority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

int own_policy() {
    return ::sched_getscheduler(0);
}
int own_nice() {
    return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
}

// The sound threads' class: real-time where permitted, with the process's limit on real-time runs
// in place, else raised; threads they start go back to the ordinary class either way.
TEST(ThreadPriority, TheRealTimeClassWhereAllowedAndNeverForTheThreadsItStarts) {
    std::thread([] {
        const int before = own_nice();
        const tamvex::ThreadClass got = tamvex::raise_to_realtime().got;
        if (got == tamvex::ThreadClass::RealTime) {
            EXPECT_EQ(own_policy(), SCHED_RR | SCHED_RESET_ON_FORK);
            rlimit lim{};
            ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &lim), 0);
            EXPECT_LE(lim.rlim_cur, 200'000u);
            EXPECT_LE(lim.rlim_max, 1'000'000u);
        } else {
            EXPECT_EQ(own_policy(), SCHED_OTHER);
            if (got == tamvex::ThreadClass::Raised) {
                EXPECT_LT(own_nice(), before);
                EXPECT_GE(own_nice(), -10);
            }
        }
        int child_policy = -1;
        std::thread([&] { child_policy = own_policy(); }).join();
        EXPECT_EQ(child_policy, SCHED_OTHER);
    }).join();
}

struct ThreadClassNow {
    int policy = -1, priority = -1, nice = 99;
    bool operator==(const ThreadClassNow&) const = default;
};
ThreadClassNow own_class() {
    sched_param p{};
    ::sched_getparam(0, &p);
    return {own_policy(), p.sched_priority, own_nice()};
}

// A wait of a raised thread is spent in the ordinary class; afterwards the thread has its own class
// again, as it was, and so do threads it starts. A thread that was only given a nice value, or not
// raised at all, is left as it is.
TEST(ThreadPriority, AWaitTakesTheOrdinaryClassAndGivesTheThreadItsOwnBack) {
    struct Case {
        const char* what;
        bool raise;
        tamvex::RaiseAsk ask;
    };
    const Case cases[] = {
        {"sound thread", true, {}},
        {"thread whose threads inherit its class", true, {tamvex::kCaptureThreadPriority, true, true}},
        {"nice value only", true, {tamvex::kSoundThreadPriority, false, false}},
        {"not raised", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread([&c] {
            const bool realtime =
                c.raise && tamvex::raise_to_realtime(c.ask).got == tamvex::ThreadClass::RealTime;
            if (c.raise && c.ask.realtime && !realtime)
                GTEST_SKIP() << "the real-time class is not permitted here";
            const ThreadClassNow before = own_class();
            ThreadClassNow waiting;
            {
                const tamvex::OrdinaryWhileWaiting wait;
                waiting = own_class();
            }
            if (realtime) {
                EXPECT_EQ(waiting.policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
                EXPECT_EQ(waiting.nice, before.nice);
            } else {
                EXPECT_EQ(waiting, before);
            }
            EXPECT_EQ(own_class(), before);
            ThreadClassNow child;
            std::thread([&] { child = own_class(); }).join();
            EXPECT_EQ(child.policy, c.ask.threads_inherit ? before.policy : SCHED_OTHER);
        }).join();
    }
}

struct RtLimit {
    long long soft = -1, hard = -1;
};
RtLimit realtime_limit() {
    std::ifstream in("/proc/self/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max realtime timeout", 0) != 0) continue;
        std::istringstream fields(line.substr(20));
        RtLimit l;
        fields >> l.soft >> l.hard;
        return l;
    }
    return {};
}

int plain_policy() {
    return own_policy() & ~SCHED_RESET_ON_FORK;
}

// Two stalls of a real-time thread, each a run without blocking until the watchdog hands the thread
// back; between them it works normally and is raised again. Ends the process: 0 when all held.
[[noreturn]] void stall_twice() {
    bool ok = true;
    std::thread([&] {
        using Clock = std::chrono::steady_clock;
        if (tamvex::raise_to_realtime().got != tamvex::ThreadClass::RealTime) {
            std::fprintf(stderr, "not real-time\n");
            ok = false;
            return;
        }
        for (int stall = 1; stall <= 2 && ok; ++stall) {
            const auto start = Clock::now();
            while (plain_policy() == SCHED_RR && Clock::now() - start < std::chrono::seconds(3)) {
            }
            const RtLimit l = realtime_limit();
            const long long ran =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            std::fprintf(stderr, "stall %d: policy %d after %lld ms, limits %lld %lld\n", stall,
                         plain_policy(), ran, l.soft, l.hard);
            // Each stall runs its whole allowance: a raise again starts the kernel's count afresh.
            ok = ok && plain_policy() == SCHED_OTHER && ran >= 150 && l.soft == 200'000 &&
                 l.hard == 1'000'000;
            // Back at work with short waits, as the voice loop: raised again after a while.
            bool again = false;
            const auto idle = Clock::now();
            while (!again && Clock::now() - idle < std::chrono::seconds(5)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                again = tamvex::keep_realtime();
            }
            const int raised_policy = plain_policy();
            std::fprintf(stderr, "stall %d: raised again %d, policy %d\n", stall, int(again), raised_policy);
            ok = ok && again && raised_policy == SCHED_RR;
        }
    }).join();
    std::fprintf(stderr, ok ? "both stalls handled\n" : "a stall was not handled\n");
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

// The kernel moves the soft limit a second on at each signal: unless it is put back, the second
// stall is no longer handed back but ends the process at the hard limit.
TEST(ThreadPriority, EveryStallHandsTheThreadBackAndItIsRaisedAgain) {
    bool realtime = false;
    std::thread([&] { realtime = tamvex::raise_to_realtime().got == tamvex::ThreadClass::RealTime; }).join();
    if (!realtime) GTEST_SKIP() << "the real-time class is not permitted here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stall_twice(), ::testing::ExitedWithCode(0), "both stalls handled");
}

}  // namespace
