#pragma once

// The caption without a marker and the bordered card that frames settings and editor sections.

#include "tfw/element.h"

#include <string_view>

namespace tamvex::ui {

// Spaced monospace capitals in the dim text colour, a little tighter than section_header's.
tfw::Element section_caption(std::string_view title);
// An empty column framed as a card; the caller adds the content.
tfw::Element theme_card();

}  // namespace tamvex::ui
