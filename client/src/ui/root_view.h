#pragma once

#include "app/layers/layer.h"
#include "tfw/element.h"

#include <array>
#include <functional>
#include <optional>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// Builds one open layer, or nothing: by its kind's view (`draw_layer`), or by a test's stand-in.
using DrawLayer =
    std::function<std::optional<tfw::Element>(AppView& app, tfw::Window& window, const Layer& layer)>;
std::optional<tfw::Element> draw_layer(AppView& app, tfw::Window& window, const Layer& layer);

// The whole main window for one frame: title bar, the phase body, the popup layers, the toast and
// the modal layers.
tfw::Element render_root_view(AppView& app, tfw::Window& window);
tfw::Element render_root_view(AppView& app, tfw::Window& window, const DrawLayer& draw);

// A press in another window of the program (a stream's pop-out) lies outside every popup of this
// one: they close as a press beside them would; a dialog stays, as it does for a press beside it.
void close_popups_for_press_elsewhere(AppView& app);

}  // namespace tamvex::ui
