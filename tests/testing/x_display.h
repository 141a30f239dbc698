#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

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
