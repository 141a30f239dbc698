#pragma once

// The pictures of sharing for tamvex-shot: the stream picker, a watched live stream on the voice
// stage and its pop-out window.

#include "app/app_view.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

namespace tamvex::shot {

using Opener = std::function<void(AppView&)>;

// `table` with the stream openers added.
std::map<std::string, Opener> with_stream_openers(std::map<std::string, Opener> table);
// The window to take instead of the main one: the newest pop-out when one is open, else null.
QWidget* stream_shot_window();

}  // namespace tamvex::shot
