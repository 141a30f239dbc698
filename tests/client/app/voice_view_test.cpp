// Voice from the view: joining and leaving through the test server, the engine it starts, mute,
// push-to-talk, members' voice state and speaking levels, and the engine's reports.
#include "app/environment.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/streams/state.h"
#include "app/voice/state.h"
#include "client/app/app_fixture.h"
#include "connection/connection.h"

#include "app/session/commands.h"
#include "app/voice/commands.h"
#include "client/voice/private_pulse.h"
#include "client/voice/signals.h"
#include "net/session_file.h"
#include "platform/audio_backend/pulse_audio.h"
#include "platform/audio_backend/sim_audio.h"
#include "tray/tray.h"
#include "voice/audio_devices.h"
#include "voice/mic_test.h"

#include <dirent.h>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kVoice = 102;   // "Болталка" on the demo server
constexpr std::int64_t kRaid = 201;    // another voice channel

// The null sound system whose microphone list waits while held: an unmute stays on its way.
class HeldMicrophones : public SimAudioBackend {
  public:
    HeldMicrophones() : SimAudioBackend(std::make_shared<SimRoom>(steady_sample_clock(), SimRoomOptions{})) {}
    std::vector<AudioEndpoint> inputs() override {
        std::unique_lock lock(mutex_);
        ++asked_;
        changed_.notify_all();
        changed_.wait_for(lock, 20s, [&] { return !held_; });
        return SimAudioBackend::inputs();
    }
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        held_ = on;
        changed_.notify_all();
    }
    int asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int asked_ = 0;
};

class VoiceView : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        server.hub().set_announce_voice(true);
        ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
        sounds = std::make_shared<std::vector<std::string>>();
        AppEnvironment env = environment();
        env.play_sound = [s = sounds](const SfxRequest& r) { s->emplace_back(r.clip.name.substr(r.clip.name.find('/') + 1)); };
        backend = std::make_shared<HeldMicrophones>();
        env.voice_engine.backend = sound();
        // No suppression library here: voice goes on without it and says so.
        env.voice_engine.suppressor_files = [] {
            return std::expected<NoiseSuppressorFiles, std::string>(NoiseSuppressorFiles{"/", "", ""});
        };
        view = AppView::create(std::move(env));
        ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Main && view->session.connected; }));
    }

    // The texts the client sent, without the ones the tests do not look at.
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (const auto& r : server.hub().texts()) {
            Json j = Json::parse(r.text, nullptr, false);
            const std::string t = j.is_object() ? j.value("t", "") : "";
            if (t == "join_voice" || t == "leave_voice" || t == "muted") out.push_back(j);
        }
        return out;
    }

    // Waits in real time for the server and the engine while the virtual clock stands still, so
    // that no tick (the 12 s join limit, the 5 s status life) runs ahead of them.
    bool settle(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            clock.run_posted();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // The client's messages reach the server a little later: waits until there are `n` of them.
    std::vector<Json> sent_after(size_t n) {
        settle([&] { return sent().size() >= n; });
        return sent();
    }

    // Everything sent before this call has reached the server (one socket keeps the order).
    void sync_with_server() {
        auto typing = [&] {
            return size_t(std::ranges::count_if(server.hub().texts(), [](const auto& r) {
                return r.text.find("\"typing\"") != std::string::npos;
            }));
        };
        // Counted before the send: counted after, the notice may already be in the count, and
        // the wait would sit out its whole deadline.
        const size_t before = typing();
        view->session.connection->send_json({{"t", "typing"}, {"channel_id", 1}});
        EXPECT_TRUE(settle([&] { return typing() > before; }));
    }

    bool joined() {
        return settle([&] { return view->voice.voice_engine && !view->voice.self_muted; });
    }

    const VoiceMember* member(std::int64_t channel, const std::string& tid) const {
        auto it = view->voice.voice_states.find(channel);
        if (it == view->voice.voice_states.end()) return nullptr;
        for (const auto& m : it->second)
            if (m.user.tid == tid) return &m;
        return nullptr;
    }

    Json member_json(const std::string& tid, std::uint32_t stream, bool muted = false) {
        return {{"tid", tid}, {"login", tid}, {"display", tid}, {"stream_id", stream}, {"muted", muted}};
    }

    // The back end the view's voice uses.
    virtual std::shared_ptr<AudioBackend> sound() { return backend; }

    std::shared_ptr<std::vector<std::string>> sounds;
    std::shared_ptr<HeldMicrophones> backend;
};

// The user joins before the session's sound server has started: told after a few seconds, not
// muted, and the call has its microphone and loudspeaker once the server is there, and again once
// it is back after it went.
class VoiceBeforeTheServer : public VoiceView {
  protected:
    std::shared_ptr<AudioBackend> sound() override {
        auto made = make_pulse_backend("voice-view", pulse.server());
        EXPECT_TRUE(made) << "no back end without a server: " << made.error();
        return made ? *made : backend;
    }
    PrivatePulse pulse{{"load-module module-null-sink sink_name=out rate=48000",
                        "load-module module-remap-source master=out.monitor source_name=mic"},
                       false};
};

TEST_F(VoiceBeforeTheServer, TheCallSaysSoAndComesToLifeWhenTheServerStartsAndAgainWhenItComesBack) {
    view->prefs.prefs["media"]["krisp"] = false;  // no suppressor notice in between
    join_voice(*view, kVoice);
    ASSERT_TRUE(settle([&] { return view->voice.voice_engine.has_value(); }));
    ASSERT_TRUE(settle([&] { return view->status.status_text == kNoSoundDevice; }))
        << view->status.status_text.value_or("");
    EXPECT_FALSE(view->voice.self_muted) << "the microphone comes with the server";
    EXPECT_EQ(view->voice.voice_channel, kVoice);

    ASSERT_TRUE(pulse.start()) << pulse.error();
    const auto& counters = *view->voice.voice_engine->counters;
    EXPECT_TRUE(settle([&] {
        return counters.frames_captured.load() > 50 && counters.frames_played.load() > 50;
    })) << counters.frames_captured.load()
        << " captured, " << counters.frames_played.load() << " played";
    EXPECT_TRUE(view->voice.voice_engine->is_running());
    EXPECT_FALSE(view->voice.self_muted);

    // The server goes in the middle of the call and comes back: said again, and the call goes on.
    const std::uint64_t shown = view->status.status_serial;
    pulse.stop_daemon();
    ASSERT_TRUE(settle([&] { return view->status.status_serial != shown; }))
        << "nothing said while the server is away";
    EXPECT_EQ(view->status.status_text, kNoSoundDevice);
    ASSERT_TRUE(pulse.start()) << pulse.error();
    const auto captured = counters.frames_captured.load(), played = counters.frames_played.load();
    EXPECT_TRUE(settle([&] {
        return counters.frames_captured.load() > captured + 50 && counters.frames_played.load() > played + 50;
    })) << "the call stayed silent after the server came back";
    EXPECT_TRUE(view->voice.voice_engine->is_running());
    EXPECT_FALSE(view->voice.self_muted);
}

