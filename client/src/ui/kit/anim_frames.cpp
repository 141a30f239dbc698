/*
 * Pure functions of a progress t: the shake walks a key table, the waveform bar and the spinner
 * fold t into a there-and-back ramp, and nothing is kept between frames.
 */
#include "ui/kit/anim_frames.h"
#include "theme/palette.h"

#include "tfw/color.h"
#include "ui/kit/animate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tamvex::ui {

float standard_curve(float u) {
    return ease_standard(u);
}

float unsaved_shake_offset(float t) {
    static constexpr std::array<std::pair<float, float>, 7> keys{
        {{0.f, 0.f}, {0.15f, -9.f}, {0.3f, 8.f}, {0.45f, -6.f}, {0.6f, 4.f}, {0.75f, -2.f}, {1.f, 0.f}}};
    if (t <= 0) return 0;
    // Finds the first key at or after t and interpolates from the one before: t = 0.2 lies between
    // (0.15, -9) and (0.3, 8), giving about -3.3.
    for (std::size_t k = 1; k < keys.size(); ++k) {
        if (keys[k].first < t) continue;
        const auto [t0, v0] = keys[k - 1];
        const auto [t1, v1] = keys[k];
        return v0 + (v1 - v0) * (t - t0) / (t1 - t0);
    }
    return 0;
}

void unsaved_bar_shake(tfw::Element& bar, float t) {
    bar.left(kUnsavedBarLeft + unsaved_shake_offset(t));
    if (t < 0.8f) bar.bg(palette().shake_red).border_color(palette().danger_fill);
}

float waveform_bar_height(std::uint32_t i, float period_ms, float full_h, float t) {
    // Each bar starts 45 ms after its neighbour and dips for 1000 ms: bar 2 with a period of 1180
    // reaches b = 0.5 at t = 0.5, a quarter of its height.
    const float b = std::clamp((t * period_ms - 45.f * static_cast<float>(i)) / 1000.f, 0.f, 1.f);
    const float u = b < 0.5f ? 2 * b : 2 * (1 - b);
    const float d = u <= 0 ? 0.f : u >= 1 ? 0.75f : 0.75f * standard_curve(u);
    return (1 - d) * full_h;
}

float spinner_opacity(float t) { return 0.35f + 0.65f * (1 - std::fabs(2 * t - 1)); }

}  // namespace tamvex::ui
