// The sound server away and back, against a private daemon that the tests stop and start: a client
// that came before its server, an outage longer than the wait for devices where the server comes back
// before its devices, the word the user gets while the server is away, and new default devices.
#include "client/voice/private_pulse.h"
#include "client/voice/pulse_call.h"
#include "platform/audio_backend/pulse_audio.h"
#include "sfx/player.h"
#include "voice/audio_devices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

namespace tamvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kDevices = {
    "load-module module-null-sink sink_name=voice_out rate=48000",
    "load-module module-null-sink sink_name=room rate=48000",
    "load-module module-null-sink sink_name=spare rate=48000",
    "load-module module-remap-source master=room.monitor source_name=voice_mic",
    "load-module module-remap-source master=spare.monitor source_name=spare_mic",
};

std::vector<std::string> with_defaults(const std::string& sink, const std::string& source) {
    auto script = kDevices;
    script.push_back("set-default-sink " + sink);
    script.push_back("set-default-source " + source);
    return script;
}

// What an engine said to its user, and when.
struct Told {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::string>> said;
    VoiceEngineOptions options() {
        VoiceEngineOptions o;
        o.on_notice = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            said.emplace_back(Clock::now(), text);
        };
        return o;
    }
    std::optional<Clock::time_point> first(const std::string& text) {
        std::lock_guard lock(mutex);
        for (const auto& [at, t] : said)
            if (t == text) return at;
        return std::nullopt;
    }
    std::string all() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& s : said) out += "\"" + s.second + "\" ";
        return out;
    }
};

bool reached(AudioBackend& b, uint64_t besides = 0) {
    const uint64_t s = b.server_session();
    return s != 0 && s != besides;
}

// The server connections of a call's three sides, to tell when each has reached the server anew.
struct CallSessions {
    uint64_t a = 0, b = 0, room = 0;
};
CallSessions sessions_of(const PulseCall& call) {
    return {call.a->server_session(), call.b->server_session(), call.room->server_session()};
}
bool all_reached_again(const PulseCall& call, const CallSessions& before) {
    return eventually(
        [&] {
            return reached(*call.a, before.a) && reached(*call.b, before.b) &&
                   reached(*call.room, before.room);
        },
        20s);
}

