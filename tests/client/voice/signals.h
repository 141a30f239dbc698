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
        v[from + i] =
            float(0.25 * env * (std::sin(2 * M_PI * 310 * t) + 0.6 * std::sin(2 * M_PI * 730 * t + 1.0)));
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
inline double blockwise_match(const std::vector<float>& said, const std::vector<float>& heard, size_t from,
                              size_t n, size_t block, size_t max_lag) {
    double sum = 0;
    size_t blocks = 0;
    for (size_t at = from; at + block <= from + n; at += block, ++blocks)
        sum += best_match(said, heard, at, block, max_lag).first;
    return blocks ? sum / double(blocks) : -2;
}

// Voiced speech: a glottal pulse train (pitch gliding around 120 Hz) through three formant
// resonators, in syllables of about 3.5 a second; phrases of 1.5 s, then 0.5 s of silence. RMS
// about 0.08 over the whole, i.e. a normal talker about 20 dB below full scale.
inline bool voiced_speech_pause(double t) {
    return std::fmod(t, 2.0) >= 1.5;
}
inline std::vector<float> voiced_speech(size_t n, uint32_t seed) {
    struct Resonator {
        double b0, a1, a2, y1 = 0, y2 = 0;
        Resonator(double f, double bw) {
            const double r = std::exp(-M_PI * bw / 48000), th = 2 * M_PI * f / 48000;
            b0 = 1 - r, a1 = -2 * r * std::cos(th), a2 = r * r;
        }
        double operator()(double x) {
            const double y = b0 * x - a1 * y1 - a2 * y2;
            y2 = y1, y1 = y;
            return y;
        }
    };
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> breath(-1.f, 1.f);
    Resonator f1(700, 90), f2(1200, 110), f3(2600, 160);
    std::vector<float> v(n);
    double phase = 0, energy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / 48000;
        const double env = voiced_speech_pause(t) ? 0.0 : 0.5 - 0.5 * std::cos(2 * M_PI * 3.5 * t);
        phase += (120 + 30 * std::sin(2 * M_PI * 0.7 * t)) / 48000;
        double pulse = 0;
        if (phase >= 1) phase -= 1, pulse = 1;
        const double x = env * (pulse + 0.02 * breath(rng));
        v[i] = float(f1(x) + 0.7 * f2(x) + 0.4 * f3(x));
        energy += double(v[i]) * v[i];
    }
    const float scale = energy > 0 ? float(0.08 / std::sqrt(energy / double(n))) : 0.f;
    for (auto& x : v) x *= scale;
    return v;
}

// Pink noise (Paul Kellet's filter) at the given RMS.
inline std::vector<float> pink_noise(size_t n, float rms, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0, 1);
    std::vector<float> v(n);
    double b0 = 0, b1 = 0, b2 = 0, energy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = d(rng);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        v[i] = float(b0 + b1 + b2 + w * 0.1848);
        energy += double(v[i]) * v[i];
    }
    const float scale = energy > 0 ? float(rms / std::sqrt(energy / double(n))) : 0.f;
    for (auto& x : v) x *= scale;
    return v;
}

// A desk fan: steady pink noise and the hum of its blades (100 Hz and two harmonics), about 12 dB
// under the voice.
inline std::vector<float> fan_noise(size_t n) {
    auto v = pink_noise(n, 0.02f, 5);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / 48000;
        v[i] += float(0.006 * std::sin(2 * M_PI * 100 * t) + 0.004 * std::sin(2 * M_PI * 200 * t + 1) +
                      0.002 * std::sin(2 * M_PI * 300 * t + 2));
    }
    return v;
}

// A street: a steady pink bed with a car passing every 5 s, swelling and fading over a second or two.
inline std::vector<float> street_noise(size_t n) {
    auto v = pink_noise(n, 0.015f, 9);
    const auto car = pink_noise(n, 0.03f, 11);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / 48000;
        const double pass = std::exp(-std::pow(std::fmod(t, 5.0) - 2.5, 2) / 0.8);
        v[i] += float(car[i] * pass * (0.5 + 0.5 * std::sin(2 * M_PI * 0.3 * t)));
    }
    return v;
}

// What a suppressor did to speech in noise (`in` the sum it was given, `out` what it gave back),
// from `from` on: how much quieter the pauses became (the noise), and how much quieter the phrases'
// middles (speech with its noise), in dB.
struct SuppressionFigures {
    double noise_reduction_db = 0;
    double speech_loss_db = 0;
};
inline SuppressionFigures suppression_figures(const std::vector<float>& in, const std::vector<float>& out,
                                              size_t from) {
    double pause_in = 0, pause_out = 0, speech_in = 0, speech_out = 0;
    for (size_t i = from; i < in.size() && i < out.size(); ++i) {
        const double phase = std::fmod(double(i) / 48000, 2.0);
        if (phase > 1.6 && phase < 1.95)
            pause_in += double(in[i]) * in[i], pause_out += double(out[i]) * out[i];
        if (phase > 0.1 && phase < 1.4)
            speech_in += double(in[i]) * in[i], speech_out += double(out[i]) * out[i];
    }
    const auto db = [](double a, double b) {
        return 10 * std::log10(std::max(a, 1e-20) / std::max(b, 1e-20));
    };
    return {db(pause_in, pause_out), db(speech_in, speech_out)};
}

inline double rms_of(const std::vector<float>& v, size_t from, size_t n) {
    if (v.size() < from + n || n == 0) return 0;
    double s = 0;
    for (size_t i = from; i < from + n; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(n));
}

}  // namespace tamvex::testing