TEST_F(VoiceView, JoinAndLeaveSendTheMessagesAndTheMembersVoiceStateShows) {
    join_voice(*view, kVoice);
    EXPECT_TRUE(view->voice.self_muted);
    toggle_mute(*view);  // before the server confirms there is nothing to unmute
    ASSERT_TRUE(joined());
    const std::uint32_t own = *view->voice.voice_session;
    EXPECT_EQ(sent_after(3), (std::vector<Json>{{{"t", "join_voice"}, {"channel_id", kVoice}},
                                         {{"t", "muted"}, {"muted", true}},
                                         {{"t", "muted"}, {"muted", false}}}));
    EXPECT_EQ(*sounds, (std::vector<std::string>{"join", "unmute"}));
    EXPECT_FALSE(view->voice.voice_engine->muted->load());
    ASSERT_TRUE(settle([&] {
        return member(kVoice, "100000000000000001") && !member(kVoice, "100000000000000001")->muted;
    }));
    EXPECT_EQ(member(kVoice, "100000000000000001")->stream_id, own);
    EXPECT_TRUE(view->voice.voice_since.contains(kVoice));
    // The suppression library is missing: said once, and voice goes on.
    ASSERT_TRUE(settle([&] { return view->status.status_text.has_value(); }));
    EXPECT_NE(view->status.status_text->find("без шумоподавления"), std::string::npos);
    EXPECT_TRUE(view->voice.voice_engine->is_running());

    // Another member comes: the join sound, and the engine is told whom to mix.
    server.hub().broadcast(
        {{"t", "voice_state"},
         {"channels",
          {{std::to_string(kVoice),
            {member_json("100000000000000001", own), member_json("100000000000000002", 77)}}}}});
    ASSERT_TRUE(settle([&] { return member(kVoice, "100000000000000002") != nullptr; }));
    EXPECT_EQ(sounds->back(), "join");
    const auto list = voice_member_participants(*view);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].id, 77u);
    EXPECT_EQ(list[1].gain, 1.f);

    toggle_mute(*view);
    EXPECT_TRUE(view->voice.self_muted && view->voice.voice_engine->muted->load());
    ASSERT_TRUE(settle(
        [&] { return member(kVoice, "100000000000000001") && member(kVoice, "100000000000000001")->muted; }));

    const auto engine = *view->voice.voice_engine;
    leave_voice(*view, true);
    EXPECT_FALSE(engine.is_running());
    EXPECT_FALSE(view->voice.voice_channel || view->voice.voice_session || view->voice.voice_engine);
    EXPECT_EQ(sent_after(5).back(), (Json{{"t", "leave_voice"}}));
    EXPECT_EQ(sounds->back(), "leave");
    // The server's list without us reaches the view (100000000000000002 was only scripted).
    ASSERT_TRUE(settle([&] { return member(kVoice, "100000000000000001") == nullptr; }));

    // Leaving again sends nothing.
    const size_t before = sent().size();
    leave_voice(*view, true);
    sync_with_server();
    EXPECT_EQ(sent().size(), before);
}

// Threads of this process with the given name.
size_t threads_named(const std::string& name) {
    size_t n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (auto* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string c;
        std::getline(comm, c);
        n += c == name;
    }
    closedir(d);
    return n;
}

TEST_F(VoiceView, AMutePressWhileTheJoinsUnmuteLooksForTheMicrophoneKeepsTheUserMuted) {
    ASSERT_TRUE(write_device_choice(data_dir / kInputChoiceFile, {"endpoint:sim-input", "Simulated microphone"}));
    backend->hold(true);
    join_voice(*view, kVoice);
    ASSERT_TRUE(settle([&] { return view->voice.voice_engine && backend->asked() > 0; }));
    EXPECT_TRUE(view->voice.self_muted);
    toggle_mute(*view);  // pressed at once: the user wants to stay muted
    backend->hold(false);
    sync_with_server();
    clock.advance(100ms);
    sync_with_server();
    EXPECT_TRUE(view->voice.self_muted);
    EXPECT_TRUE(view->voice.voice_engine->muted->load());
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "join_voice"}, {"channel_id", kVoice}},
                                         {{"t", "muted"}, {"muted", true}}}));
    EXPECT_EQ(std::ranges::count(*sounds, "unmute"), 0);
    // The next press unmutes as ever.
    toggle_mute(*view);
    ASSERT_TRUE(settle([&] { return !view->voice.self_muted; }));
    EXPECT_EQ(sent_after(3).back(), (Json{{"t", "muted"}, {"muted", false}}));
}

// The link drops before the join has unmuted the user: the server has not confirmed it yet, or the
// unmute still looks for the microphone (a busy machine holds either), also one the mute key asked
// for before push to talk was held down. The rejoined call is unmuted, as the join or the key would
// have left it, and so says the suppressor's notice instead of leaving the reconnect text standing.
// A user who muted themselves stays muted.
enum class JoinStep : std::uint8_t { Unconfirmed, MicrophoneLookUp, UnmuteUnderPushToTalk, MutedByTheUser };

class LinkDropWhileJoining : public VoiceView, public ::testing::WithParamInterface<JoinStep> {};

