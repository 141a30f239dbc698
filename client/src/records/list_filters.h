#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "overlays/forward_target.h"
#include "records/message.h"
#include "voice/audio_device.h"

namespace tamvex {

// The messages of an older-history page that are not yet held and lie before the page's before-id.
std::vector<Message> filter_older_page(std::vector<Message> page,
                                       const std::unordered_set<std::int64_t>& held, std::int64_t before_id);

// Targets whose search text holds the (trimmed, lower-cased) query; an empty query keeps all.
std::vector<ForwardTarget> filter_forward_targets(std::vector<ForwardTarget> targets, std::string_view query);

// Drops every device whose id another device shares: such a device cannot be picked again reliably.
std::vector<AudioDevice> drop_ambiguous_devices(std::vector<AudioDevice> devices,
                                                std::span<const std::string> all_ids);

// One decoded frame of an animated image.
struct DecodedFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    std::uint32_t delay_num = 0;  // delay in milliseconds as num / den
    std::uint32_t delay_den = 1;
};

// A single frame as its own image, shared between the cache and the views.
struct FrameImage {
    std::uint64_t id = 0;
    float scale = 1.0f;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> rgba;
};

// When each frame ends, in milliseconds from the start; rises by at least 20 a frame.
using FrameTimeline = std::vector<std::uint64_t>;

// A fresh process-wide image id; images never share one.
std::uint64_t next_image_id();

std::uint32_t frame_delay_ms(std::uint32_t num, std::uint32_t den);

// Wraps each frame into its own image and appends the frame's end time to the timeline; the
// running total ends at the animation's length.
std::vector<FrameImage> build_frame_timeline(std::vector<DecodedFrame> frames, std::uint64_t& total_ms,
                                             FrameTimeline& timeline);

}  // namespace tamvex
