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
            std::fprintf(
                stderr, "stall %d: policy %d after %lld ms, limits %lld %lld\n", stall, plain_policy(),
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                    .count(),
                l.soft, l.hard);
            ok = ok && plain_policy() == SCHED_OTHER && l.soft == 200'000 && l.hard == 1'000'000;
            // Back at work with short waits, as the voice loop: raised again after a while.
            bool again = false;
            const auto idle = Clock::now();
            while (!again && Clock::now() - idle < std::chrono::seconds(5)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                again = tamvex::keep_realtime();
            }
            // One reading of the class: a tick may hand the thread back again right after the raise,
            // and the next stall's loop then sees that at once.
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