TEST_P(LinkDropWhileJoining, RejoinsAsTheUserChose) {
    const bool muted = GetParam() == JoinStep::MutedByTheUser;
    if (GetParam() == JoinStep::Unconfirmed) {
        server.hub().set_silent(true);
        join_voice(*view, kVoice);
        ASSERT_TRUE(settle([&] { return !sent().empty(); }));
        server.hub().set_silent(false);
    } else if (GetParam() == JoinStep::MicrophoneLookUp) {
        ASSERT_TRUE(
            write_device_choice(data_dir / kInputChoiceFile, {"endpoint:sim-input", "Simulated microphone"}));
        backend->hold(true);
        join_voice(*view, kVoice);
        ASSERT_TRUE(settle([&] { return view->voice.voice_engine && backend->asked() > 0; }));
    } else if (GetParam() == JoinStep::UnmuteUnderPushToTalk) {
        ASSERT_TRUE(
            write_device_choice(data_dir / kInputChoiceFile, {"endpoint:sim-input", "Simulated microphone"}));
        join_voice(*view, kVoice);
        ASSERT_TRUE(joined());
        toggle_mute(*view);
        const int asked = backend->asked();
        backend->hold(true);
        toggle_mute(*view);
        ASSERT_TRUE(settle([&] { return backend->asked() > asked; }));
        push_to_talk(*view, true);
    } else {
        join_voice(*view, kVoice);
        ASSERT_TRUE(joined());
        toggle_mute(*view);
    }
    ASSERT_NE(view->voice.self_muted, GetParam() == JoinStep::UnmuteUnderPushToTalk);
    server.hub().drop_sessions();
    ASSERT_TRUE(settle([&] { return !view->session.connected; }));
    EXPECT_FALSE(view->voice.voice_engine);
    backend->hold(false);

    ASSERT_TRUE(settle([&] { return view->session.connected && view->voice.voice_engine; }));
    const Json last_mute{{"t", "muted"}, {"muted", muted}};
    EXPECT_TRUE(settle([&] {
        const auto all = sent();
        return !all.empty() && all.back() == last_mute && view->voice.self_muted == muted;
    })) << "the server hears the user as "
        << sent().back().dump();
    if (muted) return;
    ASSERT_TRUE(settle([&] {
        return view->status.status_text &&
               view->status.status_text->find("без шумоподавления") != std::string::npos;
    })) << view->status.status_text.value_or("");
}

