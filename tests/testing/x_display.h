#pragma once

#include <X11/Xlib.h>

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

}  // namespace testing_x
