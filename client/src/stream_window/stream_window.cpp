/*
 * Shows a watched stream in a window of its own that stays on top. A timer polls the receiver and
 * asks for a redraw only when the frame or the running state differs from what was last drawn.
 * Each draw first copies that state into the view, then builds the picture or a status text, the
 * buttons and the caption from it. The view belongs to the StreamWindow and is shared by the
 * timer, the draw callback and the click handlers.
 */
#include "stream_window/stream_window.h"

#include "tfw/color.h"
#include "tfw/paint.h"

#include <QPointer>
#include <QTimer>

namespace tamvex {

using namespace tfw;

namespace {

constexpr uint32_t kWaitColour = 0x9B8D94;

Hsla black(float a) {
    return Hsla{0, 0, 0, a};
}
Hsla white(float a) {
    return Hsla{0, 0, 1, a};
}

}  // namespace

// Compares the receiver with what sync_stream_window last recorded and changes nothing itself.
// Without a receiver it asks for a draw until the view is back to no frame and live, the state
// that sync sets in that case.
bool StreamWindowView::needs_render() const {
    if (!receiver) return shown_frame != nullptr || !live;
    auto frame = watch_receiver_handle(*receiver);
    const bool running = receiver->running();
    return frame != shown_frame || running != live;
}

void sync_stream_window(StreamWindowView& v) {
    std::shared_ptr<const WatchFrame> frame;
    bool live = true;
    if (v.receiver) {
        frame = watch_receiver_handle(*v.receiver);
        live = v.receiver->running();
    }
    // Frames are compared by handle, not by content, so the image is rebuilt only when the
    // receiver hands out a different frame.
    if (frame != v.shown_frame) {
        v.shown_frame = frame;
        // The frame's bytes are B, G, R, A: the 32-bit ARGB layout on this little-endian machine.
        v.shown_image = frame
                            ? image_held_by(frame, frame->bgra.data(), int(frame->width), int(frame->height),
                                            int(frame->width) * 4, QImage::Format_ARGB32)
                            : QImage();
    }
    v.live = live;
}

Element render_stream_window(StreamWindowView& v, Window& window) {
    sync_stream_window(v);
    Element surface = div("ov-surface");
    surface.size_full().center();
    // The frameless windowed pop-out moves by a drag anywhere on its picture.
    if (!v.opened_fullscreen) surface.window_control(WindowControl::Drag);
    // A frame takes precedence over the status text, so a stream that has stopped still shows its
    // picture as long as the receiver returns one.
    if (v.shown_frame) {
        surface.child(live_img(v.shown_image).size_full().fit(Fit::Contain));
    } else {
        surface.child(text(v.live ? "Ожидание кадра…" : "Трансляция завершена")
                          .font("Consolas")
                          .text_size(13)
                          .color(hsla_from_packed(kWaitColour)));
    }
    Element buttons = div();
    buttons.absolute().inset(Insets{px(2), px(2), Length{}, Length{}}).row().gap(2);
    if (!v.opened_fullscreen) {
        buttons.child(div("ov-fullscreen")
                          .w(px(32))
                          .h(px(32))
                          .center()
                          .bg(black(0.65f))
                          .cursor(Cursor::Pointer)
                          .hover(StyleRef().bg(white(0.2f)))
                          .on_click([&window, &v](ClickEvent&) {
                              // The handler keeps references to the view and the window, so both
                              // must outlive the elements built here.
                              v.opened_fullscreen = false;
                              // Asks the widget for its present state, so the same button enters
                              // and leaves fullscreen.
                              window.set_fullscreen(!window.widget()->isFullScreen());
                          })
                          .child(svg("qv/fullscreen.svg").size(16).color(white(1))));
    }
    buttons.child(div("ov-close")
                      .w(px(32))
                      .h(px(32))
                      .center()
                      .bg(black(0.65f))
                      .border(1, white(0.15f))
                      .cursor(Cursor::Pointer)
                      .hover(StyleRef().bg(hsla_from_packed(0xE5484D, 0.85f)))
                      .on_click([&window](ClickEvent&) { window.close(); })
                      .child(svg("qv/close.svg").size(12).color(white(1))));
    Element caption = div("ov-caption");
    caption.absolute()
        .inset(Insets{Length{}, Length{}, px(2), px(4)})
        .padding(2, 6, 2, 6)
        .bg(black(0.55f))
        .child(text(v.label).font("Consolas").text_size(10).color(white(0.7f)));
    Element root = div("ov-root");
    root.size_full()
        .relative()
        .bg(black(1))
        .overflow_hidden()
        .focusable()
        .child(std::move(surface))
        .child(std::move(buttons))
        .child(std::move(caption));
    return ui::close_window_on_escape(std::move(root));
}

StreamWindow::StreamWindow(std::string label, std::shared_ptr<WatchReceiver> receiver, bool fullscreen,
                           WindowOptions options) {
    // The view is filled before the window exists because the draw callback reads it.
    view_.label = std::move(label);
    view_.receiver = std::move(receiver);
    view_.opened_fullscreen = fullscreen;
    options.fullscreen = fullscreen;
    options.always_on_top = true;
    if (!fullscreen) options.aspect_ratio = QSize(16, 9);
    // The callbacks here hold this, so the object must stay at its address while the window and
    // the timer are in use.
    window_ = std::make_unique<Window>(options, [this](Window& w) { return render_stream_window(view_, w); });
    window_->on_closed([this] {
        // Stopped before the owner is told, so no later tick asks a closed window to redraw.
        timer_.stop();
        if (closed_) closed_();
    });
    // Key presses go to the focused element, so the root needs focus for Escape to work from the
    // start.
    window_->focus_element("ov-root");
    QObject::connect(&timer_, &QTimer::timeout, [this] { refresh(); });
    // At 50 ms there are at most about 20 checks a second; a frame replaced between two ticks may
    // never be shown.
    timer_.start(50);
    window_->notify();
}

void StreamWindow::refresh() {
    if (view_.needs_render()) window_->notify();
}

}  // namespace tamvex

namespace tamvex::ui {

using namespace tfw;

Element close_window_on_escape(Element e) {
    return e.on_key_down([](KeyEvent& ev) {
        // Events flagged as capture are skipped, so a press delivered in both phases is handled
        // once.
        if (ev.capture || ev.key != Qt::Key_Escape || !ev.window) return;
        // Not inside the dispatch that is still using the window's frame.
        QTimer::singleShot(0, ev.window, [w = QPointer<Window>(ev.window)] {
            // The window may be gone by the time the queued call runs; QPointer is then null.
            if (w) w->close();
        });
    });
}

}  // namespace tamvex::ui
