#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

class QWidget;

namespace tamvex {

// 0 idle, 1 in a voice channel, 2 speaking, 3 microphone or sound off.
using TrayState = std::uint8_t;

// Process-wide flags: the icon is shown; the user chose "Выход" (set once, never cleared).
bool tray_icon_present();
bool quit_requested();
TrayState tray_state();

struct TrayOptions {
    QIcon icon;                          // the program icon; empty: the window's, else the application's
    std::optional<bool> tray_available;  // tests on a display without a tray host force it
    std::chrono::milliseconds host_check{3000};  // while hidden: how often to look for a lost tray host
};

// Adds the notification-area icon for the main window (once) and the close rule: while the icon is
// present and no quit was asked, closing only hides the window. Without a tray host, or without an
// icon, nothing is installed and closing really closes.
void install_tray_icon(QWidget* window, const TrayOptions& options = {});

// The close rule itself: true lets the close proceed; false hides the window.
bool main_window_should_close(QWidget* window);

// The menu's and the click's actions, exposed for the window's own use and for tests.
void tray_restore_window();
void tray_quit();

// Called by the voice controls on the UI thread; a speaking report lasts 400 ms.
void set_tray_state(bool in_voice, bool muted_or_deafened, bool speaking,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

QString tray_tooltip(TrayState state);
QColor tray_badge_colour(TrayState state);
// The program icon at n×n with the state's dot drawn in its lower right corner. When the colour
// image carries no alpha at all, the mask (black = opaque) gives it.
QImage make_badge_image(const QImage& icon, const QColor& badge, const QImage* mask = nullptr);
// Side of the badge icons: the style's small icon size, clamped to 16..64.
int tray_badge_size(int small_icon_size);

// How many times the shell was given a new icon or tooltip (tests check that repeats change nothing).
std::uint64_t tray_shell_updates();

}  // namespace tamvex
