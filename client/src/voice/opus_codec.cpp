/*
 * Wraps libopus for voice: makers hand back owning pointers or an Opus error code, and encoding
 * turns one mono frame into one packet. The makers check that the library loaded before any other
 * opus_* call, since those names expand to pointers in the loaded table; the remaining functions
 * rely on that check having passed.
 */
#include "voice/opus_codec.h"

#include "voice/opus_lib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tamvex {

void OpusEncoderFree::operator()(OpusEncoder* e) const {
    opus_encoder_destroy(e);
}
void OpusDecoderFree::operator()(OpusDecoder* d) const {
    opus_decoder_destroy(d);
}

std::expected<OpusEncoderPtr, int> make_opus_encoder(int channels, int application, int32_t bitrate) {
    if (!opus_lib().loaded) return std::unexpected(kOpusLibraryMissing);
    int err = 0;
    OpusEncoderPtr e(opus_encoder_create(48000, channels, application, &err));
    if (err != OPUS_OK) return std::unexpected(err);
    if (!e) return std::unexpected(OPUS_ALLOC_FAIL);
    // On failure the owning pointer destroys the encoder as it leaves scope.
    if (int r = set_opus_bitrate(e.get(), bitrate); r != OPUS_OK) return std::unexpected(r);
    return e;
}

std::expected<OpusDecoderPtr, int> make_opus_decoder() {
    if (!opus_lib().loaded) return std::unexpected(kOpusLibraryMissing);
    int err = 0;
    OpusDecoderPtr d(opus_decoder_create(48000, 1, &err));
    if (err != OPUS_OK) return std::unexpected(err);
    if (!d) return std::unexpected(OPUS_ALLOC_FAIL);
    return d;
}

int set_opus_bitrate(OpusEncoder* e, int32_t bitrate) {
    return opus_encoder_ctl(e, OPUS_SET_BITRATE(bitrate));
}

void save_decoder_state(const OpusDecoder* d, std::vector<unsigned char>& into) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(d);
    into.assign(bytes, bytes + opus_decoder_get_size(1));
}

void restore_decoder_state(OpusDecoder* d, const std::vector<unsigned char>& from) {
    // A snapshot of another size, such as a never-filled vector, leaves the decoder unchanged.
    if (from.size() == size_t(opus_decoder_get_size(1))) std::memcpy(d, from.data(), from.size());
}

std::expected<size_t, int> encode_voice_frame(OpusEncoder* e, std::span<const float> samples,
                                              std::span<uint8_t> out) {
    // At 48 kHz these are 20 or 40 ms. The count is passed on as samples per channel, so the
    // encoder must be mono.
    if (samples.size() != 960 && samples.size() != 1920) return std::unexpected(OPUS_BAD_ARG);
    if (!std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }))
        return std::unexpected(OPUS_BAD_ARG);
    // Caps the packet without overrunning a smaller buffer: 5000 bytes give 4096, 1000 stay 1000.
    const int room = int(std::min<size_t>(out.size(), 4096));
    const int n = opus_encode_float(e, samples.data(), int(samples.size()), out.data(), room);
    if (n < 0) return std::unexpected(n);
    return size_t(std::min(n, room));
}

std::expected<std::vector<uint8_t>, int> encode_voice_frame(OpusEncoder* e, std::span<const float> samples) {
    std::vector<uint8_t> out(4096, 0);
    auto n = encode_voice_frame(e, samples, out);
    if (!n) return std::unexpected(n.error());
    // Trims the zero-filled buffer to the packet's length.
    out.resize(*n);
    return out;
}

}  // namespace tamvex
