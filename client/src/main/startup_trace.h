#pragma once

#include <functional>

class QWidget;

namespace tamvex {

// Start-up marks for the start-up benchmark, which starts the program with TAMVEX_STARTUP_TRACE
// set: each mark goes to standard error as one line (main/startup_mark_line.h), which the starter
// reads against the time it started the program. Nothing without the variable.
void startup_mark(const char* name);

// Marks "painted" when `widget` has painted its first frame, and "main-painted" when it first
// paints a frame for which `shows_main_phase()` holds (asked before the paint: a frame built
// before the state came may still be painted after it).
void watch_startup_paints(QWidget* widget, std::function<bool()> shows_main_phase);

}  // namespace tamvex
