// A tray host that starts after the client (a panel that comes up late at sign-in): the icon
// appears in it, and closing the window then hides it there. Each test needs a process of its own (as
// CTest runs them): the platform decides once per process which kind of host its icons use.
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QWidget>

#include <chrono>
#include <memory>

#include "tray_hosts.h"

namespace tamvex {
namespace {

using tray_hosts::wait_for;

QIcon blue_icon() {
    QPixmap blue(16, 16);
    blue.fill(Qt::blue);
    return QIcon(blue);
}

// Shown first with no host: no icon, and closing would end the program.
void expect_no_icon_yet(QWidget& window, const TrayOptions& options = {}) {
    install_tray_icon(&window, options);
    EXPECT_FALSE(tray_icon_present());
    window.show();
    EXPECT_TRUE(main_window_should_close(&window));
}

// With the icon in the host, closing puts the window away instead.
void expect_close_hides(QWidget& window) {
    ASSERT_TRUE(window.isVisible());
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    tray_restore_window();
    EXPECT_TRUE(window.isVisible());
}

// The application on X with a session bus of its own, and a panel for that bus that has not come yet.
struct Desktop {
    tray_hosts::HostedApp hosted;
    tray_hosts::Panel panel{hosted.bus};
    bool ready() const { return hosted.bus.running() && panel.connected(); }
};

// A panel on the session bus that comes after the client: its watcher and host together, or a host
// that registers with a watcher whose service was there first (no name changes hands then; the
// watcher says so).
struct BusCase {
    const char* name;
    bool watcher_first;
};

void PrintTo(const BusCase& c, std::ostream* os) {
    *os << c.name;
}

class TrayHostLaterOnTheBus : public ::testing::TestWithParam<BusCase> {};

TEST_P(TrayHostLaterOnTheBus, TheIconComesWithTheHost) {
    if (const std::string missing = tray_hosts::hosts_missing(); !missing.empty()) GTEST_SKIP() << missing;
    Desktop desktop;
    ASSERT_TRUE(desktop.ready());
    tray_hosts::Panel& panel = desktop.panel;
    if (GetParam().watcher_first) {
        panel.start_without_host();
        ASSERT_TRUE(panel.come());
    }
    QWidget window;
    window.setWindowIcon(blue_icon());
    expect_no_icon_yet(window);

    ASSERT_TRUE(GetParam().watcher_first ? panel.host_registers() : panel.come());
    EXPECT_TRUE(wait_for([&] { return tray_icon_present() && panel.registered() == 1; }))
        << "no icon in the host that came later";
    expect_close_hides(window);
    tray_quit();
}

INSTANTIATE_TEST_SUITE_P(Panels, TrayHostLaterOnTheBus,
                         ::testing::Values(BusCase{"WatcherAndHost", false},
                                           BusCase{"HostAfterItsWatcher", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The voice state reported while no host was there, and the menu, are on the icon the late host
// shows: it tells the call as it is now and offers "Открыть" and "Выход".
TEST(TrayHostLater, TheIconThatComesCarriesTheStateAndTheMenu) {
    if (const std::string missing = tray_hosts::hosts_missing(); !missing.empty()) GTEST_SKIP() << missing;
    Desktop desktop;
    ASSERT_TRUE(desktop.ready());
    QWidget window;
    window.setWindowIcon(blue_icon());
    expect_no_icon_yet(window);
    set_tray_state(true, true, false);

    ASSERT_TRUE(desktop.panel.come());
    ASSERT_TRUE(wait_for([&] { return tray_icon_present() && desktop.panel.registered() == 1; }));
    // (icon name, icon pixmaps, title, text)
    const QVariant tip = desktop.panel.item_property("ToolTip");
    ASSERT_TRUE(tip.isValid()) << "the icon does not answer";
    const QDBusArgument parts = tip.value<QDBusArgument>();
    QString name, title, text;
    parts.beginStructure();
    parts >> name;
    parts.beginArray();
    while (!parts.atEnd()) {
        parts.beginStructure();
        int w = 0, h = 0;
        QByteArray bytes;
        parts >> w >> h >> bytes;
        parts.endStructure();
    }
    parts.endArray();
    parts >> title >> text;
    parts.endStructure();
    EXPECT_EQ(title + text, tray_tooltip(3));
    EXPECT_EQ(desktop.panel.item_menu_labels(), QStringList({"Открыть", "Выход"}));
    set_tray_state(false, false, false);
    tray_quit();
}

// A session bus with no tray host on it, as on a desktop whose panel docks icons on X.
TEST(TrayHostLater, OnX) {
    if (const std::string missing = tray_hosts::hosts_missing(); !missing.empty()) GTEST_SKIP() << missing;
    tray_hosts::HostedApp hosted;
    ASSERT_TRUE(hosted.bus.running());
    QWidget window;
    window.setWindowIcon(blue_icon());
    TrayOptions options;
    options.host_check = std::chrono::minutes(1);  // the host's end is heard, not found by a look
    expect_no_icon_yet(window, options);

    auto owner = std::make_unique<tray_hosts::XTrayOwner>();
    ASSERT_TRUE(owner->owns());
    EXPECT_TRUE(wait_for([&] { return tray_icon_present() && owner->dock_requests() >= 1; }))
        << "no icon docked in the host that came later";
    expect_close_hides(window);

    // Put away in the host, the window comes back when the host quits.
    EXPECT_FALSE(window.close());
    owner.reset();
    EXPECT_TRUE(wait_for([&] { return window.isVisible(); }, 3000)) << "the window stayed hidden";
    EXPECT_FALSE(tray_icon_present());
    tray_quit();
}

// The icon docked on X cannot move to a panel on the bus that comes after the X host left (the
// platform chose its kind of host for the process at the first icon): the window stays out, with no
// icon, and closing it ends the program rather than putting it away where no one shows it. The host
// keeps its window as it leaves, so the platform goes on believing in it.
TEST(TrayHostLater, AHostOfTheOtherKindAfterTheXHostWentLeavesTheWindowToClose) {
    if (const std::string missing = tray_hosts::hosts_missing(); !missing.empty()) GTEST_SKIP() << missing;
    Desktop desktop;
    ASSERT_TRUE(desktop.ready());
    tray_hosts::Panel& panel = desktop.panel;
    QWidget window;
    window.setWindowIcon(blue_icon());
    TrayOptions options;
    options.host_check = std::chrono::milliseconds(100);
    expect_no_icon_yet(window, options);
    auto owner = std::make_unique<tray_hosts::XTrayOwner>();
    ASSERT_TRUE(wait_for([&] { return tray_icon_present() && owner->dock_requests() >= 1; }));
    EXPECT_FALSE(window.close());

    owner->give_up();
    ASSERT_TRUE(wait_for([&] { return window.isVisible(); }, 3000)) << "the window stayed hidden";
    ASSERT_TRUE(panel.come());
    wait_for([&] { return tray_icon_present(); }, 1000);
    EXPECT_FALSE(tray_icon_present()) << "an icon counted as shown that no host shows";
    EXPECT_EQ(panel.registered(), 0);
    EXPECT_TRUE(main_window_should_close(&window)) << "closing would put the window away for good";
    tray_quit();
}

}  // namespace
}  // namespace tamvex
