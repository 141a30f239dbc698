// Two engines talk through the local test server's voice relay on simulated sound devices.
#include "client/voice/dfn_folder.h"
#include "client/voice/voice_scene.h"
#include "client/voice/wrapped_output.h"
#include "program_paths.h"
#include "voice/wave_devices.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tamvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Waits (real time) until `pred` holds.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

class VoiceEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto clock = steady_sample_clock();
        const uint64_t now = clock();
        said = speech_like(size_t(now), 60 * 48000);
        scene.a.backend = a_backend = make_loopback_backend(clock, 0.f, 0, said);
        scene.b.backend = b_backend = make_loopback_backend(clock, 0.f, 0, {}, true);
        ASSERT_TRUE(scene.join());
    }
    // B heard something in the last `ms` milliseconds.
    double b_level(size_t ms) {
        auto heard = b_backend->room()->played();
        const size_t n = ms * 48;
        return heard.size() > n ? rms_of(heard, heard.size() - n, n) : 0.0;
    }

    VoiceScene scene;
    std::vector<float> said;
    std::shared_ptr<SimAudioBackend> a_backend, b_backend;
};

TEST_F(VoiceEngineTest, BHearsAWithoutTheSuppressorMuteStopsPacketsDeafenSilencesRestartIsHeard) {
    std::vector<std::string> notices;
    std::mutex notices_mutex;
    VoiceEngineOptions opts;
    opts.on_notice = [&](const std::string& t) {
        std::lock_guard lock(notices_mutex);
        notices.push_back(t);
    };
    MediaSettings settings;  // noise suppression on by default, and no library here
    ASSERT_TRUE(scene.start(scene.b, settings));
    auto a = scene.start(scene.a, settings, opts);
    ASSERT_TRUE(a);
    a->flush(false);  // the view unmutes right after the start

    // Heard: B's loudspeaker follows A's microphone.
    ASSERT_TRUE(eventually([&] { return b_level(200) > 0.02; }, 5s)) << "B heard nothing";
    std::this_thread::sleep_for(1500ms);
    auto heard = b_backend->room()->played();
    ASSERT_GT(heard.size(), 48000u);
    // Block by block: on a loaded machine B's queue may run dry once and grow, which moves the delay
    // within the second; each voiced 200 ms block must still be A's speech at its own delay.
    std::vector<double> corrs;
    for (size_t at = heard.size() - 48000; at + 9600 <= heard.size(); at += 9600) {
        if (rms_of(heard, at, 9600) < 0.02) continue;  // a pause between phrases
        const auto [c, lag] = best_match(said, heard, at, 9600, 24000);
        std::printf("block correlation %.3f at %.1f ms\n", c, double(lag) / 48);
        corrs.push_back(c);
    }
    ASSERT_GE(corrs.size(), 2u);
    std::sort(corrs.begin(), corrs.end());
    EXPECT_GE(corrs[corrs.size() / 2], 0.5);
    {
        std::lock_guard lock(notices_mutex);
        ASSERT_EQ(notices.size(), 1u);  // said once, and voice went on
        EXPECT_EQ(notices[0].rfind("Шумодав: ", 0), 0u) << notices[0];
    }
    EXPECT_TRUE(a->is_running());

    // Mute: once the flush is done nothing of A leaves; what was on the wire arrives within a moment.
    a->flush(true);
    ASSERT_TRUE(eventually([&] { return b_level(300) < 1e-4; }, 3s));
    const auto relayed = scene.fx.hub().binary_received();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(scene.fx.hub().binary_received(), relayed);
    EXPECT_FALSE(a->speaking->load());

    // Deafen on B: gain 0 for everyone, while A speaks again.
    a->flush(false);
    ASSERT_TRUE(eventually([&] { return b_level(200) > 0.02; }, 3s));
    send_voice_participants(*scene.b.engine, {{scene.a.voice_id, 0.f, std::nullopt}});
    ASSERT_TRUE(eventually([&] { return b_level(300) < 1e-5; }, 3s));
    EXPECT_GT(scene.fx.hub().binary_received(), relayed);  // still sent and received, just not played
    send_voice_participants(*scene.b.engine, {{scene.a.voice_id, 1.f, std::nullopt}});
    ASSERT_TRUE(eventually([&] { return b_level(200) > 0.02; }, 3s));

    // A restarts (its packet counter starts at 0 again): B plays it at once, not after the old
    // sequence numbers come round.
    scene.stop(scene.a);
    ASSERT_TRUE(eventually([&] { return b_level(200) < 1e-4; }, 3s));
    auto again = scene.start(scene.a, settings, opts);
    ASSERT_TRUE(again);
    again->flush(false);
    EXPECT_TRUE(eventually([&] { return b_level(100) > 0.02; }, 2s));
}

