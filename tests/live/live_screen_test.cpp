// The live suite, where the screen changes under a running window: the display's monitors are
// redrawn through RandR so that the window's screen takes another scale, as a move to a monitor of
// other density does.
#include "live_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace live;

// The client's main window's size on the X server, in device pixels.
std::optional<QSize> native_size(const Live& l) {
    const unsigned long window = l.client_window();
    for (const auto& [w, size] : l.x.windows_of(l.client_pid()))
        if (w == window) return size;
    return std::nullopt;
}

QSize scaled(QSize logical, double scale) {
    return QSize(int(std::lround(logical.width() * scale)), int(std::lround(logical.height() * scale)));
}

}  // namespace

// The window keeps its size in logical pixels at every scale, and so its whole picture: the native
// window grows and shrinks with the scale, and the title bar's close button, at its far right, is
// drawn on the screen.
TEST(LiveScreen, AWindowWhoseScreenChangesScaleKeepsItsWholePicture) {
    Live l;
    // The scale of a screen follows its physical size, which the display's monitors set.
    l.client_env = {"QT_USE_PHYSICAL_DPI=1"};
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    // The sign-in screen has the title bar too.
    ASSERT_TRUE(l.wait([](const Picture& p) { return p.id("tb-close") != nullptr; }, steady_ms(), 10000))
        << l.client_end();
    const QSize logical = l.picture().size;
    ASSERT_EQ(native_size(l), logical);
    struct Case {
        const char* name;
        std::function<bool()> monitors;
        double scale;
    };
    // 1920 px over 406 mm and 1080 over 229 mm are 120 dots an inch, 1.25 times 96; the window
    // then still fits the screen's width.
    const Case cases[] = {
        {"a screen at 1.25x", [&l] { return l.x.set_monitor("DENSE", QSize(406, 229)); }, 1.25},
        {"back at 1x", [&l] { return l.x.delete_monitor("DENSE"); }, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.monitors()) GTEST_SKIP() << "the display has no monitors of RandR 1.5";
        const QSize want = scaled(logical, c.scale);
        const auto near = [&want](QSize s) {
            return std::abs(s.width() - want.width()) <= 2 && std::abs(s.height() - want.height()) <= 2;
        };
        std::optional<QSize> got;
        int inked = 0;
        for (const double until = steady_ms() + 3000; steady_ms() < until;) {
            l.drain();
            got = native_size(l);
            const Picture& p = l.picture();
            if (const Item* close = p.id("tb-close"); close && got && near(*got)) {
                const QRectF box(QPointF(p.origin) + close->box.topLeft(), close->box.size());
                const QRectF on_screen(box.topLeft() * c.scale, box.size() * c.scale);
                inked = l.x.inked_pixels(on_screen.toAlignedRect());
                if (inked > 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(near(*got)) << "the native window is " << got->width() << "x" << got->height() << ", not "
                                << want.width() << "x" << want.height();
        EXPECT_EQ(l.picture().size, logical);
        EXPECT_GT(inked, 0) << "the close button is not drawn on the screen";
    }
}
