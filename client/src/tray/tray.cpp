#include "tray/tray.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "platform/tray_host/tray_host.h"

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace tamvex {

namespace {

std::atomic<bool> g_present{false};
std::atomic<bool> g_quit{false};
std::atomic<TrayState> g_state{0};
std::atomic<std::uint64_t> g_updates{0};

std::mutex g_pulse_lock;
std::optional<std::chrono::steady_clock::time_point> g_pulse_deadline;

std::mutex g_cache_lock;
std::array<QIcon, 4> g_badges;

class TrayController;
QPointer<TrayController> g_controller;

class TrayController final : public QObject {
  public:
    TrayController(QWidget* window, const TrayOptions& options)
        : QObject(window), window_(window), options_(options) {
        plain_ = options.icon;
        if (plain_.isNull()) plain_ = window->windowIcon();
        if (plain_.isNull()) plain_ = QApplication::windowIcon();
    }

    // False without an icon to show. Without a tray host yet the controller waits for one: a
    // desktop's panel may start after the client (a start at sign-in), or restart under it.
    bool install() {
        if (plain_.isNull()) return false;
        menu_ = new QMenu(window_);
        QAction* open = menu_->addAction(QString::fromUtf8("Открыть"));
        QAction* quit = menu_->addAction(QString::fromUtf8("Выход"));
        connect(open, &QAction::triggered, this, [] { tray_restore_window(); });
        connect(quit, &QAction::triggered, this, [] { tray_quit(); });
        window_->installEventFilter(this);
        host_timer_.setInterval(static_cast<int>(options_.host_check.count()));
        connect(&host_timer_, &QTimer::timeout, this, [this] { check_host(); });
        // A tray host that takes or leaves the notification area, on X or on the session bus: the
        // look waits a turn, for the platform's own icon to hear it first.
        host_change_.setSingleShot(true);
        host_change_.setInterval(0);
        connect(&host_change_, &QTimer::timeout, this, [this] { host_changed(); });
        if (!options_.tray_available) hosts_ = new TrayHostWatch(this, [this] { host_change_.start(); });
        if (host_present()) show_icon();
        return true;
    }

    // The window hands its child widgets back to the application before it goes, so the menu is
    // not taken with it.
    ~TrayController() override {
        g_present = false;
        if (icon_) icon_->setContextMenu(nullptr);
        delete menu_.data();
    }

    void refresh() {
        if (!icon_) return;
        const TrayState s = g_state.load();
        icon_->setIcon(icon_for(s));
        icon_->setToolTip(tray_tooltip(s));
        ++g_updates;
    }

    QWidget* window() const { return window_; }

    void hide_window() {
        window_->hide();
        look_for_host_while_hidden();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Close) {
            if (!main_window_should_close(window_)) {
                event->ignore();
                return true;
            }
        } else if (watched == window_ && event->type() == QEvent::Show) {
            host_timer_.stop();
        } else if (watched == window_ && event->type() == QEvent::Hide) {
            look_for_host_while_hidden();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    // The platform's icon is made only once a host is there (until then the platform is not asked
    // either): made earlier, it would never go to a host on the session bus that came later. Once
    // made, the platform's answer alone may be stale: it hears a host's end on its own connection,
    // possibly after the watch has, so a host the watch no longer finds counts as gone. Only a
    // host of the icon's kind counts: one of the other kind never shows it.
    bool host_present() {
        if (options_.tray_available) return *options_.tray_available;
        if (!icon_) return hosts_->host_present();
        return QSystemTrayIcon::isSystemTrayAvailable() && hosts_->host_present(kind_);
    }

    void host_changed() {
        if (host_present())
            show_icon();
        else if (g_present)
            lose_host();
    }

  private:
    // However the window was put away (a close, a start to the tray): a session bus that ends takes
    // its host along unheard, and only a look finds that. A forced tray has no host to lose.
    void look_for_host_while_hidden() {
        if (!options_.tray_available && icon_ && !window_->isVisible()) host_timer_.start();
    }

    QIcon icon_for(TrayState s) {
        if (s == 0) return plain_;
        std::lock_guard lk(g_cache_lock);
        if (g_badges[s].isNull()) {
            const int n = tray_badge_size(QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize));
            QImage img = plain_.pixmap(n, n).toImage();
            if (img.isNull()) return plain_;  // not makeable: the plain icon with the state's text
            if (img.size() != QSize(n, n))
                img = img.scaled(n, n, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            g_badges[s] = QIcon(QPixmap::fromImage(make_badge_image(img, tray_badge_colour(s))));
        }
        return g_badges[s];
    }

    void show_icon() {
        if (!icon_) {
            // The platform takes the session bus for its icons when a host is registered there as
            // it makes its first one, and X otherwise, for the rest of the process.
            if (hosts_) kind_ = hosts_->host_present(TrayHostKind::Bus) ? TrayHostKind::Bus : TrayHostKind::X;
            icon_ = std::make_unique<QSystemTrayIcon>();
            icon_->setContextMenu(menu_);
            connect(icon_.get(), &QSystemTrayIcon::activated, this, [](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::Trigger) tray_restore_window();
            });
        }
        refresh();
        // Shown with no host, the platform's icon never docks by itself: shown again, it does. Once
        // docked, it docks again by itself in a host that restarts.
        if (!docked_) icon_->hide();
        icon_->show();
        docked_ = true;
        g_present = true;
        look_for_host_while_hidden();
    }

    // The tray host went away while the window was hidden: the user would have no way back.
    void check_host() {
        if (host_present()) return;
        host_timer_.stop();
        lose_host();
    }

    void lose_host() {
        g_present = false;
        if (!window_->isVisible()) {
            window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
            window_->show();
            window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
        }
    }

    QWidget* window_;
    TrayOptions options_;
    QIcon plain_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QPointer<QMenu> menu_;
    TrayHostWatch* hosts_ = nullptr;
    QTimer host_timer_;
    QTimer host_change_;
    bool docked_ = false;
    TrayHostKind kind_ = TrayHostKind::X;
};

double clamp01(double v) {
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

}  // namespace

bool tray_icon_present() {
    return g_present.load();
}
bool quit_requested() {
    return g_quit.load();
}
TrayState tray_state() {
    return g_state.load();
}
std::uint64_t tray_shell_updates() {
    return g_updates.load();
}

QString tray_tooltip(TrayState state) {
    switch (state) {
        case 1:
            return QString::fromUtf8("Tamvex Vendrimoor Native — в голосовом канале");
        case 2:
            return QString::fromUtf8("Tamvex Vendrimoor Native — говоришь");
        case 3:
            return QString::fromUtf8("Tamvex Vendrimoor Native — микрофон или звук выключен");
        default:
            return QString::fromUtf8("Tamvex Vendrimoor Native");
    }
}

QColor tray_badge_colour(TrayState state) {
    switch (state) {
        case 1:
            return QColor(148, 155, 164);
        case 2:
            return QColor(35, 165, 90);
        case 3:
            return QColor(242, 63, 67);
        default:
            return QColor();
    }
}

int tray_badge_size(int small_icon_size) {
    return std::clamp(small_icon_size, 16, 64);
}

QImage make_badge_image(const QImage& icon, const QColor& badge, const QImage* mask) {
    QImage img = icon.convertToFormat(QImage::Format_ARGB32);
    const int n = img.width();
    bool any_alpha = false;
    for (int y = 0; y < img.height() && !any_alpha; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(row[x]) != 0) {
                any_alpha = true;
                break;
            }
    }
    if (!any_alpha && mask && mask->size() == img.size()) {
        for (int y = 0; y < img.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                bool black = qGray(mask->pixel(x, y)) == 0;
                row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), black ? 255 : 0);
            }
        }
    }
    const double r = 0.25 * n;
    const double c = n - r - 1;
    for (int y = 0; y < img.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const double dx = x + 0.5 - c;
            const double dy = y + 0.5 - c;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double ring = clamp01(0.07 * n + r + 0.5 - d);
            if (ring == 0) continue;
            const double dot = clamp01(r + 0.5 - d);
            const double a = (1 - ring) * qAlpha(row[x]) / 255.0;
            const double A = (1 - dot) * a + dot;
            if (A <= 0) {
                row[x] = 0;
                continue;
            }
            auto mix = [&](int icon_ch, int badge_ch) {
                double v = (icon_ch * a * (1 - dot) + dot * badge_ch) / A;
                return static_cast<int>(std::clamp(std::lround(v), 0l, 255l));
            };
            const int alpha = static_cast<int>(std::clamp(std::lround(A * 255), 0l, 255l));
            row[x] = qRgba(mix(qRed(row[x]), badge.red()), mix(qGreen(row[x]), badge.green()),
                           mix(qBlue(row[x]), badge.blue()), alpha);
        }
    }
    return img;
}

