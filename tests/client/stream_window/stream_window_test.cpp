/*
 * Drives stream windows through the test harness and checks what they show and how they answer
 * keys, clicks and drags. A frame stored in the receiver makes the view ask for a redraw,
 * refresh() takes it up, and settling the window comes before its texts and pixels are read. The
 * input tests pass a null receiver, since the waiting state is enough for them.
 */
#include "stream_window/stream_window.h"

#include "tfw/testing/harness.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

namespace t = tfw::testing;

// One solid colour in 16 by 9 opaque pixels, four bytes each, 576 in all. The arguments follow the
// byte order, blue first, so frame(10, 20, 200) is mostly red.
std::shared_ptr<const WatchFrame> frame(uint8_t b, uint8_t g, uint8_t r) {
    auto f = std::make_shared<WatchFrame>();
    f->width = 16;
    f->height = 9;
    for (int i = 0; i < 16 * 9; ++i) f->bgra.insert(f->bgra.end(), {b, g, r, 255});
    return f;
}

tfw::WindowOptions options() {
    tfw::WindowOptions o;
    o.kind = tfw::WindowOptions::Kind::PopOut;
    o.bounds = QRect(0, 0, 480, 270);
    o.focus = false;
    return o;
}

TEST(StreamWindow, WaitsThenShowsFramesThenTheEnd) {
    t::ensure_app();
    auto r = std::make_shared<WatchReceiver>(50, 0);
    StreamWindow win("Стрим", r, false, options());
    t::settle(win.window());
    EXPECT_EQ(t::text_of(win.window(), "ov-surface"), "Ожидание кадра…");
    EXPECT_FALSE(win.view().needs_render()) << "nothing new: no redraw";

    r->store_frame(frame(10, 20, 200));
    // Read before refresh(), because storing the frame must be enough to make the view ask for a
    // redraw.
    EXPECT_TRUE(win.view().needs_render());
    win.refresh();
    t::settle(win.window());
    ASSERT_TRUE(win.view().shown_frame);
    // The picture is drawn letterboxed on black: the middle shows the frame's colour.
    const QImage shot = t::render(win.window());
    const QColor mid = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    // The margin of 8 allows for small drawing differences but still catches swapped channels: red
    // and blue exchanged would give 10 here instead of 200.
    EXPECT_NEAR(mid.red(), 200, 8);
    EXPECT_NEAR(mid.green(), 20, 8);
    EXPECT_NEAR(mid.blue(), 10, 8);
    EXPECT_EQ(t::text_of(win.window(), "ov-caption"), "Стрим");

    auto second = frame(1, 2, 3);
    r->store_frame(second);
    win.refresh();
    t::settle(win.window());
    // Compares the pointers, not the pixels: the view must hold the very frame that was stored
    // last.
    EXPECT_EQ(win.view().shown_frame, second) << "each new frame replaces the shown one";

    r->stop_with_reason("Просмотр остановлен");
    EXPECT_TRUE(win.view().needs_render());
    win.refresh();
    t::settle(win.window());
    EXPECT_EQ(t::text_of(win.window(), "ov-surface"), "Трансляция завершена");
    EXPECT_FALSE(win.view().shown_frame);
}

TEST(StreamWindow, EscapeAndTheCloseButtonClose) {
    t::ensure_app();
    // Each way of closing gets its own window, as the first close uses the window up.
    for (bool by_escape : {true, false}) {
        StreamWindow win("Самопроверка окна (пип)", nullptr, false, options());
        bool closed = false;
        win.on_closed([&] { closed = true; });
        t::settle(win.window());
        EXPECT_EQ(t::text_of(win.window(), "ov-surface"), "Ожидание кадра…");
        EXPECT_TRUE(t::find(win.window(), "ov-fullscreen"));
        if (by_escape)
            t::key(win.window(), Qt::Key_Escape);
        else
            t::click(win.window(), "ov-close");
        t::settle(win.window());
        EXPECT_TRUE(closed) << (by_escape ? "escape" : "close button");
    }
}

// The windowed pop-out has no frame: a drag anywhere on its picture moves it, its buttons stay
// buttons, and a double click does not maximise it. The full-screen one does not move.
TEST(StreamWindow, TheWindowedPictureMovesTheWindow) {
    t::ensure_app();
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full screen" : "windowed");
        StreamWindow win("Стрим", nullptr, full, options());
        win.window().show();
        t::settle(win.window());
        // Moves about 13 pixels with the left button held, so the gesture is a drag and not a
        // click.
        const auto drag_from = [&](QPointF at) {
            t::press_at(win.window(), at);
            t::move_to(win.window(), at + QPointF(12, 6), Qt::LeftButton);
            t::release_at(win.window(), at + QPointF(12, 6));
        };
        drag_from(t::bounds(win.window(), "ov-surface").center());
        EXPECT_EQ(win.window().system_moves(), full ? 0u : 1u) << "a drag on the picture";
        drag_from(t::bounds(win.window(), "ov-close").center());
        // The count runs on from the first drag, so windowed it must still be 1; a drag that also
        // started from the button would make it 2.
        EXPECT_EQ(win.window().system_moves(), full ? 0u : 1u) << "a drag from the close button";
        t::double_click(win.window(), "ov-surface");
        EXPECT_FALSE(win.window().widget()->isMaximized());
        win.window().close();
    }
}

TEST(StreamWindow, FullScreenHasNoFullScreenButton) {
    t::ensure_app();
    StreamWindow win("x", nullptr, true, options());
    t::settle(win.window());
    EXPECT_FALSE(t::find(win.window(), "ov-fullscreen"));
    EXPECT_TRUE(t::find(win.window(), "ov-close"));
}

}  // namespace
}  // namespace tamvex
