#include "ui/main_window.h"

#include "app/environment.h"
#include "tray/tray.h"
#include "ui/root_view.h"

#include <QPointer>

namespace tamvex::ui {

std::unique_ptr<MainWindow> build_main_window_root(tfw::WindowOptions options, AppEnvironment env) {
    auto main = std::make_unique<MainWindow>();
    MainWindow* raw = main.get();
    main->window = std::make_unique<tfw::Window>(std::move(options), [raw](tfw::Window& w) {
        if (!raw->app) return tfw::div("root");
        return render_root_view(*raw->app, w);
    });
    tfw::Window* window = main->window.get();
    // Looking for a tray host may start a session bus (a few hundred ms): a shown window gets
    // its first picture before that; a hidden start needs the icon at once to decide how to show.
    if (window->options().show)
        window->after_first_paint([widget = QPointer<QWidget>(window->widget())] {
            if (widget) install_tray_icon(widget);
        });
    else
        install_tray_icon(window->widget());
    env.request_frame = [window] { window->notify(); };
    main->app = AppView::create(std::move(env));
    main->window->notify();
    return main;
}

}  // namespace tamvex::ui