// The suppressor is read, checked and created off the voice loop; once there, A's frames go through
// it. With the stand-in library, and with the one the build placed beside the client under the
// digests the build gave it: no notice either way.
class VoiceEngineSuppressorTest : public VoiceEngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VoiceEngineSuppressorTest, VoiceGoesThroughTheSuppressorWithoutANotice) {
    DfnFolder stand_in(DFN_STAND_IN_480);
    std::expected<NoiseSuppressorFiles, std::string> files = stand_in.files;
    if (GetParam()) {
        files = default_noise_suppressor_files();
        ASSERT_TRUE(files) << files.error();
        files->folder = std::filesystem::path(TAMVEX_DFN_LIBRARY).parent_path();
    }
    std::atomic<int> notices{0};
    VoiceEngineOptions opts;
    opts.suppressor_files = [&] { return files; };
    opts.on_notice = [&](const std::string& text) {
        ADD_FAILURE() << text;
        ++notices;
    };
    ASSERT_TRUE(scene.start(scene.b));
    auto a = scene.start(scene.a, MediaSettings{}, opts);
    ASSERT_TRUE(a);
    a->flush(false);
    ASSERT_TRUE(eventually([&] { return b_level(200) > 0.02; }, 5s));
    // Switched off and on again while running: a new instance is loaded, voice goes on.
    a->controls->krisp = false;
    std::this_thread::sleep_for(100ms);
    a->controls->krisp = true;
    std::this_thread::sleep_for(300ms);
    // Awaited like every level here: a busy machine may leave B's loudspeaker dry for a moment.
    EXPECT_TRUE(eventually([&] { return b_level(200) > 0.02; }, 3s)) << b_level(200);
    EXPECT_EQ(notices.load(), 0);
    EXPECT_TRUE(a->is_running());
}
INSTANTIATE_TEST_SUITE_P(Libraries, VoiceEngineSuppressorTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BuiltBesideTheClient" : "StandIn"; });

// A member the mixer could not take (the 65th) is tried again with the next list, not only after a
// list without it.
TEST_F(VoiceEngineTest, AMemberWhoseAddFailedIsAddedWithTheNextList) {
    ASSERT_TRUE(scene.start(scene.b));
    auto a = scene.start(scene.a);
    ASSERT_TRUE(a);
    a->flush(false);
    ASSERT_TRUE(eventually([&] { return b_level(200) > 0.02; }, 5s));
    ParticipantList full;
    for (uint32_t id = 1; id <= 64; ++id) full.push_back({id, 1.f, std::nullopt});
    full.push_back({scene.a.voice_id, 1.f, std::nullopt});
    send_voice_participants(*scene.b.engine, {});    // A leaves the mixer...
    send_voice_participants(*scene.b.engine, full);  // ...and comes back as the 65th: refused
    ASSERT_TRUE(eventually([&] { return b_level(300) < 1e-4; }, 3s));
    full.erase(full.begin());  // one place free: A is added now
    send_voice_participants(*scene.b.engine, full);
    EXPECT_TRUE(eventually([&] { return b_level(200) > 0.02; }, 3s));
}

TEST_F(VoiceEngineTest, AnOutputThatCannotOpenEndsTheStartWithItsText) {
    b_backend->fail_playback = true;
    ASSERT_TRUE(scene.start(scene.b));
    auto failed = scene.b.client->wait<SessionEvent::VoiceFailed>(5s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text,
              "Не удалось открыть звук: Не удалось открыть устройство вывода: ошибка звуковой системы");
    EXPECT_EQ(failed->session, scene.b.voice_id);
}

TEST_F(VoiceEngineTest, AMicrophoneThatFailsIsReportedWithItsGenerationAndTriedAgainAfterAFlush) {
    a_backend->fail_capture = true;
    auto a = scene.start(scene.a);
    ASSERT_TRUE(a);
    a->flush(false);
    auto err = scene.a.client->wait<SessionEvent::MicFailed>(5s);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, "Не удалось открыть микрофон: ошибка звуковой системы");
    EXPECT_EQ(err->send_generation, a->generation->load());
    a_backend->fail_capture = false;
    a->flush(false);
    ASSERT_TRUE(scene.start(scene.b));
    EXPECT_TRUE(eventually([&] { return b_level(200) > 0.02; }, 5s));
}

