// The PulseAudio back end against a private daemon with null sinks: devices, and two engines through
// the local test server with real sound streams.
#include "client/voice/private_pulse.h"
#include "client/voice/pulse_call.h"
#include "client/voice/voice_scene.h"
#include "platform/audio_backend/pulse_audio.h"
#include "voice/audio_devices.h"
#include "voice/mic_test.h"
#include "voice/wave_devices.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <climits>
#include <functional>
#include <mutex>

namespace tamvex::testing {
namespace {

const std::vector<std::string> kScript = {
    "load-module module-null-sink sink_name=voice_out rate=48000",
    "load-module module-null-sink sink_name=room rate=48000",
    "load-module module-remap-source master=room.monitor source_name=voice_mic",
    "set-default-source voice_mic",
};

class PulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
        auto b = make_pulse_backend("voice-test", pulse.server());
        ASSERT_TRUE(b) << b.error();
        backend = *b;
    }
    PrivatePulse pulse{kScript};
    std::shared_ptr<AudioBackend> backend;
};

TEST_F(PulseTest, ListsDevicesWithoutMonitorsAndOpensStreams) {
    auto outs = enumerate_output_devices(*backend);
    auto ins = enumerate_input_devices(*backend);
    std::vector<std::string> out_ids, in_ids;
    for (auto& d : outs) out_ids.push_back(d.id);
    for (auto& d : ins) in_ids.push_back(d.id);
    EXPECT_NE(std::find(out_ids.begin(), out_ids.end(), "endpoint:room"), out_ids.end());
    EXPECT_NE(std::find(in_ids.begin(), in_ids.end(), "endpoint:voice_mic"), in_ids.end());
    for (auto& id : in_ids) EXPECT_EQ(id.find(".monitor"), std::string::npos) << id;

    auto name = find_output_device(*backend, "endpoint:room");
    ASSERT_TRUE(name);
    auto play = backend->open_playback(*name);
    auto cap = backend->open_capture("");
    ASSERT_TRUE(play && cap);
    std::vector<int16_t> frame(960, 1000);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*play)->write(frame));
    // The stream plays on its own clock: what was written drains, what is captured grows.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until &&
           ((*play)->queued().value() > 0 || (*cap)->available().value() < 960))
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ((*play)->queued().value(), 0u);
    EXPECT_GE((*cap)->available().value(), 960u);
    EXPECT_FALSE(backend->open_playback("no-such-sink"));
}

// A back end dropped as soon as it is made (a device list read once, a test's own back end) stops
// its loop before the loop has run what was queued for it: nothing of that may stay behind. The
// test's thread and the loops it makes share one core, so the drop comes first. A leak shows in
// the leak checker's run.
TEST_F(PulseTest, ABackEndDroppedAtOnceLeavesNothingBehind) {
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &was)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    for (int i = 0; i < 20; ++i) {
        auto b = make_pulse_backend("voice-test", pulse.server());
        ASSERT_TRUE(b) << b.error();
    }
    sched_setaffinity(0, sizeof was, &was);
}

// A microphone closed while its sound keeps arriving (a mute, a device change): the loop thread
// must never write into a capture buffer that is already gone.
TEST_F(PulseTest, ACaptureClosedWhileSoundArrivesIsLeftAlone) {
    auto room = backend->open_playback("room");
    ASSERT_TRUE(room);
    ASSERT_TRUE((*room)->write(std::vector<int16_t>(4 * 48000, 1000)));
    for (int i = 0; i < 60; ++i) {
        auto cap = backend->open_capture("voice_mic");
        ASSERT_TRUE(cap);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 12));
    }
}

// The server moves its default device's streams to a new default: a stream on the device the user
// chose, which happened to be the default, stays on it (as when a server adds its devices one by one).
TEST_F(PulseTest, AStreamOnAChosenDeviceStaysThereWhenTheDefaultChanges) {
    auto play = backend->open_playback("voice_out");  // the first sink: the default
    ASSERT_TRUE(play);
    ASSERT_TRUE((*play)->write(std::vector<int16_t>(6 * 48000, 8000)));
    ASSERT_TRUE(pulse.pactl("set-default-sink room"));
    auto heard_at = backend->open_capture("voice_out.monitor");
    ASSERT_TRUE(heard_at);
    Ear ear(std::move(*heard_at));
    EXPECT_TRUE(eventually([&] { return ear.level(200) > 0.1; }, 3s)) << "it went with the default";
}

