// The notification-area icon with a tray host on a private session bus: the least host that a
// desktop's panel is, a watcher that owns its name, says a host is there and takes the icons.
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "tray_hosts.h"

namespace tamvex {
namespace {

using tray_hosts::wait_for;

// The client on a private session bus with a panel's watcher on it, its window started hidden in
// the tray (as at sign-in), so that nothing looks for the host because of a close.
struct StartedHiddenOnTheBus {
    tray_hosts::HostedApp hosted;  // the bus before anything in the process asks for one
    tray_hosts::Panel panel{hosted.bus};
    QWidget window;

    ::testing::AssertionResult start(const TrayOptions& options = {}) {
        if (!hosted.bus.running() || !panel.connected() || !panel.come())
            return ::testing::AssertionFailure() << "no panel on the bus";
        QPixmap blue(16, 16);
        blue.fill(Qt::blue);
        window.setWindowIcon(QIcon(blue));
        install_tray_icon(&window, options);
        if (!tray_icon_present()) return ::testing::AssertionFailure() << "no icon";
        if (!wait_for([&] { return panel.registered() == 1; }))
            return ::testing::AssertionFailure() << "the icon never asked the host";
        window.hide();
        return ::testing::AssertionSuccess();
    }
};

// The panel quits: the window shows, for the user would have no way back to it. The panel
// returns: so does the icon.
TEST(TrayOnTheSessionBus, AHiddenWindowShowsWhenTheHostGoesAndTheIconReturnsWithIt) {
    if (const std::string missing = tray_hosts::hosts_missing(); !missing.empty()) GTEST_SKIP() << missing;
    StartedHiddenOnTheBus c;
    ASSERT_TRUE(c.start());

    ASSERT_TRUE(c.panel.go());
    EXPECT_TRUE(wait_for([&] { return c.window.isVisible(); })) << "the window stayed hidden";
    EXPECT_FALSE(tray_icon_present());

    ASSERT_TRUE(c.panel.come());
    EXPECT_TRUE(wait_for([&] { return tray_icon_present() && c.panel.registered() == 2; }))
        << "the icon did not come back";
    c.window.close();
}

// The bus itself ends (its daemon dies), so no word of the panel's end can come: the window shows
// all the same.
TEST(TrayOnTheSessionBus, AHiddenWindowShowsWhenTheBusEnds) {
    if (const std::string missing = tray_hosts::hosts_missing(); !missing.empty()) GTEST_SKIP() << missing;
    StartedHiddenOnTheBus c;
    ASSERT_TRUE(c.start({.host_check = std::chrono::milliseconds(200)}));

    c.hosted.bus.end();
    EXPECT_TRUE(wait_for([&] { return c.window.isVisible(); })) << "the window stayed hidden";
    EXPECT_FALSE(tray_icon_present());
    c.window.close();
}

}  // namespace
}  // namespace tamvex
