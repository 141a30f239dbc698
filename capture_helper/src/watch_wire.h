#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tcap {

constexpr uint32_t kMaxWatchPacket = 1048576;

struct AvcState {
    bool has_config = false;
    uint32_t nal_length_size = 4;
    std::vector<uint8_t> parameter_sets;
};

// payload = [u16 D][avcC][access unit]; gives an Annex B access unit.
std::expected<std::vector<uint8_t>, std::string> avcc_to_annexb(AvcState& state,
                                                                std::span<const uint8_t> payload,
                                                                bool keyframe);

struct Size2 {
    uint32_t width, height;
};
// Maps a decoded (possibly padded) size back to an expected stream size.
std::expected<Size2, std::string> map_output_size(uint32_t wd, uint32_t hd, std::span<const Size2> expected);

}  // namespace tcap
