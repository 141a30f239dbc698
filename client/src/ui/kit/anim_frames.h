#pragma once

// Per-frame restyles of three animations with fixed durations (the user's animation speed does not
// stretch them): the unsaved-changes bar's shake, a sound-pack card's waveform dip and the picker's
// loading pulse. Each takes the linear progress t in [0, 1].

#include "tfw/element.h"

#include <cstdint>

namespace tamvex::ui {

inline constexpr tfw::Animation kUnsavedShake{500, nullptr, false};
inline constexpr tfw::Animation kSpinnerPulse{900, nullptr, true};
inline constexpr float kUnsavedBarLeft = 284;

// The material "standard" curve: cubic Bezier (0.4, 0) (0.2, 1), solved by 22 bisection steps.
float standard_curve(float u);

// The shake's horizontal offset in px at progress t (0 past the end).
float unsaved_shake_offset(float t);
void unsaved_bar_shake(tfw::Element& bar, float t);

// The waveform bar `i` of a card whose dip lasts `period_ms`, full height `full_h`.
float waveform_bar_height(std::uint32_t i, float period_ms, float full_h, float t);
struct WaveformBarDip {
    std::uint32_t i = 0;
    float period_ms = 1000;
    float full_h = 0;
    void operator()(tfw::Element& bar, float t) const { bar.h(waveform_bar_height(i, period_ms, full_h, t)); }
};
inline WaveformBarDip waveform_bar_dip(std::uint32_t i, float period_ms, float full_h) {
    return {i, period_ms, full_h};
}
// Bar i of the 12: its dip period and its full height for a level of 1..10.
inline float waveform_period_ms(std::uint32_t i) { return 1000.f + 90.f * static_cast<float>(i); }
inline float waveform_full_height(float level) { return 2.f + 2.4f * level; }

float spinner_opacity(float t);

}  // namespace tamvex::ui
