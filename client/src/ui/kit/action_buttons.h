#pragma once

// Clickable pills and toggles in the theme's colours: the server editor's buttons, the square tool
// buttons of the panes' headers and bars, and the filter chips. The caller adds the click handler,
// tooltip and any further children.

#include "tfw/element.h"

#include <cstdint>
#include <string_view>

namespace tamvex::ui {

// Marks itself as the group "edg-<id>", so its icon lights up with the whole button.
tfw::Element editor_action_button(std::string_view id, std::string_view icon_name, std::string_view label,
                                  bool danger);
tfw::Element tool_button(std::string_view id, std::string_view group, std::string_view icon_name, float size,
                         float icon_size, bool active);
tfw::Element toggle_chip(bool selected);

}  // namespace tamvex::ui
