#pragma once

// Test pictures and the quality measure shared by the encoder, watch and capture tests.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tcap_test {

// Smooth gradients with moving bars and a disc: moves with `t`; t = 0 for still content.
inline std::vector<uint8_t> pattern_bgra(uint32_t w, uint32_t h, uint32_t t) {
    std::vector<uint8_t> v(size_t(w) * h * 4);
    const double cx = w * (0.3 + 0.2 * std::sin(t * 0.11)), cy = h * (0.5 + 0.25 * std::cos(t * 0.07));
    const double r2 = double(h) * h / 25;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &v[(size_t(y) * w + x) * 4];
            const bool bar = ((x + 4 * t) / 40) % 2 == 0 && y > h / 2;
            const double dx = x - cx, dy = y - cy;
            const bool disc = dx * dx + dy * dy < r2;
            p[0] = uint8_t(disc ? 30 : (x * 255 / w));
            p[1] = uint8_t(bar ? 200 : (y * 255 / h));
            p[2] = uint8_t(disc ? 240 : ((x + y + 2 * t) % 256));
            p[3] = 255;
        }
    return v;
}

// Pseudo-random bytes: the hardest picture for scaling checks and for the encoder.
inline std::vector<uint8_t> noise_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

// A w x h BGRA picture of noise.
inline std::vector<uint8_t> noise_picture(uint32_t w, uint32_t h, uint32_t seed) {
    return noise_bytes(size_t(w) * h * 4, seed);
}

// Luma PSNR (BT.601 weights) of two pictures, the usual measure of a codec's quality.
// `a` is BGRA; `b` is BGRA, or RGBA when b_is_rgba.
inline double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b, bool b_is_rgba = false) {
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        const double ya = 0.114 * a[i] + 0.587 * a[i + 1] + 0.299 * a[i + 2];
        const double bb = b[i + (b_is_rgba ? 2 : 0)], bg = b[i + 1], br = b[i + (b_is_rgba ? 0 : 2)];
        const double yb = 0.114 * bb + 0.587 * bg + 0.299 * br;
        se += (ya - yb) * (ya - yb);
        ++n;
    }
    if (n == 0) return 0;
    const double mse = se / double(n);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The RFC 6381 codec name ("avc1.PPCCLL") read from the first sequence parameter set of an
// Annex B unit: profile, constraint flags and level as the stream itself states them.
inline std::optional<std::string> sps_codec_string(std::span<const uint8_t> u) {
    for (size_t i = 0; i + 3 < u.size(); ++i) {
        if (!(u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) || (u[i + 3] & 31) != 7) continue;
        uint8_t b[3];
        size_t got = 0, zeros = 0;
        for (size_t k = i + 4; k < u.size() && got < 3; ++k) {
            if (zeros >= 2 && u[k] == 3) {  // emulation prevention byte
                zeros = 0;
                continue;
            }
            zeros = u[k] == 0 ? zeros + 1 : 0;
            b[got++] = u[k];
        }
        if (got < 3) return std::nullopt;
        char s[16];
        std::snprintf(s, sizeof s, "avc1.%02x%02x%02x", b[0], b[1], b[2]);
        return std::string(s);
    }
    return std::nullopt;
}

}  // namespace tcap_test
