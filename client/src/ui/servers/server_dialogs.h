#pragma once

// The server dialog layer ("dlg"): the add, create and join server dialogs, the channel and category
// dialogs, the invite dialog, a channel's topic and the role dialogs, in one modal frame.

#include "app/layers/layer.h"
#include "app/servers/dialogs.h"
#include "tfw/element.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

std::optional<tfw::Element> render_server_dialog(AppView& app, tfw::Window& window, const Layer& layer);
// The invite dialog's body and title; none when its server is gone.
std::optional<tfw::Element> render_invite_dialog_content(AppView& app, const InviteDialogState& state,
                                                         std::string& title);
inline constexpr std::string_view kDialogSelectMenu = "dlgsel";
// A select of a dialog showing its current choice; `slot` 0 is the category, 1 the link lifetime, 2 the
// use limit. A click opens its menu of choices under it, as wide as it.
tfw::Element dialog_select(AppView& app, std::string_view id, std::size_t slot, std::string_view label);
// Nothing when no dialog is open or its kind has no such select.
void open_dialog_select_menu(AppView& app, std::size_t slot);

}  // namespace tamvex::ui
