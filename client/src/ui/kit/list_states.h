#pragma once

// The rows and scroll of a window's virtual lists, by list id.

#include <cstdint>
#include <string_view>

namespace tfw {
class VirtualList;
class Window;
}  // namespace tfw

namespace tamvex::ui {

// The state of the virtual list `id` of this window: kept for the window's life, as a scroll
// container's offset is. A new `epoch` (another server, another search) starts it anew, at the top.
tfw::VirtualList& window_list(tfw::Window& window, std::string_view id, std::uint64_t epoch = 0);
// The list's state as it stands, or null before its first frame.
const tfw::VirtualList* find_window_list(const tfw::Window& window, std::string_view id);

}  // namespace tamvex::ui
