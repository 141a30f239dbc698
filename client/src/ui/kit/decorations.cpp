/*
 * Draws ornaments and indicators from the current palette. The divider mirrors one line-and-dot
 * half around its label, the typing dots share one wave that typing_dot_opacity shifts for each
 * index, and the meter clips a fixed row of cells to its level. The two functions that compute a
 * value, typing_dot_opacity and level_meter_colour, build no element, so they can be called apart
 * from the rows that use them.
 */
#include "ui/kit/decorations.h"

#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/widgets.h"

#include <algorithm>
#include <cmath>

namespace tamvex::ui {

using namespace tfw;

namespace {

// 48 cells of 5 px with 47 gaps of 1 px cover 287 px; a fill wider than that stays bare past the
// last cell.
constexpr int kMeterCells = 48;

Element hairline(Hsla from, Hsla to) {
    return div().flex1().h(1).gradient(90, from, to);
}

Element divider_dot(const Palette& pal) {
    return div().size(5).fixed().bg(pal.accent);
}

}  // namespace

Element accent_rule() {
    const Palette& pal = palette();
    return div()
        .absolute()
        .left(0)
        .bottom(-1)
        .w(84)
        .h(1)
        .gradient(90, pal.accent, with_alpha(pal.accent, 0))
        .shadow(Shadow{with_alpha(pal.accent, 0.35f), 0, 0, 6, 0});
}

Background panel_gradient() {
    const Palette& pal = palette();
    return Background{Background::Linear, pal.bg_high, pal.bg_low, 180};
}

// Both halves are flex1 and so share the leftover width equally, which keeps the label in the
// middle. The gradients run in opposite directions, so that the lines fade out towards the row's
// ends.
Element message_divider_row(std::string_view label) {
    const Palette& pal = palette();
    const Hsla clear = pal.tint(0);
    return div()
        .row()
        .items_center()
        .margin(0, 16, 0, 16)
        .h(14)
        .gap(12)
        .child(div()
                   .row()
                   .items_center()
                   .flex1()
                   .gap(4)
                   .child(hairline(clear, pal.border))
                   .child(divider_dot(pal)))
        .child(mono_caps_text(label, 10.5f, 1.47f, pal.fg_dim))
        .child(div()
                   .row()
                   .items_center()
                   .flex1()
                   .gap(4)
                   .child(divider_dot(pal))
                   .child(hairline(pal.border, clear)));
}

// Each dot runs 0.2 of the wave behind the one before it, and subtracting the floor wraps a
// negative phase back into 0..1. The opacity climbs from 0.25 to 1 over the first 0.35 of the
// phase and falls back over the remaining 0.65, so the loop has no jump. Progress 0.1 with index 1
// gives phase 0.9 and an opacity of about 0.37.
float typing_dot_opacity(float progress, int index) {
    float p = progress - 0.2f * static_cast<float>(index);
    p -= std::floor(p);
    if (p < 0.35f) return 0.25f + 0.75f * p / 0.35f;
    return 1 - 0.75f * std::min((p - 0.35f) / 0.65f, 1.f);
}

Element typing_dots() {
    const Palette& pal = palette();
    // Read once for each build, so the three dots are either all animated or all still.
    const bool animated = theme_state().animations_on.load(std::memory_order_relaxed);
    return div().row().items_center().gap(3).children(3, [&](std::size_t i) {
        const std::string_view id = idf("tdot", i);
        Element dot = div(id).size(4).fixed().bg(pal.accent);
        if (!animated) return dot.opacity(0.7f);
        // The wave keeps its own pace: the animation speed setting does not apply to it.
        return dot.animate_look(id, Animation{1100, nullptr, true}, [i](Element& e, float t) {
            e.opacity(typing_dot_opacity(t, static_cast<int>(i)));
        });
    });
}

Hsla level_meter_colour(double level) {
    const Palette& pal = palette();
    // Clamping first lets callers pass raw levels: 1.3 counts as 1 and is red. The limits belong
    // to the higher band, so exactly 0.6 is already amber.
    level = std::clamp(level, 0.0, 1.0);
    if (level >= 0.85) return pal.red;
    if (level >= 0.6) return pal.amber;
    return pal.green;
}

Element level_meter(std::string_view label, double level, std::string_view value) {
    const Palette& pal = palette();
    level = std::clamp(level, 0.0, 1.0);
    // One colour serves the whole fill: the cells change together with the level, not by their
    // position.
    const Hsla cell = level_meter_colour(level);
    const auto caption = [&](float width, std::string_view s) {
        return div()
            .w(width)
            .fixed()
            .row()
            .items_center()
            .font("Consolas")
            .text_size(11)
            .weight(600)
            .color(pal.fg_dim)
            .child(text(s));
    };
    Element cells = div().row().h(pct(100)).gap(1).children(
        kMeterCells, [&](std::size_t) { return div().w(5).h(pct(100)).fixed().bg(cell); });
    // The level sets the width of a clipping box, not the number of cells, so the last cell may be
    // cut. Half of a 200 px track is 100 px: sixteen cells with their gaps take 96 px and the
    // seventeenth shows 4 px.
    return div()
        .row()
        .items_center()
        .h(16)
        .gap(8)
        .child(caption(26, label))
        .child(div()
                   .flex1()
                   .min_w(0)
                   .h(8)
                   .bg(pal.tint(0.04f))
                   .border(1, pal.border_subtle)
                   .child(div()
                              .h(pct(100))
                              .w(pct(static_cast<float>(std::max(level, 0.02) * 100)))
                              .overflow_hidden()
                              .child(cells)))
        .child(caption(52, value).justify_end());
}

}  // namespace tamvex::ui
