/*
 * Checks the geometry and flags that the window option functions work out from a display
 * rectangle, and the argument test for a minimized autostart. No window is opened. Results are
 * compared with literal numbers and texts, so a changed default size or title has to be changed
 * here too.
 */
#include "ui/window_options.h"

#include <gtest/gtest.h>

#include <array>

namespace tamvex::ui {
namespace {

TEST(WindowOptions, MainWindowFitsAndCentresOnTheDisplay) {
    // A 1280x800 window on 1920x1080 starts at (1920-1280)/2 = 320 and (1080-800)/2 = 140. On
    // 1024x700 it shrinks to the display, and a display at x 1920 adds its own origin.
    struct Case {
        std::optional<QRect> display;
        QRect bounds;
    } cases[] = {
        {QRect(0, 0, 1920, 1080), QRect(320, 140, 1280, 800)},
        {QRect(0, 0, 1024, 700), QRect(0, 0, 1024, 700)},
        {QRect(1920, 0, 1280, 1024), QRect(1920, 112, 1280, 800)},
        {std::nullopt, QRect(0, 0, 1280, 800)},
    };
    for (const auto& c : cases) {
        const auto o = main_window_options(c.display, false);
        EXPECT_EQ(o.bounds, c.bounds);
        EXPECT_EQ(o.min_size, QSize(940, 560));
        EXPECT_EQ(o.title, "Tamvex Vendrimoor Native (альфа)");
        EXPECT_EQ(o.app_id, "TamvexVendrimoorNative");
    }
    const auto hidden = main_window_options(QRect(0, 0, 1920, 1080), true);
    EXPECT_FALSE(hidden.show);
    EXPECT_FALSE(hidden.focus);
}

TEST(WindowOptions, OverlayClampsItsCentringAndKnowsFullScreen) {
    // (1920-480)/2 = 720 and (1080-270)/2 = 405. Unlike the main window this one is not shrunk: on
    // 400x200 the negative offsets become 0, so it starts at the display's corner and overhangs
    // it.
    EXPECT_EQ(overlay_window_options(QRect(0, 0, 1920, 1080), false).bounds, QRect(720, 405, 480, 270));
    EXPECT_EQ(overlay_window_options(QRect(50, 60, 400, 200), false).bounds, QRect(50, 60, 480, 270));
    EXPECT_EQ(overlay_window_options(std::nullopt, false).bounds, QRect(100, 100, 480, 270));
    const auto full = overlay_window_options(QRect(0, 0, 1920, 1080), true);
    EXPECT_TRUE(full.fullscreen && full.focus);
    EXPECT_FALSE(full.movable || full.resizable);
    EXPECT_EQ(full.min_size, QSize(0, 0));
    EXPECT_EQ(overlay_window_options(std::nullopt, false).min_size, QSize(320, 180));
    EXPECT_FALSE(overlay_window_options(std::nullopt, false).focus);
}

TEST(WindowOptions, AutostartNeedsBothFlagsExactly) {
    using Args = std::vector<std::string_view>;
    // Order and extra arguments do not matter, but case and the whole text of a flag do.
    const std::pair<Args, bool> cases[] = {
        {{"client", "--autostart", "--minimized"}, true},
        {{"client", "--minimized", "x", "--autostart"}, true},
        {{"client", "--autostart"}, false},
        {{"client", "--minimized"}, false},
        {{"client", "--Autostart", "--minimized"}, false},
        {{"--autostart=1", "--minimized"}, false},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(is_autostart_minimized(args), want);
}

}  // namespace
}  // namespace tamvex::ui
