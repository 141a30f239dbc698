/*
 * Mixes the queued stereo samples of all sources into 20 ms chunks and keeps each queue near a
 * steady length although its source's clock may drift from the mixer's. A source joins once 40 ms
 * are queued, and its smoothed level then decides how many pairs a chunk takes from it.
 */
#include "audio_mixer.h"

#include <algorithm>

namespace tcap {

namespace {
int16_t take(std::deque<int16_t>& q) {
    if (q.empty()) return 0;
    int16_t v = q.front();
    q.pop_front();
    return v;
}
}  // namespace

bool trim_source(MixSource& s) {
    if (s.samples.size() < kTrimAt) return false;
    const size_t n = s.samples.size() & ~size_t(1);
    // An even count is erased, so left and right stay in step. At 19202 samples 15362 go and 3840
    // stay, which is 1920 pairs or 40 ms, the level set below.
    s.samples.erase(s.samples.begin(), s.samples.begin() + long(n - 3840));
    s.level = 1920.f;
    return true;
}

bool chunk_is_loud(const std::array<uint8_t, kChunkBytes>& chunk) {
    for (size_t k = 0; k < kChunkSamples; ++k) {
        const int16_t v = int16_t(chunk[2 * k] | chunk[2 * k + 1] << 8);
        // Up to 4 steps either side of zero count as silence.
        if (v < -4 || v > 4) return true;
    }
    return false;
}

bool mix_chunk(std::vector<MixSource>& sources, std::array<int32_t, kChunkSamples>& mix,
               std::array<uint8_t, kChunkBytes>& chunk) {
    mix.fill(0);
    for (MixSource& s : sources) {
        const size_t pairs = s.samples.size() / 2;
        if (!s.primed) {
            if (s.samples.size() < 3840) continue;
            s.primed = true;
            s.level = float(pairs);
        }
        s.level = s.level + (float(pairs) - s.level) * 0.05f;
        // A long queue gives one pair more than the chunk holds and a short one a pair less. Only
        // the last output pair shows it: two pairs averaged, or the previous one repeated.
        const size_t need = s.level > 2880.f ? 961 : s.level >= 1200.f ? 960 : 959;
        if (pairs >= need) {
            int16_t l = 0, r = 0;
            for (size_t i = 0; i < 959; ++i) {
                l = take(s.samples);
                r = take(s.samples);
                mix[2 * i] += l;
                mix[2 * i + 1] += r;
            }
            if (s.level > 2880.f) {
                const int32_t l1 = take(s.samples), r1 = take(s.samples);
                const int32_t l2 = take(s.samples), r2 = take(s.samples);
                mix[1918] += (l1 + l2) / 2;
                mix[1919] += (r1 + r2) / 2;
            } else if (s.level >= 1200.f) {
                mix[1918] += take(s.samples);
                mix[1919] += take(s.samples);
            } else {
                mix[1918] += l;
                mix[1919] += r;
            }
        } else {
            // Too little is left: what there is gets played, at most 960 pairs, so it fits the
            // mix. The source then waits until 40 ms are queued again.
            const size_t n = s.samples.size() & ~size_t(1);
            for (size_t i = 0; i < n; ++i) mix[i] += take(s.samples);
            s.primed = false;
        }
    }
    for (size_t k = 0; k < kChunkSamples; ++k) {
        // The sum is clamped only here, so loud sources can still cancel each other out.
        const int16_t v = int16_t(std::clamp(mix[k], -32768, 32767));
        chunk[2 * k] = uint8_t(uint16_t(v) & 0xFF);
        chunk[2 * k + 1] = uint8_t(uint16_t(v) >> 8);
    }
    return chunk_is_loud(chunk);
}

}  // namespace tcap
