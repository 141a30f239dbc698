#pragma once

#include <cstdint>
#include <vector>

#include <QImage>

namespace tamvex {

// One decoded frame of an animated image with its delay in milliseconds as num / den.
struct DecodedFrame {
    QImage image;
    std::uint32_t delay_num = 0;
    std::uint32_t delay_den = 1;
};

// When each frame ends, in milliseconds from the start; rises by at least 20 a frame.
using FrameTimeline = std::vector<std::uint64_t>;

std::uint32_t frame_delay_ms(std::uint32_t num, std::uint32_t den);

// Gives each frame as its own image (its cacheKey is the image id; scale factor 1) and appends the
// frame's end time to the timeline; the running total ends at the animation's length.
std::vector<QImage> build_frame_timeline(std::vector<DecodedFrame> frames, std::uint64_t& total_ms,
                                         FrameTimeline& timeline);

}  // namespace tamvex
