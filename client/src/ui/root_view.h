#pragma once

#include "app/layers/state.h"
#include "tfw/element.h"

#include <array>
#include <optional>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// Builds one open layer, or nothing (its target is gone). The element, or one inside it, carries
// the kind's element id: a press inside it does not close it.
using LayerView = std::optional<tfw::Element> (*)(AppView& app, tfw::Window& window, const Layer& layer);
// One view per kind of the layer stack; a kind whose view is not built draws nothing.
using LayerViews = std::array<LayerView, kLayerKinds>;
const LayerViews& layer_views();

// The whole main window for one frame: title bar, the phase body, the popup layers, the toast and
// the modal layers.
tfw::Element render_root_view(AppView& app, tfw::Window& window);
tfw::Element render_root_view(AppView& app, tfw::Window& window, const LayerViews& views);

}  // namespace tamvex::ui
