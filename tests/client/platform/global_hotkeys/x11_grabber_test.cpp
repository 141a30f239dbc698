#include "platform/global_hotkeys/x11_hotkey_grabber.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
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

// A window of its own, mapped and holding the keyboard focus, whose key presses the test reads.
Window focused_window(Display* d) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(d, w, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(d, w);
    XEvent ev;
    do XWindowEvent(d, w, StructureNotifyMask, &ev);
    while (ev.type != MapNotify);
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    while (XCheckWindowEvent(d, w, KeyPressMask | FocusChangeMask, &ev)) {
    }
    return w;
}

// Types the key and waits for its press in the window.
bool typed_reaches(Display* d, Window w, KeyCode key) {
    XTestFakeKeyEvent(d, key, True, 0);
    XTestFakeKeyEvent(d, key, False, 0);
    XSync(d, False);
    bool seen = false;
    XEvent ev;
    for (int i = 0; i < 100 && !seen; ++i) {
        while (XCheckWindowEvent(d, w, KeyPressMask, &ev)) seen |= ev.xkey.keycode == key;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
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

// Push to talk held down leaves the keyboard to the focused window: a key typed meanwhile reaches
// it, also past the repeat delay (each repeat of a grabbed key would take the keyboard again), the
// held key's own repeats reach no window, and the hotkey reads as held until it is let go; then it
// is the hotkey again.
TEST(X11HotkeyGrabber, AHeldHotkeyLeavesTheOtherKeysToTheFocusedWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test runs one)";
    X11HotkeyGrabber grabber;
    ASSERT_EQ(grabber.grab(3, Hotkey{0x78, 0, "F9"}), std::nullopt);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = focused_window(d);
    XEvent ev;
    const KeyCode f9 = XKeysymToKeycode(d, XK_F9), a = XKeysymToKeycode(d, XK_a);
    XTestFakeKeyEvent(d, f9, True, 0);
    XSync(d, False);
    EXPECT_EQ(wait_pressed(grabber), (std::vector<int>{3}));
    EXPECT_TRUE(grabber.is_down(3));
    // Held past the keyboard's repeat delay (a key typed before would stop the repeats), with no
    // call between the repeats and the typing.
    unsigned delay = 0, interval = 0;
    XkbGetAutoRepeatRate(d, XkbUseCoreKbd, &delay, &interval);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay + 4 * interval + 100));
    int repeats = 0;
    while (XCheckWindowEvent(d, w, KeyPressMask, &ev)) repeats += ev.xkey.keycode == f9;
    EXPECT_EQ(repeats, 0) << "the held hotkey's repeats type nothing into the focused window";
    EXPECT_TRUE(typed_reaches(d, w, a))
        << "the key typed while the hotkey is held and repeats reaches the focused window";
    EXPECT_EQ(grabber.take_pressed(), std::vector<int>{}) << "its repeats are no presses";
    EXPECT_TRUE(grabber.is_down(3)) << "still held";
    XTestFakeKeyEvent(d, f9, False, 0);
    XSync(d, False);
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        (void)grabber.take_pressed();
        up = !grabber.is_down(3);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(up) << "let go";
    XKeyboardState keyboard{};
    XGetKeyboardControl(d, &keyboard);
    EXPECT_TRUE(keyboard.auto_repeats[f9 / 8] & (1 << (f9 % 8))) << "its repeats back once it is let go";
    XTestFakeKeyEvent(d, f9, True, 0);
    XTestFakeKeyEvent(d, f9, False, 0);
    XSync(d, False);
    EXPECT_EQ(wait_pressed(grabber), (std::vector<int>{3})) << "pressed again";
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

