#pragma once

// The server dialog layer ("dlg"): the add, create and join server dialogs, the channel and category
// dialogs, the invite dialog, a channel's topic and the role dialogs, in one modal frame.

#include "app/layers/state.h"
#include "tfw/element.h"

#include <functional>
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
// A select of a dialog: its current label; a click moves it on to the next choice.
tfw::Element dialog_select(AppView& app, std::string_view id, std::string_view label, std::function<void()> next);

}  // namespace tamvex::ui
