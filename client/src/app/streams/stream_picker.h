#pragma once

// What the stream picker reads of the preferences, and the presets its two qualities stand for.

#include "screen_sender/screen_session.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QImage;

namespace tamvex {

// "media"."nativeStreamAudio": on unless it is the boolean false (missing means on).
bool stream_audio_on(const nlohmann::ordered_json& prefs);
// SD: 1280x720 at 30 fps, 1.8 Mbit/s; HD: 1920x1080 at 60 fps, 5 Mbit/s; both with the 854x480 low layer.
StreamSettings picker_stream_settings(bool hd);

class WindowThumbnailJob;

// The screen-share picker: the windows listed when it opened (filled once the worker answers),
// the thumbnails so far, the quality its tiles use, and the thumbnail job it owns (joined when the
// picker goes).
struct StreamPicker {
    struct Window {
        std::string title;
        std::uint64_t handle = 0;
    };
    std::vector<Window> windows;
    bool listing = true;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const QImage>>> thumbnails;
    bool hd = true;
    std::shared_ptr<WindowThumbnailJob> job;
    const QImage* thumbnail(std::uint64_t handle) const {
        for (const auto& [h, image] : thumbnails)
            if (h == handle) return image.get();
        return nullptr;
    }
};

}  // namespace tamvex
