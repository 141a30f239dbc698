#include "platform/global_hotkeys/x11_hotkey_grabber.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tamvex {
namespace {

// Presses a key on the server the way a user would, through the XTest extension.
void press(unsigned long keysym) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    KeyCode code = XKeysymToKeycode(d, keysym);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XSync(d, False);
    XCloseDisplay(d);
}

std::vector<int> wait_pressed(X11HotkeyGrabber& g) {
    for (int i = 0; i < 100; ++i) {
        auto ids = g.take_pressed();
        if (!ids.empty()) return ids;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST(X11HotkeyGrabber, GrabsReportsPressesAndRefusesATakenKey) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test runs one)";
    // A key nobody else in the test run grabs.
    const Hotkey key{0x7B, kModCtrl | kModShift, "F12"};
    X11HotkeyGrabber first;
    ASSERT_EQ(first.grab(1, key), std::nullopt);

    X11HotkeyGrabber second;
    EXPECT_EQ(second.grab(1, key), "ошибка X11 10") << "BadAccess: the combination is taken";
    EXPECT_EQ(second.grab(2, Hotkey{0xFF, 0, "?"}), "нет такой клавиши");

    Display* d = XOpenDisplay(nullptr);
    KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    XTestFakeKeyEvent(d, ctrl, True, 0);
    XTestFakeKeyEvent(d, shift, True, 0);
    XSync(d, False);
    press(XK_F12);
    XTestFakeKeyEvent(d, shift, False, 0);
    XTestFakeKeyEvent(d, ctrl, False, 0);
    XSync(d, False);
    XCloseDisplay(d);
    EXPECT_EQ(wait_pressed(first), (std::vector<int>{1}));

    first.ungrab(1);
    EXPECT_EQ(second.grab(1, key), std::nullopt) << "free again once released";
}

}  // namespace
}  // namespace tamvex
