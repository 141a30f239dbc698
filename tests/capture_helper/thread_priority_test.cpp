#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

int own_nice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

struct Class {
    int policy = -1, priority = -1, nice = 99;
    bool operator==(const Class&) const = default;
};

// As the kernel has it (the C library keeps its own copy of what it was asked to set).
Class own_class() {
    Class c;
    c.policy = ::sched_getscheduler(0);
    sched_param p{};
    ::sched_getparam(0, &p);
    c.priority = p.sched_priority;
    c.nice = own_nice();
    return c;
}

// Each case runs on a thread of its own, so the test program's other threads keep their class.
// What is reported is what the thread has, never less than before, and a thread made afterwards
// (as the encoder's are) has it too.
TEST(ThreadPriority, ReportsWhatWasSetAndNewThreadsInheritIt) {
    for (bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "real-time allowed" : "ordinary class only");
        std::thread([realtime] {
            const int before = own_nice();
            const std::string said = tamvex::raise_to_realtime(tcap::capture_thread_ask(realtime)).what;
            const Class now = own_class();
            if (said.rfind("SCHED_RR ", 0) == 0) {
                ASSERT_TRUE(realtime) << said;
                EXPECT_EQ(now.policy, SCHED_RR);
                EXPECT_EQ(said, "SCHED_RR " + std::to_string(now.priority));
                rlimit lim{};
                ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &lim), 0);
                EXPECT_LE(lim.rlim_cur, 200'000u);
                EXPECT_NE(lim.rlim_max, RLIM_INFINITY);
            } else {
                EXPECT_EQ(now.policy, SCHED_OTHER);
                EXPECT_LE(now.nice, before);
                EXPECT_GE(now.nice, -10);
                EXPECT_EQ(said.rfind("nice " + std::to_string(now.nice), 0), 0u) << said;
            }
            Class child;
            std::thread([&child] { child = own_class(); }).join();
            EXPECT_EQ(child, now);
        }).join();
    }
}

// A real-time thread that runs on without blocking is handed back to the ordinary class by the
// kernel's limit, and the process goes on.
TEST(ThreadPriority, ARealTimeThreadThatNeverBlocksFallsBackToTheOrdinaryClass) {
    std::thread([] {
        if (tamvex::raise_to_realtime(tcap::capture_thread_ask(true)).what.rfind("SCHED_RR ", 0) != 0)
            GTEST_SKIP() << "the real-time class is not permitted here";
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (own_class().policy == SCHED_RR && std::chrono::steady_clock::now() < give_up) {
        }
        EXPECT_EQ(own_class().policy, SCHED_OTHER);
    }).join();
}

}  // namespace
