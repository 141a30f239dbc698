#pragma once

#include "app/app_view.h"
#include "app/environment.h"

#include <functional>
#include <optional>
#include <string_view>

#include <QUrl>

class QWidget;

namespace tamvex {

// The view's outside hooks on the desktop: the browser, whether the main window is active, the
// taskbar alert and the sound. `main_window` gives the window once it exists (null before).
AppEnvironment desktop_environment(std::function<QWidget*()> main_window);

// What the system's default handler may be handed (links::system_link): a web address with its host or
// another scheme's address ("mailto:"); nothing for local files, scripts, inline data, relative or
// malformed texts.
std::optional<QUrl> browser_address(std::string_view text);

// The whole life of the client process; returns the exit code.
int client_main(int argc, char** argv);

}  // namespace tamvex
