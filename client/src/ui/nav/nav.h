#pragma once

// The main window's navigation: the server rail, the left sidebar (friends and direct messages, or
// a server's channel list), the member list, the friends page and the menus they open.

#include "app/view_types.h"
#include "tfw/element.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

tfw::Element render_server_rail(AppView& app, tfw::Window& window);
tfw::Element render_sidebar(AppView& app, tfw::Window& window);
tfw::Element render_channel_list(AppView& app, std::int64_t server_id, tfw::Window& window);
tfw::Element render_member_list(AppView& app, std::int64_t server_id, tfw::Window& window);
tfw::Element render_friends_page(AppView& app, tfw::Window& window);
tfw::Element render_load_chip(AppView& app);
// How many times the member list made its sections from the members (they are kept across frames
// that change nothing in them).
std::uint64_t member_sections_made();
// How many times the channel list sorted a server's channels into their groups.
std::uint64_t channel_groups_sorted();

}  // namespace tamvex::ui