std::string join_step_name(const ::testing::TestParamInfo<JoinStep>& info) {
    constexpr const char* kNames[] = {"Unconfirmed", "MicrophoneLookUp", "UnmuteUnderPushToTalk",
                                      "MutedByTheUser"};
    return kNames[std::size_t(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Steps, LinkDropWhileJoining,
                         ::testing::Values(JoinStep::Unconfirmed, JoinStep::MicrophoneLookUp,
                                           JoinStep::UnmuteUnderPushToTalk, JoinStep::MutedByTheUser),
                         join_step_name);

// The call's channel leaves the client while the user sits in it: its owner deletes the server or
// the channel, or the server went while the link was down and the reconnect's reload no longer
// lists it. The call ends as a leave does, instead of staying connected to a channel no one lists.
class CallChannelGoes : public VoiceView, public ::testing::WithParamInterface<std::string> {};

TEST_P(CallChannelGoes, TheCallEndsWithTheLeaveSound) {
    const std::string& how = GetParam();
    join_voice(*view, kRaid);
    ASSERT_TRUE(joined());
    const auto engine = *view->voice.voice_engine;
    const size_t before = sent_after(3).size();
    sounds->clear();
    auto drop = [](auto& list, std::int64_t id) {
        for (auto it = list.begin(); it != list.end();)
            it = it->value("id", std::int64_t{0}) == id ? list.erase(it) : it + 1;
    };
    server.with_model([&](vdrm_test::Model& m) {
        if (how == "ChannelDeleted")
            for (Json& srv : m.servers) drop(srv["channels"], kRaid);
        else
            drop(m.servers, 2);
    });
    if (how == "ServerDeleted")
        server.hub().broadcast({{"t", "server_deleted"}, {"server_id", 2}});
    else if (how == "ChannelDeleted")
        server.hub().broadcast({{"t", "channel_deleted"}, {"channel_id", kRaid}});
    else
        server.hub().drop_sessions();

    ASSERT_TRUE(settle([&] {
        return view->session.connected && !view->servers.find_channel(kRaid).channel &&
               !view->voice.voice_channel && !view->voice.rejoin_channel;
    })) << "still in the call of a channel the client no longer lists";
    EXPECT_FALSE(engine.is_running());
    EXPECT_FALSE(view->voice.voice_session || view->voice.voice_engine);
    EXPECT_TRUE(view->voice.self_muted);
    // The rejoin after the link's return may be confirmed, with its sounds, before the reload lands.
    ASSERT_FALSE(sounds->empty());
    EXPECT_EQ(sounds->back(), "leave");
    EXPECT_EQ(std::ranges::count(*sounds, "leave"), 1);
    EXPECT_TRUE(settle([&] {
        return sent().size() > before && sent().back() == Json{{"t", "leave_voice"}};
    }));
    if (how == "ServerDeleted") { EXPECT_EQ(view->status.status_text, "Сервер удалён или вас исключили"); }
}

INSTANTIATE_TEST_SUITE_P(Removals, CallChannelGoes,
                         ::testing::Values("ServerDeleted", "ChannelDeleted",
                                           "ServerGoneWhileTheLinkWasDown"),
                         [](const auto& info) { return info.param; });

TEST_F(VoiceView, TheTrayIconFollowsTheVoiceState) {
    EXPECT_EQ(tray_state(), 0);
    join_voice(*view, kVoice);
    ASSERT_TRUE(joined());
    struct Step {
        const char* what;
        std::function<void()> act;
        TrayState want;
    };
    const Step steps[] = {
        {"in voice", [] {}, 1},
        {"muted", [&] { toggle_mute(*view); }, 3},
        {"unmuted",
         [&] {
             toggle_mute(*view);
             settle([&] { return !view->voice.self_muted; });
         },
         1},
        {"deafened", [&] { toggle_deafen(*view); }, 3},
        {"heard again", [&] { toggle_deafen(*view); }, 1},
        {"speaking",
         [&] {
             ASSERT_TRUE(settle([&] { return member(kVoice, "100000000000000001") != nullptr; }));
             // Stepped past the animation's next ticks, so that the engine's own silent level
             // reports cannot take the glow away before the tray looks.
             set_speaking_level(*view, kVoice, "100000000000000001", 0.5f);
             tick_speaking_levels(*view, view->now() + 150ms);
         },
         2},
        {"left", [&] { leave_voice(*view, false); }, 0},
    };
    for (const auto& s : steps) {
        s.act();
        clock.advance(100ms);
        EXPECT_EQ(tray_state(), s.want) << s.what;
    }
    // The follower ended with the leave: the next confirmed join starts a new one.
    join_voice(*view, kVoice);
    ASSERT_TRUE(joined());
    clock.advance(100ms);
    const TrayState again = tray_state();
    EXPECT_TRUE(again == 1 || again == 2) << int(again);  // the speaking pulse may still last
    // A move to another channel while it glows: the words of the last call do not light the new one.
    join_voice(*view, kRaid);
    ASSERT_TRUE(joined());
    clock.advance(100ms);
    EXPECT_EQ(tray_state(), 1);
}

// A silent call wakes the UI thread once a tick for the microphone's level and the tray together;
// an engine that stops in the call leaves the tray following, and a rejoin reads the new engine.
TEST_F(VoiceView, TheLevelAndTheTrayShareOneTickThatOutlivesItsEngine) {
    // The activity poll's 6 s wait falls due at whatever phase the sign-in left the clock in, and
    // while its query runs it has no timer: it would come and go from the count.
    view->social.activity_state.poller = UiTask{};
    const size_t idle = clock.pending_timers();
    join_voice(*view, kVoice);
    ASSERT_TRUE(joined());
    ASSERT_TRUE(settle([&] { return member(kVoice, "100000000000000001") != nullptr; }));
    clock.advance(1s);
    clock.run_posted();
    EXPECT_EQ(clock.pending_timers(), idle + 1);

    view->voice.voice_engine->stop();
    toggle_mute(*view);
    clock.advance(100ms);
    EXPECT_EQ(tray_state(), 3) << "the tray stopped following with the engine";

    leave_voice(*view, false);
    clock.advance(100ms);
    EXPECT_EQ(tray_state(), 0);
    EXPECT_EQ(clock.pending_timers(), idle);
    join_voice(*view, kVoice);
    ASSERT_TRUE(joined());
    clock.advance(100ms);
    EXPECT_EQ(tray_state(), 1);
    EXPECT_EQ(clock.pending_timers(), idle + 1);
}

// While a member's ring moves, its 33 ms steps also do the call's 100 ms tick, so the call wakes
// the UI thread for the steps alone: the tray follows a mute meanwhile, each tick comes 95-133 ms
// after the last, and once the rings rest the tick has its own timer again until the leave.
TEST_F(VoiceView, TheCallsTickRidesOnTheRingsStepsWhileTheyMove) {
    view->social.activity_state.poller = UiTask{};  // its timer would come and go from the count
    const size_t idle = clock.pending_timers();
    // The member who speaks is seated by the server: one added to the view alone went with the
    // next member list the server sent for the channel, and with it the glow the steps wait on.
    server.with_model([](vdrm_test::Model& m) {
        Json speaker = m.user_brief("100000000000000009");
        speaker["stream_id"] = 9;
        m.voice[std::to_string(kVoice)] = Json::array({speaker});
    });
    const auto join_beside_the_speaker = [&] {
        join_voice(*view, kVoice);
        ASSERT_TRUE(joined());
        ASSERT_TRUE(settle([&] {
            return member(kVoice, "100000000000000001") != nullptr &&
                   member(kVoice, "100000000000000009") != nullptr;
        }));
    };
    join_beside_the_speaker();
    clock.advance(1s);
    clock.run_posted();
    ASSERT_EQ(clock.pending_timers(), idle + 1);

    std::vector<Instant> ticks;
    for (int step = 0; step < 60; ++step) {
        if (step % 3 == 0) set_speaking_level(*view, kVoice, "100000000000000009", 0.5f);
        if (step == 30) toggle_mute(*view);
        clock.advance(33ms);
        clock.run_posted();
        ASSERT_TRUE(view->voice.speaking_timer_running) << "step " << step;
        if (const auto t = view->voice.last_voice_tick; t && (ticks.empty() || ticks.back() != *t))
            ticks.push_back(*t);
        // The tick's own timer is gone by its first wake inside the steps.
        if (step >= 4) {
            EXPECT_EQ(clock.pending_timers(), idle + 1) << "step " << step;
        }
    }
    EXPECT_EQ(tray_state(), 3);
    ASSERT_GE(ticks.size(), 18u);
    for (size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i] - ticks[i - 1], 95ms) << "tick " << i;
        EXPECT_LE(ticks[i] - ticks[i - 1], 133ms) << "tick " << i;
    }

    clock.advance(3s);
    clock.run_posted();
    ASSERT_FALSE(view->voice.speaking_timer_running);
    EXPECT_EQ(clock.pending_timers(), idle + 1) << "the tick has its timer back";
    const Instant rested = *view->voice.last_voice_tick;
    clock.advance(100ms);
    EXPECT_GT(*view->voice.last_voice_tick, rested);
    leave_voice(*view, false);
    clock.advance(100ms);
    EXPECT_EQ(tray_state(), 0);
    EXPECT_FALSE(view->voice.voice_ticks_running);

    // A view whose tick waits for the rings' steps still goes when it is let go of.
    join_beside_the_speaker();
    for (int step = 0; step < 8; ++step) {
        set_speaking_level(*view, kVoice, "100000000000000009", 0.5f);
        clock.advance(33ms);
        clock.run_posted();
    }
    ASSERT_TRUE(view->voice.resume_voice_ticks);
    const std::weak_ptr<AppView> gone = view;
    view.reset();
    EXPECT_TRUE(gone.expired());
}

