#pragma once

// The bodies of the main window before the main phase: the sign-in card and the loading screen.

#include "tfw/element.h"

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

tfw::Element render_sign_in(AppView& app, tfw::Window& window);
tfw::Element render_loading(AppView& app);

}  // namespace tamvex::ui
