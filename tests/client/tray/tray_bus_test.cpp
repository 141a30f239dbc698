// The notification-area icon with a tray host on a private session bus: the least host that a
// desktop's panel is, a watcher that owns its name, says a host is there and takes the icons.
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

class Watcher final : public QDBusVirtualObject {
  public:
    std::atomic<int> registered{0};  // icons that asked to be shown

    QString introspect(const QString&) const override {
        return "<interface name=\"org.kde.StatusNotifierWatcher\">"
               "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" direction=\"in\"/></method>"
               "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
               "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
               "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
               "</interface>";
    }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
        if (m.member() == "Introspect") {
            bus.send(m.createReply("<node>" + introspect({}) + "</node>"));
        } else if (m.member() == "RegisterStatusNotifierItem") {
            ++registered;
            bus.send(m.createReply());
        } else if (m.member() == "Get" || m.member() == "GetAll") {
            const QVariantMap all{{"IsStatusNotifierHostRegistered", true},
                                  {"ProtocolVersion", 0},
                                  {"RegisteredStatusNotifierItems", QStringList()}};
            if (m.member() == "Get")
                bus.send(m.createReply(QVariant::fromValue(QDBusVariant(all.value(m.arguments().value(1).toString())))));
            else
                bus.send(m.createReply(all));
        } else {
            bus.send(m.createErrorReply(QDBusError::UnknownMethod, m.member()));
        }
        return true;
    }
};

bool wait_for(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The client started hidden in the tray (as at sign-in) of a panel on the session bus; the panel
// quits: the window shows, for the user would have no way back to it. The panel returns: so does
// the icon.
TEST(TrayOnTheSessionBus, AHiddenWindowShowsWhenTheHostGoesAndTheIconReturnsWithIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
    char tmpl[] = "/tmp/tamvex-tray-bus-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const std::string address = "unix:path=" + (dir / "bus").string();
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        const std::string arg = "--address=" + address;
        ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", arg.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(daemon, 0);
    for (int i = 0; i < 500 && !fs::exists(dir / "bus"); ++i) ::usleep(10'000);
    // Before anything in the process asks for the session bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "tray";
    char* argv[] = {name, nullptr};
    {
        QApplication app(argc, argv);
        // On a thread of its own: the tray asks it with blocking calls from this one.
        QThread host;
        host.start();
        Watcher watcher;
        watcher.moveToThread(&host);
        QDBusConnection panel = QDBusConnection::connectToBus(QString::fromStdString(address), "panel");
        ASSERT_TRUE(panel.isConnected());
        ASSERT_TRUE(panel.registerVirtualObject("/StatusNotifierWatcher", &watcher));
        ASSERT_TRUE(panel.registerService(kWatcherName));

        QPixmap blue(16, 16);
        blue.fill(Qt::blue);
        QWidget window;
        window.setWindowIcon(QIcon(blue));
        install_tray_icon(&window);
        ASSERT_TRUE(tray_icon_present());
        ASSERT_TRUE(wait_for([&] { return watcher.registered == 1; })) << "the icon never asked the host";
        window.hide();  // started hidden: no close, so nothing looks for the host on a timer

        ASSERT_TRUE(panel.unregisterService(kWatcherName));
        EXPECT_TRUE(wait_for([&] { return window.isVisible(); })) << "the window stayed hidden";
        EXPECT_FALSE(tray_icon_present());

        ASSERT_TRUE(panel.registerService(kWatcherName));
        EXPECT_TRUE(wait_for([&] { return tray_icon_present() && watcher.registered == 2; }))
            << "the icon did not come back";
        window.close();
        panel.unregisterObject("/StatusNotifierWatcher");
        QDBusConnection::disconnectFromBus("panel");
        host.quit();
        host.wait();
    }
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tamvex