TEST_F(VoiceView, EveryJoinStopsTheMicrophoneTestAndAShareElsewhereEnds) {
    auto start_test = [&] {
        MicTestOptions o;
        o.backend = backend;
        auto t = start_mic_test(false, -42, "", o);
        ASSERT_TRUE(t) << t.error();
        view->voice.mic_test = std::move(*t);
        ASSERT_TRUE(settle([] { return threads_named("tamvex-mic-test") == 1; }));  // it names itself
    };
    // Each join stops a running test, whatever else it does.
    // A share of the view bound to a voice channel, with no helper behind it.
    auto share_in = [](std::int64_t channel) {
        return std::make_shared<ScreenSession>(ScreenSession::Params{.voice_channel_id = channel});
    };
    auto join_with_test = [&](std::int64_t channel, const char* what) {
        start_test();
        join_voice(*view, channel);
        EXPECT_FALSE(view->voice.mic_test) << what;
        EXPECT_TRUE(settle([] { return threads_named("tamvex-mic-test") == 0; })) << what;
    };
    // A share bound to the channel being joined stays; one bound elsewhere is ended first, with no
    // "leave_voice" since the user was not in voice.
    view->streams.screen_session = share_in(kVoice);
    join_with_test(kVoice, "first join");
    ASSERT_TRUE(view->streams.screen_session);
    EXPECT_EQ(view->streams.screen_session->voice_channel_id, kVoice);
    ASSERT_TRUE(joined());
    join_with_test(kVoice, "the channel one is in");

    leave_voice(*view, false);
    view->streams.screen_session = share_in(kRaid);
    join_with_test(kVoice, "a share elsewhere");
    EXPECT_FALSE(view->streams.screen_session);
    EXPECT_EQ(view->voice.voice_channel, kVoice);
    ASSERT_TRUE(joined());

    leave_voice(*view, false);
    view->session.connected = false;
    join_with_test(kRaid, "no connection");
    EXPECT_FALSE(view->voice.voice_channel);
    view->session.connected = true;

    sync_with_server();
    const auto s = sent();
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s[0], (Json{{"t", "join_voice"}, {"channel_id", kVoice}}));
    EXPECT_EQ(s[3], (Json{{"t", "leave_voice"}}));
    EXPECT_EQ(s[4], (Json{{"t", "join_voice"}, {"channel_id", kVoice}}));
    EXPECT_EQ(s[7], (Json{{"t", "leave_voice"}}));
}

TEST_F(VoiceView, JoiningAnotherChannelLeavesQuietlyAndTheSameChannelChangesNothing) {
    join_voice(*view, kVoice);
    ASSERT_TRUE(joined());
    join_voice(*view, kVoice);
    sounds->clear();
    join_voice(*view, kRaid);
    EXPECT_EQ(view->voice.voice_channel, kRaid);
    EXPECT_TRUE(view->voice.self_muted);
    EXPECT_TRUE(sounds->empty());  // no leave sound
    auto s = sent_after(5);
    ASSERT_GE(s.size(), 5u);  // the new channel's confirmation may already be answered
    EXPECT_EQ(s[0], (Json{{"t", "join_voice"}, {"channel_id", kVoice}}));
    EXPECT_EQ(s[3], (Json{{"t", "leave_voice"}}));
    EXPECT_EQ(s[4], (Json{{"t", "join_voice"}, {"channel_id", kRaid}}));
    ASSERT_TRUE(joined());
    EXPECT_EQ(view->voice.voice_channel, kRaid);
}

// The call's channel, or its whole server, deleted while the user talks in it: the call ends as a
// leave does, not on a channel no longer there. A deletion elsewhere leaves the call alone.
TEST_F(VoiceView, TheCallEndsWithItsChannelOrItsServer) {
    struct Case {
        const char* what;
        std::int64_t channel;
        Json removal;
        bool ends;
    } cases[] = {
        {"another channel deleted", kVoice, {{"t", "channel_deleted"}, {"channel_id", 101}}, false},
        {"its channel deleted", kVoice, {{"t", "channel_deleted"}, {"channel_id", kVoice}}, true},
        {"another server deleted", kRaid, {{"t", "server_deleted"}, {"server_id", 1}}, false},
        {"its server deleted", kRaid, {{"t", "server_deleted"}, {"server_id", 2}}, true},
    };
    for (const Case& c : cases) {
        join_voice(*view, c.channel);
        ASSERT_TRUE(joined()) << c.what;
        const auto engine = *view->voice.voice_engine;
        const size_t leaves = std::ranges::count(sent(), Json{{"t", "leave_voice"}});
        sounds->clear();
        view->dispatch_server_event(c.removal);
        EXPECT_EQ(view->voice.voice_channel.has_value(), !c.ends) << c.what;
        EXPECT_EQ(engine.is_running(), !c.ends) << c.what;
        sync_with_server();
        EXPECT_EQ(std::ranges::count(sent(), Json{{"t", "leave_voice"}}), leaves + (c.ends ? 1 : 0)) << c.what;
        EXPECT_EQ(*sounds, c.ends ? std::vector<std::string>{"leave"} : std::vector<std::string>{}) << c.what;
        leave_voice(*view, false);
    }
}

// The server seats a member of its own in the channel, who has no socket here (the demo's).
class VoiceWithAResident : public VoiceView {
  protected:
    void SetUp() override {
        server.with_model([&](vdrm_test::Model& m) {
            Json alice = m.user_brief("100000000000000002");
            alice["tid"] = "100000000000000002";
            alice["stream_id"] = 2;
            m.voice[std::to_string(kRaid)] = Json::array({alice});
            m.voice_since[std::to_string(kRaid)] = kSince;
        });
        VoiceView::SetUp();
    }
    static constexpr std::int64_t kSince = 1'700'000'000'000;
};