// A bare letter as the hotkey takes that letter alone: the keys typed right after it, before the
// grabber's next turn, and the letter with Shift, reach the focused window, in their order.
TEST(X11HotkeyGrabber, ABareLetterHotkeyTakesOnlyItsOwnPressFromTheTyping) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test runs one)";
    X11HotkeyGrabber grabber;
    ASSERT_EQ(grabber.grab(1, Hotkey{0x4D, 0, "M"}), std::nullopt);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = focused_window(d);
    XEvent ev;
    const KeyCode m = XKeysymToKeycode(d, XK_m), a = XKeysymToKeycode(d, XK_a), b = XKeysymToKeycode(d, XK_b),
                  shift = XKeysymToKeycode(d, XK_Shift_L);
    // "m", then "a" pressed before "m" is up, then "b": all before the grabber looks.
    XTestFakeKeyEvent(d, m, True, 0);
    XTestFakeKeyEvent(d, a, True, 0);
    XTestFakeKeyEvent(d, m, False, 0);
    XTestFakeKeyEvent(d, a, False, 0);
    XTestFakeKeyEvent(d, b, True, 0);
    XTestFakeKeyEvent(d, b, False, 0);
    XSync(d, False);
    EXPECT_EQ(wait_pressed(grabber), (std::vector<int>{1}));
    // Shift+M types a capital: no hotkey.
    XTestFakeKeyEvent(d, shift, True, 0);
    XTestFakeKeyEvent(d, m, True, 0);
    XTestFakeKeyEvent(d, m, False, 0);
    XTestFakeKeyEvent(d, shift, False, 0);
    XSync(d, False);
    std::vector<KeyCode> seen;
    for (int i = 0; i < 100 && seen.size() < 4; ++i) {
        while (XCheckWindowEvent(d, w, KeyPressMask, &ev))
            seen.push_back(static_cast<KeyCode>(ev.xkey.keycode));
        if (seen.size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, (std::vector<KeyCode>{a, b, shift, m})) << "the window's presses";
    EXPECT_EQ(grabber.take_pressed(), std::vector<int>{}) << "Shift+M is no press of the hotkey";
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

// A hotkey let go of before its owner looked at its press (a key capture starting, the journal
// switched off) leaves the keyboard to the focused window: the press froze the keyboard, and only
// the owner's next look would thaw it, which a let-go key no longer gets.
TEST(X11HotkeyGrabber, AHotkeyLetGoOfBeforeItsPressWasSeenLeavesTheKeyboardFree) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test runs one)";
    X11HotkeyGrabber grabber;
    ASSERT_EQ(grabber.grab(2, Hotkey{0x78, 0, "F9"}), std::nullopt);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = focused_window(d);
    const KeyCode f9 = XKeysymToKeycode(d, XK_F9), a = XKeysymToKeycode(d, XK_a);
    XTestFakeKeyEvent(d, f9, True, 0);
    XTestFakeKeyEvent(d, f9, False, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    grabber.ungrab(2);
    EXPECT_TRUE(typed_reaches(d, w, a)) << "the key typed after the let-go reaches the focused window";
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

// The keys handed over to a key capture starting: a hotkey pressed before, whose press the owner
// has not taken yet, reaches the focused window all the same, before the keys typed after it; its
// copy the owner was sent is gone, so the key taken again later reads no press of it.
TEST(X11HotkeyGrabber, AHotkeyPressedAsItsKeysAreHandedOverReachesTheFocusedWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test runs one)";
    X11HotkeyGrabber grabber;
    ASSERT_EQ(grabber.grab(2, Hotkey{0x78, 0, "F9"}), std::nullopt);
    ASSERT_EQ(grabber.grab(3, Hotkey{0x77, 0, "F8"}), std::nullopt);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = focused_window(d);
    const KeyCode f9 = XKeysymToKeycode(d, XK_F9), f8 = XKeysymToKeycode(d, XK_F8),
                  a = XKeysymToKeycode(d, XK_a);
    // F9 freezes the keyboard; "a" and F8 wait at the server behind it.
    for (KeyCode k : {f9, a, f8}) {
        XTestFakeKeyEvent(d, k, True, 0);
        XTestFakeKeyEvent(d, k, False, 0);
    }
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    grabber.ungrab_all_passing_on();
    std::vector<KeyCode> seen;
    XEvent ev;
    for (int i = 0; i < 100 && seen.size() < 3; ++i) {
        while (XCheckWindowEvent(d, w, KeyPressMask, &ev))
            seen.push_back(static_cast<KeyCode>(ev.xkey.keycode));
        if (seen.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, (std::vector<KeyCode>{f9, a, f8})) << "the window's presses";
    ASSERT_EQ(grabber.grab(2, Hotkey{0x78, 0, "F9"}), std::nullopt);
    EXPECT_EQ(grabber.take_pressed(), std::vector<int>{}) << "no press of F9 was left for later";
    EXPECT_EQ(wait_pressed(grabber), std::vector<int>{}) << "nor comes";
    grabber.ungrab(2);
    EXPECT_TRUE(typed_reaches(d, w, a)) << "the keyboard is free";
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

// A program killed while its hotkey was held left the key without its repeats (they are off while it
// is held); the next grab of the key puts them back.
TEST(X11HotkeyGrabber, AKeyLeftWithoutItsRepeatsByAKilledProgramRepeatsOnceGrabbedAgain) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test runs one)";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // F4, a key no other test of the run grabs or holds.
    const KeyCode f4 = XKeysymToKeycode(d, XK_F4);
    const auto repeats = [&] {
        XKeyboardState keyboard{};
        XGetKeyboardControl(d, &keyboard);
        return (keyboard.auto_repeats[f4 / 8] & (1 << (f4 % 8))) != 0;
    };
    XKeyboardControl off{};
    off.key = f4;
    off.auto_repeat_mode = AutoRepeatModeOff;
    XChangeKeyboardControl(d, KBKey | KBAutoRepeatMode, &off);
    XSync(d, False);
    ASSERT_FALSE(repeats());
    {
        X11HotkeyGrabber grabber;
        ASSERT_EQ(grabber.grab(1, Hotkey{0x73, kModCtrl | kModAlt, "F4"}), std::nullopt);
        EXPECT_TRUE(repeats()) << "grabbed again, the key still does not repeat";
    }
    EXPECT_TRUE(repeats()) << "let go of, the key does not repeat";
    XCloseDisplay(d);
}

}  // namespace
}  // namespace tamvex
