#pragma once

// The one text button of dialogs, editors and settings pages, chosen by look and size; the numbers
// of every size sit in one table per look (button.cpp). The caller adds the click, the tooltip, the
// focus and how the button sits in its row (fixed, flex).

#include "tfw/element.h"

#include <cstdint>
#include <string_view>

namespace tamvex::ui::kit {

enum class Look : std::uint8_t {
    Subtle,   // faint fill and border, for the way back out of a dialog
    Outline,  // the editor's and the settings pages' plain actions
    Accent,   // the filled confirming action
    Danger,   // red: outlined when small and medium, filled when large
};
enum class Size : std::uint8_t { Small, Medium, Large };
// Plain: the label in the sans face, and the outlined looks light up their text and icon on hover.
// Caps: letter-spaced mono capitals in one fixed ink, the pills of the friends page, the profile card,
// the sign-in screen and the empty states; its Accent has no border, its Danger fills on hover.
enum class Face : std::uint8_t { Plain, Caps };

struct Button {
    std::string_view id;
    Look look = Look::Outline;
    Size size = Size::Medium;
    Face face = Face::Plain;
    // Empty: no icon. The outlined looks light it up with the whole button, as the group "edg-<id>".
    std::string_view icon;
    // Empty with the Caps face: no label, for the square icon pills.
    std::string_view label;
};

tfw::Element button(const Button& b);

}  // namespace tamvex::ui::kit
