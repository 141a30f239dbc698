#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace tcap {

struct WatchFailure {
    std::string text;
    bool unsupported = false;  // the stream is one this decoder cannot show (its size, its format)
};

// The frame header with N = W = H = 0: one packet could not be decoded and was dropped; the picture
// resumes at the next keyframe, which the client asks for.
inline constexpr uint8_t kWatchLostSync[12] = {};

// Reads packets from in_fd, writes RGBA frames to out_fd; returns normally at end of input. A packet
// that does not decode is dropped with a lost-sync notice; broken framing or output ends the watch.
std::expected<void, WatchFailure> run_watch_decoder(uint32_t w, uint32_t h,
                                                   std::optional<std::pair<uint32_t, uint32_t>> second,
                                                   int in_fd = 0, int out_fd = 1);

}  // namespace tcap
