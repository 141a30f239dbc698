#pragma once

// Colours of the voice views that the palette has no builder for.

#include "theme/palette.h"
#include "theme/theme_state.h"

#include <string_view>

namespace tamvex::ui {

inline Hsla voice_fg_bright() {
    switch (theme_style()) {
        case UiStyle::Anime: return tfw::hsla_from_packed(0xF0D6E6);
        case UiStyle::Ascii: return tfw::hsla_from_packed(0x8FE8A8);
        case UiStyle::Pixel: return tfw::hsla_from_packed(0xE6E6F0);
        default: return tfw::hsla_from_packed(theme_is_dark() ? 0xD8CCD1 : 0x4B333B);
    }
}

// The stage's and the stream tiles' ground by style.
inline Hsla voice_stage_bg() {
    switch (theme_style()) {
        case UiStyle::Anime: return tfw::hsla_from_packed(0x2E1B45);
        case UiStyle::Ascii: return tfw::hsla_from_packed(0x0A2014);
        case UiStyle::Pixel: return tfw::hsla_from_packed(0x232946);
        default: return tfw::hsla_from_packed(theme_is_dark() ? 0x080507 : 0xE4D6DC);
    }
}

// A display name that is not only white space is shown as it is.
inline bool has_non_space(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
    return false;
}

inline Hsla voice_card_bg() {
    switch (theme_style()) {
        case UiStyle::Anime: return tfw::hsla_from_packed(0x241536);
        case UiStyle::Ascii: return tfw::hsla_from_packed(0x05140A);
        case UiStyle::Pixel: return tfw::hsla_from_packed(0x1A1A2E);
        default: return tfw::hsla_from_packed(theme_is_dark() ? 0x140D11 : 0xFBF6F8);
    }
}

}  // namespace tamvex::ui
