#pragma once

// Dragging channels and categories in a server's channel list: the drag state while the pointer
// moves, the drop that reorders the list at once, and the layout request that tells the server.

#include "app/servers/layout_state.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>

namespace tamvex {

struct AppView;

// The channel list's end zone below the last row passes this target id.
inline constexpr std::int64_t kNavEndZoneTarget = -1;

// A new drag: in progress with no target yet. No re-render.
void begin_nav_drag(AppView& view, const NavDragItem& item);
// One drag-move over a target of a server's list; `bounds` are the target element's.
void on_channel_drag_move(AppView& view, const NavDragItem& item, std::int64_t server_id, std::int64_t target_id,
                          bool target_is_category, QPointF pointer, QRectF bounds);
// Applies the stored target to the local records and sends the new layout.
void on_channel_drop(AppView& view, const NavDragItem& dropped);
// The drag ended, dropped or not: its marks go.
void end_nav_drag(AppView& view);
// PUT of a server's layout, one at a time per server. An accepted layout is what the list shows
// (a state reload meanwhile may have brought an older order); a failure reloads the server's order
// from the server instead of trusting any local copy; `before`, the order shown before the change,
// is shown again until the server's order is in.
void put_channel_layout(AppView& view, std::int64_t server_id, ChannelLayout layout,
                        std::optional<ChannelLayout> before = std::nullopt);

}  // namespace tamvex
