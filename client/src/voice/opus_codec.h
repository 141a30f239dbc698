#pragma once

// The voice codec: a 48 kHz mono Opus encoder and decoders, owned and destroyed by their holders.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace tamvex {

struct OpusEncoderFree {
    void operator()(OpusEncoder* e) const;
};
struct OpusDecoderFree {
    void operator()(OpusDecoder* d) const;
};
using OpusEncoderPtr = std::unique_ptr<OpusEncoder, OpusEncoderFree>;
using OpusDecoderPtr = std::unique_ptr<OpusDecoder, OpusDecoderFree>;

inline constexpr int kOpusVoip = 2048;
inline constexpr int kOpusAudio = 2049;

// An Opus error code (negative; -7 when no encoder came back without one).
std::expected<OpusEncoderPtr, int> make_opus_encoder(int channels, int application, int32_t bitrate);
std::expected<OpusDecoderPtr, int> make_opus_decoder();
int set_opus_bitrate(OpusEncoder* e, int32_t bitrate);

// A mono decoder's whole state, kept to be put back later: its memory is one block without
// pointers, so a copy of its bytes is the decoder as it stood.
void save_decoder_state(const OpusDecoder* d, std::vector<unsigned char>& into);
void restore_decoder_state(OpusDecoder* d, const std::vector<unsigned char>& from);

// 960 or 1920 finite samples into one packet of at most 4096 bytes; -1 for a bad frame.
std::expected<std::vector<uint8_t>, int> encode_voice_frame(OpusEncoder* e, std::span<const float> samples);
// The same into `out` (4096 bytes): the packet's length.
std::expected<size_t, int> encode_voice_frame(OpusEncoder* e, std::span<const float> samples,
                                              std::span<uint8_t> out);

}  // namespace tamvex
