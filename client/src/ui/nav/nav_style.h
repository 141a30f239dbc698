#pragma once

// The navigation panels' shared looks.

#include "tfw/color.h"
#include "tfw/element.h"

namespace tamvex::ui {

// The side panels' background on an element.
tfw::Element& panel_background(tfw::Element& e);

}  // namespace tamvex::ui
