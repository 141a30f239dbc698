#pragma once

// What the stream picker reads of the preferences, and the presets its two qualities stand for.

#include "screen_sender/screen_session.h"

#include <nlohmann/json.hpp>

namespace tamvex {

// "media"."nativeStreamAudio": on only when it is the boolean true (missing means off).
bool stream_audio_on(const nlohmann::ordered_json& prefs);
// SD: 1280x720 at 30 fps, 1.8 Mbit/s; HD: 1920x1080 at 60 fps, 5 Mbit/s; both with the 854x480 low layer.
StreamSettings picker_stream_settings(bool hd);

}  // namespace tamvex
