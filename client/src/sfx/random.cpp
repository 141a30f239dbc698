/*
 * Steps a 64-bit xorshift state held in a function static, seeded from the clock on the first
 * call.
 */
#include "sfx/random.h"

#include <chrono>
#include <cstdint>

namespace tamvex {

float sfx_random() {
    static std::uint64_t state = 0;
    if (state == 0) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        // Setting the low bit keeps the seed nonzero; xorshift would stay at zero forever.
        state = ms < 0 ? 1 : (std::uint64_t(ms) * 0x9E3779B97F4A7C15ull) | 1;
    }
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The top 24 bits fit a float exactly, so the result stays below 1.
    return float(state >> 40) / 16777216.f;
}

}  // namespace tamvex
