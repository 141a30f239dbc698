#pragma once

// Colours the navigation panels take per UI style where the palette has no name for them.

#include "tfw/color.h"
#include "tfw/element.h"

#include <cstdint>

namespace tamvex::ui {

struct StyleColours {
    std::uint32_t dark, light, anime, ascii, pixel;
};
tfw::Hsla styled(const StyleColours& c, float alpha = 1.f);
// The side panels' background on an element.
tfw::Element& panel_background(tfw::Element& e);

inline constexpr StyleColours kRailBg{0x080507, 0xE4D6DC, 0x2E1B45, 0x0A2014, 0x232946};
inline constexpr StyleColours kTileBg{0x140D11, 0xFBF6F8, 0x241536, 0x05140A, 0x1A1A2E};
inline constexpr StyleColours kTileText{0xD8CCD1, 0x4B333B, 0xF0D6E6, 0x8FE8A8, 0xE6E6F0};
inline constexpr StyleColours kBarBg{0x0E080B, 0xE8DBE1, 0x241536, 0x05140A, 0x1A1A2E};
inline constexpr StyleColours kPanelRing{0x150E12, 0xF2E9ED, 0x241536, 0x05140A, 0x1A1A2E};
inline constexpr StyleColours kBaseBg{0x0D080B, 0xF8F2F4, 0x1A1025, 0x020A04, 0x0F0E17};
inline constexpr StyleColours kMemberRing{0x110B0E, 0xF8F2F4, 0x1A1025, 0x020A04, 0x0F0E17};
inline constexpr StyleColours kMemberName{0xD8CCD1, 0x4B333B, 0xF0D6E6, 0x8FE8A8, 0xE6E6F0};

}  // namespace tamvex::ui
