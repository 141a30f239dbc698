#pragma once

// The prompt dialog ("pr"): a one-line input in the modal frame, OK, clear and cancel.

#include "tfw/element.h"

#include <optional>
#include <string_view>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
struct Layer;
}  // namespace tamvex

namespace tamvex::ui {

std::optional<tfw::Element> render_prompt_dialog(AppView& app, tfw::Window& window, const Layer& layer);
// A dim note under or over the input, with a rule above it when `with_divider`.
tfw::Element prompt_note(std::string_view text, bool with_divider);

}  // namespace tamvex::ui
