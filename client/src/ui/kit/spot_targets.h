#pragma once

// A popup placed at a spot of a list (a message's or a member's menu, the quick reactions) stands
// by the row that was pressed to open it. When that row moves by itself (a row comes in above it,
// the server reorders the list) the popup moves with it; when the wheel moves it, or it leaves the
// list's view or the frame, the popup closes: it would point at another row. The profile card
// closes when its row goes, or moves under a wheel.

#include <QRectF>

#include <memory>

namespace tfw {
class Window;
struct Node;
struct Bounds;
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

// What the user works on, which the toast keeps clear of: the line of the control or field the
// last left press went to (the control with what stands beside it in its row, such as a hotkey's
// name beside its button). On every left press, before its handlers run:
void note_worked_control(AppView& app, const tfw::Node* target);
// Once the whole frame is laid out, while a toast shows: that line's box and the toast's own of
// this frame (a changed one asks for one more frame).
void record_worked_boxes(AppView& app, tfw::Window& window);
// The cell the toast's card records its box in.
std::shared_ptr<tfw::Bounds> toast_card_cell();
// The top of a toast card of height `h` spanning [left, right] that would stand at `top`: there,
// unless it lies over `line`; then 8 px under the line when it ends above `max_bottom` there, else
// 8 px over it when it starts below `min_top` there, else `top` after all.
float toast_top_clear_of(float top, float h, float left, float right, float min_top, float max_bottom,
                         const QRectF& line);

}  // namespace tamvex::ui
