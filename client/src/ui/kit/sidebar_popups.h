#pragma once

// The left sidebar's two popup buttons: the voice connection info and the own status. A click that
// comes within 350 ms of an outside press closing the same popup is ignored, so that press does
// not open it again through the button under the pointer.

#include "app/layers/state.h"
#include "tfw/element.h"
#include "tfw/events.h"

#include <QPointF>

#include <cstdint>
#include <memory>
#include <optional>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

using tamvex::SidebarPopups;

// The guard keys the outside-press closers stamp for these popups (item id 0).
inline constexpr std::string_view kVoiceInfoLayer = "vc-info";
inline constexpr std::string_view kOwnStatusLayer = "st";

// Record where the indicator and the open popup were laid out.
tfw::Element& record_voice_info_bounds(tfw::Element& indicator, AppView& app);
tfw::Element& record_voice_info_popup_bounds(tfw::Element& popup, AppView& app);
// A press outside the open connection popup closes it and stamps its re-open guard.
void close_voice_info_popup_outside(AppView& app, QPointF pos);
// "voice-connection-info": flips the popup, anchored 8 px above the element (the click's point
// before the element was ever laid out).
void toggle_voice_info_popup(AppView& app, SidebarPopups& popups, const tfw::MouseEvent& click);
// The own-user box's status button: closes an open popup, or opens it with the next layer number.
void toggle_own_status_popup(AppView& app, SidebarPopups& popups);

}  // namespace tamvex::ui
