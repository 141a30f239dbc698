#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "channel.h"
#include "cmdline.h"
#include "h264_encoder.h"
#include "pipe_protocol.h"

namespace tcap {

using LowSettings = LowEffective;

struct LowFrame {
    std::vector<uint8_t> buffer;
    uint32_t width = 0, height = 0;
    bool key = false;
};

using EncoderFactory = std::function<std::expected<std::unique_ptr<H264Encoder>, std::string>(
    uint32_t, uint32_t, uint32_t, uint32_t)>;

struct LowLink {
    ChannelPtr<LowFrame> frames;               // room for one
    ChannelPtr<std::vector<uint8_t>> buffers;  // buffers coming back
    LowSettings settings;
};

bool low_frame_due(std::optional<std::chrono::steady_clock::time_point> last,
                   std::chrono::nanoseconds interval, std::chrono::steady_clock::time_point now);

LowLink start_low_encoder(const LowSettings& s, FrameWriterPtr writer,
                          EncoderFactory factory = create_h264_encoder);
void run_low_encoder(LowSettings s, ChannelPtr<LowFrame> frames, ChannelPtr<std::vector<uint8_t>> buffers,
                     FrameWriterPtr writer, CommandFlags& flags, EncoderFactory factory);

// The session's side of the hand-off.
class LowHandoff {
  public:
    explicit LowHandoff(LowLink link) : link_(std::move(link)) {}
    // Offers a picture when due or a key is pending; clears the low key request once one is taken.
    void offer(std::span<const uint8_t> picture, uint32_t w, uint32_t h, CommandFlags& flags,
               std::chrono::steady_clock::time_point now);
    int in_flight() const { return in_flight_; }

  private:
    LowLink link_;
    std::optional<std::chrono::steady_clock::time_point> last_low_;
    int in_flight_ = 0;
};

}  // namespace tcap
