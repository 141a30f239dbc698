/*
 * Tells whether a system tray host is there and reports when that may have changed. Two sources
 * are handled side by side: a watcher service on the session bus, and the owner of the tray
 * selection on the X screen, heard over a separate X connection. Changes from both end in the one
 * callback, which carries no details, so its receiver asks host_present again. Each question is
 * answered afresh, and nothing about a host's presence is cached.
 */
#include "platform/tray_host/tray_host.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSocketNotifier>

#include "platform/x11_errors/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <string>

namespace tamvex {

namespace {

// Serves both as the service's bus name and as the name of its interface.
const QString kWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int kWatcherLimitMs = 1000;

// The selection is named by screen number: screen 0 gives "_NET_SYSTEM_TRAY_S0".
std::string tray_selection_name(Display* display) {
    return "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
}

bool on_x() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool bus_host_present() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    // Asked first because a call to a name without an owner could make the bus try to start a
    // service. A failed reply reads as false.
    if (!bus.interface()->isServiceRegistered(kWatcherName).value()) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherName, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcherName << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks the calling thread until the answer comes or the limit passes; an error or a timeout
    // counts as no host.
    const QDBusMessage reply = bus.call(get, QDBus::Block, kWatcherLimitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    // Properties.Get wraps its result in a D-Bus variant, hence the two steps of unwrapping.
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
}

}  // namespace

// A connection of its own to the X server that hears the tray selection change hands.
struct TrayHostWatch::X {
    Display* display = nullptr;
    // XFixes event types are numbered from this base, which the server gives at run time.
    int event_base = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    ~X() {
        // The notifier watches the connection's socket, so it has to go before the display closes
        // that socket.
        notifier.reset();
        if (display) XCloseDisplay(display);
    }
};

TrayHostWatch::TrayHostWatch(QObject* parent, std::function<void()> changed)
    : QObject(parent), changed_(std::move(changed)) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto* watcher =
            new QDBusServiceWatcher(kWatcherName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        // Fires when a watcher appears as well as when it goes away.
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { changed_(); });
        // Covers a host that joins a watcher already running, where the name's owner does not
        // change. Connecting by SLOT finds host_registered by its name as a string, so a rename
        // must be made here too.
        QDBusConnection(bus).connect(kWatcherName, QStringLiteral("/StatusNotifierWatcher"), kWatcherName,
                                     QStringLiteral("StatusNotifierHostRegistered"), this,
                                     SLOT(host_registered()));
    }
    if (!on_x()) return;
    install_x_error_handler();
    auto x = std::make_unique<X>();
    x->display = XOpenDisplay(nullptr);
    if (!x->display) return;
    int error_base = 0;
    // Without XFixes the connection is still kept: host_present can ask for the owner, but no X
    // change is reported.
    if (!XFixesQueryExtension(x->display, &x->event_base, &error_base)) {
        x_ = std::move(x);  // looked for, not heard
        return;
    }
    int major = 0;
    int minor = 0;
    // XFixes expects a client to negotiate the version before its other requests.
    XFixesQueryVersion(x->display, &major, &minor);
    const Atom selection = XInternAtom(x->display, tray_selection_name(x->display).c_str(), False);
    // The last two masks catch a host that ends without giving up the selection, by its window's
    // destruction or its connection's close.
    XFixesSelectSelectionInput(x->display, DefaultRootWindow(x->display), selection,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Requests wait in Xlib's buffer; unsent, this one would bring no events to wake the notifier.
    XFlush(x->display);
    x->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(x->display), QSocketNotifier::Read);
    connect(x->notifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    x_ = std::move(x);
}

// Defined here, where X is complete, because unique_ptr needs the full type to delete it.
TrayHostWatch::~TrayHostWatch() = default;

void TrayHostWatch::host_registered() {
    changed_();
}

bool TrayHostWatch::host_present() {
    // The X question comes first, so the bus call, which can block for up to a second, is made
    // only when X has no host.
    return x_host_present() || bus_host_present();
}

bool TrayHostWatch::host_present(TrayHostKind kind) {
    return kind == TrayHostKind::Bus ? bus_host_present() : x_host_present();
}

bool TrayHostWatch::x_host_present() {
    if (!x_) return false;
    const Atom selection = XInternAtom(x_->display, tray_selection_name(x_->display).c_str(), False);
    const bool owned = XGetSelectionOwner(x_->display, selection) != None;
    // The round trip may have read an owner change into the queue, where the socket no longer says so.
    if (XQLength(x_->display) > 0)
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
    return owned;
}

void TrayHostWatch::drain() {
    bool seen = false;
    // Empties the whole queue, since the notifier reacts to the socket and not to events Xlib has
    // already read. Several changes in one pass give one callback, made after the loop.
    while (XPending(x_->display) > 0) {
        XEvent e;
        XNextEvent(x_->display, &e);
        if (e.type == x_->event_base + XFixesSelectionNotify) seen = true;
    }
    if (seen) changed_();
}

}  // namespace tamvex
