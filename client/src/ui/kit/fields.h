#pragma once

// The toggle switch of the settings rows and dialogs, and the empty frame of a text input with
// what stands beside it.

#include "tfw/element.h"

namespace tamvex::ui {

tfw::Element render_toggle_switch(bool on);
tfw::Element input_box(bool focused);

}  // namespace tamvex::ui
