#include "theme/kit_theme.h"

#include "tfw/kit_theme.h"
#include "theme/palette.h"
#include "theme/theme_state.h"

namespace tamvex {

void apply_kit_theme(tfw::Kit& kit) {
    const std::string ui_before = kit.theme().ui_font, mono_before = kit.theme().mono_font;
    tfw::KitTheme& t = kit.theme_mut();
    const UiStyle style = theme_style();
    t.ui_font = style == UiStyle::Ascii ? "Consolas" : "Segoe UI";
    t.mono_font = "Consolas";
    t.radius = style == UiStyle::Anime ? 8 : 0;
    t.radius_lg = style == UiStyle::Anime ? 12 : 0;
    const uint32_t accent = theme_accent_rgb();
    t.background = hsla_from_rgb(theme_content_bg_rgb());
    t.border = theme_border();
    t.caret = hsla_from_rgb(theme_fg_rgb());
    t.foreground = hsla_from_rgb(theme_fg_rgb());
    t.input_border = theme_border();
    t.muted_foreground = hsla_from_rgb(theme_fg_dim_rgb());
    t.popover = hsla_from_rgb(theme_panel_rgb());
    t.popover_foreground = hsla_from_rgb(theme_fg_rgb());
    t.primary = hsla_from_rgb(accent);
    t.primary_foreground = hsla_from_rgb(style == UiStyle::Default ? 0xFFFFFF : 0x180D18);
    t.ring = hsla_from_rgb_alpha(accent, 0.6f);
    t.scrollbar_track = theme_tint(0);
    t.scrollbar_thumb = theme_tint(0.12f);
    t.scrollbar_thumb_hover = hsla_from_rgb_alpha(accent, 0.55f);
    t.selection = hsla_from_rgb_alpha(accent, 0.4f);
    kit.refresh_derived();
    if (t.ui_font != ui_before || t.mono_font != mono_before) kit.refresh_fonts();
    kit.redraw_all_windows();
}

void apply_kit_theme() {
    apply_kit_theme(tfw::Kit::instance());
}

}  // namespace tamvex
