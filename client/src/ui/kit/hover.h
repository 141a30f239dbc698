#pragma once

// The named hover looks of the client. Each member takes an element and gives it back with its one
// hover style replaced (a second member on the same element wins whole). Colours are read from the
// theme at the call, so a theme or accent change shows on the next frame.

#include "tfw/element.h"

namespace tamvex::ui {

// The red that hover styles use for danger in every theme (not the palette's danger text colour).
inline constexpr std::uint32_t kHoverDanger = 0xD92D3F;

// Shared rows, buttons, chips and menus.
tfw::Element hover_bg_tint05(tfw::Element e);
tfw::Element hover_fg(tfw::Element e);
tfw::Element hover_bg_accent_light(tfw::Element e);
tfw::Element hover_danger_outline(tfw::Element e);
tfw::Element hover_accent_outline(tfw::Element e);
tfw::Element hover_danger_fill_white(tfw::Element e);
tfw::Element hover_accent_stripe_fg(tfw::Element e);
tfw::Element hover_bg_accent_mix(tfw::Element e);
tfw::Element hover_accent_outline_fg(tfw::Element e);
tfw::Element hover_accent_outline_white(tfw::Element e);
tfw::Element hover_danger_outline_white(tfw::Element e);
tfw::Element hover_bg_tint07_border(tfw::Element e);
tfw::Element hover_bg_tint05_border(tfw::Element e);
tfw::Element hover_opacity85(tfw::Element e);
tfw::Element hover_bg_tint05_fg(tfw::Element e);
tfw::Element hover_accent_outline50_fg(tfw::Element e);
tfw::Element hover_bg_danger(tfw::Element e);
tfw::Element hover_bg_accent18(tfw::Element e);
// `highlighted`: the chip's own highlight flag (accent border), else the regular border.
tfw::Element hover_fg_border_accent(tfw::Element e, bool highlighted);
tfw::Element hover_border_accent(tfw::Element e);
tfw::Element hover_accent_outline70(tfw::Element e);
tfw::Element hover_bg_tint08_border_fg(tfw::Element e);
tfw::Element hover_accent_outline60(tfw::Element e);
tfw::Element hover_fg_bright(tfw::Element e);
tfw::Element hover_bg_danger25(tfw::Element e);

// Feature-specific looks.
tfw::Element hover_bg_mint(tfw::Element e);
tfw::Element hover_accent_outline_bg16(tfw::Element e);
tfw::Element hover_accent_outline_bg25(tfw::Element e);
tfw::Element hover_accent_outline35_fg(tfw::Element e);
tfw::Element hover_bg_tint08_border_subtle(tfw::Element e);
tfw::Element hover_bg_accent10_border_subtle(tfw::Element e);
tfw::Element hover_alert_red_outline(tfw::Element e);
tfw::Element hover_border_tint50(tfw::Element e);
tfw::Element hover_bg_accent16(tfw::Element e);
tfw::Element hover_bg_tint025(tfw::Element e);
tfw::Element hover_bg_tint09_border(tfw::Element e);
tfw::Element hover_underline(tfw::Element e);
tfw::Element hover_bg_accent12(tfw::Element e);
tfw::Element hover_visible(tfw::Element e);
tfw::Element hover_bg_tint05_fg_border_accent50(tfw::Element e);
tfw::Element hover_bg_tint05_border_accent(tfw::Element e);
tfw::Element hover_border_accent50(tfw::Element e);
tfw::Element hover_bg_alert_red(tfw::Element e);
tfw::Element hover_border_tint22(tfw::Element e);
tfw::Element hover_bg_tint05_border_accent55(tfw::Element e);
tfw::Element hover_bg_white15(tfw::Element e);
tfw::Element hover_bg_white18(tfw::Element e);
tfw::Element hover_bg_white20(tfw::Element e);
tfw::Element hover_bg_danger85(tfw::Element e);
// Rows of the shared sidebar row builder: a dimmed row rises to 0.82 under the pointer.
tfw::Element hover_bg_tint05_opacity(tfw::Element e, bool dim);
tfw::Element hover_bg_tint05_fg_opacity(tfw::Element e, bool dim);
tfw::Element hover_bg_tint05_border_subtle(tfw::Element e);
tfw::Element hover_green_outline(tfw::Element e);
tfw::Element hover_bg_tint06(tfw::Element e);
// Context-menu rows: accent fill, white text, a 2 px darkened-accent stripe inside the left edge.
tfw::Element hover_accent_fill_white_edge(tfw::Element e);
tfw::Element hover_accent_outline35(tfw::Element e);
tfw::Element hover_bg_dark70(tfw::Element e);
tfw::Element hover_accent_outline_text(tfw::Element e);
tfw::Element hover_bg_tint05_fg_profile(tfw::Element e);
tfw::Element hover_accent_outline50(tfw::Element e);
tfw::Element hover_border_accent_solid(tfw::Element e);
tfw::Element hover_bg_dark75(tfw::Element e);
tfw::Element hover_accent_outline_fg12(tfw::Element e);
tfw::Element hover_bg_tint05_opacity_sticker(tfw::Element e);
tfw::Element hover_bg_tint07(tfw::Element e);
tfw::Element hover_bg_tint08_border(tfw::Element e);
tfw::Element hover_bg_warn_red(tfw::Element e);
tfw::Element hover_bg_accent14(tfw::Element e);
tfw::Element hover_accent_fill(tfw::Element e);
tfw::Element hover_fg_accent_text(tfw::Element e);
tfw::Element hover_border_accent_fg(tfw::Element e);
tfw::Element hover_bg_danger22_white(tfw::Element e);
tfw::Element hover_link_accent(tfw::Element e);
// Title bar buttons: red for the close button in every theme, the accent at 0.55 for the others.
tfw::Element hover_title_button(tfw::Element e, bool is_close);

}  // namespace tamvex::ui
