/*
 * Places, opens and closes the voice info popup and keeps track of the own status popup's layer.
 * Layout callbacks record the boxes of the indicator and the popup in the shared `SidebarPopups`;
 * the toggle reads the first to place the popup, and the outside press tests against the second.
 * That press also stamps the guard which the toggle checks before anything else.
 */
#include "ui/kit/sidebar_popups.h"

#include "app/app_view.h"
#include "app/layers/menus.h"
#include "app/layers/state.h"
#include "app/voice/state.h"

namespace tamvex::ui {

void toggle_voice_info_popup(AppView& app, SidebarPopups& popups, const tfw::MouseEvent& click) {
    if (app.layers.guarded(kVoiceInfoLayer, 0, app.now())) return;
    const AnchorBox& b = popups.info_bounds;
    if (b.w > 0) {
        popups.info_x = b.x;
        popups.info_y = b.y - 8.f;
    } else {
        popups.info_x = static_cast<float>(click.pos.x());
        popups.info_y = static_cast<float>(click.pos.y());
    }
    app.voice.connection_popup_open = app.voice.connection_popup_open ? 0 : 1;
    app.notify();
}

namespace {
// The callback keeps references, so `box` and `app` must outlive the element.
tfw::Element& record_box(tfw::Element& e, AnchorBox& box, AppView& app) {
    return e.on_layout([&box, &app](const QRectF& r) {
        const AnchorBox now{float(r.x()), float(r.y()), float(r.width()), float(r.height())};
        // An unchanged box must not notify, or each layout could ask for another without end.
        if (now == box) return;
        box = now;
        app.notify();
    });
}
}  // namespace

tfw::Element& record_voice_info_bounds(tfw::Element& indicator, AppView& app) {
    return record_box(indicator, app.layers.sidebar_popups.info_bounds, app);
}

tfw::Element& record_voice_info_popup_bounds(tfw::Element& popup, AppView& app) {
    return record_box(popup, app.layers.sidebar_popups.info_popup_bounds, app);
}

void close_voice_info_popup_outside(AppView& app, QPointF pos) {
    if (!app.voice.connection_popup_open) return;
    const AnchorBox& b = app.layers.sidebar_popups.info_popup_bounds;
    // Right and bottom edges count as outside: x 100 with width 50 ends before 150. A popup with
    // no recorded width closes on any press.
    if (b.w > 0 && pos.x() >= b.x && pos.x() < b.x + b.w && pos.y() >= b.y && pos.y() < b.y + b.h) return;
    app.voice.connection_popup_open = 0;
    app.layers.menu_close_guard = CloseGuard{kVoiceInfoLayer, 0, app.now()};
    app.notify();
}

void toggle_own_status_popup(AppView& app, SidebarPopups& popups) {
    // The popup is a layer of the stack (Escape and outside presses close it there).
    toggle_status_popup(app);
    const std::uint64_t id = app.layers.id_of<StatusPopup>();
    // An id of 0 means no status popup is open after the toggle.
    popups.own_status_layer = id ? std::optional<std::uint64_t>(id) : std::nullopt;
}

}  // namespace tamvex::ui
