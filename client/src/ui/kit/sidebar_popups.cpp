#include "ui/kit/sidebar_popups.h"

#include "app/app_view.h"
#include "app/layers/menus.h"
#include "app/layers/state.h"
#include "app/voice/state.h"

namespace tamvex::ui {

void toggle_voice_info_popup(AppView& app, SidebarPopups& popups, const tfw::MouseEvent& click) {
    if (app.layers.guarded(kVoiceInfoLayer, 0, app.now())) return;
    const tfw::Bounds& b = *popups.info_bounds;
    if (b.valid && b.rect.width() > 0) {
        popups.info_x = static_cast<float>(b.rect.x());
        popups.info_y = static_cast<float>(b.rect.y()) - 8.f;
    } else {
        popups.info_x = static_cast<float>(click.pos.x());
        popups.info_y = static_cast<float>(click.pos.y());
    }
    app.voice.connection_popup_open = app.voice.connection_popup_open ? 0 : 1;
    app.notify();
}

void toggle_own_status_popup(AppView& app, SidebarPopups& popups) {
    // The popup is a layer of the stack (Escape and outside presses close it there).
    toggle_status_popup(app);
    const std::uint64_t id = app.layers.id_of<StatusPopup>();
    popups.own_status_layer = id ? std::optional<std::uint64_t>(id) : std::nullopt;
}

}  // namespace tamvex::ui
