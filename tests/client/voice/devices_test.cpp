// Device keys and choice files, media settings, packets, the view's voice messages, and the echo
// reference on the loopback back end.
#include "client/voice/wrapped_output.h"
#include "media_packet/media_packet.h"
#include "platform/audio_backend/sim_audio.h"
#include "platform/audio_backend/stream_clock.h"
#include "voice/audio_devices.h"
#include "voice/media_settings.h"
#include "voice/voice_engine.h"
#include "voice/voice_messages.h"
#include "voice/wave_devices.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

// A disk that fails to flush, on demand: the test program's own fsync stands before the C library's.
std::atomic<int> g_fsync_error{0};
extern "C" int fsync(int fd) {
    if (const int e = g_fsync_error.load()) {
        errno = e;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

namespace tamvex {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("voice-test-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(std::random_device{}()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

TEST(VoicePackets, HeaderBytesOfTheExampleAndSequenceWrap) {
    const std::vector<uint8_t> payload = {170, 187};
    EXPECT_EQ(make_media_packet(MediaKind::Voice, 258, 513, payload),
              (std::vector<uint8_t>{1, 0, 0, 1, 2, 2, 1, 170, 187}));
    const uint32_t sequence = 65536;
    EXPECT_EQ(make_media_packet(MediaKind::Voice, 1, uint16_t(sequence), payload)[5], 0);
}

TEST(DeviceList, IdenticalDevicesStayApartAndNamelessOnesGetLegacyKeys) {
    const std::vector<AudioEndpoint> eps = {{"usb-mic", "USB Mic", 0},
                                            {"usb-mic", "USB Mic", 1},
                                            {"", "Line In", 2},
                                            {"", "", 3},
                                            {"hdmi", "HDMI", 4}};
    auto list = device_list(eps);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].id, "endpoint:usb-mic");
    EXPECT_EQ(list[1].id, "endpoint:usb-mic#2");
    EXPECT_EQ(list[0].label, list[1].label);
    EXPECT_EQ(list[2].id, "legacy:0:0:Line In");
    EXPECT_EQ(list[3].id, "endpoint:hdmi");
    EXPECT_EQ(match_device(list, "endpoint:usb-mic#2").value(), 1u);
    EXPECT_EQ(match_device(list, "endpoint:gone").error(), kMicUnavailable);
}

TEST(DeviceList, ChoicesResolveToTheSoundSystemsNames) {
    auto backend = make_null_backend();
    EXPECT_EQ(find_input_device(*backend, "").value(), "");
    EXPECT_EQ(find_input_device(*backend, "endpoint:sim-input").value(), "sim-input");
    EXPECT_EQ(find_input_device(*backend, "endpoint:nope").error(), kMicUnavailable);
    EXPECT_EQ(find_output_device(*backend, "endpoint:nope").error(), kOutputUnavailable);
    ASSERT_EQ(output_device_choices(*backend).size(), 1u);
    EXPECT_EQ(output_device_choices(*backend)[0].id, "endpoint:sim-output");
}

TEST(ChoiceFile, ReadsTheWrittenFormAndFallsBackOnDamage) {
    TempDir dir;
    const fs::path p = dir.path / "sub" / "native-input-device.json";
    ASSERT_TRUE(write_device_choice(p, {"endpoint:a\"b", "Микрофон"}));
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, R"({"id":"endpoint:a\"b","label":"Микрофон"})");
    EXPECT_EQ(read_device_choice(p), (Selection{"endpoint:a\"b", "Микрофон"}));
    for (const auto& f : fs::directory_iterator(p.parent_path()))
        EXPECT_EQ(f.path().filename(), p.filename());

    const std::vector<std::pair<std::string, bool>> cases = {
        {R"(  {"label":"L","id":"x","other":1}  )", true},
        {R"({"id":"x"})", false},
        {R"({"id":5,"label":"L"})", false},
        {R"({"id":"x","label":"L"} x)", false},
        {R"({"id":"","label":"L"})", false},
        {"{\"id\":\"" + std::string(4097, 'a') + "\",\"label\":\"L\"}", false},
        {"{\"id\":\"" + std::string(4096, 'a') + "\",\"label\":\"L\"}", true},
        {"{\"id\":\"x\",\"label\":\"" + std::string(513, 'a') + "\"}", false},
    };
    for (const auto& [body, ok] : cases) {
        write_file(p, body);
        const auto s = read_device_choice(p);
        EXPECT_EQ(s == default_device_choice(), !ok) << body.substr(0, 60);
    }
    EXPECT_EQ(read_device_choice(dir.path / "missing.json"), default_device_choice());
    EXPECT_EQ(default_device_choice().label, "По умолчанию Windows");

    ASSERT_TRUE(write_device_choice(p, {"keep", "K"}));
    EXPECT_EQ(write_device_choice(p, {std::string(4097, 'a'), "L"}).error(), "Некорректное устройство");
    EXPECT_EQ(write_device_choice(p, {"x", std::string(513, 'a')}).error(), "Некорректное устройство");
    EXPECT_EQ(read_device_choice(p).id, "keep");
    EXPECT_TRUE(write_device_choice(p, {std::string(4096, 'a'), std::string(512, 'b')}));
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(ChoiceFile, AFailedFlushClosesTheFileAndKeepsTheOldChoice) {
    TempDir dir;
    const fs::path p = dir.path / "native-output-device.json";
    ASSERT_TRUE(write_device_choice(p, {"old", "Старый"}));
    const std::size_t before = open_descriptors();
    for (const auto& [error, text] :
         {std::pair<int, const char*>{EIO, "Ошибка ввода-вывода"}, {ENOSPC, "Нет места на диске"}}) {
        g_fsync_error = error;
        const auto r = write_device_choice(p, {"new", "Новый"});
        g_fsync_error = 0;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(read_device_choice(p), (Selection{"old", "Старый"}));
    // A file where the folder should be: the system's reason, in Russian.
    write_file(dir.path / "plain", "x");
    const auto blocked = write_device_choice(dir.path / "plain" / "sub" / "choice.json", {"new", "Новый"});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error() == "Это не папка" || blocked.error() == "Файл уже существует")
        << blocked.error();
    fs::remove(dir.path / "plain");
    for (const auto& f : fs::directory_iterator(dir.path)) EXPECT_EQ(f.path().filename(), p.filename());
}

TEST(InputChoice, SameIdLeavesTheGenerationAlone) {
    InputChoice c;
    std::atomic<uint64_t> gen{1};
    EXPECT_EQ(set_input_device_choice(c, gen, ""), InputChoiceChange::Unchanged);
    EXPECT_EQ(set_input_device_choice(c, gen, "endpoint:a"), InputChoiceChange::Changed);
    EXPECT_EQ(gen.load(), 2u);
    EXPECT_EQ(set_input_device_choice(c, gen, "endpoint:a"), InputChoiceChange::Unchanged);
    EXPECT_EQ(gen.load(), 2u);
}

TEST(MediaSettings, ReadsTheMediaPreferences) {
    const std::vector<std::pair<Json, uint32_t>> bitrates = {
        {48, 48}, {40, 32}, {0, 32}, {128, 32}, {-16, 32}, {48.0, 32}, {"48", 32}, {16, 16}, {64, 64}};
    for (const auto& [v, want] : bitrates)
        EXPECT_EQ(read_media_settings(Json{{"media", {{"micBitrate", v}}}}, "").mic_bitrate, want)
            << v.dump();
    auto s = read_media_settings(Json{{"media", {{"krisp", "yes"}, {"lowData", 1}, {"echo", false}}}}, "dev");
    EXPECT_TRUE(s.krisp);
    EXPECT_FALSE(s.low_data);
    EXPECT_FALSE(s.echo);
    EXPECT_TRUE(s.agc);
    EXPECT_EQ(s.output_device, "dev");
    EXPECT_EQ(read_media_settings(Json::array(), "").mic_bitrate, 32u);
    EXPECT_EQ(voice_bitrate(64, false), 64000);
    EXPECT_EQ(voice_bitrate(40, false), 32000);
    EXPECT_EQ(voice_bitrate(64, true), 24000);
}

TEST(VoiceControlsTest, CounterMovesOnlyOnARealChange) {
    VoiceControls c(MediaSettings{"a", 32, true, true, true, false});
    c.apply_media_settings(MediaSettings{"a", 48, false, true, false, false});
    EXPECT_EQ(c.output_device().first, 0u);
    EXPECT_EQ(c.bitrate.load(), 48u);
    EXPECT_FALSE(c.krisp.load());
    c.apply_media_settings(MediaSettings{"b", 40, false, true, false, false});
    EXPECT_EQ(c.output_device(), (std::pair<uint64_t, std::string>{1, "b"}));
    EXPECT_EQ(c.bitrate.load(), 32u);
    EXPECT_FALSE(c.set_engine_state(0, "a"));
    EXPECT_TRUE(c.set_engine_state(1, "a"));
    EXPECT_EQ(c.output_device(), (std::pair<uint64_t, std::string>{2, "a"}));
}

TEST(VoiceHandle, FlushDropsQueuedPacketsAndBumpsTheGeneration) {
    VoiceEngineHandle h;
    auto [tx, rx] = PacketQueue<OutgoingVoicePacket>::create(kVoiceOutgoingLimit);
    h.packets_out = rx;
    for (int i = 0; i < 6; ++i) tx.send(OutgoingVoicePacket::of(MediaBytes{1, 2, 3}, 1));
    EXPECT_EQ(rx.size(), 4u);  // bounded: the newest are dropped
    h.set_level(0.5f);
    h.flush(false);
    EXPECT_EQ(rx.size(), 0u);
    EXPECT_FALSE(h.muted->load());
    EXPECT_EQ(h.generation->load(), 1u);
    EXPECT_EQ(h.level(), 0.f);
    h.flush(true);
    EXPECT_TRUE(h.muted->load());
    EXPECT_TRUE(h.for_connection().participants.closed());
}

TEST(VoiceMessages, WhatTheViewSendsAndTheParticipantList) {
    EXPECT_EQ(join_voice_message(102).dump(), R"({"t":"join_voice","channel_id":102})");
    EXPECT_EQ(leave_voice_message().dump(), R"({"t":"leave_voice"})");
    EXPECT_EQ(muted_message(true).dump(), R"({"t":"muted","muted":true})");
    EXPECT_EQ(speaking_message(0.f).dump(), R"({"t":"speaking","level":0})");
    EXPECT_EQ(speaking_message(speaking_level(0.001f))["level"].get<double>(), double(0.032f));
    EXPECT_EQ(speaking_level(0.25f), 1.f);
    EXPECT_EQ(speaking_level(0.5f), 1.f);

    const Json prefs = {{"volume",
                         {{"1", {{"gain", 3}}},
                          {"2", {{"gain", -1}}},
                          {"3", {{"gain", "x"}}},
                          {"4", {{"gain", 0.5}, {"muted", true}}}}},
                        {"nativeVoiceLimits", {{"1", -6}, {"2", 0}, {"3", 3}, {"4", -31}}}};
    EXPECT_EQ(user_voice_gain(prefs, "1", false), 2.f);
    EXPECT_EQ(user_voice_gain(prefs, "2", false), 0.f);
    EXPECT_EQ(user_voice_gain(prefs, "3", false), 1.f);
    EXPECT_EQ(user_voice_gain(prefs, "4", false), 0.f);
    EXPECT_EQ(user_voice_gain(prefs, "5", false), 1.f);
    EXPECT_EQ(user_voice_gain(prefs, "1", true), 0.f);
    // 0 dB holds the peaks at full scale; above 0 dB and below -30 dB is no setting, so the mixer
    // drops its limiter.
    auto list =
        build_participant_list({{"1", 11}, {"2", 12}, {"3", 13}, {"4", 14}}, {{900, 0.5f}}, prefs, false);
    ASSERT_EQ(list.size(), 5u);
    ASSERT_TRUE(list[0].limit);
    EXPECT_NEAR(*list[0].limit, 0.501187, 1e-5);
    ASSERT_TRUE(list[1].limit);
    EXPECT_EQ(*list[1].limit, 1.f);
    EXPECT_FALSE(list[2].limit);
    EXPECT_FALSE(list[3].limit);
    EXPECT_EQ(list[4], (ParticipantSetting{900, 0.5f, std::nullopt}));
    EXPECT_EQ(build_participant_list({}, {{900, 0.5f}}, prefs, true)[0].gain, 0.f);
}

TEST(SpeakerWrites, RefusesBadFramesAndReportsAFullDevice) {
    VirtualClock clock;
    auto backend = make_loopback_backend(clock.clock(), 0.f, 0);
    auto sp = open_speaker(*backend, "");
    ASSERT_TRUE(sp);
    EXPECT_EQ(sp->write_frame(std::vector<float>(959, 0.f)).error(), kBadFrame);
    EXPECT_EQ(sp->write_frame(std::vector<float>(961, 0.f)).error(), kBadFrame);
    std::vector<float> nan(960, 0.f);
    nan[3] = std::nanf("");
    EXPECT_EQ(sp->write_frame(nan).error(), kBadFrame);
    EXPECT_EQ(sp->queued_buffers().value(), 0u);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(sp->write_frame(std::vector<float>(960, 0.1f)).value());
    EXPECT_FALSE(sp->write_frame(std::vector<float>(960, 0.1f)).value());
    clock.advance(960);
    EXPECT_TRUE(sp->write_frame(std::vector<float>(960, 0.1f)).value());
}

// A shorter or longer piece of silence queues just that many samples, continues the echo ring
// after the frames before it, and is refused empty or beyond two frames.
TEST(SpeakerWrites, SilenceOfAnyLengthUpToTwoFrames) {
    VirtualClock clock;
    auto backend = make_loopback_backend(clock.clock(), 0.f, 0);
    auto sp = open_speaker(*backend, "");
    ASSERT_TRUE(sp);
    EXPECT_EQ(sp->write_silence(0).error(), kBadFrame);
    EXPECT_EQ(sp->write_silence(1921).error(), kBadFrame);
    ASSERT_TRUE(sp->write_frame(std::vector<float>(960, 0.5f)).value());
    ASSERT_TRUE(sp->write_silence(500).value());
    ASSERT_TRUE(sp->write_frame(std::vector<float>(960, 0.25f)).value());
    EXPECT_EQ(sp->queued_samples().value(), 960u + 500 + 960);
    EXPECT_EQ(sp->write_index(), 960u + 500 + 960);
    EXPECT_EQ(sp->echo.end - sp->echo.oldest, 960u + 500 + 960);
    const auto at = [&](uint64_t i) { return sp->echo.ring[i % kEchoRing]; };
    EXPECT_NEAR(at(959), 0.5f, 1e-4);
    EXPECT_EQ(at(960), 0.f);
    EXPECT_EQ(at(1459), 0.f);
    EXPECT_NEAR(at(1460), 0.25f, 1e-4);
}

// The refills are moved, a piece of silence at a time, to come the margin after the packets
// wherever in the frame the last talk spurt's packets came, across the frame's end as well; the
// first spurt of a call, with nothing learnt, keeps whole frames.
TEST(RefillPhaseTest, SilenceMovesTheRefillsToTheMarginAfterThePackets) {
    constexpr int64_t ms = 1'000'000, frame = RefillPhase::kFrameNs;
    struct Case {
        const char* what;
        int64_t lag;     // how long after each packet the refills come
        int64_t jitter;  // packets alternately this much earlier and later
    };
    const Case cases[] = {
        {"right after the packets", 0, 0},    {"at the margin already", RefillPhase::kMarginNs, 0},
        {"a little late", 9 * ms, 0},         {"almost a frame late", 19 * ms + ms / 2, 0},
        {"around a packet's arrival", 0, ms}, {"around the frame's end", frame - ms / 2, ms},
    };
    for (const auto& c : cases) {
        RefillPhase phase;
        EXPECT_EQ(phase.silence_samples(), 960u) << c.what;
        int64_t refill = 1'000 * frame + c.lag;  // the refill after the packet at 1000 frames
        for (int k = 0; k < 20; ++k, refill += frame) {
            phase.arrived(refill - c.lag - (k % 2 ? c.jitter : -c.jitter));
            phase.played(refill);
        }
        // Nobody speaks: the refills follow the lengths of silence written.
        for (int k = 0; k < 20; ++k) refill += audio_samples_ns(phase.silence_samples());
        // The next spurt's first packet comes on the sender's old beat and waits for a refill.
        const int64_t arrival = (refill / frame) * frame;
        int64_t wait = ((refill - arrival) % frame + frame) % frame;
        EXPECT_NEAR(double(wait), double(RefillPhase::kMarginNs), double(RefillPhase::kToleranceNs) + ms / 2)
            << c.what;
        // Once there, whole frames again.
        EXPECT_EQ(phase.silence_samples(), 960u) << c.what;
    }
}

// The loudspeaker queue: deeper after each time the device ran dry, back one frame after a calm
// spell, which grows twice as long each time the queue ran dry again soon after a frame was given back.
TEST(PlaybackDepthTest, GrowsOnRunningDryAndShrinksAfterACalmThatLengthensWhenItWasTooSoon) {
    struct Step {
        const char* what;
        bool ran_dry;
        size_t frames_played;
        size_t level_after;
    };
    constexpr size_t least = PlaybackDepth::kLeast, most = PlaybackDepth::kMost, step = PlaybackDepth::kStep;
    constexpr size_t calm = PlaybackDepth::kCalmFrames, soon = PlaybackDepth::kSoonFrames;
    constexpr size_t apart = PlaybackDepth::kOneStallFrames;  // dry runs of different stalls
    static_assert(least == 480 && step == 480 && most == 3360, "10 ms, 10 ms steps, 70 ms");
    const Step steps[] = {
        {"kept up", false, 1, least},
        {"ran dry once", true, 1, least + step},
        {"dry again in the same stall", true, apart - 2, least + step},
        {"and at its end", true, 1, least + step},
        {"ran dry again", true, apart, least + 2 * step},
        {"and again", true, apart, least + 3 * step},
        {"and again", true, apart, least + 4 * step},
        {"and again", true, apart, least + 5 * step},
        {"never beyond the most", true, apart, most},
        {"still dry at the most", true, apart, most},
        {"almost a calm spell", false, calm - 1 - apart, most},
        {"a calm spell", false, 1, most - step},
        {"calm counts afresh", false, calm - 1, most - step},
        {"dry soon after a step was given back", true, 1, most},
        {"one calm spell is no longer enough", false, calm, most},
        {"two are", false, calm, most - step},
        {"and two again for each step", false, 2 * calm, most - 2 * step},
        {"one step a calm", false, 2 * calm, most - 3 * step},
        {"and another", false, 2 * calm, most - 4 * step},
        {"and another", false, 2 * calm, most - 5 * step},
        {"back at the least", false, 2 * calm, least},
        {"never below it", false, soon, least},
        {"dry long after the last step given back", true, 1, least + step},
        {"the calm it needs stays as it was", false, 2 * calm - 2, least + step},
        {"and is enough", false, 1, least},
    };
    PlaybackDepth depth;
    EXPECT_EQ(depth.refill_level(), least);
    for (const auto& s : steps) {
        depth.refill(s.ran_dry);
        depth.played(s.frames_played);
        EXPECT_EQ(depth.refill_level(), s.level_after) << s.what;
    }
    // Whole frames queued at the most, for a stream that counts no samples: the level and a frame.
    EXPECT_EQ(PlaybackDepth().frames(), 2u);
    // However often it was too soon, a calm of five minutes gives a step back.
    PlaybackDepth stubborn;
    for (int i = 0; i < 20; ++i) {
        stubborn.refill(true);
        stubborn.played(PlaybackDepth::kLongestCalm);
        stubborn.refill(true);
        stubborn.played(1);
    }
    const size_t deep = stubborn.refill_level();
    stubborn.played(PlaybackDepth::kLongestCalm);
    EXPECT_EQ(stubborn.refill_level(), deep - step);
}

// A loudspeaker whose queue figure and underflow count the test sets.
struct ScriptedPlayback : PlaybackStream {
    size_t queued_samples = 0;
    std::optional<uint64_t> underflow_count;
    std::expected<void, uint32_t> write(std::span<const int16_t>) override { return {}; }
    std::expected<size_t, uint32_t> queued() override { return queued_samples; }
    std::function<StreamPosition()> where = [] { return StreamPosition{}; };
    std::optional<StreamPosition> position() override { return where(); }
    std::optional<uint64_t> underflows() override { return underflow_count; }
};
struct ScriptedOutput : AudioBackend {
    ScriptedPlayback* stream = nullptr;
    std::vector<AudioEndpoint> inputs() override { return {}; }
    std::vector<AudioEndpoint> outputs() override { return {{"out", "out", 0}}; }
    std::expected<std::unique_ptr<CaptureStream>, uint32_t> open_capture(const std::string&) override {
        return std::unexpected(kAudioErrorBadDevice);
    }
    std::expected<std::unique_ptr<PlaybackStream>, uint32_t> open_playback(const std::string&) override {
        auto s = std::make_unique<ScriptedPlayback>();
        stream = s.get();
        return s;
    }
};

// Under load the sound server reads in bursts and the queue figure lags: an underflow the sound
// system counted is a dry run although the queue never showed empty, and each is counted once.
TEST(SpeakerTest, RanDryByTheQueueOrByTheSoundSystemsCount) {
    struct Step {
        const char* what;
        bool write_first;
        size_t queued_buffers;
        std::optional<uint64_t> underflows;
        bool ran_dry;
    };
    const Step steps[] = {
        {"never fed, empty", false, 0, 0, false},
        {"fed and still queued", true, 2, 0, false},
        {"fed and empty", false, 0, 0, true},
        {"queued, but the sound system ran it dry", true, 2, 1, true},
        {"the same underflow again", false, 2, 1, false},
        {"two more meanwhile", true, 1, 3, true},
        {"a stream that cannot tell, queued", true, 1, std::nullopt, false},
        {"a stream that cannot tell, empty", false, 0, std::nullopt, true},
    };
    ScriptedOutput backend;
    auto sp = open_speaker(backend, "out");
    ASSERT_TRUE(sp && backend.stream);
    for (const auto& s : steps) {
        if (s.write_first) {
            backend.stream->queued_samples = 0;
            ASSERT_TRUE(sp->write_frame(std::vector<float>(960, 0.1f)).value()) << s.what;
        }
        backend.stream->queued_samples = s.queued_buffers * 960;
        backend.stream->underflow_count = s.underflows;
        EXPECT_EQ(sp->ran_dry(s.queued_buffers), s.ran_dry) << s.what;
    }
}

TEST(EchoReferenceTest, BacklogLimitsAndContinuity) {
    EchoReference ref;
    ref.end = 20000;
    ref.oldest = 0;
    EXPECT_FALSE(ref.resample(10000, 959 + 100, 959));  // fewer than 960 taken
    EXPECT_TRUE(ref.resample(10000, 960 + 5760, 960));
    EXPECT_FALSE(ref.resample(10000, 960 + 5761, 960));
    EXPECT_FALSE(ref.has_next);
    auto a = ref.resample(10000, 960, 960);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->continuous);
    auto b = ref.resample(10960 + 100, 1920, 1920);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->continuous);
    auto c = ref.resample(10960 + 960 + 4000, 2880, 2880);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->continuous);
    ref.has_next = false;
    EXPECT_FALSE(ref.resample(19990, 960, 960));  // runs past the last written sample
}

