#pragma once

// Frames handed to the X server: with a display set, the frame benchmarks run on Qt's X platform,
// show their windows and count a frame once its picture is with the X server (the backing store
// put, then a round trip that the server answers only after it has taken the put). Without a
// display they paint into a picture, as before.

#include <xcb/xcb.h>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

#include "tfw/testing/harness.h"
#include "tfw/window.h"

namespace bench {

// The application, on the X display when one is set (QT_QPA_PLATFORM still wins). Making it turns
// animations on, and a pass that turned them off before would time entrances that never settle on
// its virtual clock: the choice made before holds.
inline void frame_app() {
    if (std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    const bool quiet = tfw::animations_suppressed();
    tfw::testing::ensure_app();
    tfw::set_animations_suppressed(quiet);
}

inline bool on_x_server() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Waits until the X server has handled every request sent so far.
inline void x_round_trip() {
    auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x || !x->connection()) return;
    xcb_connection_t* c = x->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Whether the windows are shown: on the X server only. The pointer goes to the screen's far corner
// first, so it lies over none of them.
inline bool show_windows() {
    if (!on_x_server()) return false;
    QCursor::setPos(QPoint(100000, 100000));
    return true;
}

// Waits (up to two seconds) until the X server has mapped the shown window: Qt puts nothing to a
// window before it is exposed, so frames painted before then never reach the display.
inline bool exposed(QWidget* w) {
    QWindow* win = w->windowHandle();
    if (!win) return false;
    QElapsedTimer t;
    t.start();
    while (!win->isExposed() && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return win->isExposed();
}

// Paints `w` and hands its picture to the display: a shown widget paints into its backing store,
// which is put to the X server, and the call returns once the server has it; a hidden one paints
// into a picture.
inline void present(QWidget* w) {
    if (w->isVisible() && on_x_server() && exposed(w)) {
        w->repaint();
        x_round_trip();
    } else {
        QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
        w->render(&img);
    }
}

// The window's current frame on the display (or in a picture, when it is hidden): the part its
// frames asked to repaint is painted and put, as the event loop would.
inline void present(tfw::Window& w) {
    if (w.widget()->isVisible() && on_x_server() && exposed(w.widget())) {
        QCoreApplication::sendPostedEvents(w.widget(), QEvent::UpdateRequest);
        x_round_trip();
    } else {
        (void)w.render(1);
    }
}

}  // namespace bench
