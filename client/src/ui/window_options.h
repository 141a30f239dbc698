#pragma once

#include "tfw/window.h"

#include <QRect>

#include <optional>
#include <span>
#include <string_view>

namespace tamvex::ui {

// 1280 x 800 (cut to a smaller display), centred on the primary display, at (0, 0) without one.
// A hidden start opens neither shown nor focused.
tfw::WindowOptions main_window_options(std::optional<QRect> primary_display, bool hidden);

// 480 x 270 centred on the chosen display (offsets clamped at 0), at (100, 100) without one.
tfw::WindowOptions overlay_window_options(std::optional<QRect> display, bool full_screen);

// Both "--autostart" and "--minimized" among the arguments, compared whole and case-sensitively.
bool is_autostart_minimized(std::span<const std::string_view> args);

}  // namespace tamvex::ui
