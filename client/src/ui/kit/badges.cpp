/*
 * Builds each badge from the same two steps: a fixed-height box, then a bold monospace style set
 * on that box for the text inside. The count badge and the tile chip depend only on their
 * arguments and the palette. The live badge also keeps a start time across builds and exchanges
 * flags with the pulse ticker.
 */
#include "ui/kit/badges.h"

#include "tfw/build_context.h"
#include "theme/palette.h"
#include "ui/kit/animate.h"
#include "ui/kit/pulse.h"
#include "ui/kit/widgets.h"
#include "ui/text/format.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {


double now_ms() {
    // Within a build the frame's own time is used, so badges built in the same frame get the same
    // opacity.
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
    // A speed factor of 2 makes the period 2 seconds, so the dot is dimmest after 1.
    const float period = std::chrono::duration<float>(anim_duration(1000.f)).count();
    return pulse_opacity(static_cast<float>(seconds), period);
}

Element live_badge(bool small) {
    const Palette& pal = palette();
    // One start for every badge of the process, so that all of them breathe in step.
    static std::optional<double> start_ms;
    // The flags of the root render and its ticker: a badge that asks elsewhere is never redrawn.
    PulseFlags& pulse = pulse_flags();
    // Set before the check below, so the request is made even while pulsing is not allowed and the
    // dot stays fully opaque.
    pulse.redraw_requested.store(true);
    float dot_opacity = 1;
    if (pulse.allowed.load()) {
        const double now = now_ms();
        // Set once, by the first badge built while pulsing is allowed; later badges join the
        // running cycle instead of starting at full opacity.
        if (!start_ms) start_ms = now;
        dot_opacity = live_dot_opacity((now - *start_ms) / 1000.0);
    }
    const Hsla red = palette().live_red;
    return mono_label(badge_box(small ? 14 : 16, small ? 5 : 6), small ? 9 : 10)
        .gap(small ? 4 : 5)
        .bg(red)
        .shadow(Shadow{with_alpha(red, 0.45f), 0, 0, 10, 0})
        .child(div().size(4).bg(pal.white).opacity(dot_opacity))
        .child(text("LIVE"));
}

// The minimum width keeps a single digit from making a narrow badge. The alternate colour changes
// the fill only; the glow stays the usual red.
Element count_badge(std::int64_t count, bool alternate) {
    const Hsla red = palette().live_red;
    return mono_label(badge_box(16, 4), 10.5f)
        .min_w(18)
        .justify_center()
        .bg(alternate ? palette().live_red_alt : red)
        .shadow(Shadow{with_alpha(red, 0.45f), 0, 0, 8, 0})
        .child(text(count_badge_text(count)));
}

Element tile_chip(std::uint64_t count) {
    const Palette& pal = palette();
    return mono_label(badge_box(16, 5), 10)
        .gap(3)
        .bg(with_alpha(palette().ink, 0.85f))
        .child(icon("eye", 11, pal.white))
        .child(text(std::to_string(count)));
}

}  // namespace tamvex::ui
