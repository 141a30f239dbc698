#pragma once

// The entry of the web player module, the one library that holds the web engine. The client loads
// it when a player first opens, so a client that plays no video never maps the engine.

#include "youtube/player_host.h"

#include <string>

class QWidget;

// Bumped whenever the entry or PlayerHost changes shape.
inline constexpr int kWebPlayerAbi = 1;

extern "C" {
__attribute__((visibility("default"))) int tamvex_web_player_abi();
// A new host with its hidden window inside `parent`, or null with the reason in `error`.
__attribute__((visibility("default"))) tamvex::PlayerHost* tamvex_web_player_open(QWidget* parent, const tamvex::PlayerHostRequest* request,
                                           std::string* error);
}
