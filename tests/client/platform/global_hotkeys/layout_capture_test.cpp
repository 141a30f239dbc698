#include "platform/global_hotkeys/hotkey_names.h"
#include "platform/global_hotkeys/key_capture.h"
#include "platform/global_hotkeys/x11_hotkey_grabber.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>

namespace {

// A key press as Qt reports it on X11: its key code and the keysym it typed. Made before the X
// headers, whose names (KeyPress) would stand for numbers here.
void press_as_qt(int qt_key, bool shift, unsigned keycode, unsigned long typed, const char* text) {
    QObject receiver;
    QKeyEvent press(QEvent::KeyPress, qt_key, shift ? Qt::ShiftModifier : Qt::NoModifier, keycode,
                    static_cast<quint32>(typed), 0, QString::fromUtf8(text));
    QCoreApplication::sendEvent(&receiver, &press);
}

}  // namespace

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <thread>

namespace tamvex {
namespace {

// The keyboard with a Cyrillic layout beside the US one, put back to the plain one at the end.
struct TwoLayouts {
    explicit TwoLayouts(const std::string& layouts)
        : ok(std::system(("setxkbmap -layout " + layouts + " >/dev/null 2>&1").c_str()) == 0) {}
    ~TwoLayouts() { (void)std::system("setxkbmap -layout us >/dev/null 2>&1"); }
    bool ok;
};

QGuiApplication& x11_app() {
    static int argc = 3;
    static char name[] = "layout_capture_test", platform[] = "-platform", xcb[] = "xcb";
    static char* argv[] = {name, platform, xcb, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

void lock_group(Display* d, int group) {
    XkbLockGroup(d, XkbUseCoreKbd, group);
    XSync(d, False);
}

bool fires(X11HotkeyGrabber& g, Display* d, KeyCode key) {
    XTestFakeKeyEvent(d, key, True, 0);
    XTestFakeKeyEvent(d, key, False, 0);
    XSync(d, False);
    for (int i = 0; i < 100; ++i) {
        if (!g.take_pressed().empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void under_russian_layout(int russian);

// A hotkey chosen while the Russian layout is on is the key that was pressed, whatever it typed
// there: a sign that lies elsewhere on the US layout ("." on the "/" key) or on no US key at all
// ("№" on Shift+3) binds the pressed key, and the hotkey fires on it under either layout, with the
// Russian layout second or first.
TEST(KeyCaptureUnderTwoLayouts, BindsTheKeyPressedNotTheSignItTyped) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test runs one)";
    QGuiApplication& app = x11_app();
    ASSERT_EQ(app.platformName(), "xcb");
    for (const auto& [layouts, russian] : {std::pair<std::string, int>{"us,ru", 1}, {"ru,us", 0}}) {
        SCOPED_TRACE(layouts);
        TwoLayouts keyboard(layouts);
        if (!keyboard.ok) GTEST_SKIP() << "setxkbmap is missing";
        under_russian_layout(russian);
    }
}

void under_russian_layout(int russian) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(install_key_capture_filter());
    lock_group(d, russian);

    struct Case {
        KeySym us_key;  // the key pressed, by what it types on the US layout
        KeySym typed;   // what it types on the Russian one
        int qt_key;
        const char* text;
        bool shift;
        Hotkey expected;
    };
    const Case cases[] = {
        {XK_slash, XK_period, Qt::Key_Period, ".", false, Hotkey{0xBF, 0, "."}},
        {XK_slash, XK_comma, Qt::Key_Comma, ",", true, Hotkey{0xBF, kModShift, ","}},
        {XK_3, XK_numerosign, 0x2116, "№", true, Hotkey{0x33, kModShift, "№"}},
        {XK_4, XK_semicolon, Qt::Key_Semicolon, ";", true, Hotkey{0x34, kModShift, ";"}},
        {XK_f, XK_Cyrillic_a, 0x410, "а", false, Hotkey{0x46, 0, "А"}},
        {XK_F9, XK_F9, Qt::Key_F9, "", false, Hotkey{0x78, 0, "F9"}},
    };
    const int us = 1 - russian;
    const auto us_key = [&](KeySym sym) -> KeyCode {
        int lo = 0, hi = 0;
        XDisplayKeycodes(d, &lo, &hi);
        for (int k = lo; k <= hi; ++k)
            if (XkbKeycodeToKeysym(d, static_cast<KeyCode>(k), us, 0) == sym) return static_cast<KeyCode>(k);
        return XKeysymToKeycode(d, sym);  // a key of one group only (F9)
    };
    const KeyCode slash = us_key(XK_slash);
    ASSERT_NE(slash, 0);
    for (const Case& c : cases) {
        const KeyCode code = us_key(c.us_key);
        ASSERT_NE(code, 0) << c.text;
        press_as_qt(c.qt_key, c.shift, code, c.typed, c.text);
        const auto name = hotkey_key_name(c.qt_key);
        ASSERT_TRUE(name);
        EXPECT_EQ(key_name_to_vk(Keystroke{.key = *name, .shift = c.shift}), c.expected) << c.text;
    }
    remove_key_capture_filter();

    X11HotkeyGrabber grabber;
    ASSERT_EQ(grabber.grab(1, cases[0].expected), std::nullopt);
    EXPECT_TRUE(fires(grabber, d, slash)) << "under the Russian layout";
    lock_group(d, 1 - russian);
    EXPECT_TRUE(fires(grabber, d, slash)) << "under the US layout";
    lock_group(d, 0);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace tamvex
