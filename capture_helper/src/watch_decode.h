#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace tcap {

// Reads packets from in_fd, writes RGBA frames to out_fd; returns normally at end of input.
std::expected<void, std::string> run_watch_decoder(uint32_t w, uint32_t h,
                                                   std::optional<std::pair<uint32_t, uint32_t>> second,
                                                   int in_fd = 0, int out_fd = 1);

}  // namespace tcap
