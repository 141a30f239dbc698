#pragma once

// Plain windows of one colour each on the test's X server, destroyed with the holder.

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace tamvex::testing {

// The server resets when its last client leaves, and a connection opened meanwhile fails: one stays
// open for the test program's life.
inline void hold_server() {
    static Display* const kept = XOpenDisplay(nullptr);
    (void)kept;
}

struct TestWindows {
    TestWindows() : d((hold_server(), XOpenDisplay(nullptr))) {}
    ~TestWindows() {
        if (!d) return;
        for (Window w : made) XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;

    Window make(const std::string& title, int w, int h, unsigned long colour = 0xFF0000, bool map = true) {
        Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, unsigned(w), unsigned(h), 0, 0, colour);
        XStoreName(d, win, title.c_str());
        if (map) XMapWindow(d, win);
        XClearWindow(d, win);
        made.push_back(win);
        return win;
    }
    // Everything made has reached the server and is drawn.
    void settle() {
        XSync(d, False);
        for (Window w : made) XClearWindow(d, w);
        XSync(d, False);
    }

    Display* d = nullptr;
    std::vector<Window> made;
};

}  // namespace tamvex::testing