// The outage's length: longer than the wait for devices unless VDRM_TEST_OUTAGE_MS says otherwise.
std::chrono::milliseconds outage_length() {
    const char* ms = std::getenv("VDRM_TEST_OUTAGE_MS");
    return std::chrono::milliseconds(ms ? std::atoi(ms) : 12'000);
}

// A client started before the session's sound server: voice, the device lists and the sound
// effects come to life once it is there.
TEST(PulseFirstUse, VoiceListsAndEffectsWorkOnceTheServerStarts) {
    PrivatePulse pulse(with_defaults("voice_out", "voice_mic"), false);
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    set_audio_backend(nullptr);
    auto global = audio_backend();  // as the client's first use of sound
    EXPECT_EQ(global->server_session(), 0u);
    PulseCall call;
    ASSERT_TRUE(call.join(pulse.server(), "first")) << "no back end without a server";
    VoiceScene& scene = call.scene;
    const MediaSettings settings = PulseCall::plain();
    Told told_a, told_b;
    ASSERT_TRUE(scene.start(scene.b, settings, told_b.options()));
    auto a = scene.start(scene.a, settings, told_a.options());
    ASSERT_TRUE(a);
    a->flush(false);
    const auto joined = Clock::now();
    ASSERT_TRUE(eventually([&] { return told_a.first(kNoSoundDevice) && told_b.first(kNoSoundDevice); }, 10s))
        << told_a.all() << told_b.all();
    EXPECT_GE(*told_a.first(kNoSoundDevice) - joined, 2s) << "told at once";

    ASSERT_TRUE(pulse.start()) << pulse.error();
    ASSERT_TRUE(
        eventually([&] { return reached(*global) && !enumerate_output_devices(*global).empty(); }, 20s))
        << "the device lists stay empty";
    EXPECT_FALSE(enumerate_input_devices(*global).empty());
    ASSERT_TRUE(eventually([&] { return reached(*call.room); }, 20s));
    EXPECT_TRUE(b_is_heard(*call.room, 15s)) << "the call stayed silent";
    expect_no_failure(scene);

    // A sound effect, on the client's own back end: it plays out.
    auto effects = audio_layer_sfx_backend();
    auto played = effects->start(SfxRequest{}, std::vector<int16_t>(4800, 3000), 48000);
    ASSERT_TRUE(played) << "the sound effects stay silent";
    EXPECT_TRUE(eventually([&] { return played->done(); }, 5s));
    set_audio_backend(nullptr);
    ::unsetenv("PULSE_SERVER");
}

struct OutageCase {
    const char* name;
    std::string sink, source;  // the server's defaults
    std::string a_input;       // A's chosen microphone, "" for the default
    std::string b_output;      // B's chosen loudspeaker
};

void PrintTo(const OutageCase& c, std::ostream* os) {
    *os << c.name;
}

class PulseOutage : public ::testing::TestWithParam<OutageCase> {};

// The server goes for longer than the wait for devices and comes back with none; they follow a few
// seconds later, as a server's session manager adds them. Meanwhile each user is told; afterwards
// the call goes on, on the devices chosen.
TEST_P(PulseOutage, TheCallGoesOnWhenTheDevicesComeAfterTheServer) {
    const OutageCase& c = GetParam();
    PrivatePulse pulse(with_defaults(c.sink, c.source));
    if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
    PulseCall call;
    ASSERT_TRUE(call.join(pulse.server(), "outage"));
    VoiceScene& scene = call.scene;
    const MediaSettings a_settings = PulseCall::plain();
    MediaSettings b_settings = a_settings;
    b_settings.output_device = c.b_output;
    Told told_a, told_b;
    // B stays muted: what its loudspeaker plays is A's alone.
    ASSERT_TRUE(scene.start(scene.b, b_settings, told_b.options()));
    auto a = scene.start(scene.a, a_settings, told_a.options(), c.a_input);
    ASSERT_TRUE(a);
    a->flush(false);
    ASSERT_TRUE(b_is_heard(*call.room, 5s)) << "B played nothing of A";

    const CallSessions sessions = sessions_of(call);
    const auto outage = outage_length();
    const auto lost = Clock::now();
    pulse.stop_daemon();
    std::this_thread::sleep_until(lost + outage);
    // Shorter outages are for trying by hand: the word may come as the server returns.
    if (outage >= 5s) {
        const bool told = told_a.first(kNoSoundDevice) && told_b.first(kNoSoundDevice);
        EXPECT_TRUE(told) << "nothing said while the server is away: " << told_a.all() << told_b.all();
        if (told) { EXPECT_GE(*told_a.first(kNoSoundDevice) - lost, 2s) << "told at once"; }
    }

    ASSERT_TRUE(pulse.start(true)) << pulse.error();
    ASSERT_TRUE(all_reached_again(call, sessions));
    const auto back = Clock::now();
    // The devices come a few seconds after the server, well within the wait that runs from its return.
    std::this_thread::sleep_until(back + 3s);
    ASSERT_TRUE(pulse.load_script());
    EXPECT_TRUE(b_is_heard(*call.room, 15s)) << "the call did not resume on B's loudspeaker";
    expect_no_failure(scene);
    std::printf("outage %lld ms, %s: A was told %s; B was told %s\n", (long long)outage.count(), c.name,
                told_a.all().c_str(), told_b.all().c_str());
}

// A and B in a call on the server's default devices, A heard at B's loudspeaker.
class PulseDefaultCall : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
        ASSERT_TRUE(call.join(pulse.server(), "defaults"));
        const MediaSettings settings = PulseCall::plain();
        ASSERT_TRUE(call.scene.start(call.scene.b, settings));
        auto started = call.scene.start(call.scene.a, settings);
        ASSERT_TRUE(started);
        a.emplace(std::move(*started));
        a->flush(false);
        ASSERT_TRUE(b_is_heard(*call.room, 5s)) << "B played nothing of A";
    }
    PrivatePulse pulse{with_defaults("voice_out", "voice_mic")};
    PulseCall call;
    std::optional<VoiceEngineHandle> a;
};

// After a few seconds away the back-off between attempts to reach the server has grown to seconds
// (its next turn 7.75 s after the loss): a call in progress looks for the server as often as for its
// devices instead, and is heard again soon after the server is back.
TEST_F(PulseDefaultCall, ACallFindsTheServerSoonAfterItIsBack) {
    const uint64_t sessions[] = {call.a->server_session(), call.b->server_session()};
    const auto lost = Clock::now();
    pulse.stop_daemon();
    // Back well after the back-off's turn at 3.75 s: the next, at 7.75 s, leaves room for a busy
    // machine's start of the server.
    std::this_thread::sleep_until(lost + 4500ms);
    ASSERT_TRUE(pulse.start()) << pulse.error();
    // Counted from the server's return, not from its loss: its start alone may take seconds.
    const auto back = Clock::now();
    EXPECT_TRUE(eventually([&] { return reached(*call.a, sessions[0]) && reached(*call.b, sessions[1]); }, 1500ms))
        << "the call waited for the back-off's next turn (the server back "
        << std::chrono::duration_cast<std::chrono::milliseconds>(back - lost).count() << " ms after its loss)";
    EXPECT_TRUE(b_is_heard(*call.room, 15s)) << "the call did not resume on B's loudspeaker";
    expect_no_failure(call.scene);
}

