#pragma once

// Turns a screen share's application sound (20 ms chunks of 48 kHz stereo PCM) into Opus packets on
// the thread "screen-audio-opus".

#include "events/session_event.h"
#include "screen_audio/stream_audio_queue.h"

#include <expected>
#include <memory>
#include <span>

struct OpusEncoder;

namespace tamvex {

// The share's queue; with sound, its encoder thread runs detached until the queue closes.
std::shared_ptr<StreamAudioQueue> start_stream_audio_encoder(bool with_audio, uint64_t share,
                                                             SessionEventSender events);

std::vector<int16_t> convert_screen_audio_samples(std::span<const uint8_t> chunk);
// One packet of at most 4096 bytes, or the Opus error code (-1 for a chunk of the wrong size).
std::expected<std::vector<uint8_t>, int> encode_stream_audio_chunk(OpusEncoder* encoder, std::span<const uint8_t> chunk);

}  // namespace tamvex
