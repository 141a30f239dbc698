#pragma once

// The pop-out windows of watched streams. They live beside the main window, on the UI thread, until
// they are closed; none of them owns its stream.

#include "stream_window/stream_window.h"

#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamvex {
struct AppView;
}  // namespace tamvex

namespace tamvex::ui {

// Opens a window on `display` (centred; 480 x 270 or full screen) showing the receiver's frames;
// no receiver: the self-test's window. The window is kept until it is closed.
StreamWindow& open_overlay_window(std::shared_ptr<WatchReceiver> receiver, std::string title, bool full_screen,
                                  std::optional<QRect> display);

// The tiles' pop-out: the watched stream's receiver in a window on the display of the active
// window. An unwatched stream opens nothing.
void open_watched_stream_window(AppView& app, std::uint32_t stream_id, std::string title, bool full_screen);

// The pop-out windows now open, oldest first.
std::vector<StreamWindow*> open_stream_windows();

}  // namespace tamvex::ui
