#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tcap {

struct EncodedUnit {
    bool keyframe = false;
    std::vector<uint8_t> bytes;  // Annex B; keyframes carry SPS and PPS
};

// Bound on one encoded picture: the client drops units over 512 KiB and asks for a keyframe.
constexpr size_t kClientUnitLimit = 512 * 1024;

class H264Encoder {
  public:
    virtual ~H264Encoder() = default;
    // The NV12 input picture, width*height*3/2 bytes; callers may write into it directly.
    std::vector<uint8_t> frame;
    bool force_keyframe_supported = false;
    uint32_t width = 0, height = 0;
    // The threads the encoder was given (0: the encoder chose).
    int slice_threads = 0, look_threads = 0;

    virtual std::expected<std::vector<EncodedUnit>, std::string> encode_frame(bool force_keyframe) = 0;
    std::expected<std::vector<EncodedUnit>, std::string> encode_nv12(std::span<const uint8_t> nv12,
                                                                     bool force);
    std::expected<std::vector<EncodedUnit>, std::string> encode_bgra(std::span<const uint8_t> bgra,
                                                                     uint32_t w, uint32_t h, bool force);
};

// What the stream's sequence parameter set says: High profile, no constraint flags, level 4.2.
constexpr uint8_t kH264ProfileIdc = 100;
constexpr uint8_t kH264ConstraintFlags = 0;
constexpr uint8_t kH264LevelIdc = 42;
// The RFC 6381 name of that stream, as announced in the start message.
std::string h264_codec_string();

uint32_t gop_size(uint32_t fps);
// Slice threads for one picture, never more than half the cores (in the real-time class on fewer
// than four cores, every core); a picture waits for its slowest
// slice. At ordinary priority on a busy machine each thread is one more to wait for a core: one per
// started 640x360 area, at most 2 (with 4 a 1080p frame's encode p95 was several times its median,
// with 2 about twice it). Threads of the real-time class are seldom kept waiting: a picture of more
// than four areas takes 4 (a 1080p encode's median 6-7 ms in two slices, 4-5 ms in four).
int encoder_threads(uint32_t width, uint32_t height, unsigned cores, bool realtime);
// Threads of the rate control's look at each picture (its costs on a half-size copy, which the
// bitrate needs): one per started 640x360 area, at most half the cores, or every core in the
// real-time class on fewer than four, as the slices. The look runs before the slices can start;
// split over two ordinary threads it was the larger part of a 1080p encode's wait.
int lookahead_threads(uint32_t width, uint32_t height, unsigned cores, bool realtime);
// VBV buffer in kbit that keeps every picture well below the client's unit limit.
uint32_t vbv_buffer_kbit(uint32_t bitrate);

std::expected<std::unique_ptr<H264Encoder>, std::string> create_h264_encoder(uint32_t width, uint32_t height,
                                                                             uint32_t fps, uint32_t bitrate);

}  // namespace tcap
