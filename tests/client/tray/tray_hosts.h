#pragma once

// The least tray hosts a test runs: a watcher on a private session bus that says a host is there and
// counts the icons that ask to be shown, and an owner of the X screen's tray selection that counts
// the dock requests it is sent.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "testing/tied_child.h"
#include "testing/x_display.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tamvex::tray_hosts {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

class Watcher final : public QDBusVirtualObject {
  public:
    std::atomic<int> registered{0};  // icons that asked to be shown
    std::atomic<bool> host{true};    // a host has registered with the watcher
    // The bus name of the last icon that asked to be shown.
    QString item() const {
        std::lock_guard lock(item_mutex_);
        return item_;
    }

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
            {
                // The icon names its service, or only its object path on the caller's own name.
                const QString said = m.arguments().value(0).toString();
                std::lock_guard lock(item_mutex_);
                item_ = said.startsWith('/') || said.isEmpty() ? m.service() : said;
            }
            ++registered;
            bus.send(m.createReply());
        } else if (m.member() == "Get" || m.member() == "GetAll") {
            const QVariantMap all{{"IsStatusNotifierHostRegistered", host.load()},
                                  {"ProtocolVersion", 0},
                                  {"RegisteredStatusNotifierItems", QStringList()}};
            if (m.member() == "Get")
                bus.send(m.createReply(
                    QVariant::fromValue(QDBusVariant(all.value(m.arguments().value(1).toString())))));
            else
                bus.send(m.createReply(all));
        } else {
            bus.send(m.createErrorReply(QDBusError::UnknownMethod, m.member()));
        }
        return true;
    }

  private:
    mutable std::mutex item_mutex_;
    QString item_;
};

// A dbus-daemon of the test's own, named for the process before anything in it asks for the bus.
class PrivateBus {
  public:
    PrivateBus() {
        char tmpl[] = "/tmp/tamvex-tray-bus-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        address_ = "unix:path=" + (dir_ / "bus").string();
        daemon_ = testing_children::spawn_tied(
            {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
        for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "bus"); ++i) ::usleep(10'000);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateBus() {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return daemon_ > 0 && std::filesystem::exists(dir_ / "bus"); }
    QString address() const { return QString::fromStdString(address_); }
    // The daemon dies, as when the desktop session's bus ends, and takes every connection with it.
    void end() {
        if (daemon_ <= 0) return;
        ::kill(daemon_, SIGKILL);
        ::waitpid(daemon_, nullptr, 0);
        daemon_ = -1;
    }

  private:
    std::filesystem::path dir_;
    std::string address_;
    pid_t daemon_ = -1;
};

// Why the hosts cannot run here, or "" when they can.
inline std::string hosts_missing() {
    if (!std::getenv("DISPLAY")) return "needs an X server";
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return "no dbus-daemon";
    return {};
}

// A private session bus, then the application on X that uses it.
struct HostedApp {
    PrivateBus bus;
    int argc = 1;
    char name[5] = "tray";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;

    HostedApp() {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        app = std::make_unique<QApplication>(argc, argv);
    }
};

// A desktop's panel on the bus: its watcher, answering on a thread of its own (the tray asks it with
// blocking calls from the UI thread), whose name the panel takes and gives up.
class Panel {
  public:
    explicit Panel(const PrivateBus& bus) : bus_(QDBusConnection::connectToBus(bus.address(), "panel")) {
        thread_.start();
        watcher_.moveToThread(&thread_);
        object_ = bus_.registerVirtualObject("/StatusNotifierWatcher", &watcher_);
    }
    ~Panel() {
        bus_.unregisterObject("/StatusNotifierWatcher");
        QDBusConnection::disconnectFromBus("panel");
        thread_.quit();
        thread_.wait();
    }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    bool connected() const { return bus_.isConnected() && object_; }
    bool come() { return bus_.registerService(kWatcherName); }
    bool go() { return bus_.unregisterService(kWatcherName); }
    int registered() const { return watcher_.registered.load(); }
    // A property of the last icon that asked to be shown; invalid when it does not answer.
    QVariant item_property(const char* name) {
        QDBusMessage get = QDBusMessage::createMethodCall(watcher_.item(), "/StatusNotifierItem",
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.kde.StatusNotifierItem") << QString(name);
        const QDBusMessage reply = answer(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    // The labels of the icon's menu, in order, through the menu object it names.
    QStringList item_menu_labels() {
        const QVariant path = item_property("Menu");
        if (!path.isValid()) return {};
        QDBusMessage get = QDBusMessage::createMethodCall(
            watcher_.item(), path.value<QDBusObjectPath>().path(), "com.canonical.dbusmenu", "GetLayout");
        get << 0 << -1 << QStringList();
        const QDBusMessage reply = answer(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return {};
        // (revision, (id, properties, children)): each child is a variant of the same shape.
        QStringList labels;
        const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
        root.beginStructure();
        int id = 0;
        QVariantMap props;
        root >> id >> props;
        root.beginArray();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            const QDBusArgument item = child.variant().value<QDBusArgument>();
            item.beginStructure();
            int child_id = 0;
            QVariantMap child_props;
            item >> child_id >> child_props;
            item.endStructure();
            labels << child_props.value("label").toString();
        }
        root.endArray();
        root.endStructure();
        return labels;
    }
    // The watcher came without a host; the host registers with it now, as a desktop's panel does
    // that starts after the watcher's service.
    void start_without_host() { watcher_.host = false; }
    bool host_registers() {
        watcher_.host = true;
        return bus_.send(QDBusMessage::createSignal("/StatusNotifierWatcher", kWatcherName,
                                                    "StatusNotifierHostRegistered"));
    }

  private:
    // Sent without holding this thread: the icon answers on the application's thread.
    QDBusMessage answer(const QDBusMessage& call) {
        QDBusPendingCall pending = bus_.asyncCall(call, 3000);
        QElapsedTimer t;
        t.start();
        while (!pending.isFinished() && t.elapsed() < 4000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return pending.reply();
    }

    QThread thread_;
    Watcher watcher_;
    QDBusConnection bus_;
    bool object_ = false;
};

// Owns _NET_SYSTEM_TRAY_S<screen> on a connection of its own, says so to the screen as a tray host
// does, and counts the dock requests. Read with `pump()` from the waiting loop.
class XTrayOwner {
  public:
    XTrayOwner() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        const Window root = RootWindow(display_, screen);
        selection_ = XInternAtom(display_, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
        opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
        window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, selection_, window_, CurrentTime);
        testing_x::announce_tray_owner(display_, root, selection_, window_);
        XFlush(display_);
    }
    ~XTrayOwner() {
        if (display_) XCloseDisplay(display_);
    }
    XTrayOwner(const XTrayOwner&) = delete;
    XTrayOwner& operator=(const XTrayOwner&) = delete;

    bool owns() const { return display_ && XGetSelectionOwner(display_, selection_) == window_; }
    // Leaves the notification area and keeps its window, as a panel does that turns its tray off.
    void give_up() {
        XSetSelectionOwner(display_, selection_, None, CurrentTime);
        XFlush(display_);
    }
    int dock_requests() {
        pump();
        return docks_;
    }

  private:
    void pump() {
        while (display_ && XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == ClientMessage && e.xclient.message_type == opcode_ && e.xclient.data.l[1] == 0)
                ++docks_;
        }
    }

    Display* display_;
    Atom selection_ = None;
    Atom opcode_ = None;
    Window window_ = None;
    int docks_ = 0;
};

inline bool wait_for(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}  // namespace tamvex::tray_hosts
