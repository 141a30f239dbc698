#include "ui/kit/badges.h"

#include "tfw/build_context.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/widgets.h"
#include "ui/text/format.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

namespace tamvex::ui {

using namespace tfw;

std::atomic<bool> pulse_frames_allowed{false};
std::atomic<bool> pulse_redraw_requested{false};

namespace {

constexpr uint32_t kLiveRed = 0xE02941;
constexpr uint32_t kLiveRedAlternate = 0xD92D3F;

// The standard easing curve, a cubic Bezier through (0.4, 0) and (0.2, 1), solved for x by bisection.
float standard_ease(float x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    const auto bez = [](float t, float p1, float p2) {
        const float u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    float lo = 0, hi = 1;
    for (int i = 0; i < 22; ++i) {
        const float mid = (lo + hi) / 2;
        if (bez(mid, 0.4f, 0.2f) < x)
            lo = mid;
        else
            hi = mid;
    }
    return bez((lo + hi) / 2, 0.f, 1.f);
}

float breathing(float t, float period) {
    period = std::max(period, 0.05f);
    float phase = std::fmod(t / period, 1.f);
    if (phase < 0) phase += 1;
    if (phase < 0.5f) return 1 - 0.8f * standard_ease(2 * phase);
    return 0.2f + 0.8f * standard_ease(2 * phase - 1);
}

double now_ms() {
    if (const BuildContext* bc = current_build()) return bc->now_ms;
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

Element badge_box(float height, float pad) {
    return div().row().items_center().fixed().h(height).padding(0, pad);
}

Element mono_label(Element e, float size) {
    return e.font("Consolas").text_size(size).weight(700).color(palette().white);
}

}  // namespace

float live_dot_opacity(double seconds) {
    const float speed = theme_state().animation_speed.load(std::memory_order_relaxed);
    const float period_ms = std::max(1000.f * speed, 1.f);
    return breathing(static_cast<float>(seconds), period_ms / 1000.f);
}

Element live_badge(bool small) {
    const Palette& pal = palette();
    // One start for every badge of the process, so that all of them breathe in step.
    static std::optional<double> start_ms;
    pulse_redraw_requested.store(true);
    float dot_opacity = 1;
    if (pulse_frames_allowed.load()) {
        const double now = now_ms();
        if (!start_ms) start_ms = now;
        dot_opacity = live_dot_opacity((now - *start_ms) / 1000.0);
    }
    const Hsla red = hsla_from_packed(kLiveRed);
    return mono_label(badge_box(small ? 14 : 16, small ? 5 : 6), small ? 9 : 10)
        .gap(small ? 4 : 5)
        .bg(red)
        .shadow(Shadow{with_alpha(red, 0.45f), 0, 0, 10, 0})
        .child(div().size(4).bg(pal.white).opacity(dot_opacity))
        .child(text("LIVE"));
}

Element count_badge(std::int64_t count, bool alternate) {
    const Hsla red = hsla_from_packed(kLiveRed);
    return mono_label(badge_box(16, 4), 10.5f)
        .min_w(18)
        .justify_center()
        .bg(alternate ? hsla_from_packed(kLiveRedAlternate) : red)
        .shadow(Shadow{with_alpha(red, 0.45f), 0, 0, 8, 0})
        .child(text(count_badge_text(count)));
}

Element tile_chip(std::uint64_t count) {
    const Palette& pal = palette();
    return mono_label(badge_box(16, 5), 10)
        .gap(3)
        .bg(hsla_from_packed(0x080507, 0.85f))
        .child(icon("eye", 11, pal.white))
        .child(text(std::to_string(count)));
}

}  // namespace tamvex::ui
