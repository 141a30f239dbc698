// The mixer's sequence, start-up, concealment and trim rules, with real Opus packets.
#include "voice/mixer.h"
#include "client/voice/signals.h"
#include "media_packet/media_packet.h"
#include "voice/opus_codec.h"

#include <gtest/gtest.h>
#include "voice/opus_lib.h"

#include <cmath>
#include <functional>

namespace tamvex {
namespace {

class MixerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        enc = std::move(*make_opus_encoder(1, kOpusVoip, 32000));
        ASSERT_TRUE(mixer.add_participant(7).value());
    }
    // One 20 ms packet of a 440 Hz tone at `amp`.
    std::vector<uint8_t> packet(uint16_t seq, float amp = 0.3f, uint32_t id = 7) {
        std::vector<float> f(960);
        for (size_t i = 0; i < 960; ++i)
            f[i] = amp * float(std::sin(2 * M_PI * 440 * double(phase++) / 48000));
        auto opus = encode_voice_frame(enc.get(), f);
        return make_media_packet(MediaKind::Voice, id, seq, *opus);
    }
    size_t buffered(uint32_t id = 7) { return mixer.find(id)->samples.size(); }

    OpusEncoderPtr enc;
    VoiceMixer mixer;
    uint64_t phase = 0;
    uint64_t now = 1000;
};

TEST_F(MixerTest, SequenceRuleDropsDuplicatesAndLatePackets) {
    struct Case {
        uint16_t seq;
        bool accepted;
    };
    // 5 first; 5 again and 4 are late; 6 is next; 65535 then 0 wraps.
    const std::vector<Case> cases = {{5, true}, {5, false}, {4, false}, {6, true}, {60, true}, {59, false}};
    for (auto c : cases) EXPECT_EQ(mixer.push_packet(packet(c.seq), now).value(), c.accepted) << c.seq;
    VoiceMixer m2;
    m2.add_participant(7);
    EXPECT_TRUE(m2.push_packet(packet(65535), now).value());
    EXPECT_TRUE(m2.push_packet(packet(0), now).value());
}

TEST_F(MixerTest, ARestartedSenderIsHeardAtOnce) {
    // A long run, then the sender's engine restarts at 0: a big backward jump is a new stream.
    ASSERT_TRUE(mixer.push_packet(packet(30000), now).value());
    EXPECT_TRUE(mixer.push_packet(packet(0), now + 20).value());
    EXPECT_TRUE(mixer.push_packet(packet(1), now + 40).value());
    // A small step back stays late; after a second of quiet any sequence starts afresh.
    EXPECT_FALSE(mixer.push_packet(packet(0), now + 60).value());
    EXPECT_TRUE(mixer.push_packet(packet(1), now + 60 + 1001).value());
}

TEST_F(MixerTest, MalformedAndForeignPacketsAreRefused) {
    EXPECT_FALSE(mixer.push_packet(std::vector<uint8_t>{1, 0, 0}, now).value());
    EXPECT_FALSE(mixer.push_packet(packet(1, 0.3f, 8), now).value());  // no entry
    auto video = packet(2);
    video[0] = 2;
    EXPECT_FALSE(mixer.push_packet(video, now).value());
    EXPECT_EQ(mixer.push_packet(make_media_packet(MediaKind::Voice, 7, 3, {}), now).error(), -1);
    EXPECT_EQ(mixer.push_packet(make_media_packet(MediaKind::Voice, 7, 3, std::vector<uint8_t>(4097, 1)), now)
                  .error(),
              -1);
    for (uint32_t id = 100; mixer.size() < VoiceMixer::kMaxMembers; ++id)
        ASSERT_TRUE(mixer.add_participant(id).value());
    EXPECT_EQ(mixer.add_participant(999).error(), -1);
    EXPECT_FALSE(mixer.add_participant(7).value());
}

