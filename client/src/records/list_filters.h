#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

#include "overlays/forward_target.h"
#include "records/message.h"
#include "voice/audio_device.h"

namespace tamvex {

// The messages of an older-history page that are not yet held and lie before the page's before-id.
// `held` is any set of message ids with contains().
template <class HeldIds>
std::vector<Message> filter_older_page(std::vector<Message> page, const HeldIds& held,
                                       std::int64_t before_id) {
    std::erase_if(page, [&](const Message& m) { return held.contains(m.id) || m.id >= before_id; });
    return page;
}

// Targets whose search text holds the (trimmed, lower-cased) query; an empty query keeps all.
std::vector<ForwardTarget> filter_forward_targets(std::vector<ForwardTarget> targets, std::string_view query);

// Drops every device whose id another device shares: such a device cannot be picked again reliably.
std::vector<AudioDevice> drop_ambiguous_devices(std::vector<AudioDevice> devices,
                                                std::span<const std::string> all_ids);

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
