#include "ui/main_window.h"

#include "theme/palette.h"
#include "tray/tray.h"
#include "ui/root_view.h"

namespace tamvex::ui {

std::unique_ptr<MainWindow> build_main_window_root(tfw::WindowOptions options, AppEnvironment env) {
    auto main = std::make_unique<MainWindow>();
    MainWindow* raw = main.get();
    main->window = std::make_unique<tfw::Window>(std::move(options), [raw](tfw::Window& w) {
        if (!raw->app) return tfw::div("root");
        return render_root_view(*raw->app, w);
    });
    install_tray_icon(main->window->widget());
    tfw::Window* window = main->window.get();
    env.request_frame = [window] { window->notify(); };
    main->app = AppView::create(std::move(env));
    main->window->notify();
    return main;
}

std::unique_ptr<tfw::Window> build_overlay_window_root(tfw::WindowOptions options, std::string title) {
    options.title = title;
    return std::make_unique<tfw::Window>(std::move(options), [title = std::move(title)](tfw::Window&) {
        return tfw::div("overlay-root")
            .col()
            .size_full()
            .center()
            .bg(hsla_from_rgb(theme_bg_deep_rgb()))
            .child(tfw::text(title).text_size(13).color(hsla_from_rgb(theme_fg_dim_rgb())));
    });
}

}  // namespace tamvex::ui