// The ideal start jitters with the position readings; the read position must not: it keeps its step
// through single late readings, and is taken afresh only when the ideal start stays off. Readings
// that a busy machine shifted at once, the echo where it was, are not crept toward, while a drift
// of the devices' clocks is followed without a realignment.
TEST(EchoReferenceTest, TheReadPositionHoldsThroughJitterAndRealignsWhenItStaysOff) {
    struct Case {
        const char* what;
        std::vector<double> offsets;  // the ideal start's distance from steady playing, per frame
        bool realigns;                // some frame is realigned
        double read_moved;            // at most this far from steady playing at the end
        double trails = -1;           // if set: at most this far from the last ideal start at the end
    };
    std::vector<double> changed(5, 0.0);
    changed.resize(30, 300.0);
    // 1.5 ms: beyond the dead band, short of the limit that realigns a distance that stays.
    std::vector<double> shifted(10, 0.0);
    shifted.resize(300, 72.0);
    std::vector<double> shifted_back = shifted;
    shifted_back.resize(600, 0.0);
    // 100 ppm for half a minute.
    std::vector<double> drifting(1500);
    for (size_t k = 0; k < drifting.size(); ++k) drifting[k] = 0.096 * double(k);
    const std::vector<Case> cases = {
        {"steady", std::vector<double>(40, 0.0), false, 0.0},
        {"jitter of a few samples", {0, -5, 2, 7, -4, 1, 0, -6, 5, 2, -3, 4, -1, 0, 6, -2}, false, 0.0},
        {"one late reading", {0, 0, 900, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0.0},
        {"two late readings", {0, 0, 700, 650, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0.05},
        {"a latency that changed", changed, true, 300.0},
        {"a jump beyond the continuity limit", {0, 0, 5000, 5000, 5000}, true, 5000.0},
        {"readings shifted within the limit", shifted, false, 0.0},
        {"readings shifted and back", shifted_back, false, 0.0},
        {"clocks that drift apart", drifting, false, 144.0, kEchoOffLimit},
    };
    for (const auto& c : cases) {
        EchoReference ref;
        ref.end = 1u << 31;  // past what the longest case reads
        bool realigned = false;
        uint64_t p_out = 10000;
        std::optional<EchoFrame> f;
        for (size_t k = 0; k < c.offsets.size(); ++k) {
            f = ref.resample(p_out + uint64_t(c.offsets[k]), 960 * (k + 1) + 200, 960 * (k + 1));
            ASSERT_TRUE(f) << c.what;
            realigned |= k > 0 && !f->continuous;
            p_out += 960;
        }
        EXPECT_EQ(realigned, c.realigns) << c.what;
        // Where the next frame would start, against where steady playing would put it.
        const double steady = double(p_out) - 200 - 960 + kEchoLead;
        EXPECT_LE(std::fabs(ref.next_start - steady), c.read_moved + 1e-9) << c.what;
        if (c.trails >= 0) {
            EXPECT_LE(std::fabs(steady + c.offsets.back() - ref.next_start), c.trails) << c.what;
        }
    }
}

// Where `reference` best explains `mic` in [from, from + n): mic[i] ~ reference[i - lag], lag in 0..max_lag.
long best_lag(const std::vector<float>& mic, const std::vector<float>& reference, size_t from, size_t n,
              long max_lag) {
    double best = -1;
    long lag_at = -1;
    for (long lag = 0; lag <= max_lag && lag <= long(from); ++lag) {
        double s = 0;
        for (size_t i = from; i < from + n; ++i) s += double(mic[i]) * reference[i - size_t(lag)];
        if (s > best) best = s, lag_at = lag;
    }
    return lag_at;
}

// A capture device that delivers 10 ms fragments, each late by 1 ms plus what a busy machine adds
// (the loudspeaker's timing reports come late alike). However late the last one came, the position
// at any instant is what the device had captured by then (less the 1 ms every fragment takes), while
// a fragment that came on time in the last two seconds tells it; a delay that grew for good is taken
// on within those two seconds.
TEST(StreamClockTest, TheLeastDelayedReportTellsWhereTheStreamStands) {
    constexpr int64_t kMs = 1'000'000;
    constexpr uint64_t kFragment = 480;
    struct Case {
        const char* what;
        std::function<int64_t(size_t)> late;  // beyond 1 ms, for fragment i
        size_t from;                          // fragments before the checks begin
        int64_t settled_late;                 // the lateness the position tells from there
    };
    const Case cases[] = {
        {"on time", [](size_t) { return int64_t(0); }, 0, 0},
        {"late by up to 5 ms, one in ten on time",
         [](size_t i) { return i % 10 == 0 ? int64_t(0) : int64_t(i * 7919 % 5000) * 1000; }, 0, 0},
        {"two fragments at once after a stall",
         [](size_t i) { return i % 25 == 3 ? 10 * kMs + 200'000 : int64_t(0); }, 0, 0},
        {"a delay that grew for good", [](size_t i) { return i < 300 ? int64_t(0) : 4 * kMs; }, 300 + 205,
         4 * kMs},
    };
    for (const auto& c : cases) {
        StreamClock clock;
        EXPECT_FALSE(clock.samples_at(0)) << c.what;
        // The device had captured sample n at n / 48 ms; fragment i (samples up to (i + 1) * 480)
        // arrives 1 ms after its last sample, plus its lateness.
        const auto arrival = [&](size_t i) {
            return audio_samples_ns((i + 1) * kFragment) + kMs + c.late(i);
        };
        // Arrivals come in order; a burst brings several at the same instant.
        std::vector<std::pair<int64_t, uint64_t>> deliveries;
        for (size_t i = 0; i < 700; ++i) {
            const int64_t at = std::max(arrival(i), deliveries.empty() ? 0 : deliveries.back().first);
            deliveries.push_back({at, (i + 1) * kFragment});
        }
        size_t worst = 0;
        for (size_t k = 0; k < deliveries.size(); ++k) {
            clock.report(deliveries[k].second, deliveries[k].first);
            if (k < c.from) continue;
            for (int64_t after : {int64_t(0), 3 * kMs}) {
                const int64_t at = deliveries[k].first + after;
                if (k + 1 < deliveries.size() && at >= deliveries[k + 1].first) continue;
                const double truth = double(at - kMs - c.settled_late) * 48000 / 1e9;
                const auto got = clock.samples_at(at);
                ASSERT_TRUE(got) << c.what;
                worst = std::max(worst, size_t(std::fabs(*got - truth)));
            }
        }
        EXPECT_LE(worst, 1u) << c.what;
    }
    // A stream that stopped or jumped starts afresh from the next report, however late.
    StreamClock jumped;
    jumped.report(4800, audio_samples_ns(4800));
    jumped.clear();
    EXPECT_FALSE(jumped.samples_at(audio_samples_ns(4800)));
    jumped.report(960, audio_samples_ns(4800) + 30 * kMs);
    EXPECT_DOUBLE_EQ(jumped.samples_at(audio_samples_ns(4800) + 40 * kMs).value(), 960 + 480);
}

// A sound server whose sink plays on its own clock and pulls what it will play 25 ms ahead, in 10 ms
// blocks: after each pull the server may hold nothing of the stream while the sink still plays up to
// 25 ms of it. Its reports come every 10 ms, some delivered late (as on a busy machine), one
// stretch not at all. The writer refills as the voice loop does, a frame whenever 480 samples or
// fewer are queued. The queue read at each turn is what is really left to play, to the sample:
// never empty while the sink still plays what was written.
TEST(PlaybackReckoningTest, WhatTheSinkStillHoldsIsQueuedNotPlayed) {
    constexpr int64_t kMs = 1'000'000;
    constexpr uint64_t kAhead = 1200, kBlock = 480;  // 25 ms and 10 ms
    PlaybackReckoning count;
    EXPECT_EQ(count.played(0), 0u);
    count.wrote(960);
    EXPECT_EQ(count.played(5 * kMs), 0u) << "nothing played before the first report";
    const int64_t start = 5 * kMs;  // the sink starts on the first frame
    const auto truly_played = [&](int64_t at) { return at < start ? 0 : uint64_t((at - start) * 48 / kMs); };
    uint64_t read = 0;  // what the server has handed the sink
    std::vector<std::pair<int64_t, std::pair<uint64_t, int64_t>>>
        pending;  // delivery, (read, sink ns), made at
    std::vector<int64_t> made;
    size_t emptied = 0, worst = 0;
    for (int64_t at = start; at < start + 3000 * kMs; at += 2 * kMs) {
        const uint64_t played = truly_played(at);
        while (read < std::min(played + kAhead, count.written()))
            read = std::min(read + kBlock, count.written());
        ASSERT_GE(read, played) << "the test's writer let the sink run dry at " << at / kMs << " ms";
        if (read == count.written())
            ++emptied;  // the server holds none of it: the old reckoning's "all played"
        const int64_t since = at - start;
        const bool silent = since > 1000 * kMs && since < 1300 * kMs;  // no report gets through
        if (since % (10 * kMs) == 0 && !silent) {
            const int64_t late = since == 0                ? 0
                                 : since % (70 * kMs) == 0 ? 35 * kMs
                                 : since % (30 * kMs) == 0 ? 6 * kMs
                                                           : 0;
            pending.push_back({at + late, {read, int64_t(read - played) * kMs / 48}});
            made.push_back(at);
        }
        for (size_t i = 0; i < pending.size();) {
            if (pending[i].first > at) {
                ++i;
                continue;
            }
            count.report(pending[i].second.first, pending[i].second.second, made[i]);
            pending.erase(pending.begin() + long(i));
            made.erase(made.begin() + long(i));
        }
        const uint64_t queued = count.written() - count.played(at);
        const uint64_t truth = count.written() - played;
        worst = std::max<size_t>(worst, size_t(std::max(queued, truth) - std::min(queued, truth)));
        if (queued <= 480) count.wrote(960);
    }
    EXPECT_GT(emptied, 100u) << "the sink never held the last of what was written";
    EXPECT_LE(worst, 1u);
    // The server ran dry: all that was written counts as played, and the writes after it are queued
    // until a report tells where the new run plays.
    count.ran_dry();
    EXPECT_EQ(count.played(3100 * kMs), count.written());
    count.wrote(960);
    EXPECT_EQ(count.written() - count.played(3200 * kMs), 960u);
    count.report(count.written() - 960, 0, 3200 * kMs);
    EXPECT_EQ(count.written() - count.played(3210 * kMs), 480u);
    EXPECT_EQ(count.written() - count.played(3300 * kMs), 0u) << "played no further than written";
}

// A loopback back end whose loudspeaker position is read a moment after it is asked for: the
// reading thread lost the processor between the microphone's reading and the loudspeaker's.
struct LateReadings;
struct LateReadingsPlayback : testing::WrappedPlayback {
    LateReadings* owner = nullptr;
    size_t next = 0;
    std::optional<StreamPosition> position() override;
};
struct LateReadings : testing::WrappedOutput<LateReadings, LateReadingsPlayback> {
    VirtualClock* clock = nullptr;
    std::vector<uint64_t> delays;  // samples, taken in turn
};
std::optional<StreamPosition> LateReadingsPlayback::position() {
    if (!owner->delays.empty()) owner->clock->advance(owner->delays[next++ % owner->delays.size()]);
    return inner->position();
}

// The microphone hears the loudspeaker after a fixed delay. The reference handed out with each
// frame starts kEchoLead samples after the output index that played when the frame's first sample
// was captured, so the echo in the microphone is the reference delayed by that lead plus the room's
// delay, to the sample: also when the two positions are read up to 2.5 ms apart, which on a busy
// machine they are.
TEST(EchoReferenceTest, StaysAlignedOnTheLoopbackBackEnd) {
    constexpr uint32_t kRoomDelay = 700;
    constexpr long kExpected = long(kEchoLead) + kRoomDelay;
    struct Case {
        const char* what;
        std::vector<uint64_t> delays;
    };
    const Case cases[] = {
        {"read together", {}},
        {"read apart", {48, 120, 0, 96, 60, 0, 0, 110, 75}},
    };
    for (const auto& c : cases) {
        VirtualClock clock;
        clock.advance(48000);
        LateReadings backend;
        backend.sim = make_loopback_backend(clock.clock(), 1.f, kRoomDelay);
        backend.clock = &clock;
        backend.delays = c.delays;
        auto sp = open_speaker(backend, "");
        auto mic = open_microphone(backend, "");
        ASSERT_TRUE(sp && mic);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        std::vector<float> heard, reference;  // one continuous stretch, by microphone sample
        int frames = 0, continuous = 0;
        for (int turn = 0; turn < 400; ++turn) {
            clock.advance(480 + (turn % 7 == 0 ? 37 : 0));  // uneven polling
            while (sp->queued_buffers().value() < 3) {
                std::vector<float> f(960);
                for (auto& x : f) x = d(rng);
                ASSERT_TRUE(sp->write_frame(f).value());
            }
            for (;;) {
                auto next = mic->next_frame();
                auto* frame = std::get_if<std::span<const float>>(&next);
                if (!frame) break;
                auto ref = sp->echo.read_frame(*sp, *mic);
                if (mic->total() <= 9600) continue;  // the room fills
                ASSERT_TRUE(ref) << c.what << ": no reference at " << mic->total();
                ++frames;
                continuous += ref->continuous;
                heard.insert(heard.end(), frame->begin(), frame->end());
                reference.insert(reference.end(), ref->samples.begin(), ref->samples.end());
            }
        }
        ASSERT_GT(frames, 100) << c.what;
        EXPECT_GE(continuous, frames - 1) << c.what;
        const auto lags_off = [&](const std::vector<float>& ref) {
            std::vector<long> off;
            for (size_t at = 4800; at + 4800 <= heard.size(); at += 19200)
                off.push_back(best_lag(heard, ref, at, 4800, 4800) - kExpected);
            return off;
        };
        for (long off : lags_off(reference))
            EXPECT_LE(std::abs(off), 1) << c.what << ": the echo is " << off << " samples off the reference";
        // The measure itself: a reference 2000 samples late is found out.
        std::vector<float> shifted(reference.size(), 0.f);
        std::copy(reference.begin(), reference.end() - 2000, shifted.begin() + 2000);
        for (long off : lags_off(shifted)) EXPECT_GT(std::abs(off), 1) << c.what;
    }
}

// A microphone on a sample clock and a loudspeaker whose queue figure and underflow count the test
// sets, playing in step with the clock; one frame is written.
class ScriptedEcho : public ::testing::Test {
  protected:
    void SetUp() override {
        clock.advance(48000);
        room = make_loopback_backend(clock.clock(), 0.f, 0);
        mic = open_microphone(*room, "");
        sp = open_speaker(out, "out");
        ASSERT_TRUE(mic && sp && out.stream);
        const uint64_t start = clock.now();
        out.stream->where = [this, start] {
            return StreamPosition{clock.now() - start, audio_samples_ns(clock.now())};
        };
        ASSERT_TRUE(sp->write_frame(std::vector<float>(960, 0.1f)).value());
        out.stream->queued_samples = 960;
    }
    // Writes a frame (two left queued), lets a frame pass and takes its reference.
    std::optional<EchoFrame> next_reference(const char* what) {
        EXPECT_TRUE(sp->write_frame(std::vector<float>(960, 0.1f)).value()) << what;
        out.stream->queued_samples = 2 * 960;
        clock.advance(960);
        EXPECT_TRUE(std::holds_alternative<std::span<const float>>(mic->next_frame())) << what;
        return sp->echo.read_frame(*sp, *mic);
    }

    VirtualClock clock;
    std::shared_ptr<SimAudioBackend> room;
    std::expected<Microphone, std::string> mic = std::unexpected(std::string());
    ScriptedOutput out;
    std::expected<Speaker, uint32_t> sp = std::unexpected(0u);
};

// The sound system says the loudspeaker ran dry while its queue figure still shows frames (on a
// busy machine the figure lags): the frame at hand may have been captured over the gap, so it gets
// no reference, before the loop's next refill has seen the underflow; the next one is aligned afresh.
TEST_F(ScriptedEcho, NoReferenceOnceTheSoundSystemSaysTheLoudspeakerRanDry) {
    struct Step {
        const char* what;
        uint64_t underflows;
        bool reference, continuous;
    };
    const Step steps[] = {
        {"the first frame", 0, true, false},   {"playing on", 0, true, true},
        {"playing on", 0, true, true},         {"an underflow the queue did not show", 1, false, false},
        {"aligned afresh", 1, true, false},    {"playing on after it", 1, true, true},
        {"two more at once", 3, false, false}, {"aligned afresh again", 3, true, false},
    };
    for (const auto& s : steps) {
        out.stream->underflow_count = s.underflows;
        const auto ref = next_reference(s.what);
        EXPECT_EQ(ref.has_value(), s.reference) << s.what;
        if (ref) {
            EXPECT_EQ(ref->continuous, s.continuous) << s.what;
        }
    }
}

// One underflow, whether the echo reference or the loop's refill notices it first, realigns the
// reference once (so the loop resets its canceller once) and counts as one dry run at a refill.
// A queue that ran empty realigns through the write that refills it.
TEST_F(ScriptedEcho, OneUnderflowRealignsOnceHoweverItIsNoticed) {
    enum Kind { Frame, Refill };
    struct Step {
        const char* what;
        Kind kind;
        uint64_t underflows;
        size_t queued_buffers;  // at a refill
        bool reference_or_dry, continuous;
    };
    const Step steps[] = {
        {"the first frame", Frame, 0, 0, true, false},
        {"playing on", Frame, 0, 0, true, true},
        {"the reference sees the underflow first", Frame, 1, 0, false, false},
        {"aligned afresh", Frame, 1, 0, true, false},
        {"the refill counts it", Refill, 1, 2, true, false},
        {"and leaves the reference alone", Frame, 1, 0, true, true},
        {"a refill with nothing new", Refill, 1, 1, false, false},
        {"the refill sees the next underflow first", Refill, 2, 2, true, false},
        {"the reference is aligned afresh at once", Frame, 2, 0, true, false},
        {"playing on after it", Frame, 2, 0, true, true},
        {"a queue run empty, nothing counted", Refill, 2, 0, true, false},
        {"aligned afresh from the refilled ring", Frame, 2, 0, true, false},
        {"playing on at the end", Frame, 2, 0, true, true},
    };
    // The loop's rule: reset before a realigned frame or after a frame without a reference.
    int resets = 0, dry_runs = 0;
    bool active = false;
    for (const auto& s : steps) {
        out.stream->underflow_count = s.underflows;
        if (s.kind == Refill) {
            out.stream->queued_samples = s.queued_buffers * 960;
            const bool dry = sp->ran_dry(s.queued_buffers);
            EXPECT_EQ(dry, s.reference_or_dry) << s.what;
            dry_runs += dry;
            ASSERT_TRUE(sp->write_frame(std::vector<float>(960, 0.1f)).value()) << s.what;
            out.stream->queued_samples = 2 * 960;
            continue;
        }
        const auto ref = next_reference(s.what);
        EXPECT_EQ(ref.has_value(), s.reference_or_dry) << s.what;
        if (ref) {
            EXPECT_EQ(ref->continuous, s.continuous) << s.what;
        }
        if (ref && !(active && ref->continuous)) ++resets;
        active = ref.has_value();
    }
    EXPECT_EQ(resets, 4);  // the start, two underflows, the empty queue
    EXPECT_EQ(dry_runs, 3);
}

}  // namespace
}  // namespace tamvex
