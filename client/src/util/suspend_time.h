#pragma once

#include <cstdint>

namespace tamvex {

// Milliseconds the machine has spent suspended since it started: the monotonic clock stands still
// through a suspend, the boot clock runs on. A time counted on the monotonic clock adds what this
// grew by meanwhile.
std::int64_t suspended_ms();

}  // namespace tamvex