void install_tray_icon(QWidget* window, const TrayOptions& options) {
    if (!window || g_controller) return;
    auto* controller = new TrayController(window, options);
    if (!controller->install()) {
        delete controller;
        return;
    }
    g_controller = controller;
}

bool main_window_should_close(QWidget* window) {
    if (!quit_requested() && tray_icon_present()) {
        if (g_controller && g_controller->window() == window) {
            g_controller->hide_window();
        } else if (window) {
            window->hide();
        }
        return false;
    }
    return true;
}

void tray_restore_window() {
    if (!g_controller) return;
    QWidget* w = g_controller->window();
    w->showNormal();
    w->raise();
    w->activateWindow();
}

void tray_quit() {
    g_quit = true;
    // A hidden window's close does not end the run loop by itself: "Выход" means the program.
    if (g_controller && g_controller->window()->close()) QCoreApplication::quit();
}

void set_tray_state(bool in_voice, bool muted_or_deafened, bool speaking,
                    std::chrono::steady_clock::time_point now) {
    bool pulsing = false;
    {
        std::lock_guard lk(g_pulse_lock);
        // A pulse belongs to its call: the last words before a leave do not light the next join.
        if (!in_voice) g_pulse_deadline.reset();
        else if (speaking) g_pulse_deadline = now + std::chrono::milliseconds(400);
        pulsing = g_pulse_deadline && now < *g_pulse_deadline;
    }
    TrayState next = in_voice && muted_or_deafened ? 3 : pulsing && in_voice ? 2 : in_voice ? 1 : 0;
    if (g_state.exchange(next) == next) return;
    if (g_controller && tray_icon_present()) g_controller->refresh();
}

}  // namespace tamvex