// Muted while the server restarts, the user unmutes before its devices are back: the microphone is
// waited for as a lost one is, instead of failing and muting the user again.
TEST_F(PulseDefaultCall, AnUnmuteBeforeTheRestartedServersDevicesWaitsForTheMicrophone) {
    a->flush(true);
    const CallSessions sessions = sessions_of(call);
    pulse.stop_daemon();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(pulse.start(true)) << pulse.error();
    ASSERT_TRUE(all_reached_again(call, sessions));
    // The engine's next turns see the new connection before the unmute.
    std::this_thread::sleep_for(200ms);
    a->flush(false);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(pulse.load_script());
    EXPECT_TRUE(b_is_heard(*call.room, 15s)) << "A's microphone never opened";
    expect_no_failure(call.scene);
}

// The user picks other default devices on the server during a call (the desktop's sound settings):
// a call on the default microphone and loudspeaker goes with them, and nobody is told of a failure.
TEST_F(PulseDefaultCall, ACallOnTheDefaultDevicesFollowsTheServersNewDefaults) {
    VoiceScene& scene = call.scene;

    // B's loudspeaker first: A still speaks into the room; then A's microphone, which hears the spare
    // sink, while B plays on the spare sink no longer (it would hear itself).
    struct Step {
        const char* command;
        const char* mouth_at;
        const char* ear_at;
    };
    for (const Step& step : {Step{"set-default-sink spare", "room", "spare.monitor"},
                             Step{"set-default-sink voice_out", "room", "voice_out.monitor"},
                             Step{"set-default-source spare_mic", "spare", "voice_out.monitor"}}) {
        ASSERT_TRUE(pulse.pactl(step.command)) << step.command;
        EXPECT_TRUE(b_is_heard(*call.room, 10s, step.mouth_at, step.ear_at))
            << "after \"" << step.command << "\" nothing of A at " << step.ear_at;
    }
    expect_no_failure(scene);
}

// A stalled server (stopped, its socket open) answers nothing until libpulse's own timeout fails
// the wait half a minute later. The process's end does not wait that long: the threads inside an
// opening or a device list come back at once, and nothing waits after.
TEST(PulseStall, TheEndOfWaitingFreesEveryThreadInsideTheBackEnd) {
    PrivatePulse pulse(with_defaults("voice_out", "voice_mic"));
    if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
    auto backend = make_pulse_backend("stall", pulse.server());
    ASSERT_TRUE(backend);
    AudioBackend& b = **backend;
    ASSERT_FALSE(b.outputs().empty());
    pulse.stall();
    auto playback = std::async(std::launch::async, [&] { return b.open_playback("").has_value(); });
    auto capture = std::async(std::launch::async, [&] { return b.open_capture("").has_value(); });
    auto listed = std::async(std::launch::async, [&] { return b.inputs().size(); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(playback.wait_for(0s), std::future_status::timeout) << "the stalled server answered";
    b.end_waits();
    ASSERT_EQ(playback.wait_for(5s), std::future_status::ready) << "the opening still waits";
    ASSERT_EQ(capture.wait_for(5s), std::future_status::ready) << "the opening still waits";
    ASSERT_EQ(listed.wait_for(5s), std::future_status::ready) << "the list still waits";
    EXPECT_FALSE(playback.get());
    EXPECT_FALSE(capture.get());
    EXPECT_EQ(listed.get(), 0u);
    EXPECT_FALSE(b.open_playback("")) << "a later opening";
    EXPECT_TRUE(b.outputs().empty()) << "a later list";
    pulse.resume();
}

// The first connection of a back end waits for the server's answer: a stalled server keeps it
// waiting until the process's end reaches it too.
TEST(PulseStall, TheEndOfWaitingReachesABackEndStillConnecting) {
    PrivatePulse pulse(with_defaults("voice_out", "voice_mic"));
    if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
    pulse.stall();
    auto made = std::async(std::launch::async, [&] { return make_pulse_backend("stall", pulse.server()); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(made.wait_for(0s), std::future_status::timeout) << "the stalled server answered";
    end_pulse_waits();
    ASSERT_EQ(made.wait_for(5s), std::future_status::ready) << "the first connection still waits";
    auto backend = made.get();
    ASSERT_TRUE(backend);
    EXPECT_FALSE((*backend)->open_playback(""));
    pulse.resume();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PulseOutage,
    ::testing::Values(OutageCase{"DefaultDevices", "voice_out", "voice_mic", "", ""},
                      OutageCase{"ChosenOutput", "spare", "voice_mic", "", "endpoint:voice_out"},
                      OutageCase{"ChosenMicrophone", "voice_out", "spare_mic", "endpoint:voice_mic", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamvex::testing