TEST_F(VoiceWithAResident, TheMemberAlreadyInTheChannelStaysListedThroughAJoinAMuteAndALeave) {
    ASSERT_TRUE(settle([&] { return member(kRaid, "100000000000000002") != nullptr; }));
    join_voice(*view, kRaid);
    ASSERT_TRUE(joined());
    ASSERT_TRUE(settle(
        [&] { return member(kRaid, "100000000000000001") && !member(kRaid, "100000000000000001")->muted; }));
    EXPECT_TRUE(member(kRaid, "100000000000000002")) << "the join's list dropped the member already there";
    EXPECT_EQ(view->voice.voice_since[kRaid], kSince) << "the call's time started again";
    toggle_mute(*view);
    ASSERT_TRUE(settle(
        [&] { return member(kRaid, "100000000000000001") && member(kRaid, "100000000000000001")->muted; }));
    EXPECT_TRUE(member(kRaid, "100000000000000002"));
    leave_voice(*view, true);
    ASSERT_TRUE(settle([&] { return member(kRaid, "100000000000000001") == nullptr; }));
    EXPECT_TRUE(member(kRaid, "100000000000000002")) << "the leave's list dropped the member who stays";
    EXPECT_EQ(view->voice.voice_since[kRaid], kSince);
}

TEST_F(VoiceView, AConfirmationThatLandsAfterALeaveStartsNoEngine) {
    join_voice(*view, kVoice);
    // The test's own confirmation comes first; the server's, later, finds the user gone.
    view->dispatch_server_event({{"t", "voice_joined"}, {"channel_id", kVoice}, {"stream_id", 4242}});
    EXPECT_EQ(view->voice.voice_session, 4242u);
    leave_voice(*view, false);  // before the device choices are read
    ASSERT_TRUE(settle([&] {
        return side_tasks_done();
    }));
    EXPECT_FALSE(view->voice.voice_engine);
    // A repeated or foreign confirmation is ignored.
    view->dispatch_server_event({{"t", "voice_joined"}, {"channel_id", kVoice}, {"stream_id", 4242}});
    EXPECT_FALSE(view->voice.voice_session);
}

TEST_F(VoiceView, PushToTalkLiftsTheMuteWhileHeldAndFlushesOnRelease) {
    join_voice(*view, kVoice);
    ASSERT_TRUE(joined());
    toggle_mute(*view);
    ASSERT_TRUE(view->voice.self_muted);
    const auto& engine = *view->voice.voice_engine;
    const auto generation = engine.generation->load();
    view->session_sender.send(SessionEvent::Hotkey{SessionEvent::HotkeyAction::PushToTalkDown});
    view->session_sender.send(SessionEvent::Hotkey{SessionEvent::HotkeyAction::PushToTalkDown});  // held: ignored
    clock.run_posted();
    EXPECT_FALSE(view->voice.self_muted);
    EXPECT_FALSE(engine.muted->load());
    EXPECT_EQ(engine.generation->load(), generation + 1);
    view->session_sender.send(SessionEvent::Hotkey{SessionEvent::HotkeyAction::PushToTalkUp});
    view->session_sender.send(SessionEvent::Hotkey{SessionEvent::HotkeyAction::PushToTalkUp});  // not held: ignored
    clock.run_posted();
    EXPECT_TRUE(view->voice.self_muted);
    EXPECT_TRUE(engine.muted->load());
    EXPECT_EQ(engine.generation->load(), generation + 2);
    auto s = sent_after(6);
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[s.size() - 2], (Json{{"t", "muted"}, {"muted", false}}));
    EXPECT_EQ(s.back(), (Json{{"t", "muted"}, {"muted", true}}));
}

// The mute key pressed to unmute, then push to talk before the microphone look-up is back: the
// user ends unmuted once the talk key is let go of, whether the look-up comes back while it is held
// or after, and the server last hears the unmute.
class MuteThenPushToTalk : public VoiceView, public ::testing::WithParamInterface<bool> {};

TEST_P(MuteThenPushToTalk, TheUnmuteOutlivesTheTalk) {
    const bool lands_while_held = GetParam();
    ASSERT_TRUE(
        write_device_choice(data_dir / kInputChoiceFile, {"endpoint:sim-input", "Simulated microphone"}));
    join_voice(*view, kVoice);
    ASSERT_TRUE(joined());
    toggle_mute(*view);
    ASSERT_TRUE(view->voice.self_muted);
    sounds->clear();
    const int asked = backend->asked();
    backend->hold(true);
    view->session_sender.send(SessionEvent::Hotkey{SessionEvent::HotkeyAction::ToggleMute});
    ASSERT_TRUE(settle([&] { return backend->asked() > asked; }));
    view->session_sender.send(SessionEvent::Hotkey{SessionEvent::HotkeyAction::PushToTalkDown});
    clock.run_posted();
    ASSERT_FALSE(view->voice.self_muted);
    const auto let_go = [&] {
        view->session_sender.send(SessionEvent::Hotkey{SessionEvent::HotkeyAction::PushToTalkUp});
        clock.run_posted();
    };
    if (!lands_while_held) let_go();
    backend->hold(false);
    ASSERT_TRUE(settle([&] { return std::ranges::count(*sounds, "unmute") > 0; }));
    if (lands_while_held) let_go();
    sync_with_server();
    EXPECT_FALSE(view->voice.self_muted);
    EXPECT_FALSE(view->voice.voice_engine->muted->load());
    EXPECT_EQ(std::ranges::count(*sounds, "unmute"), 1);
    EXPECT_EQ(sent().back(), (Json{{"t", "muted"}, {"muted", false}}));
}

INSTANTIATE_TEST_SUITE_P(LookUpBack, MuteThenPushToTalk, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WhileHeld" : "AfterTheRelease";
                         });

TEST_F(VoiceView, EngineReportsOfAnotherSessionOrGenerationAreDropped) {
    // The suppressor's notice comes from the voice thread whenever its load fails: it would replace
    // the status texts read below.
    view->prefs.prefs["media"]["krisp"] = false;
    join_voice(*view, kVoice);
    ASSERT_TRUE(joined());
    const std::uint32_t own = *view->voice.voice_session;
    const auto& engine = *view->voice.voice_engine;
    view->session_sender.send(SessionEvent::VoiceFailed{"Ошибка вывода: 4", own + 1});
    view->session_sender.send(SessionEvent::MicFailed{"Ошибка микрофона: 4", engine.generation->load() + 1, own});
    clock.run_posted();
    EXPECT_TRUE(view->voice.voice_engine && !view->voice.self_muted);

    view->session_sender.send(SessionEvent::MicFailed{"Ошибка микрофона: 4", engine.generation->load(), own});
    clock.run_posted();
    EXPECT_TRUE(view->voice.self_muted && engine.muted->load());
    EXPECT_EQ(view->status.status_text, "Ошибка микрофона: 4. Микрофон выключен; выбери другое устройство.");

    view->session_sender.send(SessionEvent::VoiceFailed{"Не удалось открыть звук: x", own});
    clock.run_posted();
    EXPECT_FALSE(view->voice.voice_channel || view->voice.voice_engine);
    EXPECT_EQ(view->status.status_text, "Не удалось открыть звук: x");
    EXPECT_EQ(sent_after(5).back(), (Json{{"t", "leave_voice"}}));
}

