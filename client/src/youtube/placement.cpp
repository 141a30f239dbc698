/*
 * Converts a surface and its clip from logical to device pixels and expresses the browser's
 * rectangle relative to the window's corner, refusing unusable numbers before anything becomes an
 * integer.
 */
#include "youtube/placement.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tamvex {

namespace {

std::int32_t saturate(double v) {
    constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    return std::int32_t(v < lo ? lo : v > hi ? hi : v);
}

}  // namespace

std::optional<PlayerPlacement> player_placement(const QRectF& bounds, const QRectF& clip, double s) {
    const double x = bounds.x(), y = bounds.y(), w = bounds.width(), h = bounds.height();
    const double cx = clip.x(), cy = clip.y(), cw = clip.width(), ch = clip.height();
    if (!std::isfinite(s) || s <= 0 || s > 16) return std::nullopt;
    for (double v : {x, y, w, h, cx, cy, cw, ch})
        if (!std::isfinite(v)) return std::nullopt;
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return std::nullopt;
    const double left = std::floor(x * s), top = std::floor(y * s);
    const double right = std::ceil((x + w) * s), bottom = std::ceil((y + h) * s);
    // Rounds inward, so the window covers no pixel that is only partly visible. At scale 1.5 with
    // x 10.3 and clip x 12.5, left is floor(15.45) = 15, vl is ceil(18.75) = 19 and browser_left
    // is -4.
    const double vl = std::ceil(std::max(x, cx) * s), vt = std::ceil(std::max(y, cy) * s);
    const double vr = std::floor(std::min(x + w, cx + cw) * s), vb = std::floor(std::min(y + h, cy + ch) * s);
    if (right - left > 32768 || bottom - top > 32768) return std::nullopt;
    // Also stops products that overflowed to infinity: their difference can be NaN, which passes
    // the size check above.
    for (double v : {left, top, right, bottom, vl, vt, vr, vb})
        if (std::abs(v) > 1'000'000) return std::nullopt;
    // Inward rounding can empty a thin overlap: 0.2 to 0.8 gives vl 1 and vr 0.
    if (vr <= vl || vb <= vt) return std::nullopt;
    return PlayerPlacement{saturate(vl),        saturate(vt),       saturate(vr - vl),    saturate(vb - vt),
                           saturate(left - vl), saturate(top - vt), saturate(right - vl), saturate(bottom - vt)};
}

}  // namespace tamvex
