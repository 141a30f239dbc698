#pragma once

#include "youtube/player_host.h"

#include <QRectF>

#include <optional>

namespace tamvex {

// Where the player window goes for a surface laid out at `bounds` inside the clip `clip` (logical
// pixels) at `scale` device pixels per logical one: the visible part narrowed to whole pixels, the
// whole surface widened to whole pixels. None for a surface that shows nothing or for numbers no
// window takes (a bad scale, a non-finite bound, a surface beyond 32768 or 1,000,000 pixels).
std::optional<PlayerPlacement> player_placement(const QRectF& bounds, const QRectF& clip, double scale);

}  // namespace tamvex
