#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tcap {

// One decoded picture as NV12: luma rows of `stride` bytes (possibly padding rows), then U,V rows.
struct DecodedNv12 {
    std::span<const uint8_t> planes;
    uint32_t width, height, stride;
};

class H264Decoder {
  public:
    virtual ~H264Decoder() = default;
    // Feeds one Annex B access unit; calls `on_picture` for each picture ready (at most `max_rounds`).
    virtual std::expected<void, std::string> decode(
        std::span<const uint8_t> unit, bool keyframe, int max_rounds,
        const std::function<std::expected<void, std::string>(const DecodedNv12&)>& on_picture) = 0;
};

// Refuses pictures above max_pixels before allocating them.
std::expected<std::unique_ptr<H264Decoder>, std::string> create_h264_decoder(uint32_t width, uint32_t height,
                                                                             uint64_t max_pixels);

}  // namespace tcap
