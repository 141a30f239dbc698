#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/pulse_loopback.h"

namespace tcap {

constexpr size_t kChunkSamples = 1920;  // 960 stereo pairs, 20 ms at 48 kHz
constexpr size_t kChunkBytes = kChunkSamples * 2;
constexpr size_t kTrimAt = 19202;

struct MixSource {
    std::string name;
    std::deque<int16_t> samples;
    std::unique_ptr<LoopbackSource> loopback;
    uint32_t pid = 0;
    float level = 0.f;
    bool primed = false;
};

// Drops the oldest samples of a queue that fell behind; true when it trimmed.
bool trim_source(MixSource& s);
// Mixes one 20 ms chunk of all sources into `chunk`; true when it is loud enough to send.
bool mix_chunk(std::vector<MixSource>& sources, std::array<int32_t, kChunkSamples>& mix,
               std::array<uint8_t, kChunkBytes>& chunk);
bool chunk_is_loud(const std::array<uint8_t, kChunkBytes>& chunk);

}  // namespace tcap
