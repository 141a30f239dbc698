/*
 * Saves five settings of the shared theme on construction and writes them back on destruction, so
 * a test can go through `kLooks` with `set` and leave the theme as it found it.
 */
#pragma once

// The five looks the kit is checked in, and a scope that puts the process-wide theme back.

#include "theme/theme_state.h"

#include <cstdint>

namespace tamvex::testing {

struct Look {
    const char* name;
    std::uint8_t style;
    bool dark;
};

inline constexpr Look kLooks[] = {
    {"default dark", 0, true}, {"default light", 0, false}, {"anime", 1, true},
    {"ascii", 2, true},        {"pixel", 3, true},
};

class ScopedTheme {
  public:
    ScopedTheme() {
        const ThemeState& t = theme_state();
        style_ = t.ui_style, dark_ = t.dark, accent_ = t.accent, anim_ = t.animations_on,
        speed_ = t.animation_speed;
    }
    ~ScopedTheme() {
        ThemeState& t = theme_state();
        t.ui_style = style_, t.dark = dark_, t.accent = accent_, t.animations_on = anim_,
        t.animation_speed = speed_;
    }
    // A copy would write the same saved values back a second time, at its own end.
    ScopedTheme(const ScopedTheme&) = delete;
    ScopedTheme& operator=(const ScopedTheme&) = delete;

    // Leaves the animation settings alone. Call it while a ScopedTheme lives, or the look stays
    // for later tests.
    static void set(const Look& look, std::uint32_t accent = 0xD62839) {
        ThemeState& t = theme_state();
        t.ui_style = look.style;
        t.dark = look.dark;
        t.accent = accent;
    }

  private:
    std::uint8_t style_ = 0;
    bool dark_ = true;
    std::uint32_t accent_ = 0;
    bool anim_ = true;
    float speed_ = 1;
};

}  // namespace tamvex::testing
