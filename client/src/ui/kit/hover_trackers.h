#pragma once

// Lists that remember which item the pointer is over (channel rows, emoji cells, GIFs, stickers),
// and the close button of a modal frame.

#include "app/app_view.h"
#include "tfw/element.h"

#include <functional>
#include <optional>
#include <utility>

namespace tamvex::ui {

enum class HoverRule : std::uint8_t {
    // Emoji cells, sticker cells: entering takes the slot, leaving leaves it for the next item.
    SetOnEnter,
    // Channel rows: entering takes the slot, leaving clears it only when it still holds this item;
    // nothing that changes nothing redraws.
    ClearOwnOnLeave,
    // GIFs: as ClearOwnOnLeave, and every enter and leave redraws.
    ClearOwnRedrawAlways,
};

// One enter or leave of `value`'s element applied to the slot; true when the view must redraw.
template <class T>
bool apply_hover(std::optional<T>& slot, const T& value, bool entered, HoverRule rule) {
    const bool own = slot && *slot == value;
    if (entered) {
        if (rule == HoverRule::ClearOwnOnLeave && own) return false;
        slot = value;
        return true;
    }
    if (rule == HoverRule::SetOnEnter) return false;
    if (own) slot.reset();
    return own || rule == HoverRule::ClearOwnRedrawAlways;
}

// The slot lives in the application view; the handler lives one frame.
template <class T>
tfw::Element track_hover(tfw::Element e, AppView& app, std::optional<T>& slot, T value, HoverRule rule) {
    e.on_hover([&app, &slot, value = std::move(value), rule](tfw::HoverEvent& ev) {
        if (apply_hover(slot, value, ev.entered, rule)) app.notify();
    });
    return e;
}

// A left press on the frame's close button "modal-x" closes the frame; `close` names it.
tfw::Element close_modal_on_press(tfw::Element button, std::function<void()> close);

}  // namespace tamvex::ui
