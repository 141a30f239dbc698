#pragma once

// One start-up mark's line, as the start-up benchmark reads it: "startup <name> <CLOCK_MONOTONIC
// microseconds> <the calling thread's processor microseconds> <its microseconds runnable without a
// core>" on standard error. Header-only, so the benchmark's bare Qt floor program writes the same.

#include <time.h>

#include <cstdio>

namespace tamvex {

inline void write_startup_mark_line(const char* name) {
    timespec ts{}, cpu{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The processor time beside the clock: what a start costs, apart from the machine's load; and
    // the time runnable without a core, so that a start that waits on a busy machine is told from
    // one that sleeps.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    auto us = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000; };
    long long run_ns = 0, wait_ns = -1000;
    if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%lld %lld", &run_ns, &wait_ns) != 2) wait_ns = -1000;
        std::fclose(f);
    }
    std::fprintf(stderr, "startup %s %lld %lld %lld\n", name, us(ts), us(cpu), wait_ns / 1000);
    std::fflush(stderr);
}

}  // namespace tamvex
