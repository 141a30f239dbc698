#include "ui/kit/frame_boxes.h"

#include "app/app_view.h"
#include "app/layers/state.h"

#include <array>
#include <memory>

namespace tamvex::ui {

namespace {

constexpr std::size_t kBoxes = std::size_t(FrameBox::ModalPanel) + 1;

// UI thread only: filled while a frame is laid out, emptied by the step at its end.
std::array<std::shared_ptr<tfw::Bounds>, kBoxes>& cells() {
    static std::array<std::shared_ptr<tfw::Bounds>, kBoxes> all = [] {
        std::array<std::shared_ptr<tfw::Bounds>, kBoxes> a;
        for (auto& c : a) c = std::make_shared<tfw::Bounds>();
        return a;
    }();
    return all;
}

// Where the box is kept between frames; none for a box that only places layers in its own frame.
AnchorBox* slot(AppView& app, FrameBox which) {
    LayerStack& l = app.layers;
    switch (which) {
        case FrameBox::Composer:
            return &l.composer_bounds;
        case FrameBox::ComposerArea:
            return nullptr;
        case FrameBox::MeBox:
            return &l.me_box_bounds;
        case FrameBox::VoiceInfo:
            return &l.sidebar_popups.info_bounds;
        case FrameBox::VoiceInfoPopup:
            return &l.sidebar_popups.info_popup_bounds;
        case FrameBox::PinsButton:
            return &l.pins_button_bounds;
        case FrameBox::ModalPanel:
            return &l.modal_panel_bounds;
        case FrameBox::ProfileCard:
            break;
    }
    return &l.profile_card_bounds;
}

}  // namespace

tfw::Element& record_box(tfw::Element& e, FrameBox which) {
    return e.bounds(cells()[std::size_t(which)]);
}

std::shared_ptr<const tfw::Bounds> frame_box_cell(FrameBox which) {
    return cells()[std::size_t(which)];
}

void record_frame_boxes(AppView& app) {
    bool changed = false;
    for (std::size_t i = 0; i < kBoxes; ++i) {
        tfw::Bounds& cell = *cells()[i];
        if (!cell.valid) {
            // A dialog no longer drawn leaves no panel for the toast to keep clear of.
            AnchorBox& gone = app.layers.modal_panel_bounds;
            if (FrameBox(i) == FrameBox::ModalPanel && gone != AnchorBox{}) gone = {}, changed = true;
            continue;
        }
        cell.valid = false;
        const QRectF& r = cell.rect;
        const AnchorBox now{float(r.x()), float(r.y()), float(r.width()), float(r.height())};
        AnchorBox* box = slot(app, FrameBox(i));
        if (!box || now == *box) continue;
        *box = now;
        changed = true;
    }
    if (changed) app.notify();
}

}  // namespace tamvex::ui
