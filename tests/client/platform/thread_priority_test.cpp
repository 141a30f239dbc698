#include "platform/thread_priority/thread_priority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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
        const tamvex::ThreadClass got = tamvex::raise_to_realtime();
        if (got == tamvex::ThreadClass::RealTime) {
            EXPECT_EQ(own_policy(), SCHED_RR | SCHED_RESET_ON_FORK);
            rlimit lim{};
            ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &lim), 0);
            EXPECT_LE(lim.rlim_cur, 200'000u);
            EXPECT_LE(lim.rlim_max, 1'000'000u);
        } else {
            EXPECT_EQ(own_policy(), SCHED_OTHER);
            if (got == tamvex::ThreadClass::Raised) {
                EXPECT_EQ(own_nice(), -10);
            }
        }
        int child_policy = -1;
        std::thread([&] { child_policy = own_policy(); }).join();
        EXPECT_EQ(child_policy, SCHED_OTHER);
    }).join();
}

}  // namespace
