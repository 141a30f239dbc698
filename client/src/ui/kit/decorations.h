#pragma once

// Recurring ornaments and indicators: the accent underline, the side panels' gradient, the date
// divider, the typing dots and the labelled level bar. The accent diamond is in widgets.h.

#include "tfw/element.h"
#include "tfw/style.h"

#include <cstdint>
#include <string_view>

namespace tamvex::ui {

// A short glowing line one pixel under the bottom edge of its relatively placed parent.
tfw::Element accent_rule();
// The side panels' background, top to bottom.
tfw::Background panel_gradient();
tfw::Element message_divider_row(std::string_view label);
// The opacity of typing dot `index` (0..2) at `progress` (0..1) of its 1.1 s wave.
float typing_dot_opacity(float progress, int index);
tfw::Element typing_dots();
// The filled cells' colour of a meter at `level`: green, then amber from 0.6, red from 0.85.
tfw::Hsla level_meter_colour(double level);
// `level` is clamped to 0..1; at least 2 % of the track is filled.
tfw::Element level_meter(std::string_view label, double level, std::string_view value);

}  // namespace tamvex::ui
