#pragma once

#include "tfw/element.h"
#include "tfw/window.h"
#include "watch_receiver/watch_receiver.h"

#include <QImage>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

namespace tamvex {

// The state of one pop-out window. It does not own the stream: closing the window leaves the watch
// running, and a watch that ends leaves the window open saying so.
struct StreamWindowView {
    std::string label;
    std::shared_ptr<WatchReceiver> receiver;  // none: the window's self-test
    bool opened_fullscreen = false;
    std::shared_ptr<const WatchFrame> shown_frame;
    QImage shown_image;  // wraps shown_frame's bytes, no copy
    bool live = true;

    // True when a new frame or the end of the watch is there to be drawn.
    bool needs_render() const;
};

// Takes the latest frame and running state into the view (the render's first step).
void sync_stream_window(StreamWindowView& view);
tfw::Element render_stream_window(StreamWindowView& view, tfw::Window& window);

// A pop-out window with its 50 ms refresh; closing it destroys both.
class StreamWindow {
  public:
    StreamWindow(std::string label, std::shared_ptr<WatchReceiver> receiver, bool fullscreen,
                 tfw::WindowOptions options);
    tfw::Window& window() { return *window_; }
    const StreamWindowView& view() const { return view_; }
    // The refresh tick: a new render only when the picture or the running state changed.
    void refresh();
    // Runs once the window has closed (its refresh has stopped by then).
    void on_closed(std::function<void()> fn) { closed_ = std::move(fn); }

  private:
    StreamWindowView view_;
    std::unique_ptr<tfw::Window> window_;
    QTimer timer_;
    std::function<void()> closed_;
};

}  // namespace tamvex

namespace tamvex::ui {

// The pop-out stream window closes itself on Escape (whatever the modifiers), after the event.
tfw::Element close_window_on_escape(tfw::Element e);

}  // namespace tamvex::ui
