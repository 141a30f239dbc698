// The notification-area icon with a tray host on a private session bus: the least host that a
// desktop's panel is, a watcher that owns its name, says a host is there and takes the icons.
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "tray_hosts.h"

namespace tamvex {
namespace {

using tray_hosts::wait_for;

// The client started hidden in the tray (as at sign-in) of a panel on the session bus; the panel
// quits: the window shows, for the user would have no way back to it. The panel returns: so does
// the icon.
TEST(TrayOnTheSessionBus, AHiddenWindowShowsWhenTheHostGoesAndTheIconReturnsWithIt) {
    if (const std::string missing = tray_hosts::hosts_missing(); !missing.empty()) GTEST_SKIP() << missing;
    tray_hosts::HostedApp hosted;  // the bus before anything in the process asks for one
    ASSERT_TRUE(hosted.bus.running());
    tray_hosts::Panel panel(hosted.bus);
    ASSERT_TRUE(panel.connected());
    ASSERT_TRUE(panel.come());

    QPixmap blue(16, 16);
    blue.fill(Qt::blue);
    QWidget window;
    window.setWindowIcon(QIcon(blue));
    install_tray_icon(&window);
    ASSERT_TRUE(tray_icon_present());
    ASSERT_TRUE(wait_for([&] { return panel.registered() == 1; })) << "the icon never asked the host";
    window.hide();  // started hidden: no close, so nothing looks for the host on a timer

    ASSERT_TRUE(panel.go());
    EXPECT_TRUE(wait_for([&] { return window.isVisible(); })) << "the window stayed hidden";
    EXPECT_FALSE(tray_icon_present());

    ASSERT_TRUE(panel.come());
    EXPECT_TRUE(wait_for([&] { return tray_icon_present() && panel.registered() == 2; }))
        << "the icon did not come back";
    window.close();
}

}  // namespace
}  // namespace tamvex
