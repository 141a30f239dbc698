#pragma once

// The hover looks and fixed colours the overlay, menu, editor and settings builders share. Each
// look is a partial style read from the theme at the call.

#include "tfw/style.h"

#include <cstdint>

namespace tamvex::ui::looks {

inline constexpr std::uint32_t kDangerText = 0xF0707C;
inline constexpr std::uint32_t kDangerFill = 0xD92D3F;
inline constexpr std::uint32_t kWarnRed = 0xE5404F;

tfw::Hsla rgb(std::uint32_t packed, float alpha = 1.f);

// bg and border 0xD92D3F, text white.
tfw::StyleRef danger_outline_white();
// bg 0xD92D3F, text white.
tfw::StyleRef danger_fill_white();
// bg accent 0.14, border accent at `border_alpha`, text main.
tfw::StyleRef accent_outline_fg(float border_alpha);
// bg accent 0.16, text main, a soft accent glow.
tfw::StyleRef accent_glow_fg();
// bg accent, text white, a glow in the dark accent.
tfw::StyleRef accent_fill_white_glow();
// bg tint 0.08, border, text main.
tfw::StyleRef bg_tint08_border_fg();
// bg tint 0.07, border.
tfw::StyleRef bg_tint07_border();
tfw::StyleRef bg_accent_light();
tfw::StyleRef bg_warn_red();
// bg 0.12 x field base + 0.88 x accent, opaque.
tfw::StyleRef bg_accent_mix();

}  // namespace tamvex::ui::looks
