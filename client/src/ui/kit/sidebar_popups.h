#pragma once

// The left sidebar's two popup buttons: the voice connection info and the own status. A click that
// comes within 350 ms of an outside press closing the same popup is ignored, so that press does
// not open it again through the button under the pointer.

#include "tfw/element.h"
#include "tfw/events.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// What the sidebar keeps of its popups between frames (the view will hold it).
struct SidebarPopups {
    // The own-status popup's layer number while it is open.
    std::optional<std::uint64_t> own_status_layer;
    // Where the connection-info popup opens (kept while it is closed).
    float info_x = 0, info_y = 0;
    // The connection-info element's bounds at each layout; invalid until laid out once.
    std::shared_ptr<tfw::Bounds> info_bounds = std::make_shared<tfw::Bounds>();
};

// The guard keys the outside-press closers stamp for these popups (item id 0).
inline constexpr std::string_view kVoiceInfoLayer = "vc-info";
inline constexpr std::string_view kOwnStatusLayer = "st";

// "voice-connection-info": flips the popup, anchored 8 px above the element (the click's point
// before the element was ever laid out).
void toggle_voice_info_popup(AppView& app, SidebarPopups& popups, const tfw::MouseEvent& click);
// The own-user box's status button: closes an open popup, or opens it with the next layer number.
void toggle_own_status_popup(AppView& app, SidebarPopups& popups);

}  // namespace tamvex::ui
