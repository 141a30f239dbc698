#pragma once

#include "app/app_view.h"
#include "app/environment.h"
#include "tfw/window.h"
#include "ui/kit/widgets.h"

#include <memory>
#include <string>

namespace tamvex::ui {

// The main window and the one application view it shows.
struct MainWindow {
    std::unique_ptr<tfw::Window> window;
    std::shared_ptr<AppView> app;
};

// Opens the main window with its view. The tray icon comes first for a hidden start, and right
// after the first painted frame for a shown one.
std::unique_ptr<MainWindow> build_main_window_root(tfw::WindowOptions options, AppEnvironment env);
// The icons of the first frames, the title bar's first: what a start may render before they show.
std::span<const IconSize> first_frame_icons();

}  // namespace tamvex::ui
