// The share's sound: queue bounds, framing and numbering, and the encoder thread.
#include "media_packet/media_packet.h"
#include "screen_audio/stream_audio_encoder.h"

#include "voice/opus_lib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

// Fills the chunk with a sine wave as little-endian 16-bit samples. With an odd size the last byte
// stays zero, so a test can ask for a chunk one byte short or long.
std::vector<uint8_t> tone_chunk(size_t bytes = StreamAudioQueue::kChunkBytes) {
    std::vector<uint8_t> c(bytes);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const auto v = int16_t(8000 * std::sin(double(i) / 40));
        c[i] = uint8_t(uint16_t(v) & 0xff);
        c[i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    return c;
}

TEST(StreamAudioQueueTest, FramingNumberingAndBounds) {
    StreamAudioQueue q;
    q.push_opus({9});
    EXPECT_FALSE(q.next_packet());  // no id yet
    q.set_stream_id(0x01020304);
    EXPECT_EQ(q.size(), 0u);  // a new id empties the list
    // Seven pushes against a bound of six: the oldest, 1, is dropped and 2 to 7 stay.
    for (uint8_t i = 1; i <= 7; ++i) q.push_opus({i});
    EXPECT_EQ(q.size(), 6u);
    for (uint16_t n = 0; n < 5; ++n) ASSERT_TRUE(q.next_packet());
    // The first of seven was dropped: the sixth handed out is the seventh pushed, numbered 5.
    auto p = q.next_packet();
    ASSERT_TRUE(p);
    // Kind byte 4, the id 0x01020304 big-endian, the sequence number 5 in two bytes, then the
    // payload 7.
    EXPECT_EQ(*p, (std::vector<uint8_t>{4, 1, 2, 3, 4, 0, 5, 7}));
    q.set_stream_id(9);
    q.push_opus({1});
    // Numbers 0 to 5 went to the six packets above, so this one is 6; the new id did not reset the
    // count.
    EXPECT_EQ(read_media_header(*q.next_packet())->seq, 6);  // numbering goes on across ids
    q.push_opus({1});
    // Closing withholds the packet that is still queued, and a push after it leaves the queue
    // empty.
    q.close();
    EXPECT_FALSE(q.next_packet());
    q.push_opus({1});
    EXPECT_EQ(q.size(), 0u);
}

TEST(StreamAudioQueueTest, WithoutSoundNothingIsEverHandedOut) {
    auto q = start_stream_audio_encoder(false, 1, {});
    q->set_stream_id(5);
    q->offer_chunk(tone_chunk());
    q->push_opus({1});
    EXPECT_FALSE(q->next_packet());
    EXPECT_FALSE(q->with_audio());
}

TEST(StreamAudioEncoder, EncodesOfferedChunksOnceTheIdIsSet) {
    auto q = start_stream_audio_encoder(true, 3, {});
    q->offer_chunk(tone_chunk());  // no id yet: dropped before the encoder
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(q->size(), 0u);
    q->set_stream_id(77);
    // Of these three chunks just the last has the accepted size, so a single packet is expected
    // although three were offered.
    q->offer_chunk(tone_chunk(3839));
    q->offer_chunk(tone_chunk(3841));
    q->offer_chunk(tone_chunk());
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (q->size() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(q->size(), 1u);
    auto p = q->next_packet();
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[0], 4);
    EXPECT_EQ(read_media_header(*p)->id, 77u);
    q->close();
}

TEST(StreamAudioEncoder, RefusesChunksOfTheWrongSize) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    ASSERT_TRUE(enc);
    EXPECT_EQ(encode_stream_audio_chunk(enc, tone_chunk(3839)).error(), -1);
    auto ok = encode_stream_audio_chunk(enc, tone_chunk());
    ASSERT_TRUE(ok);
    EXPECT_LE(ok->size(), 4096u);
    opus_encoder_destroy(enc);
    // Low byte first: 01 80 becomes 0x8001, a negative sample, and ff 7f becomes 0x7fff, the
    // largest one.
    EXPECT_EQ(convert_screen_audio_samples(std::vector<uint8_t>{0x01, 0x80, 0xff, 0x7f}),
              (std::vector<int16_t>{int16_t(0x8001), 0x7fff}));
}

}  // namespace
}  // namespace tamvex
