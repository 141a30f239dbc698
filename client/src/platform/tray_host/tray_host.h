#pragma once

// Tray hosts looked at without the platform's own icon. The platform decides once per process, at
// its first icon or its first look for a host, whether its icons go to a host on the session bus;
// decided while no such host is there, it never uses one that comes later. So no platform icon is
// made, and the platform is not asked, until a host of either kind is there.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace tamvex {

// An owner of the X screen's tray selection, or a host registered with a watcher on the session bus.
enum class TrayHostKind : std::uint8_t { X, Bus };

// Looks for tray hosts and calls `changed` on the UI thread when a watcher's name changes hands on
// the session bus, a host registers with the watcher, or the X screen's tray selection changes
// hands. Without a bus or without X, that kind is neither looked for nor watched.
class TrayHostWatch final : public QObject {
    Q_OBJECT

  public:
    TrayHostWatch(QObject* parent, std::function<void()> changed);
    ~TrayHostWatch() override;

    // A watcher owns its name on the session bus and says a host has registered with it (asked with
    // a short limit: a watcher that does not answer counts as none), or someone owns the tray
    // selection of the default X screen.
    bool host_present();
    bool host_present(TrayHostKind kind);

  private Q_SLOTS:
    // A host registered with a watcher that was there before it.
    void host_registered();

  private:
    struct X;
    void drain();
    bool x_host_present();

    std::function<void()> changed_;
    std::unique_ptr<X> x_;
};

}  // namespace tamvex