TEST_F(MixerTest, StartUpWaitsForTwentyMsOrThreeFrames) {
    // 960 samples (one packet) start at once.
    mixer.push_packet(packet(1), now);
    mixer.mix_frame();
    EXPECT_TRUE(mixer.find(7)->started);
    // Less than a frame waits two frames and starts on the third.
    VoiceMixer m;
    m.add_participant(7);
    m.push_packet(packet(1), now);
    auto& held = m.find(7)->samples;
    held.erase_after(500, held.size() - 500);
    m.mix_frame();
    m.mix_frame();
    EXPECT_FALSE(m.find(7)->started);
    auto f = m.mix_frame();
    EXPECT_TRUE(m.find(7)->started);
    double e = 0;
    for (float v : f) e += v * v;
    EXPECT_GT(e, 0.0);
}

TEST_F(MixerTest, RunningDryConcealsThreeFramesFadingOutThenBuffersAgain) {
    for (uint16_t s = 1; s <= 3; ++s) mixer.push_packet(packet(s), now);
    mixer.mix_frame();
    mixer.mix_frame();
    mixer.mix_frame();
    EXPECT_EQ(buffered(), 0u);
    std::vector<float> fades;
    for (int i = 0; i < 3; ++i) {
        mixer.mix_frame();
        fades.push_back(mixer.find(7)->fade);
    }
    EXPECT_NEAR(fades[0], 2.f / 3, 1e-6);
    EXPECT_NEAR(fades[1], 1.f / 3, 1e-6);
    EXPECT_NEAR(fades[2], 0.f, 1e-6);
    EXPECT_TRUE(mixer.find(7)->started);
    auto silent = mixer.mix_frame();
    EXPECT_FALSE(mixer.find(7)->started);
    for (float v : silent) EXPECT_EQ(v, 0.f);
}

// Whether the next frame can be mixed without concealing anyone: what the loop asks before it
// sends a frame out as soon as its packet is in.
TEST_F(MixerTest, AFrameIsReadyOnlyWhenNoPlayingMemberWouldBeConcealed) {
    EXPECT_FALSE(mixer.frame_ready()) << "nobody has anything";
    mixer.push_packet(packet(1), now);
    EXPECT_TRUE(mixer.frame_ready());
    mixer.mix_frame();
    EXPECT_TRUE(mixer.find(7)->started);
    EXPECT_FALSE(mixer.frame_ready()) << "7 plays and has run dry";
    ASSERT_TRUE(mixer.add_participant(8).value());
    mixer.push_packet(packet(1, 0.3f, 8), now);
    EXPECT_FALSE(mixer.frame_ready()) << "8 has a frame, 7 still none";
    mixer.push_packet(packet(2), now);
    EXPECT_TRUE(mixer.frame_ready());
    // A member that learnt a late frame starts with two buffered, or at its third turn of waiting.
    ASSERT_TRUE(mixer.add_participant(9).value());
    mixer.find(9)->late_frames = 1;
    mixer.push_packet(packet(1, 0.3f, 9), now);
    EXPECT_FALSE(mixer.frame_ready()) << "9 still buffers";
    mixer.push_packet(packet(2, 0.3f, 9), now);
    EXPECT_TRUE(mixer.frame_ready());
}

// A talker pauses (its gate sends a little silence, then nothing) and comes back loud, and its
// codec switches mode across the pause, as it does at 32 kbit/s. The member runs dry in the pause
// and is concealed, its restart included; the onset must come out as loud as it went in, not at
// full scale.
constexpr int kForceMode = 11002;  // the codec's request that pins its mode, to switch at will
constexpr opus_int32 kSilk = 1000, kHybrid = 1001, kCelt = 1002;

float peak_of(const std::vector<float>& f) {
    float p = 0;
    for (float v : f) p = std::max(p, std::fabs(v));
    return p;
}

