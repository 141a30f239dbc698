#pragma once

// The pieces of a channel-list drag that do not depend on the list's rendering: the accent line
// where an item will land, the chip under the pointer and the handlers a row, a header and the end
// zone carry.

#include "app/servers/layout_state.h"
#include "tfw/element.h"

#include <cstdint>
#include <memory>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// 2 px accent line across a relatively positioned row, at its top or bottom edge.
tfw::Element drop_indicator_line(bool at_top);

// The chip that follows the pointer during a drag, over a copy of the dragged item (name shared).
struct NavDragView {
    NavDragItem item;
    tfw::Element render() const;
};

// The drag's start: records the drag in the view while it still exists (no re-render) and gives
// the preview. The drag starts even when the view is gone.
NavDragView start_nav_drag(const std::weak_ptr<AppView>& view, const NavDragItem& item);

// A category header or channel row becomes a drag source carrying `item`.
tfw::Element& nav_drag_source(tfw::Element& row, AppView& view, NavDragItem item);
// A header, a row or the end zone (target id kNavEndZoneTarget, is_category true) takes part in
// channel-list drags of `server_id`: moves update the drag state, a drop applies it. Other drags
// (files, other payloads) pass by.
tfw::Element& nav_drop_target(tfw::Element& row, AppView& view, std::int64_t server_id, std::int64_t target_id,
                              bool target_is_category);

}  // namespace tamvex::ui
