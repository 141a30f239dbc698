#pragma once

// Builders of the server editor and of the panes around it: the small outlined button, the page
// title, the content panes' background and the ascii style's scanline overlay.

#include "tfw/element.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamvex::ui {

tfw::Element editor_small_button(std::string_view id, std::string_view label, bool danger);
// The same button with the id "<name>-<index>", one per list row.
tfw::Element editor_small_button_indexed(std::string_view name, std::uint64_t index, std::string_view label,
                                         bool danger);
tfw::Element editor_page_title(std::string_view title);
tfw::Hsla content_background();
// Only in the ascii style: the scanlines over the whole parent, letting the pointer through.
std::optional<tfw::Element> terminal_style_overlay();

}  // namespace tamvex::ui