// Packets of member 7 carrying frame i of `said` (silence where `silent(i)`), in mode `from` until
// frame `switch_at`, in mode `to` from there on.
std::vector<std::vector<uint8_t>> switching_packets(const std::vector<float>& said, size_t count,
                                                    size_t switch_at, opus_int32 from, opus_int32 to,
                                                    const std::function<bool(size_t)>& silent) {
    std::vector<std::vector<uint8_t>> packets;
    auto enc = std::move(*make_opus_encoder(1, kOpusVoip, 32000));
    opus_encoder_ctl(enc.get(), kForceMode, from);
    for (size_t i = 0; i < count; ++i) {
        if (i == switch_at) opus_encoder_ctl(enc.get(), kForceMode, to);
        std::vector<float> f(960, 0.f);
        if (!silent(i))
            for (size_t k = 0; k < 960; ++k) f[k] = 0.5f * said[i * 960 + k];
        packets.push_back(
            make_media_packet(MediaKind::Voice, 7, uint16_t(i), *encode_voice_frame(enc.get(), f)));
    }
    return packets;
}

// The loudest frame from packet `from` on, as a decoder that saw every packet in time plays it.
float peak_in_time(const std::vector<std::vector<uint8_t>>& packets, size_t from) {
    auto dec = std::move(*make_opus_decoder());
    std::vector<float> pcm(5760);
    float peak = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const int n = opus_decode_float(dec.get(), packets[i].data() + kMediaHeaderSize,
                                        int(packets[i].size() - kMediaHeaderSize), pcm.data(), 5760, 0);
        EXPECT_EQ(n, 960);
        if (i >= from && n > 0) peak = std::max(peak, peak_of({pcm.begin(), pcm.begin() + n}));
    }
    return peak;
}

// Member 7 gets packets [0, until) in time, runs dry and is concealed for `concealed` more frames,
// then gets packets [resume_at, end) each as late as the pause: the loudest frame it played from then.
float heard_after_gap(const std::vector<std::vector<uint8_t>>& packets, size_t until, size_t resume_at,
                      int concealed) {
    VoiceMixer mixer;
    mixer.add_participant(7);
    uint64_t now = 1000;
    for (size_t i = 0; i < until; ++i) {
        mixer.push_packet(packets[i], now += 20);
        mixer.mix_frame();
    }
    while (!mixer.find(7)->samples.empty()) mixer.mix_frame();
    for (int k = 0; k < concealed; ++k) mixer.mix_frame();
    float heard = 0;
    for (size_t i = resume_at; i < packets.size(); ++i) {
        mixer.push_packet(packets[i], now += 20 * uint64_t(concealed + 1));
        heard = std::max(heard, peak_of(mixer.mix_frame()));
    }
    return heard;
}

TEST(MixerOnsetTest, AnOnsetAfterAConcealedPauseIsAsLoudAsItWasSaid) {
    // The frames of the second second as the onset: frames 0-29 speech, 30-44 silence, 45 the
    // silence that carries the switch, 46-55 the onset.
    const auto said = testing::speech_band(2 * 48000, 7);
    std::vector<float> shifted(56 * 960, 0.f);
    std::copy_n(said.begin(), 30 * 960, shifted.begin());
    std::copy_n(said.begin(), 10 * 960, shifted.begin() + 46 * 960);
    const auto packets =
        switching_packets(shifted, 56, 45, kSilk, kCelt, [](size_t i) { return i >= 30 && i < 46; });
    const float said_peak = peak_in_time(packets, 46);
    ASSERT_GT(said_peak, 0.1f);
    ASSERT_LT(said_peak, 0.5f);
    for (int concealed : {1, 2, 3, 4})
        EXPECT_LT(heard_after_gap(packets, 46, 46, concealed), 1.1f * said_peak)
            << concealed << " frames concealed";
}

