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

}  // namespace testing_x
