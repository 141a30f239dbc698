/*
 * Subtracts the monotonic clock from the boot clock in nanoseconds, then cuts to whole
 * milliseconds; a failed read gives 0.
 */
#include "util/suspend_time.h"

#include <time.h>

namespace tamvex {

std::int64_t suspended_ms() {
    timespec boot{}, mono{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_MONOTONIC, &mono) != 0) return 0;
    const std::int64_t ns =
        (std::int64_t(boot.tv_sec) - mono.tv_sec) * 1'000'000'000 + (boot.tv_nsec - mono.tv_nsec);
    return ns > 0 ? ns / 1'000'000 : 0;
}

}  // namespace tamvex
