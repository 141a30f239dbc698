/*
 * Turns decoded frames into separate images and a running list of end times; build_frame_timeline
 * takes each duration from frame_delay_ms.
 */
#include "records/frame_timeline.h"

#include <utility>

namespace tamvex {

std::uint32_t frame_delay_ms(std::uint32_t num, std::uint32_t den) {
    const std::uint32_t d = num / (den == 0 ? 1 : den);
    return d <= 20 ? 20 : d;
}

std::vector<QImage> build_frame_timeline(std::vector<DecodedFrame> frames, std::uint64_t& total_ms,
                                         FrameTimeline& timeline) {
    std::vector<QImage> out;
    out.reserve(frames.size());
    timeline.reserve(timeline.size() + frames.size());
    for (DecodedFrame& f : frames) {
        // The total is not reset, so it carries on from the caller's value: from 0, delays of
        // 100/1 and 50/3 end at 100 and 120, as 16 is raised to 20.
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
