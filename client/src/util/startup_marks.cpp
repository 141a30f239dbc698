#include "util/startup_marks.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace tamvex {

bool startup_tracing() {
    static const bool on = std::getenv("TAMVEX_STARTUP_TRACE") != nullptr;
    return on;
}

void startup_mark(const char* name) {
    if (!startup_tracing()) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The calling thread's processor time beside the clock: what a start costs, apart from the
    // machine's load.
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    auto us = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000; };
    std::fprintf(stderr, "startup %s %lld %lld\n", name, us(ts), us(cpu));
    std::fflush(stderr);
}

}  // namespace tamvex
