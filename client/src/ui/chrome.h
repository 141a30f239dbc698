#pragma once

// The main window's own chrome around the phase body: the title bar and the toast.

#include "tfw/element.h"

#include <optional>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

tfw::Element render_title_bar();
// Nothing while no status text is set.
std::optional<tfw::Element> render_toast(AppView& app);

}  // namespace tamvex::ui
