#pragma once

// The common look of dialogs, popups and menus: action chips, dialog buttons, popup surfaces, the
// accent corner mark, the state box of a panel and menu rows. They attach no handlers: the caller
// adds the click and the children.

#include "tfw/element.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tamvex::ui {

// An icon and a label, 32 px high; its icon lights up while the pointer is anywhere over it, so
// chips shown together need ids of their own.
tfw::Element themed_chip(std::string_view id, std::string_view icon, std::string_view label, bool danger);
// The centred box of a panel's loading, error and empty states; `content` is its first child.
tfw::Element pins_state_box(tfw::Element content);
// A full-width clickable row of the own-status popup, with no children and no hover look yet.
tfw::Element status_menu_row(std::string_view id);

// A row of a popup menu: element id and hover group "mm-<id>", an icon and a one-line label.
tfw::Element menu_item(std::uint64_t id, std::string_view icon, std::string_view label, bool danger);
inline tfw::Element menu_item_owned(std::uint64_t id, std::string_view icon, std::string label, bool danger) {
    return menu_item(id, icon, label, danger);
}

enum class DialogButtonKind : std::uint8_t { Neutral = 0, Accent = 1, Danger = 2 };
// Any byte but 1 and 2 reads as Neutral.
DialogButtonKind dialog_button_kind(std::uint8_t value);
tfw::Element dialog_button(std::string_view id, std::string_view label, DialogButtonKind kind);

// The small glowing accent square over a panel's top-left (or top-right) corner.
tfw::Element accent_corner_mark(bool right);
// A popup panel's bare surface: background, border and popup shadows.
tfw::Element popup_surface(std::string_view id);

}  // namespace tamvex::ui
