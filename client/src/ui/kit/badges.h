#pragma once

// Small marks inside rows, cards and tiles: the "LIVE" badge, the count badge, the viewer chip.
// The bordered tag pill is in widgets.h.

#include "tfw/element.h"

#include <cstdint>

namespace tamvex::ui {

// The breathing dot's opacity `seconds` after the first pulsing badge, its period one second times
// the animation speed factor; 1 at the start, 0.2 at half the period.
float live_dot_opacity(double seconds);

// Asks the pulse ticker (ui/kit/pulse.h) for its next frame each time it is built, and breathes
// only while the root render allows pulsing.
tfw::Element live_badge(bool small);
// 0 to 99 as they are, "99+" above (a negative count reads 0); `alternate` changes the background.
tfw::Element count_badge(std::int64_t count, bool alternate);
// The viewer count over a voice card or stream tile, never shortened.
tfw::Element tile_chip(std::uint64_t count);

}  // namespace tamvex::ui
