#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

int own_nice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// Run on a thread of its own, so the test program's other threads keep their priority. The value
// reported is the one the thread has, it is never lower in priority than before, and a thread made
// afterwards (as the encoder's are) has it too.
TEST(ThreadPriority, ReportsWhatWasSetAndNewThreadsInheritIt) {
    std::thread([] {
        const int before = own_nice();
        const std::string said = tcap::raise_thread_priority();
        const int after = own_nice();
        EXPECT_LE(after, before);
        EXPECT_GE(after, -10);
        EXPECT_EQ(said.rfind("nice " + std::to_string(after), 0), 0u) << said;
        int child = 99;
        std::thread([&child] { child = own_nice(); }).join();
        EXPECT_EQ(child, after);
    }).join();
}

}  // namespace
