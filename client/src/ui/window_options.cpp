/*
 * Fills in the window options for the main window and the overlay, and reads the command line for
 * a minimized autostart. The functions share no state; both builders work out a size and origin
 * first and join them into the bounds.
 */
#include "ui/window_options.h"

#include <algorithm>

namespace tamvex::ui {

tfw::WindowOptions main_window_options(std::optional<QRect> display, bool hidden) {
    tfw::WindowOptions o;
    o.kind = tfw::WindowOptions::Kind::Main;
    o.title = "Tamvex Vendrimoor Native (альфа)";
    o.app_id = "TamvexVendrimoorNative";
    QSize size(1280, 800);
    QPoint origin(0, 0);
    if (display) {
        size = QSize(std::min(size.width(), display->width()), std::min(size.height(), display->height()));
        // The display's own x and y are added, so a second monitor works too: 1920 x 1080 at
        // (1920, 0) gives the origin (2240, 140).
        origin = QPoint(display->x() + (display->width() - size.width()) / 2,
                        display->y() + (display->height() - size.height()) / 2);
    }
    o.bounds = QRect(origin, size);
    o.min_size = QSize(940, 560);
    o.show = !hidden;
    o.focus = !hidden;
    o.frameless = true;  // the title bar is drawn by the client
    return o;
}

tfw::WindowOptions overlay_window_options(std::optional<QRect> display, bool full_screen) {
    tfw::WindowOptions o;
    o.kind = tfw::WindowOptions::Kind::PopOut;
    o.app_id = "TamvexOverlay";
    const QSize size(480, 270);
    QPoint origin(100, 100);
    if (display)
        origin = QPoint(display->x() + std::max(display->width() - size.width(), 0) / 2,
                        display->y() + std::max(display->height() - size.height(), 0) / 2);
    o.bounds = QRect(origin, size);
    o.fullscreen = full_screen;
    // Full screen drops the minimum size and also turns off moving and resizing, while a windowed
    // overlay opens without taking the focus.
    o.min_size = full_screen ? QSize(0, 0) : QSize(320, 180);
    o.focus = full_screen;
    o.movable = !full_screen;
    o.resizable = !full_screen;
    return o;
}

// Either argument alone gives false; their order and any others between them do not matter.
bool is_autostart_minimized(std::span<const std::string_view> args) {
    const auto has = [&](std::string_view a) { return std::find(args.begin(), args.end(), a) != args.end(); };
    return has("--autostart") && has("--minimized");
}

}  // namespace tamvex::ui