// A packet really lost around a codec mode switch, mid-speech or after a pause, while the member
// runs dry and is concealed for up to three frames: the decoder goes on from the concealment's
// state into the other mode, and what follows must not come out louder than it was said.
TEST(MixerOnsetTest, APacketLostAtAModeSwitchIsNoLouderThanItWasSaid) {
    const auto said = testing::speech_band(60 * 960, 7);
    struct Switch {
        opus_int32 from, to;
    };
    for (auto [from, to] :
         {Switch{kSilk, kCelt}, Switch{kCelt, kSilk}, Switch{kSilk, kHybrid}, Switch{kHybrid, kCelt}}) {
        for (size_t pause_from : {size_t(30), size_t(40)}) {  // 30: a pause up to the switch; 40: none
            const auto packets = switching_packets(said, 60, 40, from, to,
                                                   [&](size_t i) { return i >= pause_from && i < 40; });
            const float said_peak = peak_in_time(packets, 39);
            ASSERT_GT(said_peak, 0.1f);
            for (size_t lost : {39, 40, 41}) {
                for (int concealed : {0, 1, 2, 3})
                    EXPECT_LT(heard_after_gap(packets, lost, lost + 1, concealed), 1.1f * said_peak)
                        << "mode " << from << " to " << to << ", pause from frame " << pause_from
                        << ", packet " << lost << " lost, " << concealed << " frames concealed";
            }
        }
    }
}

TEST_F(MixerTest, BufferBeyond120MsIsCutTo60AndTrimsAtAQuietMoment) {
    for (uint16_t s = 1; s <= 7; ++s) mixer.push_packet(packet(s), now);
    EXPECT_EQ(buffered(), 2880u);
    // Keep the buffer at 3 frames for 50 frames with loud audio: no trim until the 75th frame.
    uint16_t seq = 8;
    mixer.mix_frame();
    size_t frames = 1;
    size_t before = 0;
    while (frames < 80) {
        mixer.push_packet(packet(seq++), now);
        before = buffered();
        mixer.mix_frame();
        ++frames;
        if (buffered() + 960 < before) break;
    }
    EXPECT_EQ(frames, 75u);
    // Quiet audio is trimmed at the 50th frame of a window.
    VoiceMixer m;
    m.add_participant(7);
    for (uint16_t s = 1; s <= 3; ++s) m.push_packet(packet(s, 0.f), now);
    frames = 0;
    seq = 4;
    while (frames < 80) {
        m.push_packet(packet(seq++, 0.f), now);
        before = m.find(7)->samples.size();
        m.mix_frame();
        ++frames;
        if (m.find(7)->samples.size() + 960 < before) break;
    }
    EXPECT_EQ(frames, 50u);
}