// A machine without a microphone, without an output, or without either: the join still goes
// through, the call goes on listen-only, and the status line says why in words of this interface.
TEST_F(VoiceView, WithoutASoundDeviceTheCallJoinsAndSaysSo) {
    struct Case {
        const char* name;
        bool no_inputs, no_outputs;
        std::string status;
        bool muted;
    };
    const std::vector<Case> cases = {
        {"no microphone", true, false, kNoMicrophone, true},
        {"no output", false, true, kNoOutputDevice, false},
        {"no device at all", true, true, kNoSoundDevice, true},
    };
    view->prefs.prefs["media"]["krisp"] = false;  // no suppressor notice in between
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend->no_inputs = c.no_inputs;
        backend->no_outputs = c.no_outputs;
        view->status.status_text.reset();
        join_voice(*view, kVoice);
        ASSERT_TRUE(settle([&] { return view->voice.voice_engine.has_value(); }));
        ASSERT_TRUE(settle([&] { return view->status.status_text == c.status; }))
            << view->status.status_text.value_or("");
        EXPECT_TRUE(view->voice.voice_channel == kVoice);
        EXPECT_TRUE(view->voice.voice_engine->is_running());
        // The join's own unmute looks the microphone up first: it lands after the status.
        EXPECT_TRUE(settle([&] { return view->voice.self_muted == c.muted; })) << "muted " << c.muted;
        leave_voice(*view, true);
        ASSERT_TRUE(settle(
            [&] { return !view->voice.voice_channel && member(kVoice, "100000000000000001") == nullptr; }));
    }
}

// Two views in one voice channel, each with its own connection: what A's microphone takes in comes
// out of B's loudspeaker.
TEST_F(VoiceView, TwoViewsInOneChannelHearEachOther) {
    view.reset();
    const auto clock_samples = steady_sample_clock();
    const size_t start = size_t(clock_samples()) + 24000;
    // Long enough to be still speaking when the level is read, however long a busy machine takes
    // to get there.
    const auto said = speech_like(start, 48000 * 60);
    auto make = [&](std::shared_ptr<SimAudioBackend> backend) {
        AppEnvironment env = environment();
        env.voice_engine.backend = std::move(backend);
        env.voice_engine.suppressor_files = [] {
            return std::expected<NoiseSuppressorFiles, std::string>(NoiseSuppressorFiles{"/", "", ""});
        };
        return AppView::create(std::move(env));
    };
    auto a = make(make_loopback_backend(clock_samples, 0.f, 0, said));
    delete_session(token);
    const std::string token2 = server.add_account("100000000000000002", "100000000000000002");
    auto b_backend = make_loopback_backend(clock_samples, 0.f, 0, {}, true);
    auto b = make(b_backend);
    resume_session(*b, AuthSession{token2, "100000000000000002", "100000000000000002"});
    ASSERT_TRUE(settle([&] { return a->session.connected && b->session.connected; }));
    // The listener joins first and follows the tray: the speaker's own ring is still its own tick's.
    join_voice(*b, kVoice);
    join_voice(*a, kVoice);
    ASSERT_TRUE(settle([&] {
        return a->voice.voice_engine && !a->voice.self_muted && b->voice.voice_engine && !b->voice.self_muted &&
               voice_member_participants(*a).size() == 2 && voice_member_participants(*b).size() == 2;
    }));
    // The speaker's ring is read by its tick while it speaks: after the recording and the match on a
    // busy machine, the speech may be over.
    bool glowed = false;
    while (!glowed && size_t(clock_samples()) < said.size()) {
        clock.advance(100ms);
        glowed = speaking_level(*a, kVoice, "100000000000000001") > 0.f;
        if (!glowed) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(glowed) << "the speaker's own microphone level was never read";
    ASSERT_TRUE(settle([&] { return b_backend->room()->played().size() > start + 48000 * 4; }));
    const auto heard = b_backend->room()->played();
    // In quarter seconds, each with its own delay: on a busy machine the loudspeaker can run dry and
    // its queue grow, which moves the delay within the recording.
    const double corr = blockwise_match(said, heard, start + 48000 * 2, 48000 * 2, 12000, 48000);
    EXPECT_GE(corr, 0.5);
    leave_voice(*a, false);
    leave_voice(*b, false);
}

TEST(VoiceErrorCode, FirstMatchingWordWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"Не удалось открыть звук: 2", "voice_error_playback"},
        {"Аудиопоток аварийно завершился", "voice_error_panic"},
        {"Не удалось открыть микрофон: Opus", "voice_error_mic"},
        {"Ошибка вывода: 4", "voice_error_playback"},
        {"Шумодав: нет файла", "voice_error_denoise"},
        {"Opus: -7", "voice_error_codec"},
        {"что-то", "voice_error_other"},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(voice_error_code(text), code) << text;
}

