#pragma once

// Small themed builders the main window frame is made of: captions, headers, buttons, pills.

#include "tfw/element.h"

#include <string_view>

namespace tamvex::ui {

// Every colour comes from the theme at the call, so a style change shows on the next frame.
tfw::Element icon(std::string_view name, float size, tfw::Hsla colour);
tfw::Element mono_caps_text(std::string_view text, float size, float gap, tfw::Hsla colour);
tfw::Element section_header(std::string_view title);
tfw::Element primary_button(std::string_view id, std::string_view label);
tfw::Element secondary_button(std::string_view id, std::string_view label);
tfw::Element title_bar_button(std::string_view id, std::string_view icon_name, float icon_size,
                              tfw::WindowControl area, bool is_close);
tfw::Element tag_pill(std::string_view label);
tfw::Element accent_diamond();
// Background of the main panes.
tfw::Hsla content_background();

}  // namespace tamvex::ui
