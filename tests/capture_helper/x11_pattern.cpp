#include "capture_helper/x11_pattern.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "capture_helper/test_pattern.h"

namespace tcap_test {

bool have_display() {
    static const bool threads = XInitThreads() != 0;  // test windows draw from threads of their own
    (void)threads;
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) return false;
    // Held until the test process ends: a server started without -noreset resets when its last client
    // leaves, and would do so between this check and the test's own windows and helpers. A reset
    // left by an earlier test process may still be going on, so a refusal is tried again for a while.
    static Display* held = [] {
        Display* dpy = nullptr;
        for (int i = 0; i < 40 && !(dpy = XOpenDisplay(nullptr)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return dpy;
    }();
    return held != nullptr;
}

TestWindow::TestWindow(int x, int y, uint32_t w, uint32_t h) : w_(w), h_(h) {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    const int scr = DefaultScreen(d_);
    XSetWindowAttributes a{};
    a.override_redirect = True;  // no window manager: placed exactly where asked
    a.background_pixel = BlackPixel(d_, scr);
    win_ = XCreateWindow(d_, RootWindow(d_, scr), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &a);
    XSelectInput(d_, win_, StructureNotifyMask);
    XMapRaised(d_, win_);
    for (;;) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == MapNotify && e.xmap.window == win_) break;
    }
    XSync(d_, False);
}

TestWindow::~TestWindow() {
    stop();
    destroy();
    if (d_) XCloseDisplay(d_);
}

void TestWindow::destroy() {
    std::lock_guard l(mu_);
    if (pixmap_) XFreePixmap(d_, pixmap_);
    pixmap_ = 0;
    if (win_) {
        XDestroyWindow(d_, win_);
        XSync(d_, False);
        win_ = 0;
    }
}

void TestWindow::draw(const std::vector<uint8_t>& bgra) {
    std::lock_guard l(mu_);
    if (!win_) return;
    const int scr = DefaultScreen(d_);
    XImage* img =
        XCreateImage(d_, DefaultVisual(d_, scr), unsigned(DefaultDepth(d_, scr)), ZPixmap, 0,
                     const_cast<char*>(reinterpret_cast<const char*>(bgra.data())), w_, h_, 32, int(w_ * 4));
    // Xlib sends a large picture as several requests of about 100 rows each, and a grab between two
    // of them would see a torn window: it goes to a pixmap first, then into the window in one copy.
    if (!pixmap_) {
        pixmap_ = XCreatePixmap(d_, win_, w_, h_, unsigned(DefaultDepth(d_, scr)));
        XSetGraphicsExposures(d_, DefaultGC(d_, scr), False);  // no NoExpose event a copy
    }
    XPutImage(d_, pixmap_, DefaultGC(d_, scr), img, 0, 0, 0, 0, w_, h_);
    img->data = nullptr;  // the caller owns the pixels
    XDestroyImage(img);
    XCopyArea(d_, pixmap_, win_, DefaultGC(d_, scr), 0, 0, w_, h_, 0, 0);
    XSync(d_, False);
}

void TestWindow::animate(int period_ms) {
    stop_ = false;
    anim_ = std::thread([this, period_ms] {
        uint32_t t = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            draw(pattern_bgra(w_, h_, t));
            step_ = t++;
            next += std::chrono::milliseconds(period_ms);
            std::this_thread::sleep_until(next);
        }
    });
}

void TestWindow::stop() {
    stop_ = true;
    if (anim_.joinable()) anim_.join();
}

}  // namespace tcap_test
