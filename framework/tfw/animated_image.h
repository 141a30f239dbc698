#pragma once

#include <QImage>
#include <memory>
#include <string_view>
#include <vector>

namespace tfw {

// The decoded frames of an animated picture and how long each stays (ms).
struct AnimatedFrames {
    std::vector<QImage> frames;
    std::vector<int> delays;
    int total_ms = 0;
    // The frame shown `ms` into the animation (it loops), and how long until the next one.
    std::size_t frame_at(double ms, double* until_next = nullptr) const;
};

// Decodes an asset once (cached by path; null when missing or broken). Frames without a delay
// stay 100 ms, as browsers show them.
std::shared_ptr<const AnimatedFrames> animated_frames(std::string_view asset_path);

}  // namespace tfw
