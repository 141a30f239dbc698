#pragma once

// The server settings editor's layer: its navigation, the server page's tabs (overview, roles,
// members, invites), the channel and category page and the unsaved-changes bar.

#include "tfw/element.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// Nothing while the editor is closed.
std::optional<tfw::Element> render_server_editor(AppView& app, tfw::Window& window);

// The small length label at a field card's top right: dim, amber from 90 % of `max`, red above it.
tfw::Element char_counter_label(std::uint64_t len, std::uint64_t max);
// A server's picture at `size` px, or the initials of its name (the caller's box centres them).
tfw::Element render_server_icon(AppView& app, std::string_view icon, std::string_view name, float size);
// "участник", "участника", "участников" by the Russian rule on n.
std::string_view russian_plural(std::uint64_t n, std::string_view one, std::string_view few,
                                std::string_view many);

}  // namespace tamvex::ui
