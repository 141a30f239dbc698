// The live suite, where the screen changes under a running window: the display's monitors are
// redrawn through RandR so that the window's screen takes another scale, as a move to a monitor of
// other density does.
#include "live_harness.h"

#include <gtest/gtest.h>

// After the test library, which names a type None: Xlib defines None as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace live;

// The client's main window's size on the X server, in device pixels.
std::optional<QSize> native_size(const Live& l) {
    const unsigned long window = l.client_window();
    for (const auto& [w, size] : l.x.windows_of(l.client_pid()))
        if (w == window) return size;
    return std::nullopt;
}

// A property of the client's window of 32-bit items (atoms, cardinals); none when it is not set.
std::optional<std::vector<unsigned long>> window_property(const Live& l, const char* name, Atom kind) {
    Display* d = l.x.display();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, l.client_window(), XInternAtom(d, name, False), 0, 16, False, kind, &type,
                           &format, &items, &after, &data) != Success ||
        !data)
        return std::nullopt;
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    std::vector<unsigned long> out(values, values + items);
    XFree(data);
    return out;
}

// The window manager's mark on the client's window says it holds it maximised.
bool marked_maximised(const Live& l) {
    const auto atoms = window_property(l, "_NET_WM_STATE", XA_ATOM);
    const Atom want = XInternAtom(l.x.display(), "_NET_WM_STATE_MAXIMIZED_VERT", False);
    return atoms && std::ranges::find(*atoms, want) != atoms->end();
}

QSize scaled(QSize logical, double scale) {
    return QSize(int(std::lround(logical.width() * scale)), int(std::lround(logical.height() * scale)));
}