// A loudspeaker whose sound system says it has already taken `taken` of the queued samples into
// the device (a sink that reads ahead): what it queued at each write is kept.
struct ReadAheadOutput;
struct ReadAheadPlayback : WrappedPlayback {
    ReadAheadOutput* owner = nullptr;
    std::expected<void, uint32_t> write(std::span<const int16_t> s) override;
    std::optional<size_t> taken_ahead() override;
};
struct ReadAheadOutput : WrappedOutput<ReadAheadOutput, ReadAheadPlayback> {
    size_t taken = 0;
    std::mutex mutex;
    std::vector<size_t> queued_at_writes;
};
std::expected<void, uint32_t> ReadAheadPlayback::write(std::span<const int16_t> s) {
    if (auto q = inner->queued()) {
        std::lock_guard lock(owner->mutex);
        owner->queued_at_writes.push_back(*q);
    }
    return inner->write(s);
}
std::optional<size_t> ReadAheadPlayback::taken_ahead() {
    return owner->taken;
}

// What the sink has already taken plays in turn but keeps nothing from running dry: the loop
// refills when what the stream itself still holds is down to the refill level, however much the
// sink took (before, the sink's part counted, and the stream ran dry at a sink's read although the
// queue still showed frames).
TEST_F(VoiceEngineTest, TheLoudspeakersDepthLeavesOutWhatTheSinkHasTaken) {
    for (const size_t taken : {size_t(0), size_t(720)}) {
        auto out = std::make_shared<ReadAheadOutput>();
        out->sim = b_backend;
        out->taken = taken;
        scene.b.backend = out;
        ASSERT_TRUE(scene.start(scene.b));
        // A second and a half of the loop's writes (one a frame), however long a busy machine takes.
        const auto writes = [&] {
            std::lock_guard lock(out->mutex);
            return out->queued_at_writes.size();
        };
        ASSERT_TRUE(eventually([&] { return writes() >= 75; }, 15s)) << taken;
        scene.stop(scene.b);
        std::vector<size_t> at;
        {
            std::lock_guard lock(out->mutex);
            at = out->queued_at_writes;
        }
        ASSERT_GT(at.size(), 40u) << taken;
        at.erase(at.begin(), at.begin() + 10);  // the start fills the queue
        // How far the stream's own part was below a refill level at each write (the levels lie
        // 10 ms apart; a loop that ran dry keeps a higher one, and writes that come together stand
        // a frame apart): only the loop's lateness.
        static_assert(PlaybackDepth::kLeast % PlaybackDepth::kStep == 0);
        std::vector<long> below;
        for (size_t q : at) {
            const long step = long(PlaybackDepth::kStep), own = long(q) - long(taken);
            below.push_back((step - (own % step + step) % step) % step);
        }
        std::sort(below.begin(), below.end());
        EXPECT_LT(below[below.size() / 2], 120) << taken;
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace
}  // namespace tamvex::testing
