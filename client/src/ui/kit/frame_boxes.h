#pragma once

// Where the popups' anchors were laid out. A view only marks the element; the root's one step at
// the end of the layout copies the boxes laid out in that frame into the view's state (a changed
// box asks for one more frame).

#include "tfw/element.h"

#include <cstdint>
#include <memory>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

enum class FrameBox : std::uint8_t {
    Composer,
    ComposerArea,
    MeBox,
    VoiceInfo,
    VoiceInfoPopup,
    PinsButton,
    ProfileCard,
    // The panel of the dialog drawn over the toast; kept only while one is drawn.
    ModalPanel
};

tfw::Element& record_box(tfw::Element& e, FrameBox which);
// The box's cell: valid from its layout in a frame to the frame's end, for a layer placed by it in
// the same frame (tfw::Element::anchored).
std::shared_ptr<const tfw::Bounds> frame_box_cell(FrameBox which);
// The frame-end step.
void record_frame_boxes(AppView& app);

}  // namespace tamvex::ui
