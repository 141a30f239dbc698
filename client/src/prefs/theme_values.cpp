/*
 * Turns the preference document, plus an optional theme override, into a complete set of look
 * values. Unknown names fall back to 0 and numbers are forced into range.
 */
#include "prefs/theme_values.h"
#include "prefs/keys.h"
#include "util/utf8.h"

#include <algorithm>
#include <cstdlib>

namespace tamvex {

std::optional<std::string> theme_env_override() {
    const char* v = std::getenv("TAMVEX_THEME");
    if (!v || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

ThemeValues theme_values_from_prefs(const Json& doc, const std::optional<std::string>& env_theme) {
    ThemeValues t;
    // The match is exact, so "Light" gives the dark theme.
    t.dark = env_theme ? *env_theme != "light" : pref_dark_theme(doc);
    const std::string_view style = read(doc, pref::kUiStyle);
    t.ui_style = style == "anime" ? 1 : style == "ascii" ? 2 : style == "pixel" ? 3 : 0;
    t.accent_rgb = pref_accent_color(doc) & 0xFFFFFF;
    t.animations_on = read(doc, pref::kAnimations);
    float speed = static_cast<float>(read(doc, pref::kAnimSpeed));
    // NaN fails every comparison and would pass through the clamp below, so it is replaced first;
    // a speed of 3 becomes 2.
    if (speed != speed) speed = 1.0f;
    t.anim_speed = std::min(std::max(speed, 0.5f), 2.0f);
    const std::string_view anim_style = pref_anim_style(doc);
    t.anim_style = anim_style == "pop" ? 2 : anim_style == "fade" ? 1 : 0;
    return t;
}

}  // namespace tamvex
