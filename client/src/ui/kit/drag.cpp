/*
 * Connects rows to a channel-list drag. A source row records the drag in the view and puts a
 * NavDragItem in the event's payload; target rows recognise that type and pass moves and the drop
 * on with their own ids. When the drag ends, the source's handler closes the record, provided the
 * view still exists.
 */
#include "ui/kit/drag.h"

#include "app/app_view.h"
#include "app/servers/channel_layout.h"
#include "theme/palette.h"
#include "ui/kit/widgets.h"

#include <any>

namespace tamvex::ui {

using namespace tfw;

Element drop_indicator_line(bool at_top) {
    // Letting the pointer through leaves the row beneath as the drag's target.
    Element line = div().absolute().left(4).right(4).h(2).bg(palette().accent).pass_through();
    if (at_top)
        line.top(0);
    else
        line.bottom(0);
    return line;
}

Element NavDragView::render() const {
    const Palette& pal = palette();
    // The category test comes first, so a category shows the chevron whatever its voice flag says.
    const char* glyph = item.is_category ? "chevron" : item.is_voice ? "speaker" : "hash";
    return div("nav-drag-view")
        .row()
        .items_center()
        .w(208)
        .h(34)
        .padding(0, 10)
        .gap(8)
        .bg(pal.bg_mid)
        .border(1, with_alpha(pal.accent, 0.7f))
        .shadows(theme_popup_shadows())
        .opacity(0.94f)
        .text_size(14)
        .color(pal.fg)
        .child(icon(glyph, 16, pal.fg_dim))
        .child(div("nav-drag-name")
                   .flex1()
                   .min_w(0)
                   .overflow_hidden()
                   .child(text(item.name ? std::string_view(*item.name) : std::string_view()).nowrap().ellipsis()));
}

NavDragView start_nav_drag(const std::weak_ptr<AppView>& view, const NavDragItem& item) {
    if (auto app = view.lock()) begin_nav_drag(*app, item);
    return {item};
}

Element& nav_drag_source(Element& row, AppView& view, NavDragItem item) {
    // The weak pointer keeps a running drag from prolonging the view's life. The payload and the
    // preview each hold their own copy of the item, so neither needs the source row.
    return row.on_drag([weak = view.weak_from_this(), item = std::move(item)](DragStartEvent& e) {
        NavDragView preview = start_nav_drag(weak, item);
        e.payload = item;
        e.picture = [preview] { return preview.render(); };
        e.ended = [weak] {
            if (auto app = weak.lock()) end_nav_drag(*app);
        };
    });
}

Element& nav_drop_target(Element& row, AppView& view, std::int64_t server_id, std::int64_t target_id,
                         bool target_is_category) {
    // The handlers hold a plain pointer, so the view must outlive the row.
    AppView* app = &view;
    row.on_drag_over([app, server_id, target_id, target_is_category](DragEvent& e) {
        // The pointer form of any_cast gives null for another type instead of throwing, so a
        // foreign drag returns before it is accepted.
        const auto* item = e.payload ? std::any_cast<NavDragItem>(e.payload) : nullptr;
        if (!item) return;
        e.accepted = true;
        on_channel_drag_move(*app, *item, server_id, target_id, target_is_category, e.pos, e.current->rect());
    });
    // Stopping propagation keeps an enclosing target from applying the same drop again. The item
    // is copied so that the call does not rely on the payload staying alive.
    row.on_drop([app](DragEvent& e) {
        const auto* item = e.payload ? std::any_cast<NavDragItem>(e.payload) : nullptr;
        if (!item) return;
        e.stop_propagation();
        on_channel_drop(*app, NavDragItem(*item));
    });
    return row;
}

}  // namespace tamvex::ui
