#pragma once

// Small themed builders the views are made of: captions, headers, buttons, pills, cards.

#include "tfw/element.h"

#include <span>
#include <string_view>

namespace tamvex::ui {

// Every colour comes from the theme at the call, so a style change shows on the next frame.
// "<name>-<index>", kept in the frame's memory.
std::string_view indexed_id(std::string_view name, std::uint64_t index);
tfw::Element icon(std::string_view name, float size, tfw::Hsla colour);
struct IconSize {
    std::string_view name;
    float size;
};
// Parses and renders these icons' shapes at the display's scale ahead of their first paint, on any
// thread: icon() then only tints them.
void prepare_icons(std::span<const IconSize> icons, double dpr);
// The width one line of the theme's text takes at this size and weight, rounded up.
float text_line_width(std::string_view text, float size, int weight);
tfw::Element mono_caps_text(std::string_view text, float size, float gap, tfw::Hsla colour);
tfw::Element section_header(std::string_view title);
tfw::Element tag_pill(std::string_view label);
tfw::Element accent_diamond();
// A raised card over the panes: panel background, 1 px border, popup shadows, positioned relative so
// that `strip` (an accent_strip() sized for its edge) lies 1 px over the card's corner.
tfw::Element panel_card(std::string_view id, tfw::Element strip);
// The glowing accent bar a panel card carries, anchored at its top-left border corner.
tfw::Element accent_strip();

}  // namespace tamvex::ui
