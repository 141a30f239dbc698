#pragma once

// The theme's colours as packed 0xRRGGBB values, for theme/ itself (and its tests): the views read
// the ready values of `palette()`.

#include <cstdint>

namespace tamvex {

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

// Per-channel mix of packed colours: round(base * (1 - t) + target * t), clamped.
uint32_t mix_rgb(uint32_t base, uint32_t target, float t);

}  // namespace tamvex