TEST_F(VoiceView, SpeakingLevelsMapFadeAndCountOnlyMembers) {
    view->voice.voice_states[kVoice] = {};
    view->dispatch_server_event(
        {{"t", "voice_state"},
         {"channels",
          {{std::to_string(kVoice),
            {member_json("100000000000000002", 77), member_json("100000000000000003", 78)}}}}});
    // Silence from a member with no glow adds nothing; once it glows, silence is a target of 0.
    set_speaking_level(*view, kVoice, "100000000000000002", 0.f);
    EXPECT_FALSE(view->voice.speaking.contains({kVoice, "100000000000000002"}));
    const std::pair<double, float> targets[] = {{0.01, 0.3125f}, {0.0, 0.f},   {-1.0, 0.f},
                                                {NAN, 0.f},      {0.126, 1.f}, {5.0, 1.f}};
    for (const auto& [level, want] : targets) {
        set_speaking_level(*view, kVoice, "100000000000000002", float(level));
        EXPECT_NEAR(view->voice.speaking.at({kVoice, "100000000000000002"}).target, want, 1e-4) << level;
    }
    set_speaking_level(*view, kVoice, "stranger", 1.f);
    EXPECT_FALSE(view->voice.speaking.contains({kVoice, "stranger"}));

    // Through the server event: level 3 passes 0.25 (about -12 dB, target 1).
    view->dispatch_server_event(
        {{"t", "speaking"}, {"channel_id", kVoice}, {"tid", "100000000000000003"}, {"level", 3}});
    EXPECT_EQ(view->voice.speaking.at({kVoice, "100000000000000003"}).target, 1.f);
    EXPECT_EQ(speaking_level(*view, kVoice, "100000000000000003"), 0.f);  // not shown before it passes 0.1
    clock.advance(100ms);
    EXPECT_GT(speaking_level(*view, kVoice, "100000000000000003"), 0.5f);
    // Reports stop: gone once the target dropped after 700 ms and the glow faded.
    clock.advance(3s);
    EXPECT_TRUE(view->voice.speaking.empty());
    EXPECT_FALSE(view->voice.speaking_timer_running);
}

TEST_F(VoiceView, ASilentCallAsksForNoFrames) {
    join_voice(*view, kVoice);
    ASSERT_TRUE(joined());
    ASSERT_TRUE(settle([&] { return member(kVoice, "100000000000000001") != nullptr; }));
    ASSERT_FALSE(view->voice.self_muted);
    // The engine reports its silent microphone ten times a second; nothing glows, nothing is drawn.
    clock.advance(1s);
    const auto before = view->render_requests;
    for (int i = 0; i < 30; ++i) {
        clock.advance(100ms);
        clock.run_posted();
    }
    // Three seconds: the 1 s tick's frames, and one for what the join still brings from the server
    // (a slow build gets it late); a silent engine asking for frames made thirty and more.
    EXPECT_LE(view->render_requests - before, 5u);
    EXPECT_TRUE(view->voice.speaking.empty());
    // A member who speaks still glows and fades.
    set_speaking_level(*view, kVoice, "100000000000000001", 0.5f);
    clock.advance(100ms);
    EXPECT_GT(view->render_requests, before);
    EXPECT_GT(speaking_level(*view, kVoice, "100000000000000001"), 0.f);
}

TEST_F(VoiceView, GainsAndPeakLimitsFromThePreferences) {
    view->voice.voice_channel = kVoice;
    view->voice.voice_states[kVoice] = {};
    view->dispatch_server_event({{"t", "voice_state"},
                                 {"channels", {{std::to_string(kVoice), {member_json("a", 1), member_json("b", 2),
                                                                         member_json("c", 3), member_json("d", 4)}}}}});
    view->prefs.prefs["volume"] = {{"a", {{"gain", 3}, {"muted", false}}},
                                   {"b", {{"gain", -1}}},
                                   {"c", {{"gain", "x"}}},
                                   {"d", {{"gain", 0.5}, {"muted", true}}}};
    view->prefs.prefs["nativeVoiceLimits"] = {{"a", -6}, {"b", 0}, {"c", 3}, {"d", -31}};
    const auto list = voice_member_participants(*view);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].gain, 2.f);
    EXPECT_EQ(list[1].gain, 0.f);
    EXPECT_EQ(list[2].gain, 1.f);
    EXPECT_EQ(list[3].gain, 0.f);
    ASSERT_TRUE(list[0].limit);
    EXPECT_NEAR(*list[0].limit, 0.501f, 1e-3);
    // 0 dB is a limit at full scale; above 0 and below -30 is no setting.
    ASSERT_TRUE(list[1].limit);
    EXPECT_EQ(*list[1].limit, 1.f);
    EXPECT_FALSE(list[2].limit || list[3].limit);
    toggle_deafen(*view);
    for (const auto& e : voice_member_participants(*view)) EXPECT_EQ(e.gain, 0.f);
    EXPECT_TRUE(view->voice.self_muted);  // deafening leaves the mute as it was
    view->voice.voice_channel.reset();
}

TEST_F(VoiceView, SessionTimeLabels) {
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
    // Before the server ever said its time: the wall clock.
    view->session.server_clock_offset = 0;
    view->session.server_clock_at.reset();
    EXPECT_FALSE(voice_elapsed_label(*view, kVoice));
    const std::pair<std::int64_t, const char*> cases[] = {
        {-60'000, "0:00"}, {247'500, "4:07"}, {3'599'500, "59:59"}, {3'600'500, "1:00:00"}, {3'909'500, "1:05:09"}};
    for (const auto& [ago, want] : cases) {
        view->voice.voice_since[kVoice] = wall - ago;
        EXPECT_EQ(voice_elapsed_label(*view, kVoice), want) << ago;
    }
}

// A call's time counts on from the server's last "now" by the monotonic clock, so a step of the
// wall clock (a correction, a manual change) does not shift it until the next voice state.
TEST_F(VoiceView, ACallsTimeRunsOnTheMonotonicClockFromTheServersNow) {
    const std::int64_t server_now = 4'000'000'000'000;  // far from the local wall clock
    view->dispatch_server_event({{"t", "voice_state"},
                                 {"now", server_now},
                                 {"channels", {{std::to_string(kVoice), Json::array()}}},
                                 {"since", {{std::to_string(kVoice), server_now - 10'500}}}});
    ASSERT_EQ(view->voice.voice_since[kVoice], server_now - 10'500);
    EXPECT_EQ(voice_elapsed_label(*view, kVoice), "0:10");
    clock.advance(65s);
    EXPECT_EQ(voice_elapsed_label(*view, kVoice), "1:15");
    // A later "now" is the new base.
    view->dispatch_server_event(
        {{"t", "voice_state"}, {"now", server_now + 3'600'000}, {"channels", Json::object()}});
    EXPECT_EQ(voice_elapsed_label(*view, kVoice), "1:00:10");
}

}  // namespace
}  // namespace tamvex::testing
