#pragma once

#include <cstdint>
#include <string_view>

#include "tfw/color.h"
#include "tfw/style.h"

namespace tamvex {

using Hsla = tfw::Hsla;
using BoxShadow = tfw::Shadow;
using ShadowList = tfw::Shadows;

// True in the Anime, Ascii and Pixel styles, or when the dark flag is set.
bool theme_is_dark();
// The effective accent: the stored one only in the Default style.
uint32_t theme_accent_rgb();

uint32_t theme_fg_rgb();
uint32_t theme_fg_secondary_rgb();
uint32_t theme_fg_muted_rgb();
uint32_t theme_fg_dim_rgb();
uint32_t theme_danger_rgb();
uint32_t theme_bg_deep_rgb();
uint32_t theme_content_bg_rgb();
uint32_t theme_bg_sidebar_rgb();
uint32_t theme_bg_low_rgb();
uint32_t theme_bg_members_rgb();
uint32_t theme_bg_mid_rgb();
uint32_t theme_panel_rgb();
uint32_t theme_bg_high_rgb();
uint32_t theme_accent_dark_rgb();
uint32_t theme_accent_light_rgb();
uint32_t theme_accent_text_rgb();

// Blend with weight t toward a (t clamped to 0..1); alphas ignored, result opaque.
Hsla mix_colors(Hsla a, Hsla b, float t);
// Per-channel mix of packed colours: round(base * (1 - t) + target * t), clamped.
uint32_t mix_rgb(uint32_t base, uint32_t target, float t);

Hsla theme_tint(float alpha);
Hsla theme_border();
Hsla theme_border_subtle();
Hsla theme_surface();
Hsla theme_field_bg(bool focused);
Hsla presence_color(std::string_view presence);
ShadowList theme_popup_shadows();
BoxShadow theme_card_shadow();

// The current theme's colours as ready values: a view reads `palette()` once and uses its fields.
struct Palette {
    Hsla fg, fg_secondary, fg_muted, fg_dim, danger;
    Hsla bg_deep, content_bg, bg_sidebar, bg_low, bg_members, bg_mid, panel, bg_high;
    Hsla accent, accent_dark, accent_light, accent_text;
    Hsla border, border_subtle, surface;
    // Colours that stay the same in every theme.
    Hsla white, black, red, close_red;
    bool dark = true;

    // White (dark themes) or a dark ink (light theme) at this strength, as `theme_tint`.
    Hsla tint(float alpha) const;
};

// The same colour at another alpha.
constexpr Hsla with_alpha(Hsla c, float alpha) {
    c.a = alpha;
    return c;
}

// Rebuilt when the theme changes; the reference stays valid until then (UI thread only).
const Palette& palette();

}  // namespace tamvex
