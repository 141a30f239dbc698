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

}  // namespace tamvex::ui