// The device the user chose goes (a headset unplugged, a wireless one out of reach) and the server
// puts its streams on the default; once it is back, they are back on it, not left on the laptop's
// loudspeaker or microphone for the rest of the call.
TEST_F(PulseTest, AStreamOnAChosenDeviceGoesBackToItWhenItReturns) {
    const std::string headset = "load-module module-remap-sink sink_name=headset master=room";
    ASSERT_TRUE(pulse.pactl(headset));
    auto play = backend->open_playback("headset");
    ASSERT_TRUE(play) << play.error();
    ASSERT_TRUE((*play)->write(std::vector<int16_t>(20 * 48000, 8000)));
    auto on_headset = backend->open_capture("room.monitor");
    auto on_default = backend->open_capture("voice_out.monitor");
    ASSERT_TRUE(on_headset && on_default);
    Ear headset_ear(std::move(*on_headset)), default_ear(std::move(*on_default));
    ASSERT_TRUE(eventually([&] { return headset_ear.level(200) > 0.1; }, 3s))
        << "never played on the headset";

    ASSERT_TRUE(pulse.pactl("unload-module module-remap-sink"));
    ASSERT_TRUE(eventually([&] { return default_ear.level(200) > 0.1; }, 3s))
        << "the server did not put it on the default";
    ASSERT_TRUE(pulse.pactl(headset));
    EXPECT_TRUE(eventually([&] { return headset_ear.level(200) > 0.1 && default_ear.level(200) < 0.01; }, 3s))
        << "the loudspeaker's stream stayed on the default";

    // The same for a microphone: the headset's hears what plays on voice_out, the default one the
    // room, silent once the headset's stream is gone.
    play->reset();
    const std::string headset_mic =
        "load-module module-virtual-source source_name=headset_mic master=voice_out.monitor";
    ASSERT_TRUE(pulse.pactl(headset_mic));
    auto tone = backend->open_playback("voice_out");
    ASSERT_TRUE(tone);
    ASSERT_TRUE((*tone)->write(std::vector<int16_t>(20 * 48000, 8000)));
    auto mic = backend->open_capture("headset_mic");
    ASSERT_TRUE(mic);
    Ear mic_ear(std::move(*mic));
    ASSERT_TRUE(eventually([&] { return mic_ear.level(200) > 0.1; }, 3s))
        << "the headset's microphone heard nothing";
    ASSERT_TRUE(pulse.pactl("unload-module module-virtual-source"));
    ASSERT_TRUE(eventually([&] { return mic_ear.level(200) < 0.01; }, 3s))
        << "the server did not put the capture on the default";
    ASSERT_TRUE(pulse.pactl(headset_mic));
    EXPECT_TRUE(eventually([&] { return mic_ear.level(200) > 0.1; }, 3s))
        << "the capture stayed on the default";
}

