/*
 * Narrows lists of forward targets and audio devices, and turns decoded frames into separate
 * images with end times. The two filters take their list by value, erase in place and keep the
 * order of what remains.
 */
#include "records/list_filters.h"

#include <algorithm>

namespace tamvex {

std::vector<ForwardTarget> filter_forward_targets(std::vector<ForwardTarget> targets,
                                                  std::string_view query) {
    if (query.empty()) return targets;
    std::erase_if(targets, [&](const ForwardTarget& t) { return t.search.find(query) == std::string::npos; });
    return targets;
}

std::vector<AudioDevice> drop_ambiguous_devices(std::vector<AudioDevice> devices,
                                                std::span<const std::string> all_ids) {
    // A count of 0 also drops the device: its id must occur in all_ids exactly once.
    std::erase_if(
        devices, [&](const AudioDevice& d) { return std::count(all_ids.begin(), all_ids.end(), d.id) != 1; });
    return devices;
}

std::uint32_t frame_delay_ms(std::uint32_t num, std::uint32_t den) {
    // A zero denominator counts as 1, and the division cuts: 100/3 gives 33, while 50/3 gives 16
    // and is raised to 20.
    const std::uint32_t d = num / (den == 0 ? 1 : den);
    return d <= 20 ? 20 : d;
}

std::vector<QImage> build_frame_timeline(std::vector<DecodedFrame> frames, std::uint64_t& total_ms,
                                         FrameTimeline& timeline) {
    std::vector<QImage> out;
    out.reserve(frames.size());
    timeline.reserve(timeline.size() + frames.size());
    for (DecodedFrame& f : frames) {
        // Adds to the caller's total, so a second call continues where the first ended.
        total_ms += frame_delay_ms(f.delay_num, f.delay_den);
        timeline.push_back(total_ms);
        QImage image = std::move(f.image);
        // A frame that shares its pixels with another image would share its id too.
        if (!image.isNull() && !image.isDetached()) image = image.copy();
        image.setDevicePixelRatio(1.0);
        out.push_back(std::move(image));
    }
    return out;
}

}  // namespace tamvex
