/*
 * Checks how many cores the program may use: first the parsing of a cgroup quota text, then the
 * count under the thread's real affinity mask.
 */
#include "platform/usable_cores/usable_cores.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace {

TEST(UsableCores, CgroupQuotaText) {
    struct Case {
        const char* text;
        std::optional<unsigned> cores;
    };
    // Quota divided by period, rounded up: 150000 / 100000 is 1.5 and gives 2, 1000 / 100000 still
    // gives 1. No limit, a zero on either side or a missing period gives no value.
    const Case cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u},    {"150000 100000", 2u},
        {"50000 100000\n", 1u},         {"1000 100000\n", 1u},      {"", std::nullopt},
        {"0 100000", std::nullopt},     {"100000 0", std::nullopt}, {"junk", std::nullopt},
        {"100000", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(tamvex::cores_from_cpu_max(c.text), c.cores) << c.text;
}

// The thread's affinity mask counts, not the machine's cores; a mask of one is one.
TEST(UsableCores, FollowTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    const unsigned all = tamvex::usable_cores();
    EXPECT_GE(all, 1u);
    EXPECT_LE(all, unsigned(CPU_COUNT(&before)));
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = tamvex::usable_cores();
    // Restored before the check, so later tests on this thread are not left on one core.
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(pinned, 1u);
}

}  // namespace
