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

struct Button {
    std::string_view id;
    Look look = Look::Outline;
    Size size = Size::Medium;
    // Empty: no icon. The outlined looks light it up with the whole button, as the group "edg-<id>".
    std::string_view icon;
    std::string_view label;
};

tfw::Element button(const Button& b);

}  // namespace tamvex::ui::kit
