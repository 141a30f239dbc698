/*
 * Writes the current theme's colours, fonts and radii into the kit's theme in place, then has the
 * kit refresh what depends on them and redraw. The values are read at the moment of the call, so
 * it has to run again after each theme change.
 */
#include "theme/kit_theme.h"

#include "tfw/kit_theme.h"
#include "theme/palette.h"
#include "theme/theme_rgb.h"
#include "theme/theme_state.h"

namespace tamvex {

void apply_kit_theme(tfw::Kit& kit) {
    // Copied before the theme is written: the comparison at the end needs the old names to tell
    // whether the fonts changed.
    const std::string ui_before = kit.theme().ui_font, mono_before = kit.theme().mono_font;
    tfw::KitTheme& t = kit.theme_mut();
    const UiStyle style = theme_style();
    t.ui_font = style == UiStyle::Ascii ? "Consolas" : "Segoe UI";
    t.mono_font = "Consolas";
    t.radius = style == UiStyle::Anime ? 8 : 0;
    t.radius_lg = style == UiStyle::Anime ? 12 : 0;
    const uint32_t accent = theme_accent_rgb();
    const Palette& pal = palette();
    t.background = tfw::hsla_from_packed(theme_content_bg_rgb());
    t.border = pal.border;
    t.caret = tfw::hsla_from_packed(theme_fg_rgb());
    t.foreground = tfw::hsla_from_packed(theme_fg_rgb());
    t.input_border = pal.border;
    t.muted_foreground = tfw::hsla_from_packed(theme_fg_dim_rgb());
    t.popover = tfw::hsla_from_packed(theme_panel_rgb());
    t.popover_foreground = tfw::hsla_from_packed(theme_fg_rgb());
    t.primary = tfw::hsla_from_packed(accent);
    // Text on the accent is white in the Default style, dark or light, and near-black on the fixed
    // accents of the other styles.
    t.primary_foreground = tfw::hsla_from_packed(style == UiStyle::Default ? 0xFFFFFF : 0x180D18);
    t.ring = tfw::hsla_from_packed(accent, 0.6f);
    t.scrollbar_track = pal.tint(0);
    t.scrollbar_thumb = pal.tint(0.12f);
    t.scrollbar_thumb_hover = tfw::hsla_from_packed(accent, 0.55f);
    t.selection = tfw::hsla_from_packed(accent, 0.4f);
    // Comes after the last role is set, so that the refresh works from the new values, and before
    // the redraw that shows them.
    kit.refresh_derived();
    if (t.ui_font != ui_before || t.mono_font != mono_before) kit.refresh_fonts();
    kit.redraw_all_windows();
}

void apply_kit_theme() {
    apply_kit_theme(tfw::Kit::instance());
}

}  // namespace tamvex
