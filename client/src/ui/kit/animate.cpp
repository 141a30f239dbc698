/*
 * Picks a motion for a kind and style, scales its duration by the user's speed, and wraps the
 * element in an animation that fades it and slides it to its own place. The easing curves share
 * one Bezier solver, which the pulse uses too. The theme's settings are read as atomics on each
 * call, so a change takes effect the next time an element is built.
 */
#include "ui/kit/animate.h"

#include "theme/theme_state.h"

#include <algorithm>
#include <cmath>

namespace tamvex::ui {

using namespace tfw;

EntryMotion entry_motion(AnimKind kind, AnimStyle style) {
    const bool fade = style == AnimStyle::Fade, pop = style == AnimStyle::Pop;
    EntryMotion m;
    switch (kind) {
        case AnimKind::Page:
            m = pop ? EntryMotion{260, 8, 0, true} : EntryMotion{220, 12, 0, false};
            break;
        case AnimKind::Menu:
            m = {120, 4, 0, pop};
            break;
        case AnimKind::Panel:
            m = {200, 6, 0, pop};
            break;
        case AnimKind::Toast:
            m = {300, 0, 14, pop};
            break;
        case AnimKind::Bar:
            m = {160, 4, 0, false};
            break;
        case AnimKind::Content:
            m = {160, 0, 0, false};
            break;
    }
    // Fade keeps the kind's duration and drops only the movement, so a faded page takes 220 ms and
    // a popped one 260.
    if (fade) m.dx = m.dy = 0, m.overshoot = false;
    return m;
}

std::chrono::nanoseconds anim_duration(float ms) {
    const float speed = theme_state().animation_speed.load(std::memory_order_relaxed);
    const float real = std::max(ms * speed, 1.f);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(double(real) * 1e6)));
}

float cubic_bezier(float x, float x1, float y1, float x2, float y2) {
    // Written as a negation so that NaN also returns 0.
    if (!(x > 0.f)) return 0.f;
    if (x >= 1.f) return 1.f;
    const auto at = [](float t, float p1, float p2) {
        const float u = 1.f - t;
        return 3.f * u * u * t * p1 + 3.f * u * t * t * p2 + t * t * t;
    };
    float lo = 0.f, hi = 1.f;
    // Halving needs the curve's x to grow with t, so x1 and x2 must stay in [0, 1]; y1 and y2 may
    // leave it. After 22 halvings the interval is about 2.4e-7 wide.
    for (int i = 0; i < 22; ++i) {
        const float mid = (lo + hi) * 0.5f;
        if (at(mid, x1, x2) < x)
            lo = mid;
        else
            hi = mid;
    }
    return at((lo + hi) * 0.5f, y1, y2);
}

float ease_standard(float x) {
    return cubic_bezier(x, 0.4f, 0.f, 0.2f, 1.f);
}
float ease_overshoot(float x) {
    return cubic_bezier(x, 0.34f, 1.56f, 0.64f, 1.f);
}

float pulse_opacity(float t, float period) {
    period = std::max(period, 0.05f);
    float phase = std::fmod(t / period, 1.f);
    // fmod keeps the sign of its first argument: a phase of -0.25 becomes 0.75.
    if (phase < 0.f) phase += 1.f;
    if (phase < 0.5f) return 1.f - 0.8f * ease_standard(2.f * phase);
    return 0.2f + 0.8f * ease_standard(2.f * phase - 1.f);
}

namespace {

// Moves an element's painting by (dx, dy) from where it is placed, whatever insets it has already.
Length plus(Length l, float d) {
    // A length in another unit can't take a pixel offset and stays as it is.
    return l.unit == Length::Px ? px(l.v + d) : l;
}
Insets shifted(Insets in, float dx, float dy) {
    // An element held only by its bottom edge moves through that inset, with the sign turned,
    // since a larger bottom inset lifts it. Otherwise the top is used, and an automatic top counts
    // as 0. The horizontal pair works alike.
    if (in.t.unit == Length::Px || in.b.unit != Length::Px)
        in.t = in.t.is_auto() ? px(dy) : plus(in.t, dy);
    else
        in.b = plus(in.b, -dy);
    if (in.l.unit == Length::Px || in.r.unit != Length::Px)
        in.l = in.l.is_auto() ? px(dx) : plus(in.l, dx);
    else
        in.r = plus(in.r, -dx);
    return in;
}
void mark_inset(Element& el) {
    el.style_mut().set |= std::uint64_t(1) << prop::inset;
}

}  // namespace

Element animate_in(Element e, std::string_view id, AnimKind kind) {
    const ThemeState& ts = theme_state();
    if (!ts.animations_on.load(std::memory_order_relaxed)) return e;
    const auto style = static_cast<AnimStyle>(ts.animation_style.load(std::memory_order_relaxed));
    const EntryMotion m = entry_motion(kind, style);
    const double ms = std::chrono::duration<double, std::milli>(anim_duration(m.ms)).count();
    const Animation a{ms, m.overshoot ? &ease_overshoot : &ease_standard, false};
    return e.animate(id, a, [m](Element& el, float p) {
        // The fade is complete at p of about 0.74, before the slide ends, and multiplies the
        // element's own opacity instead of replacing it.
        const float fade = std::clamp(1.35f * p, 0.f, 1.f);
        if (fade < 1.f) el.opacity(el.style_mut().opacity * fade);
        // When a spring takes p above 1 the offsets turn negative, carrying the element slightly
        // past its place before it settles.
        const float dy = (1.f - p) * m.dy, dx = (1.f - p) * m.dx;
        if (dy != 0.f || dx != 0.f) {
            el.style_mut().inset = shifted(el.style_mut().inset, dx, dy);
            mark_inset(el);
        }
    });
}

Element animate_in(Element e, std::string_view name, std::uint64_t number, AnimKind kind) {
    return animate_in(e, idf(name, number), kind);
}

}  // namespace tamvex::ui
