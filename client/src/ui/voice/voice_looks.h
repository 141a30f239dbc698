#pragma once

// Colours of the voice views that the palette has no builder for.

#include "theme/palette.h"
#include "theme/theme_state.h"

namespace tamvex::ui {

inline Hsla voice_fg_bright() {
    switch (theme_style()) {
        case UiStyle::Anime: return tfw::hsla_from_packed(0xF0D6E6);
        case UiStyle::Ascii: return tfw::hsla_from_packed(0x8FE8A8);
        case UiStyle::Pixel: return tfw::hsla_from_packed(0xE6E6F0);
        default: return tfw::hsla_from_packed(theme_is_dark() ? 0xD8CCD1 : 0x4B333B);
    }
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
