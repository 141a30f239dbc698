#pragma once

// The main window's own chrome around the phase body: the title bar and the toast.

#include "tfw/element.h"

#include <optional>

namespace tfw {
class Window;
}
namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

tfw::Element render_title_bar();
// Nothing while no status text is set.
std::optional<tfw::Element> render_toast(AppView& app, tfw::Window& window);

}  // namespace tamvex::ui
