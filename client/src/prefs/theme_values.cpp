#include "prefs/theme_values.h"
#include "util/utf8.h"

#include <algorithm>
#include <cstdlib>

namespace tamvex {

namespace {

}  // namespace

std::optional<std::string> theme_env_override() {
    const char* v = std::getenv("TAMVEX_THEME");
    if (!v || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

ThemeValues theme_values_from_prefs(const Json& doc, const std::optional<std::string>& env_theme) {
    ThemeValues t;
    t.dark = env_theme ? *env_theme != "light" : pref_dark_theme(doc);
    if (const Json* style = pref_lookup(doc, {"ui", "style"}); style && style->is_string()) {
        const auto& s = style->get_ref<const std::string&>();
        t.ui_style = s == "anime" ? 1 : s == "ascii" ? 2 : s == "pixel" ? 3 : 0;
    }
    t.accent_rgb = pref_accent_color(doc) & 0xFFFFFF;
    if (const Json* anim = pref_lookup(doc, {"anim"}); anim && anim->is_boolean())
        t.animations_on = anim->get<bool>();
    float speed = 1.0f;
    if (const Json* s = pref_lookup(doc, {"animSpeed"}); s && s->is_number())
        speed = static_cast<float>(s->get<double>());
    if (speed != speed) speed = 1.0f;
    t.anim_speed = std::min(std::max(speed, 0.5f), 2.0f);
    const std::string_view anim_style = pref_anim_style(doc);
    t.anim_style = anim_style == "pop" ? 2 : anim_style == "fade" ? 1 : 0;
    return t;
}

}  // namespace tamvex
