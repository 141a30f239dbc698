#pragma once

#include <cstdint>

class QColor;

namespace tfw {

// The layer's colour value: hue as a fraction of a turn, saturation, lightness, alpha, all 0..1.
struct Hsla {
    float h = 0, s = 0, l = 0, a = 0;
    bool operator==(const Hsla&) const = default;
};

struct Rgbf {
    float r = 0, g = 0, b = 0;
};

Rgbf hsla_to_rgbf(const Hsla& c);
Hsla rgbf_to_hsla(Rgbf c, float alpha);
// Packed 0xRRGGBB to HSLA (the top byte is ignored).
Hsla hsla_from_packed(uint32_t rgb, float alpha = 1.f);
QColor to_qcolor(const Hsla& c);
// 0xAARRGGBB, exact for colours that came from packed values.
uint32_t to_argb(const Hsla& c);

inline constexpr Hsla kTransparent{0, 0, 0, 0};

}  // namespace tfw
