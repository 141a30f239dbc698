#pragma once

#include "tfw/element.h"

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// The whole main window for one frame: title bar, the phase body, the toast.
tfw::Element render_root_view(AppView& app, tfw::Window& window);

}  // namespace tamvex::ui
