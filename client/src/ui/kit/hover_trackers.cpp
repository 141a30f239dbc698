/*
 * Makes an element run a callback on a left press; other buttons and an empty callback do nothing.
 */
#include "ui/kit/hover_trackers.h"

namespace tamvex::ui {

using namespace tfw;

Element close_modal_on_press(Element button, std::function<void()> close) {
    button.on_mouse_down([close = std::move(close)](MouseEvent& ev) {
        if (ev.button == Qt::LeftButton && close) close();
    });
    return button;
}

}  // namespace tamvex::ui
