#pragma once

// Makes player hosts through the web player module, loaded by absolute path on the first opening.

#include "youtube/player_host.h"

#include <filesystem>

class QWidget;

namespace tamvex {

// Where the module is looked up; by default beside the running program.
void set_web_player_module(std::filesystem::path path);
std::filesystem::path web_player_module();

// Hosts whose windows are children of `parent` (the main window's canvas).
PlayerHostFactory web_player_factory(QWidget* parent);

// Whether this process has mapped the web engine's library (read from /proc).
bool web_engine_mapped();

}  // namespace tamvex
