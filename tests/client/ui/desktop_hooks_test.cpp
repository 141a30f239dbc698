#include "app/environment.h"
#include "main/entry.h"
#include "tfw/testing/harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tamvex {
namespace {

TEST(DesktopHooks, FollowTheMainWindowOnceItExists) {
    tfw::testing::ensure_app();
    QPointer<QWidget> cell;
    AppEnvironment env = desktop_environment([&]() -> QWidget* { return cell.data(); });
    ASSERT_TRUE(env.open_url && env.window_active && env.flash_taskbar);
    EXPECT_FALSE(env.play_sound) << "sounds go to the process's own player";

    // Before the window exists: inactive, and neither the alert nor the sound trips over it.
    EXPECT_FALSE(env.window_active());
    env.flash_taskbar();

    auto window = std::make_unique<QWidget>();
    cell = window.get();
    EXPECT_FALSE(env.window_active()) << "a hidden window is not the active one";
    window->show();
    window->activateWindow();
    for (int i = 0; i < 50 && !window->isActiveWindow(); ++i) QApplication::processEvents();
    EXPECT_EQ(env.window_active(), window->isActiveWindow());
    EXPECT_TRUE(env.window_active());
    env.flash_taskbar();  // the active window is left alone

    window.reset();  // the window goes first at shutdown
    EXPECT_FALSE(env.window_active());
    env.flash_taskbar();
}

}  // namespace
}  // namespace tamvex
