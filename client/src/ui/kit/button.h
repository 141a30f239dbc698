#pragma once

// The one button of the client, chosen by look, size and face: the text buttons of dialogs, editors
// and settings pages, the caps pills, the square icon buttons of bars and headers, and the chips.
// The numbers of every size sit in one table per look and face (button.cpp). The caller adds the
// click, the tooltip, the focus and how the button sits in its row (fixed, flex).

#include "tfw/element.h"

#include <cstdint>
#include <string_view>

namespace tamvex::ui::kit {

enum class Look : std::uint8_t {
    Subtle,   // faint fill and border, for the way back out of a dialog
    Outline,  // the editor's and the settings pages' plain actions
    Accent,   // the filled confirming action
    Danger,   // red: outlined when small and medium, filled when large
    Media,    // white over a picture or a video, in every theme; a text button or pill in it is Outline
};
// XLarge: only the caps accent pill has one (the sign-in screen's); elsewhere it is Large.
enum class Size : std::uint8_t { Small, Medium, Large, XLarge };
// Plain: the label in the sans face, and the outlined looks light up their text and icon on hover.
// Caps: letter-spaced mono capitals in one fixed ink, the pills of the friends page, the profile card,
// the sign-in screen and the empty states; its Accent has no border, its Danger fills on hover.
// Icon: the icon alone in a box of the size's own width (the caller may add a picture of its own
//   instead of an icon); the icon lights up while its group is hovered.
// Chip: a short row of an optional icon and the label, for filters, tags and selection bars.
enum class Face : std::uint8_t { Plain, Caps, Icon, Chip };

struct Button {
    std::string_view id;
    Look look = Look::Outline;
    Size size = Size::Medium;
    Face face = Face::Plain;
    // Empty: no icon. The outlined looks light it up with the whole button, as the group "edg-<id>".
    std::string_view icon;
    // Empty with the Caps or Chip face: no label, for the square icon pills and the caller's chips.
    std::string_view label;
    // The Icon face's hover group; empty: the id.
    std::string_view group;
    // Zero: the size's own. Some glyphs are drawn a little smaller or larger to look alike.
    float icon_size = 0;
    // A toggle that is on: the Icon face brightens its icon, the chips take the accent.
    bool active = false;
    // Off: drawn at half opacity, with neither the pointer nor a hover look; the caller adds no click.
    bool enabled = true;
};

tfw::Element button(const Button& b);

}  // namespace tamvex::ui::kit
