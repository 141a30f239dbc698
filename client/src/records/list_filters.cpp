#include "records/list_filters.h"

#include <algorithm>

namespace tamvex {

std::vector<Message> filter_older_page(std::vector<Message> page,
                                       const std::unordered_set<std::int64_t>& held, std::int64_t before_id) {
    std::erase_if(page, [&](const Message& m) { return held.contains(m.id) || m.id >= before_id; });
    return page;
}

std::vector<ForwardTarget> filter_forward_targets(std::vector<ForwardTarget> targets,
                                                  std::string_view query) {
    if (query.empty()) return targets;
    std::erase_if(targets, [&](const ForwardTarget& t) { return t.search.find(query) == std::string::npos; });
    return targets;
}

std::vector<AudioDevice> drop_ambiguous_devices(std::vector<AudioDevice> devices,
                                                std::span<const std::string> all_ids) {
    std::erase_if(
        devices, [&](const AudioDevice& d) { return std::count(all_ids.begin(), all_ids.end(), d.id) != 1; });
    return devices;
}

std::uint64_t next_image_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t frame_delay_ms(std::uint32_t num, std::uint32_t den) {
    const std::uint32_t d = num / (den == 0 ? 1 : den);
    return d <= 20 ? 20 : d;
}

std::vector<FrameImage> build_frame_timeline(std::vector<DecodedFrame> frames, std::uint64_t& total_ms,
                                             FrameTimeline& timeline) {
    std::vector<FrameImage> out;
    out.reserve(frames.size());
    timeline.reserve(timeline.size() + frames.size());
    for (DecodedFrame& f : frames) {
        total_ms += frame_delay_ms(f.delay_num, f.delay_den);
        timeline.push_back(total_ms);
        out.push_back(FrameImage{next_image_id(), 1.0f, f.width, f.height,
                                 std::make_shared<const std::vector<std::uint8_t>>(std::move(f.rgba))});
    }
    return out;
}

}  // namespace tamvex
