#pragma once

#include "prefs/theme_values.h"

namespace tamvex {

// Writes the values into the process-wide theme state and refreshes the component kit's theme
// only where the style, the dark flag or the accent really changed. Returns how many times the
// kit's theme was rebuilt (0 to 3). UI thread only.
int push_theme_values(const ThemeValues& values);

}  // namespace tamvex
