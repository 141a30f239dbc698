#pragma once

#include "util/startup_marks.h"

#include <functional>

class QWidget;

namespace tamvex {

// Marks "painted" when `widget` has painted its first frame, and "main-painted" when it first
// paints a frame for which `shows_main_phase()` holds (asked before the paint: a frame built
// before the state came may still be painted after it).
void watch_startup_paints(QWidget* widget, std::function<bool()> shows_main_phase);

}  // namespace tamvex
