/*
 * Converts colours between HSLA and RGB in floats, and rounds them to bytes for Qt and for packed
 * integers. Both byte outputs share one conversion and one rounding, so they agree on every
 * channel.
 */
#include "tfw/color.h"

#include <QColor>
#include <algorithm>
#include <cmath>

namespace tfw {

Rgbf hsla_to_rgbf(const Hsla& col) {
    float h = col.h, s = col.s, l = col.l;
    float c = (1.f - std::fabs(2.f * l - 1.f)) * s;
    float h6 = h * 6.f;
    float x = c * (1.f - std::fabs(std::fmod(h6, 2.f) - 1.f));
    float m = l - c / 2.f;
    float r = 0, g = 0, b = 0;
    // Each sixth of the turn has one channel at full chroma c, one at x and one at zero; m then
    // lifts all three to the wanted lightness. Hue 1 lands in case 6 with x = 0, the same red as
    // hue 0.
    switch (static_cast<int>(std::floor(h6))) {
        case 0:
        case 6:
            r = c, g = x;
            break;
        case 1:
            r = x, g = c;
            break;
        case 2:
            g = c, b = x;
            break;
        case 3:
            g = x, b = c;
            break;
        case 4:
            r = x, b = c;
            break;
        case 5:
            r = c, b = x;
            break;
        default:
            break;
    }
    auto cl = [](float v) { return std::clamp(v, 0.f, 1.f); };
    return {cl(r + m), cl(g + m), cl(b + m)};
}

Hsla rgbf_to_hsla(Rgbf c, float alpha) {
    float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    float l = (mx + mn) / 2.f, d = mx - mn;
    float s = 0;
    // Black and white would divide by zero here, so they keep saturation 0.
    if (l != 0.f && l != 1.f) s = l < 0.5f ? d / (2.f * l) : d / (2.f - 2.f * l);
    float h = 0;
    if (d != 0.f) {
        if (mx == c.r) {
            // fmod keeps the sign: red 1, green 0, blue 0.5 gives -0.5, moved to 5.5, hue about
            // 0.917.
            float v = std::fmod((c.g - c.b) / d, 6.f);
            if (v < 0) v += 6.f;
            h = v / 6.f;
        } else if (mx == c.g) {
            h = ((c.b - c.r) / d + 2.f) / 6.f;
        } else {
            h = ((c.r - c.g) / d + 4.f) / 6.f;
        }
    }
    return {h, s, l, alpha};
}

Hsla hsla_from_packed(uint32_t rgb, float alpha) {
    Rgbf c{((rgb >> 16) & 0xFF) / 255.f, ((rgb >> 8) & 0xFF) / 255.f, (rgb & 0xFF) / 255.f};
    return rgbf_to_hsla(c, alpha);
}

static int to_byte(float v) {
    // Rounds to nearest, so a tiny float error from the round trip does not lower a byte by one.
    return static_cast<int>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
}

uint32_t to_argb(const Hsla& c) {
    Rgbf f = hsla_to_rgbf(c);
    return (uint32_t(to_byte(c.a)) << 24) | (uint32_t(to_byte(f.r)) << 16) | (uint32_t(to_byte(f.g)) << 8) |
           uint32_t(to_byte(f.b));
}

QColor to_qcolor(const Hsla& c) {
    Rgbf f = hsla_to_rgbf(c);
    return QColor(to_byte(f.r), to_byte(f.g), to_byte(f.b), to_byte(c.a));
}

}  // namespace tfw
