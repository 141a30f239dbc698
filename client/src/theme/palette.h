#pragma once

#include <array>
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
// Blend with weight t toward a (t clamped to 0..1); alphas ignored, result opaque.
Hsla mix_colors(Hsla a, Hsla b, float t);
// As mix_colors, with each channel rounded to 8 bits: round(a * t + b * (1 - t)) per channel.
Hsla mix_colors_rounded(Hsla a, Hsla b, float t);

Hsla theme_field_bg(bool focused);
Hsla presence_color(std::string_view presence);
ShadowList theme_popup_shadows();
BoxShadow theme_card_shadow();

// A style's own accent, ground and text, as the market's card shows it whatever style is on.
struct StyleLook {
    Hsla accent, ground, text;
};

// The current theme's colours as ready values: a view reads `palette()` once and uses its fields.
struct Palette {
    Hsla fg, fg_secondary, fg_muted, fg_dim, danger;
    Hsla bg_deep, content_bg, bg_sidebar, bg_low, bg_members, bg_mid, panel, bg_high;
    Hsla accent, accent_dark, accent_light, accent_text;
    Hsla border, border_subtle, surface;
    // Colours that stay the same in every theme: the danger fill of buttons and hovers and the
    // text on outlined danger buttons, the alert and warning reds, the online green, the mint of accepted
    // invites, the video red, the owner's gold and the amber of warnings.
    Hsla white, black, red, close_red;
    Hsla danger_fill, danger_text, alert_red, warn_red, green, mint, play_red, gold, amber;
    // Grounds that differ by style: the modal frames and voice cards, the connection popup, the end
    // of the side panels' gradient, the voice stage and its bright text.
    Hsla modal_bg, voice_popup_bg, panel_gradient_end, voice_stage_bg, voice_fg_bright;
    // The dim behind a modal, the dark ink of overlays and the player, the live badge's reds, the
    // unsaved bar's shake, the shadows under danger and join buttons, the offline grey.
    Hsla backdrop, ink, live_red, live_red_alt, shake_red, danger_shadow, join_shadow, offline_grey;
    // The dim behind the lightbox, the video card's label and play button ground, the shadow of a
    // copied invite's button.
    Hsla lightbox_dim, video_label, play_ground, copied_shadow;
    // The picker tabs' bright text; the voice cards' member colours (for members without a ready
    // picture) and the dark ground they are mixed into.
    Hsla picker_bright;
    std::array<Hsla, 8> voice_tints;
    Hsla voice_card_ground;
    // The market's cards (Default, Anime, Ascii, Pixel; the Default card's ground follows the dark
    // flag) and the interface page's six accent swatches.
    std::array<StyleLook, 4> style_looks;
    std::array<Hsla, 6> accent_swatches;
    // The input sensitivity bar: its threshold fill and the level while the gate is open and closed;
    // the sticker stage's checkerboard (even and odd cells).
    Hsla gate_threshold, gate_open, gate_closed;
    std::array<Hsla, 2> checker;
    bool dark = true;

    // White (dark themes) or a dark ink (light theme) at this strength.
    Hsla tint(float alpha) const;
    // Text on a pale accent tint: white reads on the dark looks' tint only, the main text on the light's.
    Hsla on_accent_tint() const { return dark ? white : fg; }
};

// The same colour at another alpha.
constexpr Hsla with_alpha(Hsla c, float alpha) {
    c.a = alpha;
    return c;
}

// Rebuilt when the theme changes; the reference stays valid until then (UI thread only).
const Palette& palette();

}  // namespace tamvex
