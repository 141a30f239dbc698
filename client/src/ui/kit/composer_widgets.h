#pragma once

// The small pieces the chat view makes message rows and the composer of: the action buttons of a
// row's hover bar, the glowing corner dot, the expression picker buttons and the framed bar over the
// composer while a message is edited or answered.

#include "app/picker/anchor.h"

#include "tfw/element.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tamvex::ui {

// One square button of a message's action bar, id and group "<prefix>-<message id>"; its icon
// lights up only while this button is hovered; `tip` is one of the fixed tooltip texts. The caller
// adds the click.
tfw::Element message_action_button(std::int64_t message_id, std::string_view prefix, std::string_view icon_name,
                                   bool danger, std::string_view tip);

// A 5 x 5 accent dot with a soft glow, placed absolutely: the caller sets its insets.
tfw::Element accent_corner_dot();

using tamvex::PickerTab;

// Opens or closes the expression picker on a tab from the composer (the picker's command).
using PickerToggle = std::function<void(PickerTab)>;

// A composer button opening the expression picker on `tab`; accent-coloured while the picker is
// open from the composer on that tab (`current` is none while it is closed or anchored to a message).
tfw::Element composer_picker_button(std::optional<PickerTab> current, std::string_view id, PickerTab tab,
                                    std::string_view tooltip, PickerToggle toggle);

// The empty frame of the edit or reply bar, with its accent stripe down the left edge.
tfw::Element composer_context_bar(std::string_view id);

}  // namespace tamvex::ui
