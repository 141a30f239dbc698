#pragma once

// The server editor's action button. The caller adds the click handler and the tooltip.

#include "tfw/element.h"

#include <string_view>

namespace tamvex::ui {

// Marks itself as the group "edg-<id>", so its icon lights up with the whole button.
tfw::Element editor_action_button(std::string_view id, std::string_view icon_name, std::string_view label,
                                  bool danger);

}  // namespace tamvex::ui
