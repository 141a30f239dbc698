#pragma once

// What the preferences say about the look, computed without touching process-wide state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "prefs/prefs.h"

namespace tamvex {

struct ThemeValues {
    std::uint8_t ui_style = 0;  // 0 default, 1 anime, 2 ascii, 3 pixel
    bool dark = true;
    std::uint32_t accent_rgb = kDefaultAccent;
    bool animations_on = true;
    float anim_speed = 1.0f;
    std::uint8_t anim_style = 0;  // 0 slide, 1 fade, 2 pop
    friend bool operator==(const ThemeValues&, const ThemeValues&) = default;
};

// TAMVEX_THEME as it stands now; none when unset or not valid UTF-8.
std::optional<std::string> theme_env_override();

// `env_theme` set: "light" forces the light theme, any other value the dark one.
ThemeValues theme_values_from_prefs(const Json& doc, const std::optional<std::string>& env_theme);

}  // namespace tamvex