TEST_F(PulseTest, TwoEnginesHearEachOtherThroughTheServer) {
    // Each client and the room have a connection of their own to the sound server, as separate
    // programs would: a connection's streams share one lock, and a test thread that holds it while
    // it waits for the processor on a busy machine would stall the engines' loops and run their
    // loudspeakers dry.
    PulseCall call;
    ASSERT_TRUE(call.join(pulse.server(), "voice-test"));
    VoiceScene& scene = call.scene;
    // The "mouth": a stream into the room sink, heard by A's default microphone (the room's monitor).
    auto streams = open_room_streams(*call.room);
    ASSERT_TRUE(streams);
    auto& [mouth, ear] = *streams;
    MediaSettings b_settings;
    b_settings.output_device = "endpoint:voice_out";
    b_settings.echo = false;
    MediaSettings a_settings;
    a_settings.echo = false;
    ASSERT_TRUE(scene.start(scene.b, b_settings));
    auto a = scene.start(scene.a, a_settings);
    ASSERT_TRUE(a);
    a->flush(false);

    const auto said = speech_like(0, 6 * 48000);
    const std::vector<int16_t> mouth_samples = pcm16(said);
    // What the ear caught while the engines started is dropped, so that heard and said start
    // together and the lag is the voice path's alone. The mouth gets all its sound at once: the
    // sound server plays it on its own clock, and a test thread late on a busy machine cannot
    // starve it and shift the lag mid-recording.
    std::vector<int16_t> got(960);
    while (ear->read(got).value_or(false)) {
    }
    ASSERT_TRUE(mouth->write(mouth_samples));
    std::vector<float> heard;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (heard.size() < said.size() && std::chrono::steady_clock::now() < until) {
        while (ear->read(got).value_or(false))
            for (int16_t v : got) heard.push_back(float(v) / 32768.f);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(heard.size(), said.size()) << "the ear caught too little";
    // The last 4 s, in quarter seconds: under load the process can miss its turns for longer than
    // the loudspeaker's queue lasts, and each time the queue runs dry the delay grows by the gap.
    const double corr = blockwise_match(said, heard, heard.size() - 4 * 48000, 4 * 48000, 12000, 48000);
    std::printf("through PulseAudio: correlation %.3f\n", corr);
    // Where the sound went missing when it did: A's microphone side, B's mixer or B's loudspeaker.
    const VoiceCounters& ca = *a->counters;
    const VoiceCounters& cb = *scene.b.engine->counters;
    std::printf(
        "A: captured %llu, sent %llu, dropped %llu, longest turn gap %llu us\n"
        "B: played %llu, underruns %llu (the sound server's %llu), concealed %llu, restarts %llu, longest "
        "turn "
        "gap %llu us\n",
        (unsigned long long)ca.frames_captured, (unsigned long long)ca.packets_sent,
        (unsigned long long)ca.packets_dropped, (unsigned long long)ca.longest_turn_gap_us,
        (unsigned long long)cb.frames_played, (unsigned long long)cb.speaker_underruns,
        (unsigned long long)cb.device_underflows, (unsigned long long)cb.concealed_frames,
        (unsigned long long)cb.member_restarts, (unsigned long long)cb.longest_turn_gap_us);
    if (corr < 0.5) {
        for (size_t at = heard.size() - 4 * 48000; at + 12000 <= heard.size(); at += 12000) {
            const auto [c, lag] = best_match(said, heard, at, 12000, 48000);
            std::printf("  block at %.2f s: correlation %.3f at lag %zu, heard rms %.3f\n",
                        double(at) / 48000, c, lag, rms_of(heard, at, 12000));
        }
    }
    EXPECT_GE(corr, 0.5);
}

// Mute, deafen and a restart of A, with real sound streams: A's microphone hears a mouth in the
// room, B's loudspeaker is heard through its monitor.
TEST_F(PulseTest, MuteStopsPacketsDeafenSilencesRestartIsHeard) {
    PulseCall call;
    ASSERT_TRUE(call.join(pulse.server(), "voice-test"));
    VoiceScene& scene = call.scene;
    auto streams = open_room_streams(*call.room);
    ASSERT_TRUE(streams);
    const std::vector<int16_t> mouth_samples = pcm16(speech_like(0, 60 * 48000));
    ASSERT_TRUE(streams->mouth->write(mouth_samples));
    Ear ear(std::move(streams->ear));
    MediaSettings settings;
    settings.krisp = false;
    MediaSettings b_settings = settings;
    b_settings.output_device = "endpoint:voice_out";
    ASSERT_TRUE(scene.start(scene.b, b_settings));
    auto a = scene.start(scene.a, settings);
    ASSERT_TRUE(a);
    a->flush(false);
    ASSERT_TRUE(eventually([&] { return ear.level(200) > 0.02; }, 5s)) << "B played nothing of A";

    // Mute: nothing of A leaves once the flush is done, and B's loudspeaker goes quiet. What A's
    // connection took before may still be on its way (a busy machine held a relay thread up long
    // enough for the loudspeaker to fall quiet first, and three more packets reached the server):
    // the server gets what was taken, and no more.
    a->flush(true);
    ASSERT_TRUE(eventually([&] { return ear.level(300) < 1e-4; }, 3s));
    const uint64_t taken = a->counters->packets_taken.load();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(a->counters->packets_taken.load(), taken);
    EXPECT_TRUE(eventually([&] { return scene.fx.hub().binary_received() >= taken; }, 3s));
    EXPECT_EQ(scene.fx.hub().binary_received(), taken);
    EXPECT_FALSE(a->speaking->load());

    // Deafen on B: A's packets still arrive, nothing of them plays.
    a->flush(false);
    ASSERT_TRUE(eventually([&] { return ear.level(200) > 0.02; }, 3s));
    send_voice_participants(*scene.b.engine, {{scene.a.voice_id, 0.f, std::nullopt}});
    ASSERT_TRUE(eventually([&] { return ear.level(300) < 1e-5; }, 3s));
    const auto deafened = scene.fx.hub().binary_received();
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(scene.fx.hub().binary_received(), deafened);
    send_voice_participants(*scene.b.engine, {{scene.a.voice_id, 1.f, std::nullopt}});
    ASSERT_TRUE(eventually([&] { return ear.level(200) > 0.02; }, 3s));

    // A restarts with its packet counter at 0 again: B plays it at once.
    scene.stop(scene.a);
    ASSERT_TRUE(eventually([&] { return ear.level(200) < 1e-4; }, 3s));
    auto again = scene.start(scene.a, settings);
    ASSERT_TRUE(again);
    again->flush(false);
    EXPECT_TRUE(eventually([&] { return ear.level(100) > 0.02; }, 3s));
}

// A loudspeaker that ran dry and is written again: sound plays no faster than its clock, so at no
// reading can more have played since the write than the time since then holds (give or take 20 ms
// for the sound server's own reckoning of its sink). A queue that reads as played at once has the
// voice loop write a frame at every turn until the stream's count catches up.
TEST_F(PulseTest, AQueueWrittenAfterItRanDryIsNotPlayedAtOnce) {
    auto play = backend->open_playback("voice_out");
    ASSERT_TRUE(play);
    const std::vector<int16_t> frame(960, 1000);
    // The sink starts the stream when it first takes it up: waited for once.
    ASSERT_TRUE((*play)->write(frame));
    ASSERT_TRUE(eventually([&] { return (*play)->queued().value_or(1) == 0; }, 10s));
    long most_ahead = LONG_MIN;
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(150ms);  // ran dry
        const size_t before = (*play)->queued().value();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE((*play)->write(frame));
        for (;;) {
            const size_t q = (*play)->queued().value();
            const double elapsed_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            const long played = long(before + 3 * frame.size()) - long(q);
            most_ahead = std::max(most_ahead, long(played - elapsed_ms * 48));
            if (q == 0 || elapsed_ms > 500) break;
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_LE(most_ahead, 960) << "samples counted as played beyond the time since they were written";
}

// The server asks for more by its own sink's clock: nothing while the queue holds more than the
// stream's target, then before the stream runs dry; a cleared waker is called no more. Nobody writes
// after the ask, so the stream runs dry about one target later by design: the waker stamps when it
// was called, and a round whose reading came too long after the ask (the test thread held on a busy
// machine) tells nothing and runs again.
TEST_F(PulseTest, ThePlaybackAsksForMoreBeforeItRunsDryAndNotWhileItIsFull) {
    const auto now_ns = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
    // A stream seen dry this soon after the ask ran dry before the ask could be answered.
    constexpr int64_t kPromptNs = 10'000'000;
    auto play = backend->open_playback("voice_out");
    ASSERT_TRUE(play);
    ASSERT_TRUE((*play)->write(std::vector<int16_t>(960, 0)));
    std::atomic<int> asked{0};
    std::atomic<int64_t> first_ask{0};  // since the last reset; 0 for none
    (*play)->set_waker([&] {
        int64_t none = 0;
        first_ask.compare_exchange_strong(none, now_ns());
        asked.fetch_add(1);
    });
    const auto until = [&](auto&& pred) {
        const int64_t give_up = now_ns() + 5'000'000'000;
        while (!pred()) {
            if (now_ns() > give_up) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    };
    bool judged = false;
    // A round whose ask came too late may be the sound server's own thread kept from a core (many
    // such servers run beside each other in the suite): asking late by design is late in every
    // round that tells, a stall in one.
    int late_rounds = 0;
    std::string late;
    for (int round = 0; round < 5 && !judged; ++round) {
        ASSERT_TRUE(eventually([&] { return (*play)->queued().value_or(1) == 0; }, 10s));
        std::this_thread::sleep_for(100ms);  // its server has told it ran dry
        const uint64_t dry_before = (*play)->underflows().value_or(0);
        ASSERT_TRUE((*play)->write(std::vector<int16_t>(6 * 960, 0)));  // 120 ms, four times the target
        // Past what the server asked for while the stream was empty.
        ASSERT_TRUE(until([&] { return (*play)->queued().value_or(0) <= 90 * 48; }));
        first_ask.store(0);
        // The queue only drains: an ask stamped before a reading that still held more than the
        // target came while it was full, however late that reading was taken.
        int64_t full_at = 0;
        ASSERT_TRUE(until([&] {
            const int64_t t = now_ns();
            if ((*play)->queued().value_or(0) <= 45 * 48) return true;
            full_at = t;
            return false;
        }));
        // Held past the target before the first full reading: an ask may have come before the
        // reset, and this round tells nothing.
        if (full_at == 0) continue;
        const int64_t early = first_ask.load();
        if (early != 0 && early < full_at) {
            ADD_FAILURE() << "asked for more while the queue held more than the target, "
                          << (full_at - early) / 1000 << " us before a full reading";
            judged = true;
            break;
        }
        ASSERT_TRUE(until([&] {
            const int64_t read_from = now_ns();
            const uint64_t dry = (*play)->underflows().value_or(0);
            const int64_t read_at = now_ns(), ask = first_ask.load();
            if (dry == dry_before) return judged = ask != 0 && ask <= read_from;  // not dry after the ask
            // Dry, and no ask before the reading or one too close to it to have been in time.
            if (ask == 0 || read_at - ask <= kPromptNs) {
                ++late_rounds;
                late = ask == 0 ? std::string("no ask")
                                : std::to_string((read_at - ask) / 1000) + " us after the ask";
            }
            return true;
        })) << "neither asked nor ran dry";
    }
    if (!judged && late_rounds > 0)
        ADD_FAILURE() << "ran dry before the server asked in each of the " << late_rounds
                      << " rounds that told (last: " << late << ")";
    EXPECT_TRUE(judged || late_rounds > 0) << "every round's reading came too long after the ask to judge it";
    EXPECT_GT(asked.load(), 0);
    (*play)->set_waker(nullptr);
    const int seen = asked.load();
    ASSERT_TRUE((*play)->write(std::vector<int16_t>(960, 0)));
    ASSERT_TRUE(eventually([&] { return (*play)->queued().value_or(1) == 0; }, 5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(asked.load(), seen);
}

// A frame written over queued silence plays where the silence was and takes back no more than the
// silence written since the last frame: every frame plays once, whole, in its place, as the echo
// reference says. A mono sink of the stream's own format hands the samples on as they are.
TEST_F(PulseTest, AFrameWrittenOverQueuedSilencePlaysInItsPlaceOnce) {
    ASSERT_TRUE(
        pulse.pactl("load-module module-null-sink sink_name=exact rate=48000 channels=1 format=s16le"));
    ASSERT_TRUE(eventually(
        [&] {
            auto outs = backend->outputs();
            return std::any_of(outs.begin(), outs.end(),
                               [](const AudioEndpoint& e) { return e.name == "exact"; });
        },
        10s));
    auto ear = backend->open_capture("exact.monitor");
    ASSERT_TRUE(ear);
    auto speaker = open_speaker(*backend, "exact");
    ASSERT_TRUE(speaker);
    ASSERT_TRUE(speaker->writes_over());
    // Frame k holds 1 + 2000k + i at sample i: each sample is told apart from every other one.
    const auto frame = [](int k) {
        std::vector<float> f(960);
        for (size_t i = 0; i < f.size(); ++i) f[i] = float(1 + 2000 * k + int(i)) / 32767.f;
        return f;
    };
    // Each write as soon as the stream has room: the queue never runs dry between them.
    const auto put = [&](auto&& write) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            auto w = write();
            if (!w) ADD_FAILURE() << "write failed: " << w.error();
            if (!w || *w) return bool(w);
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
    };
    const auto silence = [&] { return put([&] { return speaker->write_silence(960); }); };
    const auto over = [&](size_t back, int k) {
        return put([&, f = frame(k)] { return speaker->write_frame_over(back, f); });
    };
    // The sink renders ahead of a stream that starts and has to catch up with what it rendered:
    // silence leads in.
    ASSERT_TRUE(silence() && silence() && over(0, 0));
    const uint64_t base = speaker->write_index() - 960;
    ASSERT_TRUE(silence() && silence() && over(0, 1) && silence() && silence());
    EXPECT_EQ(speaker->silence_tail(), 1920u);
    // Half the silence after frame 1 goes; a frame of voice is never taken back.
    ASSERT_TRUE(over(960, 2));
    EXPECT_EQ(speaker->silence_tail(), 0u);
    ASSERT_TRUE(over(5000, 3));
    ASSERT_TRUE(silence() && silence() && over(1920, 4));
    const uint64_t length = 960 + 1920 + 960 + 960 + 960 + 960 + 960;
    EXPECT_EQ(speaker->write_index(), base + length);
    EXPECT_EQ(speaker->echo.end, base + length);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(silence());
    EXPECT_EQ(speaker->underflows().value_or(0), 0u) << "the stream ran dry between the frames";

    // What was meant to play, sample by sample.
    std::vector<int16_t> meant;
    const auto add = [&](int k) {
        for (float v : frame(k)) meant.push_back(int16_t(std::lround(v * 32767.f)));
    };
    const auto zeros = [&](size_t n) { meant.insert(meant.end(), n, int16_t(0)); };
    add(0), zeros(1920), add(1), zeros(960), add(2), add(3), add(4);
    for (size_t i = 0; i < meant.size(); ++i)
        ASSERT_EQ(int(std::lround(speaker->echo.ring[(base + i) % kEchoRing] * 32768.f)), meant[i])
            << "echo reference at " << i;

    ASSERT_TRUE(eventually([&] { return speaker->queued_samples().value_or(1) == 0; }, 10s));
    // The ear hears the sink some time after the stream drained, later on a busy machine: read
    // until frame 0 and the ten silences after the frames are all in.
    std::vector<int16_t> heard, chunk(480);
    const auto all_in = [&] {
        while ((*ear)->read(chunk).value_or(false)) heard.insert(heard.end(), chunk.begin(), chunk.end());
        const auto first = std::find(heard.begin(), heard.end(), meant.front());
        return first != heard.end() && size_t(heard.end() - first) >= meant.size() + 9600;
    };
    eventually(all_in, 5s);
    const auto start = std::find(heard.begin(), heard.end(), meant.front());
    ASSERT_NE(start, heard.end()) << "frame 0 never played";
    const size_t at = size_t(start - heard.begin());
    ASSERT_GE(heard.size(), at + meant.size() + 9600);
    for (size_t i = 0; i < meant.size(); ++i) ASSERT_EQ(heard[at + i], meant[i]) << "sample " << i;
    // And nothing after it: no frame plays a second time.
    EXPECT_TRUE(
        std::all_of(heard.begin() + long(at + meant.size()), heard.end(), [](int16_t v) { return v == 0; }));
}

// B's loudspeaker plays into the room and B's microphone hears the room: everything B captures is
// its own echo, and what its canceller leaves of it is what B would send back to A.
TEST_F(PulseTest, TheEngineCancelsItsLoudspeakersEcho) {
    const auto clock = steady_sample_clock();
    const size_t now = size_t(clock());
    auto said = speech_band(now + 120 * 48000, 7);  // enough for the longest window below
    std::fill_n(said.begin(), now, 0.f);
    VoiceScene scene;
    scene.a.backend = make_loopback_backend(clock, 0.f, 0, said);
    scene.b.backend = backend;
    ASSERT_TRUE(scene.join());
    MediaSettings a_settings;
    a_settings.krisp = false;
    a_settings.echo = false;
    MediaSettings b_settings;
    b_settings.krisp = false;
    b_settings.output_device = "endpoint:room";
    auto b = scene.start(scene.b, b_settings);
    auto a = scene.start(scene.a, a_settings);
    ASSERT_TRUE(a && b);
    a->flush(false);
    b->flush(false);
    const VoiceCounters& c = *b->counters;
    // Six seconds to learn the room, then eight measured (and on until the canceller has taken 200
    // frames, which a busy machine may hold back): all of them, and those where the canceller had
    // learnt the room (a loudspeaker that ran dry on a busy machine realigns the reference and
    // restarts the canceller).
    std::this_thread::sleep_for(6s);
    const double in0 = c.echo_energy_in, out0 = c.echo_energy_out;
    const double settled_in0 = c.echo_settled_in, settled_out0 = c.echo_settled_out;
    const uint64_t frames0 = c.echo_frames, resets0 = c.echo_resets, dry0 = c.speaker_underruns;
    const uint64_t underflows0 = c.device_underflows;
    const uint64_t full0 = c.full_scale_frames;
    // The loudest settled frame of the window: started afresh here (the engine only ever raises it).
    b->counters->echo_worst_out.store(0);
    std::this_thread::sleep_for(8s);
    eventually([&] { return c.echo_frames - frames0 > 200; }, 60s);
    const auto db = [](double in, double out) { return 10 * std::log10(in / std::max(out, 1e-12)); };
    const double in = c.echo_energy_in - in0;
    const double erle = db(in, c.echo_energy_out - out0);
    const double settled = db(c.echo_settled_in - settled_in0, c.echo_settled_out - settled_out0);
    std::printf(
        "echo removed by B: %.1f dB over %llu frames, %.1f dB where settled; %llu resets, ran dry %llu "
        "times (the sound server's underflows: %llu)\n",
        erle, (unsigned long long)(c.echo_frames - frames0), settled,
        (unsigned long long)(c.echo_resets - resets0), (unsigned long long)(c.speaker_underruns - dry0),
        (unsigned long long)(c.device_underflows - underflows0));
    // What left the residual: one loud frame (a burst in the loudspeaker, a reference that no longer
    // lined up) or the whole stretch.
    const double settled_out = c.echo_settled_out - settled_out0;
    const auto full_scale = (unsigned long long)(c.full_scale_frames - full0);
    if (c.echo_worst_out > 0 && settled_out > 0)
        std::printf(
            "loudest settled frame: %.3g in, %.3g out, %.0f%% of what was left; %llu frames played "
            "at full scale\n",
            c.echo_worst_in.load(), c.echo_worst_out.load(), 100 * c.echo_worst_out / settled_out,
            full_scale);
    else
        std::printf("%llu frames played at full scale\n", full_scale);
    ASSERT_GT(c.echo_frames - frames0, 200u) << "the canceller had no reference";
    ASSERT_GT(in, 1.0) << "B heard no echo";
    EXPECT_GE(settled, 25.0);
}

// A server without a microphone takes a loudspeaker's monitor for its default source, and moves a
// capture there when its microphone goes: a call would send what its own loudspeaker plays back to
// the others, and the microphone test would howl. Such a capture is refused, or broken once moved;
// a monitor asked for by name is what its caller wants.
TEST(PulseMonitor, ACaptureNeverFallsBackToALoudspeakersMonitor) {
    struct Case {
        const char* name;
        bool with_mic;
        std::string device;  // opened
        bool mic_goes;       // the microphone's module is unloaded afterwards
        bool works;          // the capture opens and still stands at the end
    };
    const std::vector<Case> cases = {
        {"no microphone: the default", false, "", false, false},
        {"no microphone: a monitor by name", false, "out.monitor", false, true},
        {"the default microphone goes", true, "", true, false},
        {"the chosen microphone goes", true, "mic", true, false},
        {"a microphone that stays", true, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> script = {"load-module module-null-sink sink_name=out rate=48000",
                                           "set-default-sink out"};
        if (c.with_mic) {
            script.push_back("load-module module-null-sink sink_name=room rate=48000");
            script.push_back("load-module module-remap-source master=room.monitor source_name=mic");
            script.push_back("set-default-source mic");
        }
        PrivatePulse pulse(script);
        if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
        auto made = make_pulse_backend("monitor-test", pulse.server());
        ASSERT_TRUE(made) << made.error();
        AudioBackend& b = **made;
        auto cap = b.open_capture(c.device);
        if (!c.with_mic && !c.works) {
            EXPECT_FALSE(cap) << "the loudspeaker's monitor was taken for the microphone";
            continue;
        }
        ASSERT_TRUE(cap);
        if (c.mic_goes) {
            ASSERT_TRUE(pulse.pactl("unload-module module-remap-source"));
        }
        if (c.works) {
            std::this_thread::sleep_for(500ms);
            EXPECT_TRUE((*cap)->available()) << "a capture that should stand broke";
        } else {
            EXPECT_TRUE(eventually([&] { return !(*cap)->available(); }, 10s))
                << "the capture went on at the loudspeaker's monitor";
        }
    }
}

// The call's side of it: a user without a microphone at the join is told that the call goes on
// listen-only; one whose only microphone goes in the middle of the call, that it failed.
TEST(PulseMonitor, ACallWithoutAMicrophoneSaysSo) {
    for (const bool mic_at_start : {false, true}) {
        SCOPED_TRACE(mic_at_start ? "the only microphone goes" : "no microphone at the join");
        std::vector<std::string> script = {"load-module module-null-sink sink_name=voice_out rate=48000",
                                           "load-module module-null-sink sink_name=room rate=48000",
                                           "set-default-sink voice_out"};
        if (mic_at_start) {
            script.push_back("load-module module-remap-source master=room.monitor source_name=voice_mic");
            script.push_back("set-default-source voice_mic");
        }
        PrivatePulse pulse(script);
        if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
        PulseCall call;
        ASSERT_TRUE(call.join(pulse.server(), "no-mic"));
        VoiceScene::Side& a = call.scene.a;
        auto engine = call.scene.start(a, PulseCall::plain());
        ASSERT_TRUE(engine);
        engine->flush(false);
        if (mic_at_start) {
            ASSERT_TRUE(eventually([&] { return engine->counters->frames_captured.load() > 10; }, 10s));
            ASSERT_TRUE(pulse.pactl("unload-module module-remap-source"));
        }
        auto failed = a.client->wait<SessionEvent::MicFailed>(10s);
        ASSERT_TRUE(failed) << "the microphone's loss went unsaid";
        EXPECT_EQ(failed->text, mic_at_start
                                    ? "Ошибка микрофона: " + audio_error_text(kAudioErrorStreamBroken)
                                    : std::string(kNoMicrophone));
        EXPECT_TRUE(engine->is_running()) << "the call ended";
    }
}

// The microphone test, which plays what it hears on the loudspeaker, ends when its only microphone
// goes, where a capture moved to the loudspeaker's monitor would have fed the loudspeaker to itself;
// and when its only loudspeaker goes, saying which of the two failed and why, in words.
TEST(PulseMonitor, TheMicrophoneTestEndsWithItsOnlyMicrophoneOrLoudspeaker) {
    struct Case {
        const char* name;
        const char* room;    // the module that makes the room the microphone hears
        const char* master;  // what of it the microphone hears
        const char* unload;  // the module that goes
        const char* text;    // the prefix of the end's text
    };
    const std::vector<Case> cases = {
        {"the microphone goes", "module-null-sink sink_name=room", "room.monitor", "module-remap-source",
         "Ошибка микрофона: "},
        // The room a source of its own, not a sink's monitor: the loudspeaker is the only output.
        {"the loudspeaker goes", "module-null-source source_name=room", "room", "module-null-sink",
         "Ошибка вывода: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivatePulse pulse({"load-module module-null-sink sink_name=out rate=48000",
                            std::string("load-module ") + c.room + " rate=48000",
                            std::string("load-module module-remap-source source_name=mic master=") + c.master,
                            "set-default-sink out", "set-default-source mic"});
        if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
        auto made = make_pulse_backend("mic-test", pulse.server());
        ASSERT_TRUE(made) << made.error();
        auto test = start_mic_test(false, -50, "", {.backend = *made});
        ASSERT_TRUE(test);
        ASSERT_TRUE(eventually([&] { return test->status().text == kMicTestRunning; }, 10s))
            << test->status().text;
        ASSERT_TRUE(pulse.pactl(std::string("unload-module ") + c.unload));
        EXPECT_TRUE(eventually([&] { return !test->running(); }, 10s)) << "the test went on without it";
        EXPECT_EQ(test->status().text, c.text + audio_error_text(kAudioErrorStreamBroken));
    }
}

// A call without any output goes on without one and says so, whether it was joined so or its only
// output went in the middle of it (the server kills a stream it has nowhere to move); the headphones
// plugged in afterwards play it, as after a sound server that came back without outputs. A chosen
// output is waited for: another one plugged in meanwhile does not end the call.
TEST(PulseLateOutput, ACallWithoutAnOutputPlaysOnceOneComes) {
    struct Case {
        const char* name;
        bool output_at_start;  // "speakers", gone once the call plays
        const char* choice;
        std::vector<const char*> come;  // plugged in one after the other; the last one plays
    };
    const std::vector<Case> cases = {
        {"no output at the join", false, "", {"headphones"}},
        {"the only output goes", true, "", {"headphones"}},
        {"the chosen only output goes", true, "endpoint:speakers", {"hdmi", "speakers"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> script = {"load-module module-null-source source_name=voice_mic rate=48000"};
        if (c.output_at_start) script.push_back("load-module module-null-sink sink_name=speakers rate=48000");
        PrivatePulse pulse(script);
        if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
        PulseCall call;
        ASSERT_TRUE(call.join(pulse.server(), "late-output"));
        std::mutex mutex;
        std::vector<std::string> told;
        VoiceEngineOptions options;
        options.on_notice = [&](const std::string& text) {
            std::lock_guard lock(mutex);
            told.push_back(text);
        };
        MediaSettings settings = PulseCall::plain();
        settings.output_device = c.choice;
        auto engine = call.scene.start(call.scene.a, settings, options);
        ASSERT_TRUE(engine);
        engine->flush(false);
        const auto& played = engine->counters->frames_played;
        const auto ended = [&] {
            return call.scene.a.client->wait<SessionEvent::VoiceFailed>(0ms)
                .value_or(SessionEvent::VoiceFailed{})
                .text;
        };
        if (c.output_at_start) {
            ASSERT_TRUE(eventually([&] { return played.load() > 10; }, 10s)) << "the output stays silent";
            ASSERT_TRUE(pulse.pactl("unload-module module-null-sink"));
        }
        ASSERT_TRUE(eventually(
            [&] {
                std::lock_guard lock(mutex);
                return std::find(told.begin(), told.end(), kNoOutputDevice) != told.end();
            },
            10s))
            << "the missing output went unsaid; the call ended with: " << ended();
        EXPECT_TRUE(engine->is_running()) << "the call ended";
        for (const char* sink : c.come) {
            const uint64_t before = played.load();
            ASSERT_TRUE(
                pulse.pactl(std::string("load-module module-null-sink rate=48000 sink_name=") + sink));
            if (sink == c.come.back()) {
                EXPECT_TRUE(eventually([&] { return played.load() > before + 10; }, 10s))
                    << sink << " stays silent; " << ended();
            } else {
                // Looked at within a quarter second of the change.
                std::this_thread::sleep_for(1s);
            }
            EXPECT_TRUE(engine->is_running()) << "the call ended when " << sink << " came: " << ended();
        }
        EXPECT_EQ(ended(), "");
    }
}

// The sound server crashes and starts again: the back ends connect again by themselves (the device
// lists come back), and a call in progress goes on on the devices its members chose. B's choice is
// not the default sink, so a B that fell back to the default would be heard nowhere.
class PulseRestart : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
    }
    PrivatePulse pulse{{
        "load-module module-null-sink sink_name=voice_out rate=48000",
        "load-module module-null-sink sink_name=room rate=48000",
        "load-module module-null-sink sink_name=spare rate=48000",
        "load-module module-remap-source master=room.monitor source_name=voice_mic",
        "set-default-source voice_mic",
        "set-default-sink spare",
    }};
};

bool lists_sink(AudioBackend& backend, const std::string& id) {
    for (const auto& d : enumerate_output_devices(backend))
        if (d.id == id) return true;
    return false;
}

TEST_F(PulseRestart, TheBackEndConnectsAgainAndItsDevicesComeBack) {
    auto backend = make_pulse_backend("voice-test", pulse.server());
    ASSERT_TRUE(backend) << backend.error();
    AudioBackend& b = **backend;
    const uint64_t session = b.server_session(), changes = b.device_changes();
    EXPECT_NE(session, 0u);
    auto before = b.open_playback("voice_out");
    ASSERT_TRUE(before);
    ASSERT_TRUE(pulse.restart()) << pulse.error();
    ASSERT_TRUE(eventually([&] { return b.server_session() != 0 && b.server_session() != session; }, 20s))
        << "never connected again";
    EXPECT_GT(b.device_changes(), changes) << "the lists are read again";
    EXPECT_FALSE((*before)->write(std::vector<int16_t>(960))) << "a stream of the old server stays broken";
    EXPECT_TRUE(lists_sink(b, "endpoint:voice_out"));
    auto after = b.open_playback("voice_out");
    ASSERT_TRUE(after);
    ASSERT_TRUE((*after)->write(std::vector<int16_t>(2880, 1000)));
    EXPECT_TRUE(eventually([&] { return (*after)->queued().value_or(1) == 0; }, 5s)) << "it plays";
}

// After a long outage the back-off between attempts has grown to seconds: what is asked for right
// after the server came back (a device list, a stream) finds it at once instead of at the next turn.
TEST_F(PulseRestart, WhatIsAskedForRightAfterALongOutageFindsTheServer) {
    auto backend = make_pulse_backend("voice-test", pulse.server());
    ASSERT_TRUE(backend) << backend.error();
    AudioBackend& b = **backend;
    const std::vector<std::pair<const char*, std::function<bool()>>> askers = {
        {"a device list", [&] { return lists_sink(b, "endpoint:voice_out"); }},
        {"a stream", [&] { return b.open_capture("voice_mic").has_value(); }},
    };
    for (const auto& [what, ask] : askers) {
        const uint64_t session = b.server_session();
        pulse.stop_daemon();
        ASSERT_TRUE(eventually([&] { return b.server_session() == 0; }, 10s)) << "the end went unnoticed";
        // Attempts at 0.25, 0.75 and 1.75 s have failed: the next comes 3.75 s after the end.
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(pulse.start()) << pulse.error();
        EXPECT_TRUE(ask()) << what << " right after the server came back";
        EXPECT_NE(b.server_session(), 0u) << what;
        EXPECT_NE(b.server_session(), session) << what;
    }
}

TEST_F(PulseRestart, ACallGoesOnOnItsChosenDevices) {
    PulseCall call;
    ASSERT_TRUE(call.join(pulse.server(), "voice-test"));
    VoiceScene& scene = call.scene;
    MediaSettings a_settings = PulseCall::plain();
    a_settings.output_device = "endpoint:spare";
    MediaSettings b_settings = a_settings;
    b_settings.output_device = "endpoint:voice_out";
    ASSERT_TRUE(scene.start(scene.b, b_settings));
    auto a = scene.start(scene.a, a_settings);
    ASSERT_TRUE(a);
    a->flush(false);
    ASSERT_TRUE(b_is_heard(*call.room, 5s)) << "B played nothing of A";

    // Taken before the restart: on a busy machine the daemon's start takes longer than the back
    // end's first retry, which may have connected again by the time restart() returns.
    const uint64_t sessions = call.room->server_session();
    ASSERT_TRUE(pulse.restart()) << pulse.error();
    ASSERT_TRUE(eventually(
        [&] { return call.room->server_session() != 0 && call.room->server_session() != sessions; }, 20s));
    EXPECT_TRUE(b_is_heard(*call.room, 15s)) << "the call did not resume on B's loudspeaker";
    // Neither side was told of a failed device: the devices came back with the server.
    expect_no_failure(scene);
}

}  // namespace
}  // namespace tamvex::testing
