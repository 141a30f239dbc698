#pragma once

// The voice views' grounds and texts by style (palette values).

#include "theme/palette.h"
#include "theme/theme_state.h"

#include <string_view>

namespace tamvex::ui {

inline Hsla voice_fg_bright() {
    return palette().voice_fg_bright;
}

// The stage's and the stream tiles' ground by style.
inline Hsla voice_stage_bg() {
    return palette().voice_stage_bg;
}

// A display name that is not only white space is shown as it is.
inline bool has_non_space(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
    return false;
}

inline Hsla voice_card_bg() {
    return palette().modal_bg;
}

}  // namespace tamvex::ui
