/*
 * Encodes a screen share's sound on a detached thread of its own. PCM chunks come out of the
 * StreamAudioQueue, pass through Opus and go back into the same queue as packets. The thread ends
 * when the queue closes or Opus fails; a failure also closes the queue and is reported with the
 * share's number.
 */
#include "screen_audio/stream_audio_encoder.h"

#include "voice/opus_lib.h"
#include <pthread.h>

#include <string>
#include <thread>

namespace tamvex {

std::vector<int16_t> convert_screen_audio_samples(std::span<const uint8_t> chunk) {
    std::vector<int16_t> out(chunk.size() / 2);
    // Samples are little-endian byte pairs: 34 12 gives 0x1234 and FF FF gives -1. An odd last
    // byte is ignored.
    for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(uint16_t(chunk[2 * i]) | uint16_t(chunk[2 * i + 1]) << 8);
    return out;
}

std::expected<std::vector<uint8_t>, int> encode_stream_audio_chunk(OpusEncoder* encoder, std::span<const uint8_t> chunk) {
    // opus_encode reads 960 samples for each of 2 channels, 2 bytes apiece: 960 * 2 * 2 = 3840. A
    // shorter chunk would make it read past the end of pcm.
    if (chunk.size() != StreamAudioQueue::kChunkBytes) return std::unexpected(OPUS_BAD_ARG);
    const auto pcm = convert_screen_audio_samples(chunk);
    std::vector<uint8_t> out(4096);
    const int n = opus_encode(encoder, pcm.data(), 960, out.data(), 4096);
    if (n < 0) return std::unexpected(n);
    out.resize(size_t(n));
    return out;
}

namespace {

void run_stream_audio_encoder(std::shared_ptr<StreamAudioQueue> queue, SessionEventSender events, uint64_t share) {
    // Preset so that a library that did not load is reported as such, since the create call that
    // would set err is then skipped.
    int err = kOpusLibraryMissing;
    OpusEncoder* enc = opus_lib().loaded ? opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err) : nullptr;
    int code = err;
    if (err == OPUS_OK && !enc) code = OPUS_ALLOC_FAIL;
    if (code == OPUS_OK) {
        code = opus_encoder_ctl(enc, OPUS_SET_BITRATE(96000));
        while (code == OPUS_OK) {
            auto chunk = queue->wait_chunk();
            // wait_chunk still returns chunks left over after a close, so active() is tested as
            // well to end without encoding them.
            if (!chunk || !queue->active()) break;
            // The id can go back to 0 after a chunk was accepted; that chunk is dropped and the
            // thread stays for a later id.
            if (queue->audio_id() == 0) continue;
            auto packet = encode_stream_audio_chunk(enc, *chunk);
            if (!packet) {
                code = packet.error();
                break;
            }
            queue->push_opus(std::move(*packet));
        }
    }
    if (enc) opus_encoder_destroy(enc);
    if (code != OPUS_OK) {
        queue->close();
        events.send(SessionEvent{SessionEvent::CaptureAudioUnavailable{"Opus: " + opus_error_text(code), share}});
    }
}

}  // namespace

std::shared_ptr<StreamAudioQueue> start_stream_audio_encoder(bool with_audio, uint64_t share, SessionEventSender events) {
    auto queue = std::make_shared<StreamAudioQueue>(with_audio);
    if (!with_audio) return queue;
    try {
        // The thread holds its own reference to the queue, so the queue outlives the share if need
        // be.
        std::thread([queue, events = std::move(events), share] {
            pthread_setname_np(pthread_self(), "screen-audio-opus");
            run_stream_audio_encoder(queue, events, share);
        }).detach();
    } catch (const std::system_error&) {
        queue->close();  // the share goes on without sound, silently
    }
    return queue;
}

}  // namespace tamvex
