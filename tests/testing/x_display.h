#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testing_x {

// One X connection for the whole test program, never closed: a plain Xvfb resets when its last
// client goes, and a test that opens the display during that reset fails. Null without a display.
inline Display* held_display() {
    static Display* d = [] {
        XInitThreads();
        return XOpenDisplay(nullptr);
    }();
    return d;
}

// Plain windows of one colour each on the test's X server, destroyed with the holder.
struct PlainWindows {
    PlainWindows() : d((held_display(), XOpenDisplay(nullptr))) {}
    ~PlainWindows() {
        if (!d) return;
        for (::Window w : made) XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
    PlainWindows(const PlainWindows&) = delete;
    PlainWindows& operator=(const PlainWindows&) = delete;

    ::Window make(const std::string& title, int w, int h, unsigned long colour = 0xFF0000, bool map = true) {
        ::Window win =
            XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, unsigned(w), unsigned(h), 0, 0, colour);
        XStoreName(d, win, title.c_str());
        if (map) XMapWindow(d, win);
        XClearWindow(d, win);
        made.push_back(win);
        return win;
    }
    // Everything made has reached the server and is drawn.
    void settle() {
        XSync(d, False);
        for (::Window w : made) XClearWindow(d, w);
        XSync(d, False);
    }

    Display* d = nullptr;
    std::vector<::Window> made;
};

// Tells the clients that wait for a notification area that `owner` now holds the screen's tray
// selection, as a tray host does once it owns it.
inline void announce_tray_owner(Display* d, ::Window root, Atom selection, ::Window owner) {
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(d, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(owner);
    XSendEvent(d, root, False, StructureNotifyMask, &manager);
}

// Another client that selects the key presses on the root: it gets what the focused window would of
// a key no one grabs.
class RootKeys {
  public:
    RootKeys() : d_(XOpenDisplay(nullptr)) {
        XSelectInput(d_, DefaultRootWindow(d_), KeyPressMask);
        XSync(d_, False);
    }
    ~RootKeys() { XCloseDisplay(d_); }
    RootKeys(const RootKeys&) = delete;
    RootKeys& operator=(const RootKeys&) = delete;

    // Whether a press of the key of `sym` arrives within `wait`.
    bool pressed(unsigned long sym, std::chrono::milliseconds wait = std::chrono::seconds(1)) {
        const KeyCode code = XKeysymToKeycode(d_, sym);
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            while (XPending(d_) > 0) {
                XEvent ev;
                XNextEvent(d_, &ev);
                if (ev.type == KeyPress && ev.xkey.keycode == code) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

  private:
    Display* d_;
};

}  // namespace testing_x
