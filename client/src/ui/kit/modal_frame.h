#pragma once

// The one frame every dialog of the main window is drawn in: a dimmed backdrop under the title
// bar, a centred panel with a title row and a close button, the dialog's body and an optional
// footer bar. A press on the backdrop and the close button call `close`; the frame holds no state.

#include "tfw/element.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tamvex::ui {

struct ModalFrame {
    std::string_view id;       // the panel's element id; "<id>-1" the close button, "<id>-2" the backdrop
    std::uint64_t serial = 0;  // the opening's number: a new one plays the entry animations again
    float width = 440;
    std::string_view title;
    tfw::Element body;
    std::optional<tfw::Element> footer;
    std::function<void()> close;
};

tfw::Element render_modal_frame(ModalFrame frame);

// A scroll box of the body as wide as the body, whose scrollbar runs in the panel's right padding:
// over the box's own right edge it would cover what stands there (a switch, a button, a label).
// It sets the box's padding and margins.
tfw::Element scroll_in_frame_gutter(tfw::Element box);

// The panel's opaque background in the current style.
tfw::Hsla modal_panel_bg();

}  // namespace tamvex::ui
