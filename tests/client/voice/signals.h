#pragma once

// Test signals: noise, a voice-like signal, a room's echo, and how alike two recordings are.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace tamvex::testing {

inline std::vector<float> noise(size_t n, float amp, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.f, amp);
    std::vector<float> v(n);
    for (auto& x : v) x = std::clamp(d(rng), -1.f, 1.f);
    return v;
}

// A room: the loudspeaker heard after `delay` samples through a few decaying reflections.
inline std::vector<float> echo_of(const std::vector<float>& far, size_t delay) {
    const std::vector<std::pair<size_t, float>> taps = {{0, 0.5f}, {37, -0.25f}, {151, 0.12f}, {420, 0.06f}};
    std::vector<float> out(far.size(), 0.f);
    for (size_t i = 0; i < far.size(); ++i)
        for (auto [d, g] : taps)
            if (i >= delay + d) out[i] += g * far[i - delay - d];
    return out;
}

// A voice-like test signal: two tones under a slow syllable envelope, with short pauses.
inline std::vector<float> speech_like(size_t from, size_t length) {
    std::vector<float> v(from + length, 0.f);
    for (size_t i = 0; i < length; ++i) {
        const double t = double(i) / 48000;
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.1 * t);
        v[from + i] = float(0.25 * env * (std::sin(2 * M_PI * 310 * t) + 0.6 * std::sin(2 * M_PI * 730 * t + 1.0)));
    }
    return v;
}

// Speech-like far end: noise in the telephone band (about 250-3400 Hz) under a syllable envelope,
// in phrases of 1.2 s with 0.4 s pauses of silence.
inline std::vector<float> speech_band(size_t length, uint32_t seed) {
    auto v = noise(length, 0.2f, seed);
    // Two high-pass and two low-pass one-pole sections.
    const float hp = std::exp(-2.f * float(M_PI) * 250.f / 48000.f),
                lp = std::exp(-2.f * float(M_PI) * 3400.f / 48000.f);
    float h1 = 0, h1x = 0, h2 = 0, h2x = 0, l1 = 0, l2 = 0;
    for (size_t i = 0; i < length; ++i) {
        const float x = v[i];
        h1 = hp * (h1 + x - h1x), h1x = x;
        h2 = hp * (h2 + h1 - h2x), h2x = h1;
        l1 = (1 - lp) * h2 + lp * l1;
        l2 = (1 - lp) * l1 + lp * l2;
        const double t = double(i) / 48000;
        const double phrase = std::fmod(t, 1.6);
        const double env = phrase < 1.2 ? 0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t) : 0.0;
        v[i] = std::clamp(float(2.5 * env * l2), -1.f, 1.f);
    }
    return v;
}

// Best normalised correlation of `heard` against `said` over [from, from + n) of `heard`, for delays
// of 0..max_lag samples; gives (correlation, delay).
inline std::pair<double, size_t> best_match(const std::vector<float>& said, const std::vector<float>& heard,
                                            size_t from, size_t n, size_t max_lag, size_t step = 8) {
    double best = -2;
    size_t best_lag = 0;
    if (heard.size() < from + n) return {best, 0};
    for (size_t lag = 0; lag <= max_lag && lag <= from; lag += step) {
        double sxy = 0, sxx = 0, syy = 0;
        for (size_t i = from; i < from + n; i += 2) {
            const double y = heard[i];
            const double x = i - lag < said.size() ? said[i - lag] : 0.0;
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
        }
        const double c = (sxx > 0 && syy > 0) ? sxy / std::sqrt(sxx * syy) : 0;
        if (c > best) best = c, best_lag = lag;
    }
    return {best, best_lag};
}

// How alike `heard` is to `said` over [from, from + n) of `heard` when the delay may change on the
// way (a loudspeaker queue that grows after running dry does that): the mean, over blocks of
// `block` samples, of each block's best correlation for delays of 0..max_lag.
inline double blockwise_match(const std::vector<float>& said, const std::vector<float>& heard, size_t from, size_t n,
                              size_t block, size_t max_lag) {
    double sum = 0;
    size_t blocks = 0;
    for (size_t at = from; at + block <= from + n; at += block, ++blocks) sum += best_match(said, heard, at, block, max_lag).first;
    return blocks ? sum / double(blocks) : -2;
}

inline double rms_of(const std::vector<float>& v, size_t from, size_t n) {
    if (v.size() < from + n || n == 0) return 0;
    double s = 0;
    for (size_t i = from; i < from + n; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(n));
}

}  // namespace tamvex::testing