// Packets that come late (after their member was played dry, or in a burst beyond the buffer of a
// playing stream) make its buffer deeper a frame at a time, and a long calm spell gives one back.
TEST_F(MixerTest, LateBurstsDeepenTheBufferAndACalmSpellGivesAFrameBack) {
    uint16_t seq = 1;
    auto late = [&](ParticipantBuffer&) {
        // Played dry: the next packet finds the member concealed, 40 ms after the last one.
        while (buffered() > 0) mixer.mix_frame();
        mixer.mix_frame();
        now += 40;
        mixer.push_packet(packet(seq++), now);
        mixer.push_packet(packet(seq++), now);
    };
    auto burst = [&](ParticipantBuffer& b) {
        for (int i = 0; i < 9; ++i) mixer.push_packet(packet(seq++), now);
        EXPECT_EQ(b.samples.size(),
                  2880u + 2 * 960 + 2 * 960);  // cut to its deeper trim level, then two more
    };
    auto calm = [&](ParticipantBuffer&) {
        for (int i = 0; i < VoiceMixer::kCalmFrames + 10; ++i) {
            now += 20;
            mixer.push_packet(packet(seq++), now);
            mixer.mix_frame();
        }
    };
    auto after_short_pause = [&](ParticipantBuffer&) {
        // The gate shut for a moment: the spurt's first packet finds the member dry and stopped,
        // soon after the last one, and the next follows a frame later.
        while (mixer.find(7)->started) mixer.mix_frame();
        now += 200;
        mixer.push_packet(packet(seq++), now);
        mixer.mix_frame();
        now += 20;
        mixer.push_packet(packet(seq++), now);
        mixer.mix_frame();
    };
    auto silence = [&](ParticipantBuffer&) {
        // The speaker says nothing for as long: the pause is as calm as speech.
        while (mixer.find(7)->started) mixer.mix_frame();
        for (int i = 0; i < VoiceMixer::kCalmFrames + 10; ++i) mixer.mix_frame();
        now += 20 * (VoiceMixer::kCalmFrames + 10);
    };
    auto after_pause = [&](ParticipantBuffer&) {
        // The speaker's gate shut: a new talk spurt after a pause is not late.
        while (mixer.find(7)->started) mixer.mix_frame();
        now += 600;
        mixer.push_packet(packet(seq++), now);
    };
    struct Step {
        const char* what;
        std::function<void(ParticipantBuffer&)> act;
        uint8_t late_frames;
    };
    const Step steps[] = {
        {"a packet while concealing", late, 1},
        {"a talk spurt after a short pause", after_short_pause, 1},
        {"another", late, 2},
        {"a burst beyond the deeper buffer", burst, 3},
        {"never beyond the most", late, VoiceMixer::kMostLateFrames},
        {"a calm spell", calm, 2},
        {"a new talk spurt", after_pause, 2},
        {"calm again", calm, 1},
        {"and again", calm, 0},
        {"never below none", calm, 0},
        {"late once more", late, 1},
        {"a silent spell as long", silence, 0},
    };
    mixer.push_packet(packet(seq++), now);
    mixer.push_packet(packet(seq++), now);
    mixer.mix_frame();
    for (const auto& s : steps) {
        s.act(*mixer.find(7));
        EXPECT_EQ(mixer.find(7)->late_frames, s.late_frames) << s.what;
    }
    // A member two frames deeper waits for three frames before it starts.
    VoiceMixer m;
    m.add_participant(7);
    m.find(7)->late_frames = 2;
    for (uint16_t s = 1; s <= 2; ++s) m.push_packet(packet(s), now);
    m.mix_frame();
    EXPECT_FALSE(m.find(7)->started);
    m.push_packet(packet(3), now);
    m.mix_frame();
    EXPECT_TRUE(m.find(7)->started);
}

TEST_F(MixerTest, VolumeLimiterAndClipping) {
    mixer.set_volume(7, 2.5f);
    EXPECT_FLOAT_EQ(mixer.find(7)->gain_target, 1.f);
    mixer.set_volume(7, std::nanf(""));
    EXPECT_FLOAT_EQ(mixer.find(7)->gain_target, 1.f);
    mixer.set_limiter(7, 0.f);
    EXPECT_FALSE(mixer.find(7)->limiter);
    mixer.set_limiter(7, 1.5f);
    EXPECT_FALSE(mixer.find(7)->limiter);
    mixer.set_limiter(7, 0.1f);
    ASSERT_TRUE(mixer.find(7)->limiter);
    for (uint16_t s = 1; s <= 4; ++s) mixer.push_packet(packet(s, 0.5f), now);
    mixer.mix_frame();
    auto f = mixer.mix_frame();
    float peak = 0;
    for (float v : f) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 0.1f + 1e-4f);
    mixer.set_limiter(7, std::nullopt);
    EXPECT_FALSE(mixer.find(7)->limiter);
    // No members: silence.
    VoiceMixer empty;
    for (float v : empty.mix_frame()) EXPECT_EQ(v, 0.f);
}

TEST(ParticipantBufferTest, DropFrontCrossfadesWhilePlaying) {
    ParticipantBuffer b;
    b.started = true;
    for (int i = 0; i < 2000; ++i) b.samples.push_back(i < 1000 ? 1.f : 0.f);
    b.drop_front(960);
    EXPECT_EQ(b.samples.size(), 1040u);
    EXPECT_EQ(b.samples[0], 1.f);
    EXPECT_NEAR(b.samples[100], 1.f - 101.f / 241, 1e-5);  // glides from the old front...
    EXPECT_EQ(b.samples[300], 0.f);                        // ...into what follows the dropped run
}

}  // namespace
}  // namespace tamvex
