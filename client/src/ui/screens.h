#pragma once

// The bodies and chrome of the main window: sign-in and loading screens, the title bar, the toast.

#include "tfw/element.h"

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

tfw::Element render_sign_in(AppView& app);
tfw::Element render_loading(AppView& app);
tfw::Element render_title_bar();
// Nothing while no status text is set.
std::optional<tfw::Element> render_toast(AppView& app);

}  // namespace tamvex::ui