// The window at `scale` shows its whole picture: its native size is its logical one at that scale,
// and the title bar's buttons, at its far right, are drawn on the screen.
void expect_whole_picture(Live& l, QSize logical, double scale) {
    const QSize want = scaled(logical, scale);
    const auto near = [&want](QSize s) {
        return std::abs(s.width() - want.width()) <= 2 && std::abs(s.height() - want.height()) <= 2;
    };
    std::optional<QSize> got;
    int inked = 0;
    for (const double until = steady_ms() + 3000; steady_ms() < until;) {
        l.drain();
        got = native_size(l);
        const Picture& p = l.picture();
        // The window may reach past the screen's right edge: any of the three that is on it.
        for (const char* id : {"tb-close", "tb-max", "tb-min"})
            if (const Item* button = p.id(id); button && got && near(*got)) {
                const QRectF box(QPointF(p.origin) + button->box.topLeft(), button->box.size());
                const QRectF on_screen(box.topLeft() * scale, box.size() * scale);
                inked = std::max(inked, l.x.inked_pixels(on_screen.toAlignedRect()));
            }
        if (inked > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(near(*got)) << "the native window is " << got->width() << "x" << got->height() << ", not "
                            << want.width() << "x" << want.height();
    EXPECT_EQ(l.picture().size, logical);
    EXPECT_GT(inked, 0) << "the title bar's buttons are not drawn on the screen";
}

// The client where a screen's scale follows its physical size, which the display's monitors set,
// at its first picture (the sign-in screen has the title bar too).
void start(Live& l) {
    l.client_env = {"QT_USE_PHYSICAL_DPI=1"};
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.wait([](const Picture& p) { return p.id("tb-close") != nullptr; }, steady_ms(), 10000))
        << l.client_end();
}

// A window manager has taken the client's window: it says how wide the frame it drew is.
bool managed(const Live& l) {
    const auto extents = window_property(l, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    return extents && extents->size() == 4;
}

// The title bar's maximise, which no window manager is there to grant: the window stays as it was.
void press_maximise_ungranted(Live& l, QSize logical) {
    l.click_id("tb-max");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    l.drain();
    ASSERT_EQ(native_size(l), logical) << "a window manager sized the window";
}

// Where the client's window stands on the screen now, from the X server: a window manager may have
// moved it since the last frame was drawn, and a move alone draws none.
QPoint origin_now(const Live& l) {
    Display* d = l.x.display();
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, l.client_window(), DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return QPoint(x, y);
}

// A press on the last frame's element `id` where the window stands now, not where that frame says.
void press_where_it_stands(Live& l, std::string_view id) {
    l.drain();
    const Item* item = l.picture().id(id);
    ASSERT_NE(item, nullptr) << l.picture().dump();
    l.x.click(origin_now(l) + item->box.center().toPoint());
}

// 1920 px over 406 mm and 1080 over 229 mm are 120 dots an inch, 1.25 times 96.
constexpr double kDense = 1.25;
const QSize kDenseMillimetres(406, 229);

}  // namespace

// The window keeps its size in logical pixels at every scale, and so its whole picture: the native
// window grows and shrinks with the scale.
TEST(LiveScreen, AWindowWhoseScreenChangesScaleKeepsItsWholePicture) {
    Live l;
    start(l);
    if (HasFatalFailure() || IsSkipped()) return;
    const QSize logical = l.picture().size;
    ASSERT_EQ(native_size(l), logical);
    struct Case {
        const char* name;
        std::function<bool()> monitors;
        double scale;
    };
    const Case cases[] = {
        {"a screen at 1.25x", [&l] { return l.x.set_monitor("DENSE", kDenseMillimetres); }, kDense},
        {"back at 1x", [&l] { return l.x.delete_monitor("DENSE"); }, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.monitors()) GTEST_SKIP() << "the display has no monitors of RandR 1.5";
        expect_whole_picture(l, logical, c.scale);
    }
}

// The scale changes while the window is hidden in the notification area: it shows again whole at
// the new scale.
TEST(LiveScreen, AWindowShownAgainAtAnotherScaleKeepsItsWholePicture) {
    Live l;
    l.with_tray = true;
    start(l);
    if (HasFatalFailure() || IsSkipped()) return;
    const QSize logical = l.picture().size;
    const auto until = [](const std::function<bool()>& done) {
        for (const double end = steady_ms() + 5000; steady_ms() < end;) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(until([&] { return l.tray.icon().has_value(); })) << "no icon docked";
    l.click_id("tb-close");
    ASSERT_TRUE(until([&] { return l.client_window() == 0; })) << "the window stayed";
    if (!l.x.set_monitor("DENSE", kDenseMillimetres))
        GTEST_SKIP() << "the display has no monitors of RandR 1.5";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    l.x.click(*l.tray.icon());
    ASSERT_TRUE(until([&] { return l.client_window() != 0; })) << "the icon did not bring it back";
    expect_whole_picture(l, logical, kDense);
}

// With no window manager to grant it, the title bar's maximise leaves the window as it was while Qt
// believes it maximised: the window is still the user's to size, and so keeps its whole picture at
// another scale.
TEST(LiveScreen, AMaximiseNoWindowManagerGrantedKeepsTheWholePictureAtAnotherScale) {
    Live l;
    start(l);
    if (HasFatalFailure() || IsSkipped()) return;
    const QSize logical = l.picture().size;
    ASSERT_NO_FATAL_FAILURE(press_maximise_ungranted(l, logical));
    if (!l.x.set_monitor("DENSE", kDenseMillimetres))
        GTEST_SKIP() << "the display has no monitors of RandR 1.5";
    expect_whole_picture(l, logical, kDense);
}

// A window manager holds the maximised window at the whole screen: at another scale the window
// stays maximised there, and its picture takes the logical size the screen makes at that scale.
TEST(LiveScreen, AWindowMaximisedByItsWindowManagerStaysSoAndWholeAtAnotherScale) {
    if (!std::filesystem::exists("/usr/bin/openbox")) GTEST_SKIP() << "no window manager to run";
    Live l;
    start(l);
    if (HasFatalFailure() || IsSkipped()) return;
    bench::Child manager;
    ASSERT_TRUE(bench::spawn(manager, {"/usr/bin/openbox"}, {"DISPLAY=" + l.display_name()}, bench::Pipe::Nothing));
    const QSize screen(1920, 1080);
    bool maximised = false;
    // Under load the manager's start and each grant take seconds: a press answered later than the
    // wait would be undone by the next.
    for (const double until = steady_ms() + 20000; !maximised && steady_ms() < until;) {
        // Pressed until the manager, starting beside the client, has taken the window and grants it.
        l.click_id("tb-max");
        for (const double wait = steady_ms() + 2000; !maximised && steady_ms() < wait;) {
            l.drain();
            maximised = native_size(l) == screen;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!maximised && l.picture().size == screen) l.click_id("tb-max");  // Qt believed it: back
    }
    ASSERT_TRUE(maximised) << "the window manager did not maximise the window";
    if (!l.x.set_monitor("DENSE", kDenseMillimetres))
        GTEST_SKIP() << "the display has no monitors of RandR 1.5";
    expect_whole_picture(l, scaled(screen, 1 / kDense), kDense);
    EXPECT_TRUE(marked_maximised(l)) << "the window manager no longer holds the window maximised";
}

// A maximise pressed while no window manager runs changes nothing; one that starts later takes the
// window as it is, without a frame of its own, and the next press maximises it at once and the one
// after gives the window its size back.
TEST(LiveScreen, AWindowManagerThatStartsLaterMaximisesAtTheFirstPressAfterIt) {
    if (!std::filesystem::exists("/usr/bin/openbox")) GTEST_SKIP() << "no window manager to run";
    Live l;
    start(l);
    if (HasFatalFailure() || IsSkipped()) return;
    const QSize logical = l.picture().size;
    ASSERT_NO_FATAL_FAILURE(press_maximise_ungranted(l, logical));

    bench::Child manager;
    ASSERT_TRUE(
        bench::spawn(manager, {"/usr/bin/openbox"}, {"DISPLAY=" + l.display_name()}, bench::Pipe::Nothing));
    const auto within = [&](double ms, const std::function<bool()>& done) {
        for (const double until = steady_ms() + ms; steady_ms() < until;) {
            l.drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(within(20000, [&] { return managed(l); })) << "the window manager never took the window";
    EXPECT_EQ(native_size(l), logical);
    EXPECT_FALSE(marked_maximised(l)) << "the press before the manager came counted";
    // The manager's mark on the window reaches the client a moment after the frame's.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    l.drain();

    const QSize screen(1920, 1080);
    ASSERT_NO_FATAL_FAILURE(press_where_it_stands(l, "tb-max"));
    // Its picture at the new size too: the next press goes to the button where that one drew it.
    ASSERT_TRUE(within(10000, [&] {
        return native_size(l) == screen && marked_maximised(l) && l.picture().size == screen;
    })) << "the first press after the manager came did not maximise";
    ASSERT_NO_FATAL_FAILURE(press_where_it_stands(l, "tb-max"));
    EXPECT_TRUE(within(10000, [&] { return native_size(l) == logical && !marked_maximised(l); }))
        << "the next press did not give the window its size back";
}

// The window shrinks from under a pointer resting on the gear, then its window manager moves it
// back so the gear lies under the still pointer again: the gear's tip shows again after its delay.
TEST(LiveScreen, TheGearsTipShowsAgainWhenTheWindowComesBackUnderAStillPointer) {
    if (!std::filesystem::exists("/usr/bin/openbox")) GTEST_SKIP() << "no window manager to run";
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    bench::Child manager;
    ASSERT_TRUE(bench::spawn(manager, {"/usr/bin/openbox"}, {"DISPLAY=" + l.display_name()}, bench::Pipe::Nothing));
    Display* d = l.x.display();
    const unsigned long window = l.client_window();
    // Managed once the manager has put the window in a frame of its own.
    const auto managed = [&] {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, window, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        return parent != root;
    };
    for (const double until = steady_ms() + 20000; !managed() && steady_ms() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(managed()) << "the window manager did not take the window";
    l.wait([](const Picture&) { return true; }, steady_ms(), 0, 300);
    const Item* gear = l.picture().id("u-gear");
    ASSERT_NE(gear, nullptr) << l.picture().dump();
    const QPoint origin = origin_now(l);
    const QPoint at = origin + gear->box.center().toPoint();
    const auto tip = [](const Picture& p) { return p.tooltip() && p.tooltip()->text == "Настройки"; };
    l.x.move(at);
    ASSERT_TRUE(l.wait(tip, steady_ms(), kTooltip + kSlack)) << l.picture().dump();
    const QSize size = l.picture().size;
    constexpr int kBy = 200;
    l.x.resize(window, size - QSize(0, kBy));
    ASSERT_TRUE(l.wait([&](const Picture& p) { return p.size == size - QSize(0, kBy) && !p.tooltip_drawn(); },
                       steady_ms(), 2000))
        << "the window did not shrink from under the pointer: " << l.picture().dump();
    XMoveWindow(d, window, origin.x(), origin.y() + kBy);
    XSync(d, False);
    EXPECT_TRUE(l.wait([&](const Picture& p) { return tip(p) && p.origin == origin + QPoint(0, kBy); },
                       steady_ms(), 1500 + kSlack))
        << "the gear's tip did not come back under the pointer: " << l.picture().dump();
}

// A menu at a spot of the window stays where it was when the screen takes another scale: the
// window keeps its size in logical pixels, so nothing under the menu moved.
TEST(LiveScreen, AMenuOpenAsTheScreenChangesScaleStaysWhereItWas) {
    Live l;
    start(l);
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(l.open_general()) << l.client_end();
    l.click_text(vdrm_test::demo::kGeneralName, 3);
    l.park_pointer();
    const auto menu_row = [](const Picture& p) -> const Item* {
        for (const Item& i : p.items)
            if (i.id.starts_with("ctx-")) return &i;
        return nullptr;
    };
    ASSERT_TRUE(l.wait([&](const Picture& p) { return menu_row(p) != nullptr; }, steady_ms(), 5000))
        << l.picture().dump();
    const QRectF before = menu_row(l.picture())->box;
    const QSize logical = l.picture().size;
    if (!l.x.set_monitor("DENSE", kDenseMillimetres)) GTEST_SKIP() << "the display has no monitors of RandR 1.5";
    expect_whole_picture(l, logical, kDense);
    // The frames the new scale brings have come and gone.
    l.wait([](const Picture&) { return true; }, steady_ms(), 0, 400);
    const Item* row = menu_row(l.picture());
    ASSERT_NE(row, nullptr) << "the menu closed at the new scale";
    EXPECT_EQ(row->box, before);
}

// A message's menu stands by its row, and a row of text keeps its place at another scale: the
// window keeps its size in logical pixels, and so does every text. (A row whose picture is drawn
// at its own pixels does move: its box in logical pixels shrinks with the scale.)
TEST(LiveScreen, AMessagesMenuStaysByItsRowAsTheScreenChangesScale) {
    Live l;
    start(l);
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(l.sign_in()) << l.client_end();
    ASSERT_TRUE(l.open_lounge()) << l.picture().dump();
    l.click_text(vdrm_test::demo::kRulesName);
    l.park_pointer();
    const std::string last = vdrm_test::demo::kRule + std::to_string(vdrm_test::demo::kRuleCount);
    ASSERT_TRUE(l.wait([&](const Picture& p) { return p.shown(last); }, steady_ms(), kContent + kSlack))
        << l.picture().dump();
    l.wait([](const Picture&) { return true; }, steady_ms(), 0, 200);
    const Item* message = l.picture().lowest_message();
    ASSERT_NE(message, nullptr) << l.picture().dump();
    const std::string row_id = message->id;
    const QRectF row_before = message->box;
    ASSERT_TRUE(l.open_message_menu(*message)) << l.picture().dump();
    const QRectF menu_before = l.picture().text("Переслать")->box;
    const QSize logical = l.picture().size;
    if (!l.x.set_monitor("DENSE", kDenseMillimetres))
        GTEST_SKIP() << "the display has no monitors of RandR 1.5";
    expect_whole_picture(l, logical, kDense);
    // The frames the new scale brings have come and gone.
    l.wait([](const Picture&) { return true; }, steady_ms(), 0, 400);
    const Picture& p = l.picture();
    const Item* row = p.id(row_id, 't');
    ASSERT_NE(row, nullptr) << p.dump();
    EXPECT_EQ(row->box, row_before);
    const Item* menu = p.text("Переслать");
    ASSERT_NE(menu, nullptr) << "the menu closed at the new scale\n" << p.dump();
    EXPECT_EQ(menu->box, menu_before);
}

// A window at its smallest size near the screen's far corner grows in device pixels with a new
// scale: it is moved back so that all of it, its title bar's buttons too, stays on the screen.
TEST(LiveScreen, AWindowNearTheScreensEdgeStaysOnItAtAnotherScale) {
    Live l;
    start(l);
    if (HasFatalFailure() || IsSkipped()) return;
    Display* d = l.x.display();
    const unsigned long window = l.client_window();
    const QSize smallest(940, 560), screen(1920, 1080);
    XMoveResizeWindow(d, window, 900, 450, smallest.width(), smallest.height());
    XSync(d, False);
    ASSERT_TRUE(l.wait([&](const Picture& p) { return p.size == smallest && p.origin == QPoint(900, 450); },
                       steady_ms(), 3000))
        << l.picture().dump();
    if (!l.x.set_monitor("DENSE", kDenseMillimetres))
        GTEST_SKIP() << "the display has no monitors of RandR 1.5";
    expect_whole_picture(l, smallest, kDense);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    const QRect on_screen(QPoint(x, y), scaled(smallest, kDense));
    EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(on_screen))
        << "the window stands at " << x << "," << y << " with " << on_screen.width() << "x"
        << on_screen.height() << "\n"
        << l.client_end();
}
