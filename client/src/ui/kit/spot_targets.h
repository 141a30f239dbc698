#pragma once

// A popup placed at a spot of a list (a message's or a member's menu, the quick reactions) stands
// by the row that was pressed to open it. When that row moves (the list scrolls, a row comes in
// above it) or leaves the frame, the popup closes: it would point at another row. The profile card
// closes when its row goes, or moves under a wheel.

namespace tfw {
class Window;
struct Node;
}  // namespace tfw

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// On every press, before its handlers run: the row of a list or scrolled box under the pointer.
void note_pressed_row(AppView& app, const tfw::Node* target);
void note_release(AppView& app);
void note_wheel(AppView& app);
// Once the whole frame is laid out.
void close_popups_whose_row_moved(AppView& app, tfw::Window& window);

}  // namespace tamvex::ui
