// Sharing and watching from the view: the share's start and stop, the capture helper's and the watch
// receivers' reports, the server's stream events, and two views in one voice channel through the test
// server with the real helper under X.
#include "client/app/app_fixture.h"
#include "program_paths.h"

#include "app/environment.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "app/streams/state.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "screen_sender/capture_start.h"

#include "capture_helper/x11_pattern.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/tester.h"
#include "incident/incident.h"
#include "net/session_file.h"
#include "platform/audio_backend/sim_audio.h"
#include "platform/global_hotkeys/x11_hotkey_grabber.h"
#include "testing/files.h"
#include "testing/x_display.h"
#include "ui/text/stream_tiles.h"
#include "voice_hotkeys/voice_hotkeys.h"

#include "app/prefs/commands.h"
#include "app/session/commands.h"
#include "app/streams/commands.h"
#include "app/voice/commands.h"
#include "helper_process/helper_process.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace tamvex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kVoice = 102;  // "Болталка" on the demo server

StreamSettings small_settings(std::uint32_t w = 320, std::uint32_t h = 240) {
    StreamSettings s;
    s.width = w;
    s.height = h;
    s.fps = 30;
    s.bitrate = 800000;
    return s;
}

// Capture helpers this process started that still run (their name, as the kernel keeps it: its
// first 15 bytes). The activity helper shares the prefix, and by design one of it waits between
// queries for the whole process.
// With `sharing`, only those that capture (their command line names a source).
std::vector<pid_t> helper_pids(bool sharing = false) {
    const std::string capture = std::string(kCaptureHelperName).substr(0, 15);
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* e = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        char state = 0;
        long ppid = 0;
        std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid);
        if (ppid != long(getpid()) || state == 'Z' || comm != capture) continue;
        if (sharing) {
            std::ifstream cmdline(std::string("/proc/") + e->d_name + "/cmdline");
            const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
            if (args.find(std::string("--source") + '\0') == std::string::npos) continue;
        }
        pids.push_back(pid_t(std::atol(e->d_name)));
    }
    closedir(proc);
    return pids;
}
int running_helpers() {
    return int(helper_pids().size());
}

class StreamView : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The emergency key of a share comes from the tester settings, which the journal holds.
        static const bool journal = [] {
            char tmpl[] = "/tmp/tamvex-stream-journal-XXXXXX";
            const fs::path dir = mkdtemp(tmpl);
            // Keys of their own, apart from the other tests that share the X server.
            Config config = default_tester_config();
            config.key = Hotkey{0x7A, kModCtrl | kModAlt | kModShift, "F11"};
            config.stop_key = Hotkey{0x7B, kModCtrl | kModAlt | kModShift, "F12"};
            fs::create_directories(dir / "native-diagnostics");
            std::ofstream(dir / "native-diagnostics" / "settings.json") << serialize_tester_config(config);
            start_diagnostics_journal(dir);
            return true;
        }();
        (void)journal;
        server.hub().set_announce_voice(true);
        sounds = std::make_shared<std::vector<std::string>>();
    }

    std::shared_ptr<AppView> make(std::optional<AuthSession> auth, fs::path own_executable = {}) {
        AppEnvironment env = environment();
        env.play_sound = [s = sounds](const SfxRequest& r) {
            // A viewer of the own stream plays the join or leave clip faster.
            const std::string name(r.clip.name.substr(r.clip.name.find('/') + 1));
            s->emplace_back(r.rate > 1.f ? "viewer_" + name : name);
        };
        env.voice_engine.backend = make_null_backend();
        env.voice_engine.suppressor_files = [] {
            return std::expected<NoiseSuppressorFiles, std::string>(NoiseSuppressorFiles{"/", "", ""});
        };
        env.own_executable = std::move(own_executable);
        auto v = AppView::create(std::move(env));
        if (auth) resume_session(*v, *auth);
        return v;
    }

    // Waits in real time for the server, the helpers and the engine while the virtual clock stands still.
    bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            clock.run_posted();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // In voice, and the engine's notice that it runs without noise suppression (there is no library
    // here) already shown, so that it overwrites no status text a test looks at.
    bool in_voice(const std::shared_ptr<AppView>& v) {
        join_voice(*v, kVoice);
        const bool ok = settle([&] {
            return v->voice.voice_engine && v->session.connected &&
                   status(v).find("шумоподавления") != std::string::npos;
        });
        v->status.status_text.reset();
        return ok;
    }

    // The client texts of one kind the server got, in order.
    std::vector<Json> sent(std::string_view kind) {
        std::vector<Json> out;
        for (const auto& r : server.hub().texts()) {
            Json j = Json::parse(r.text, nullptr, false);
            if (j.is_object() && j.value("t", "") == kind) out.push_back(j);
        }
        return out;
    }

    std::string status(const std::shared_ptr<AppView>& v) const { return v->status.status_text.value_or(""); }

    std::shared_ptr<std::vector<std::string>> sounds;
};

// A view in voice with a share the test made: no helper, its events injected.
class StreamEvents : public StreamView {
  protected:
    void SetUp() override {
        StreamView::SetUp();
        if (HasFatalFailure()) return;
        // A file where the helper is looked for, so that a start gets past finding it (and then
        // fails to run it).
        char tmpl[] = "/tmp/tamvex-stream-programs-XXXXXX";
        programs_ = fs::path(::mkdtemp(tmpl));
        std::ofstream(programs_ / kCaptureHelperName) << "";
        view = signed_in_view(programs_ / "client");
        ASSERT_TRUE(view);
    }

    // A view of the demo user, in voice.
    std::shared_ptr<AppView> signed_in_view(fs::path own_executable = {}) {
        EXPECT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
        auto v = make(std::nullopt, std::move(own_executable));
        if (!settle([&] { return v->session.phase == ClientPhase::Main && v->session.connected; }) || !in_voice(v))
            return nullptr;
        return v;
    }

    std::shared_ptr<ScreenSession> give_share(StreamSettings settings, std::string source = "s:0",
                                              std::uint64_t number = 9001) {
        auto share = std::make_shared<ScreenSession>(
            ScreenSession::Params{settings, kVoice, number, nullptr, view->session_sender});
        // A pipe stands in for the helper's input: its commands are read back, never refused.
        ignore_sigpipe();
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
        share->install_helper(HelperProcess{}, p[1]);
        if (commands_ >= 0) ::close(commands_);
        commands_ = p[0];
        view->streams.screen_session = share;
        view->streams.share_request = ShareRequest{false, settings, std::move(source)};
        return share;
    }

    // The emergency key before the server answered the start: the socket is cut, the connection
    // thread resets the share's ids, and the view hears of the stop and of the loss in either order.
    // Either way it ends up out of voice, without the share and without a rejoin; the stop's leave
    // already ends the wait for the answer.
    void emergency_end_before_the_answer(bool loss_first) {
        auto share = give_share(small_settings());
        view->handle_session_event(SessionEvent::CaptureStarted{
            Json{{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}, share->session_number});
        ASSERT_TRUE(view->voice.media_start_sent);
        share->reset_transport();
        const std::string reason = "Демонстрация аварийно остановлена; голосовое соединение отключено";
        share->stop(reason);
        const SessionEvent lost = SessionEvent::ConnectionLost{std::nullopt, "closed", "", 0};
        const SessionEvent ended = SessionEvent::CaptureEnded{reason, share->session_number};
        view->handle_session_event(loss_first ? lost : ended);
        if (!loss_first) {
            EXPECT_FALSE(view->streams.screen_session) << "no answer looks due after the leave";
            EXPECT_FALSE(view->voice.media_start_sent_at);
        }
        view->handle_session_event(loss_first ? ended : lost);
        EXPECT_FALSE(view->voice.voice_channel);
        EXPECT_FALSE(view->streams.screen_session) << "the answer went with the connection";
        EXPECT_FALSE(view->voice.rejoin_channel);
        EXPECT_EQ(status(view), reason);
    }

    void TearDown() override {
        if (commands_ >= 0) ::close(commands_);
        StreamView::TearDown();
        if (!programs_.empty()) fs::remove_all(programs_);
    }

    // The command bytes the last share wrote since the last call (each framed as 01 00 00 00 c).
    std::vector<int> commands() {
        std::vector<int> out;
        unsigned char buf[5];
        while (::read(commands_, buf, 5) == 5) out.push_back(buf[4]);
        return out;
    }

    // The view again with the real helper beside it, and a second member "100000000000000002" in voice whose
    // share the view has heard of (`owners_stream`). The share is only announced: no helper, no packets.
    std::shared_ptr<AppView> sharing_owner() {
        const fs::path beside = fs::path(REAL_HELPER).parent_path() / "client";
        view.reset();
        view = signed_in_view(beside);
        if (!view) return nullptr;
        delete_session(token);
        auto owner = make(AuthSession{server.add_account("100000000000000002", "100000000000000002"),
                                      "100000000000000002", "100000000000000002"},
                          beside);
        if (!settle([&] { return owner->session.connected; }) || !in_voice(owner)) return nullptr;
        owner->session.connection->send_json(kOwnersStart);
        if (!settle([&] { return owners_stream().has_value(); })) return nullptr;
        return owner;
    }
    static inline const Json kOwnersStart = {
        {"t", "media_start"}, {"video", {{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}}};
    std::optional<std::uint32_t> owners_stream() const {
        for (const auto& [id, s] : view->voice.streams)
            if (s.value("tid", "") == "100000000000000002") return id;
        return std::nullopt;
    }

    int commands_ = -1;
    fs::path programs_;
};

TEST_F(StreamEvents, StartChecksComeFirst) {
    leave_voice(*view, false);
    start_screen_share(*view, false, small_settings(), "s:0");
    EXPECT_EQ(status(view), "Сначала подключись к голосовому каналу");
    EXPECT_FALSE(view->streams.share_starting);
    // The join is sent but not confirmed yet.
    join_voice(*view, kVoice);
    view->voice.voice_session.reset();
    view->status.status_text.reset();
    start_screen_share(*view, false, small_settings(), "s:0");
    EXPECT_EQ(status(view), "Сначала подключись к голосовому каналу");
    EXPECT_FALSE(view->streams.share_starting);
}

TEST_F(StreamEvents, AHelperMissingBesideTheClientFailsTheStartInTheStatusLine) {
    view.reset();
    view = signed_in_view();
    ASSERT_TRUE(view);
    // Found out at the click: no share is shown, not even for a moment.
    start_screen_share(*view, false, small_settings(), "s:0");
    EXPECT_FALSE(view->streams.share_starting);
    EXPECT_EQ(status(view), "Модуль захвата не найден рядом с программой");
    EXPECT_FALSE(view->streams.screen_session);
}

TEST_F(StreamEvents, AStartDescriptionOfAnotherSizeStopsTheShare) {
    auto share = give_share(small_settings());
    view->handle_session_event(SessionEvent::CaptureStarted{
        Json{{"codec", "avc1.64002a"}, {"width", 640}, {"height", 240}}, share->session_number});
    EXPECT_EQ(status(view), "Ошибка параметров захвата");
    EXPECT_FALSE(share->active.load());
    EXPECT_FALSE(view->streams.screen_session);
    EXPECT_FALSE(view->voice.media_start_sent);
}

TEST_F(StreamEvents, TheStartGoesOutOnceAndTheServersAnswerGivesTheIds) {
    StreamSettings settings = small_settings();
    settings.low_layer = 1;
    settings.low_width = 160;
    settings.low_height = 120;
    auto share = give_share(settings);
    const Json start{{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}};
    // Another share's report changes nothing.
    view->handle_session_event(SessionEvent::CaptureStarted{start, share->session_number + 1});
    EXPECT_FALSE(view->voice.media_start_sent);
    view->handle_session_event(SessionEvent::CaptureStarted{start, share->session_number});
    view->handle_session_event(SessionEvent::CaptureStarted{start, share->session_number});
    ASSERT_TRUE(settle([&] { return share->main_stream_id() != 0; }));
    const auto starts = sent("media_start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], (Json{{"t", "media_start"},
                               {"video", start},
                               {"audio_channels", 0},
                               {"low", {{"codec", "avc1.64002a"}, {"width", 160}, {"height", 120}}}}));
    EXPECT_NE(share->low_stream_id(), 0u);
    EXPECT_EQ(status(view), "Демонстрация главного экрана запущена");
    EXPECT_FALSE(view->voice.media_start_sent_at);
    const std::uint32_t id = share->main_stream_id();
    EXPECT_EQ(std::ranges::count(*sounds, "live"), 1);

    // The live share stops: one "media_stop", and the server's end of it changes nothing more.
    stop_screen_share(*view);
    EXPECT_FALSE(view->streams.screen_session);
    ASSERT_TRUE(settle([&] { return !view->voice.streams.contains(id); }));
    EXPECT_EQ(sent("media_stop"), (std::vector<Json>{{{"t", "media_stop"}, {"stream_id", id}}}));
}

// A client that signs in while the share runs (a restart, a second device) finds it and the call in
// what it loads: no event of them comes again.
TEST_F(StreamEvents, AClientThatSignsInDuringAShareSeesIt) {
    auto share = give_share(small_settings());
    view->handle_session_event(SessionEvent::CaptureStarted{
        Json{{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}, share->session_number});
    ASSERT_TRUE(settle([&] { return share->main_stream_id() != 0; }));
    const std::uint32_t id = share->main_stream_id();

    auto other = make(AuthSession{server.add_account("100000000000000002", "100000000000000002"),
                                  "100000000000000002", "100000000000000002"});
    ASSERT_TRUE(settle([&] {
        return other->session.phase == ClientPhase::Main && other->session.connected &&
               other->session.reload_task && other->session.reload_task->done();
    }));
    ASSERT_TRUE(other->voice.streams.contains(id));
    EXPECT_EQ(other->voice.streams[id]["tid"], "100000000000000001");
    EXPECT_EQ(other->voice.streams[id]["channel_id"], kVoice);
    const auto& call = other->voice.voice_states[kVoice];
    ASSERT_EQ(call.size(), 1u);
    EXPECT_EQ(call[0].user.tid, "100000000000000001");
    EXPECT_EQ(call[0].stream_id, *view->voice.voice_session);
    EXPECT_TRUE(other->voice.voice_since.contains(kVoice));
}

// The watchers' pop-out is titled by the sharer's name, whether they heard of the share as it began
// or found it in what they loaded at sign-in.
TEST_F(StreamEvents, APopOutIsTitledBySharersName) {
    server.hub().set_announce_voice(true, [](const std::string& tid) {
        return Json{{"display", tid == "100000000000000001" ? "Алиса" : tid}};
    });
    const auto signed_in = [&](const std::string& tid) {
        auto v = make(AuthSession{server.add_account(tid, tid), tid, tid});
        EXPECT_TRUE(settle([&] {
            return v->session.phase == ClientPhase::Main && v->session.connected && v->session.reload_task &&
                   v->session.reload_task->done();
        }));
        return v;
    };
    auto early = signed_in("100000000000000002");
    auto share = give_share(small_settings());
    view->handle_session_event(SessionEvent::CaptureStarted{
        Json{{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}, share->session_number});
    ASSERT_TRUE(settle([&] { return share->main_stream_id() != 0; }));
    const std::uint32_t id = share->main_stream_id();
    ASSERT_TRUE(settle([&] { return early->voice.streams.contains(id); }));
    auto late = signed_in("100000000000000003");
    ASSERT_TRUE(late->voice.streams.contains(id));
    EXPECT_EQ(ui::stream_window_title(early->voice.streams, id), "Алиса");
    EXPECT_EQ(ui::stream_window_title(late->voice.streams, id), "Алиса");
}

// A stop takes back the word its start put in the status line, and only that: a status that came
// later stays, even one with the same text.
TEST_F(StreamEvents, AStopTakesBackOnlyTheStatusItsStartSet) {
    struct Case {
        const char* what;
        const char* later;  // a status set after the start's, none: the start's word is the last
        const char* after_stop;
    };
    const Case cases[] = {
        {"the start's own word", nullptr, ""},
        {"a later status with the same text", "Демонстрация главного экрана запущена",
         "Демонстрация главного экрана запущена"},
        {"a later status", "Ссылка скопирована", "Ссылка скопирована"},
    };
    std::uint64_t number = 9001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto share = give_share(small_settings(), "s:0", ++number);
        view->handle_session_event(SessionEvent::CaptureStarted{
            Json{{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}, share->session_number});
        ASSERT_TRUE(settle([&] { return share->main_stream_id() != 0; }));
        ASSERT_EQ(status(view), "Демонстрация главного экрана запущена");
        if (c.later) view->set_status_text(c.later);
        stop_screen_share(*view);
        EXPECT_FALSE(view->streams.screen_session);
        EXPECT_EQ(status(view), c.after_stop);
    }
}

TEST_F(StreamEvents, AShareStoppedBeforeTheServersAnswerIsEndedByIt) {
    auto share = give_share(small_settings());
    // The server's answer is held back, so the stop lands before it. Silenced before the start
    // goes out: a server quick enough would otherwise answer first.
    server.hub().set_silent(true);
    view->handle_session_event(SessionEvent::CaptureStarted{
        Json{{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}, share->session_number});
    ASSERT_TRUE(view->voice.media_start_sent);
    ASSERT_TRUE(settle([&] { return sent("media_start").size() == 1; }));
    stop_screen_share(*view);
    EXPECT_FALSE(share->active.load());
    EXPECT_EQ(view->streams.screen_session, share) << "kept until the answer comes";
    view->dispatch_server_event(
        {{"t", "media_started"},
         {"stream", {{"id", 5150}, {"tid", "100000000000000001"}, {"channel_id", kVoice}, {"audio_id", 0}}}});
    EXPECT_FALSE(view->streams.screen_session);
    EXPECT_FALSE(view->voice.media_start_sent);
    server.hub().set_silent(false);
    ASSERT_TRUE(settle([&] { return !sent("media_stop").empty(); }));
    EXPECT_EQ(sent("media_stop")[0], (Json{{"t", "media_stop"}, {"stream_id", 5150}}));
}

// A log-out while the server's answer to the share is on its way: the answer can no longer come on
// the ended link, so nothing of the share stays for the next sign-in to show or stop.
TEST_F(StreamEvents, ALogOutBeforeTheServersAnswerLeavesNoShare) {
    auto share = give_share(small_settings());
    server.hub().set_silent(true);
    view->handle_session_event(SessionEvent::CaptureStarted{
        Json{{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}, share->session_number});
    ASSERT_TRUE(settle([&] { return sent("media_start").size() == 1; }));
    log_out(*view);
    EXPECT_FALSE(share->active.load());
    EXPECT_FALSE(view->streams.screen_session);
    EXPECT_FALSE(view->streams.stop_awaits_answer);
    EXPECT_FALSE(view->streams.screen_preview);
    server.hub().set_silent(false);
}

// Incident lines of one event name in this process's log.
std::size_t incident_count(std::string_view event) {
    const IncidentSignalInfo* info = incident_signal_info();
    if (!info) return 0;
    std::istringstream in(testing_files::slurp(info->current_path));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        const Json j = Json::parse(line, nullptr, false);
        if (j.is_object() && j.value("event", "") == event) ++n;
    }
    return n;
}

TEST_F(StreamEvents, AShareTheServerNeverConfirmsEndsAsStoppedByTheOtherSide) {
    char tmpl[] = "/tmp/tamvex-stream-incidents-XXXXXX";
    rotate_incident_log(mkdtemp(tmpl));  // the first call in this process wins
    const std::size_t user_before = incident_count("screen_stop_user");
    const std::size_t other_before = incident_count("screen_stop_other");
    const std::size_t timeouts_before = incident_count("screen_server_timeout");
    auto share = give_share(small_settings());
    // The link stays (pings are answered); only the share is never confirmed.
    server.hub().set_confirm_shares(false);
    view->handle_session_event(SessionEvent::CaptureStarted{
        Json{{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}, share->session_number});
    ASSERT_TRUE(settle([&] { return sent("media_start").size() == 1; }));
    clock.advance(11s);
    EXPECT_TRUE(share->active.load()) << "still waiting";
    clock.advance(2s);
    EXPECT_FALSE(share->active.load());
    EXPECT_EQ(share->stop_reason(), "Сервер не подтвердил демонстрацию");
    // The share's own report of its end comes after and leaves the same words.
    clock.run_posted();
    view->pump_once();
    EXPECT_EQ(status(view), "Сервер не подтвердил демонстрацию");
    // The client then resets the link itself; the loss that follows keeps the share's words (the
    // reconnection is at least two back-off units away).
    ASSERT_TRUE(settle([&] {
        view->pump_once();
        return !view->session.connected;
    }));
    EXPECT_EQ(status(view), "Сервер не подтвердил демонстрацию");
    EXPECT_EQ(incident_count("screen_stop_other"), other_before + 1);
    EXPECT_EQ(incident_count("screen_stop_user"), user_before);
    EXPECT_EQ(incident_count("screen_server_timeout"), timeouts_before + 1);
    server.hub().set_confirm_shares(true);
}

// The process stood still past the 12 s the client waits for the server's answer to a voice join or
// a share: the tick that comes first on waking leaves the answer that came meanwhile the time to be
// read, and a wait that got none still ends at the tick after it.
TEST_F(StreamEvents, AWaitForTheServerStoppedPastItsLimitTakesTheAnswerThatCameMeanwhile) {
    char tmpl[] = "/tmp/tamvex-stream-incidents-XXXXXX";
    rotate_incident_log(mkdtemp(tmpl));  // the first call in this process wins
    enum class Wait { VoiceJoin, Share };
    struct Case {
        const char* name;
        Wait wait;
        bool answered;
    } cases[] = {
        {"voice join, answered", Wait::VoiceJoin, true},
        {"voice join, unanswered", Wait::VoiceJoin, false},
        {"share, answered", Wait::Share, true},
        {"share, unanswered", Wait::Share, false},
    };
    std::uint64_t number = 9201;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!view->voice.voice_session) {
            ASSERT_TRUE(in_voice(view));
        }
        view->status.status_text.reset();
        std::shared_ptr<ScreenSession> share;
        if (c.wait == Wait::VoiceJoin) {
            leave_voice(*view, false);
            const std::size_t joins = sent("join_voice").size();
            server.hub().set_silent(!c.answered);
            join_voice(*view, kVoice);
            // Nothing the view was posted runs before the stop: the answer waits unread.
            ASSERT_TRUE(server.hub().wait_until([&] { return sent("join_voice").size() == joins + 1; }, 5s));
        } else {
            server.hub().set_confirm_shares(c.answered);
            const std::size_t starts = sent("media_start").size();
            share = give_share(small_settings(), "s:0", number++);
            view->handle_session_event(SessionEvent::CaptureStarted{
                Json{{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}, share->session_number});
            ASSERT_TRUE(view->voice.media_start_sent);
            ASSERT_TRUE(
                server.hub().wait_until([&] { return sent("media_start").size() == starts + 1; }, 5s));
        }
        clock.stall(13s);
        EXPECT_EQ(view->voice.voice_channel, std::optional<std::int64_t>(kVoice));
        if (share) {
            EXPECT_TRUE(share->active.load());
        }
        if (c.answered) {
            ASSERT_TRUE(settle([&] {
                return c.wait == Wait::VoiceJoin ? view->voice.voice_session.has_value()
                                                 : !view->voice.media_start_sent_at.has_value();
            }));
            clock.advance(1s);
            EXPECT_EQ(view->voice.voice_channel, std::optional<std::int64_t>(kVoice));
            if (share) {
                EXPECT_TRUE(share->active.load());
                EXPECT_NE(share->main_stream_id(), 0u);
            }
            EXPECT_NE(status(view), "Не удалось подключиться к голосовому каналу");
            EXPECT_NE(status(view), "Сервер не подтвердил демонстрацию");
        } else {
            clock.advance(1s);
            if (c.wait == Wait::VoiceJoin) {
                EXPECT_FALSE(view->voice.voice_channel);
                EXPECT_EQ(status(view), "Не удалось подключиться к голосовому каналу");
            } else {
                EXPECT_FALSE(share->active.load());
                EXPECT_EQ(share->stop_reason(), "Сервер не подтвердил демонстрацию");
                // The link the client then resets comes back.
                ASSERT_TRUE(settle([&] {
                    view->pump_once();
                    return !view->session.connected;
                }));
            }
        }
        server.hub().set_silent(false);
        server.hub().set_confirm_shares(true);
        if (share) {
            stop_screen_share(*view);
            ASSERT_TRUE(settle([&] {
                view->pump_once();
                return !view->streams.screen_session && view->session.connected;
            }));
        }
    }
}

// The server ends a member's streams with the leave: a share still waiting for its answer waits no
// longer, whether it was stopped before the leave or by it.
TEST_F(StreamEvents, ALeaveEndsTheWaitForAnUnconfirmedShare) {
    char tmpl[] = "/tmp/tamvex-stream-incidents-XXXXXX";
    rotate_incident_log(mkdtemp(tmpl));  // the first call in this process wins
    server.hub().set_confirm_shares(false);
    for (const bool stopped_first : {true, false}) {
        SCOPED_TRACE(stopped_first ? "stopped, then left" : "left while announced");
        if (!view->voice.voice_session) {
            ASSERT_TRUE(in_voice(view));
        }
        const std::size_t timeouts_before = incident_count("screen_server_timeout");
        const std::size_t connects_before = server.hub().connects().size();
        auto share = give_share(small_settings(), "s:0", stopped_first ? 9101 : 9102);
        view->handle_session_event(SessionEvent::CaptureStarted{
            Json{{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}, share->session_number});
        ASSERT_TRUE(view->voice.media_start_sent);
        if (stopped_first) {
            stop_screen_share(*view);
            ASSERT_EQ(view->streams.screen_session, share) << "kept until the answer comes";
        }
        clock.advance(1s);
        leave_voice(*view, true);
        EXPECT_FALSE(view->streams.screen_session);
        EXPECT_FALSE(view->voice.media_start_sent_at);
        clock.advance(13s);
        clock.run_posted();
        view->pump_once();
        EXPECT_EQ(share->stop_reason(), "Демонстрация остановлена");
        EXPECT_NE(status(view), "Сервер не подтвердил демонстрацию");
        EXPECT_EQ(incident_count("screen_server_timeout"), timeouts_before);
        // No reset of the link follows.
        EXPECT_FALSE(settle(
            [&] {
                view->pump_once();
                return !view->session.connected;
            },
            1500ms));
        EXPECT_EQ(server.hub().connects().size(), connects_before);
    }
    server.hub().set_confirm_shares(true);
}

TEST_F(StreamEvents, AnEmergencyStopBeforeTheAnswerThenTheLossEndsEverything) {
    server.hub().set_silent(true);
    emergency_end_before_the_answer(false);
    server.hub().set_silent(false);
}

TEST_F(StreamEvents, ALossHeardBeforeTheEmergencyStopEndsEverything) {
    server.hub().set_silent(true);
    emergency_end_before_the_answer(true);
    server.hub().set_silent(false);
}

TEST_F(StreamEvents, OnlyARefusedLowLayerRestartsTheShareAndOnTheSameSource) {
    struct Case {
        const char* reason;
        std::optional<int> exit_code;
        bool low_layer;
        bool restart;
    };
    const Case cases[] = {
        {"Процесс захвата завершился", 64, true, true},
        {"Процесс захвата завершился", 0, true, false},  // the shared window was closed
        {"Процесс захвата завершился", 4, true, false},  // a capture failure
        {"Процесс захвата завершился", std::nullopt, true, false},
        {"Процесс захвата завершился", 64, false, false},
        {"Ошибка захвата экрана", 64, true, false},
    };
    std::uint64_t number = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + " exit " +
                     (c.exit_code ? std::to_string(*c.exit_code) : "none"));
        StreamSettings settings = small_settings();
        settings.low_layer = c.low_layer ? 1 : 0;
        settings.low_width = 160;
        settings.low_height = 120;
        auto share = give_share(settings, "w:4242", ++number);
        view->handle_session_event(SessionEvent::CaptureEnded{c.reason, share->session_number, c.exit_code});
        EXPECT_EQ(view->streams.share_starting, c.restart);
        if (c.restart) {
            ASSERT_TRUE(view->streams.share_request);
            EXPECT_EQ(view->streams.share_request->source, "w:4242");
            EXPECT_EQ(view->streams.share_request->settings.low_layer, 0u);
            EXPECT_EQ(view->streams.share_request->settings.width, 320u);
            EXPECT_EQ(status(view),
                      "Модуль захвата старой версии: стрим без облегчённого слоя (обнови клиент у "
                      "зрителей ради 480p)");
            // The same end reported twice restarts once.
            view->streams.screen_session = share;
            stop_screen_share(*view);
            view->streams.screen_session = share;
            view->handle_session_event(
                SessionEvent::CaptureEnded{c.reason, share->session_number, c.exit_code});
            EXPECT_FALSE(view->streams.share_starting);
        } else {
            EXPECT_EQ(status(view), c.reason);
        }
        EXPECT_FALSE(view->streams.screen_session);
        ASSERT_TRUE(settle([&] { return clock.expected_posts() == 0; }));
    }
}

TEST_F(StreamEvents, TheEmergencyStopLeavesVoice) {
    auto share = give_share(small_settings());
    view->handle_session_event(SessionEvent::CaptureEnded{
        "Демонстрация аварийно остановлена; голосовое соединение отключено", share->session_number});
    EXPECT_FALSE(view->voice.voice_channel);
    EXPECT_FALSE(view->streams.screen_session);
    EXPECT_EQ(status(view), "Демонстрация аварийно остановлена; голосовое соединение отключено");
    EXPECT_EQ(sounds->back(), "leave");
}

TEST_F(StreamEvents, StreamRecordsLiveSoundsAndEnds) {
    auto started = [](std::uint32_t id, const char* tid, bool watch = false) {
        Json e{{"t", "media_started"},
               {"stream",
                {{"id", id}, {"tid", tid}, {"channel_id", kVoice}, {"video", {{"codec", "avc1.64002a"}}}}}};
        if (watch) e["watch"] = true;
        return e;
    };
    sounds->clear();
    view->dispatch_server_event(started(700, "100000000000000002"));
    view->dispatch_server_event(started(700, "100000000000000002"));
    view->dispatch_server_event(started(701, "100000000000000003", true));
    view->dispatch_server_event(started(702, "100000000000000001"));  // another client of the same account
    view->dispatch_server_event(
        {{"t", "media_started"}, {"stream", {{"id", 0}, {"tid", "100000000000000002"}}}});
    EXPECT_EQ(*sounds, std::vector<std::string>{"live"});
    EXPECT_EQ(view->voice.streams.size(), 3u);
    const auto generation = view->voice.stream_generation;
    view->dispatch_server_event({{"t", "media_ended"}, {"stream_ids", {700, "701", -1}}});
    EXPECT_EQ(view->voice.stream_generation, generation + 1);
    EXPECT_FALSE(view->voice.streams.contains(700));
    EXPECT_TRUE(view->voice.streams.contains(701));
    view->dispatch_server_event(started(700, "100000000000000002"));
    EXPECT_EQ(std::ranges::count(*sounds, "live"), 2) << "an ended stream announces itself again";
}

TEST_F(StreamEvents, LayerAndKeyframeRequestsReachOnlyTheOwnLiveShare) {
    auto share = give_share(small_settings());
    share->set_stream_ids(800, 0);
    commands();
    const auto requests = share->keyframe_requests.load();
    view->dispatch_server_event({{"t", "keyframe_req"}, {"stream_id", 801}, {"layer", "low"}});
    view->dispatch_server_event({{"t", "stream_layer"}, {"stream_id", 801}, {"low", true}});
    EXPECT_EQ(commands(), std::vector<int>{});
    view->dispatch_server_event({{"t", "keyframe_req"}, {"stream_id", 800}, {"layer", "low"}});
    view->dispatch_server_event({{"t", "stream_layer"}, {"stream_id", 800}, {"low", true}});
    view->dispatch_server_event({{"t", "stream_layer"}, {"stream_id", 800}, {"low", "yes"}});
    EXPECT_EQ(commands(), (std::vector<int>{13, 11, 12}));
    EXPECT_EQ(share->keyframe_requests.load(), requests + 1);
    // A stopped share takes no low-layer request.
    stop_screen_session(*share, "Демонстрация остановлена");
    view->dispatch_server_event({{"t", "keyframe_req"}, {"stream_id", 800}, {"layer", "low"}});
    EXPECT_EQ(share->keyframe_requests.load(), requests + 1);
}

TEST_F(StreamEvents, ViewerSoundsAreForOwnStreamsAndSpacedOut) {
    auto share = give_share(small_settings());
    share->set_stream_ids(900, 0);
    view->voice.streams[900] = Json{{"id", 900}, {"tid", "100000000000000001"}};
    sounds->clear();
    view->dispatch_server_event(
        {{"t", "stream_viewers"}, {"stream_id", 900}, {"viewers", 2}, {"join", "100000000000000002"}});
    view->dispatch_server_event(
        {{"t", "stream_viewers"}, {"stream_id", 900}, {"leave", "100000000000000002"}});
    EXPECT_EQ(*sounds, std::vector<std::string>{"viewer_join"});
    EXPECT_EQ(view->voice.streams[900]["viewers"], 2);
    clock.advance(400ms);
    view->dispatch_server_event({{"t", "stream_viewers"},
                                 {"stream_id", 900},
                                 {"tids", {"100000000000000002"}},
                                 {"leave", "100000000000000002"}});
    EXPECT_EQ(sounds->back(), "viewer_leave");
    EXPECT_EQ(view->voice.streams[900]["viewerTids"], Json({"100000000000000002"}));
}

TEST(OwnStreamViewerSound, WhoseStreamAndWhichUser) {
    struct Case {
        Json event;
        std::optional<std::uint32_t> own, watched;
        std::optional<std::string_view> sound;
    };
    const Case cases[] = {
        {{{"stream_id", 5}, {"join", "100000000000000002"}}, 5, {}, "viewer_join"},
        {{{"stream_id", 5}, {"join", 42}}, {}, 5, "viewer_join"},
        {{{"stream_id", 5}, {"leave", "100000000000000002"}}, 5, {}, "viewer_leave"},
        {{{"stream_id", 5}, {"join", "me"}}, 5, {}, std::nullopt},
        {{{"stream_id", 5}, {"join", ""}, {"leave", "100000000000000002"}}, 5, {}, "viewer_leave"},
        {{{"stream_id", 5}, {"join", 0}}, 5, {}, std::nullopt},
        {{{"stream_id", 6}, {"join", "100000000000000002"}}, 5, 7, std::nullopt},
        {{{"stream_id", -5}, {"join", "100000000000000002"}}, 5, {}, std::nullopt},
        {{{"stream_id", "5"}, {"join", "100000000000000002"}}, 5, {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(own_stream_viewer_sound(c.event, "me", c.own, c.watched), c.sound) << c.event.dump();
}

TEST_F(StreamEvents, WatchRefusalsLeaveEverythingAsItWas) {
    auto stream = [](Json video, std::int64_t channel = kVoice) {
        return Json{
            {"id", 1}, {"tid", "100000000000000002"}, {"channel_id", channel}, {"video", std::move(video)}};
    };
    struct Case {
        std::optional<Json> record;
        const char* status;
    };
    const Case cases[] = {
        {std::nullopt, "Стрим уже закончился"},
        {stream({{"codec", "avc1.64002a"}}, 201), "Сначала подключись к голосовому каналу"},
        {stream({{"codec", "hevc"}}), "Этот кодек стрима пока не поддерживается"},
        {stream({{"codec", "h264.1"}}), "Этот кодек стрима пока не поддерживается"},
        {stream({{"codec", "avc"}}), "Этот кодек стрима пока не поддерживается"},
        {stream(Json::object()), "Этот кодек стрима пока не поддерживается"},
    };
    for (const Case& c : cases) {
        view->voice.streams.erase(1);
        if (c.record) view->voice.streams[1] = *c.record;
        view->status.status_text.reset();
        watch_stream(*view, 1);
        EXPECT_EQ(status(view), c.status) << (c.record ? c.record->dump() : "none");
        EXPECT_TRUE(view->streams.watched.empty());
    }
}

// A watched stream that ended while the link was down sends no end event: the reconnect's reload
// no longer lists it, and the watch ends as at the event, its tile and pop-out saying so.
TEST_F(StreamEvents, AWatchedStreamThatEndedWhileTheLinkWasDownEndsAtTheReload) {
    view->dispatch_server_event({{"t", "media_started"},
                                 {"stream",
                                  {{"id", 700},
                                   {"tid", "100000000000000002"},
                                   {"channel_id", kVoice},
                                   {"video", {{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}}}}});
    // Watched as a start leaves it (the decoder is the helper, which is not here).
    const auto receiver = std::make_shared<WatchReceiver>(700, 0);
    view->streams.watched[700] = receiver;
    ASSERT_TRUE(receiver->running());
    const auto reloads = requests("/state");

    server.hub().drop_sessions();
    ASSERT_TRUE(settle([&] { return !view->session.connected; }));
    ASSERT_TRUE(settle([&] {
        return view->session.connected && requests("/state") > reloads && view->session.reload_task &&
               view->session.reload_task->done();
    })) << vdrm_test::describe(server.requests());
    EXPECT_FALSE(view->voice.streams.contains(700));
    EXPECT_FALSE(view->streams.watched.contains(700)) << "still watching a stream no one lists";
    EXPECT_FALSE(receiver->running());
}

// The owner's watched share ends and starts again under a new id while the link is down: no start
// event comes after the reload finds the first gone, so the rejoin has to watch the second.
TEST_F(StreamEvents, AShareThatRestartedWhileTheLinkWasDownIsWatchedAgainAfterTheRejoin) {
    auto owner = sharing_owner();
    ASSERT_TRUE(owner);
    const std::uint32_t first = *owners_stream();
    // Watched as the neighbour test leaves it: a receiver the link does not end on its own.
    view->streams.watched[first] = std::make_shared<WatchReceiver>(first, 0);
    const auto reloads = requests("/state");

    server.hub().set_on_open(vdrm_test::WsOnOpen::Drop);
    view->session.connection->request_reset();
    ASSERT_TRUE(settle([&] { return !view->session.connected; }));
    owner->session.connection->send_json({{"t", "media_stop"}, {"stream_id", first}});
    owner->session.connection->send_json(kOwnersStart);
    std::uint32_t second = 0;
    ASSERT_TRUE(settle([&] {
        for (const auto& s : server.hub().calls().streams)
            if (s.value("tid", "") == "100000000000000002" && s.value("id", 0u) != first)
                second = s.value("id", 0u);
        return second != 0;
    }));
    server.hub().set_on_open(vdrm_test::WsOnOpen::Keep);
    ASSERT_TRUE(settle([&] {
        return view->session.connected && requests("/state") > reloads && view->session.reload_task &&
               view->session.reload_task->done() && view->voice.voice_engine &&
               view->streams.watched.contains(second);
    })) << "watching "
        << view->streams.watched.size() << ", in voice " << bool(view->voice.voice_engine) << ", "
        << status(view);
    EXPECT_FALSE(view->streams.watched.contains(first));
    EXPECT_TRUE(view->streams.watched[second]->running());
    EXPECT_FALSE(view->voice.ended_streams_by_user.contains("100000000000000002"));
    // The server is asked for it (the consumed entry above keeps a second start from following).
    EXPECT_TRUE(settle([&] {
        for (const Json& w : sent("watch"))
            if (w.value("stream_id", 0u) == second) return true;
        return false;
    }));
}

// A watch asks the server for the stream once: the view's own "watch" is the request its new
// receiver is due, so the connection's next turn does not send that request a second time.
TEST_F(StreamEvents, AWatchAsksForTheStreamOnce) {
    auto owner = sharing_owner();
    ASSERT_TRUE(owner);
    const std::uint32_t id = *owners_stream();
    watch_stream(*view, id);
    ASSERT_TRUE(view->streams.watched.contains(id)) << status(view);
    const std::shared_ptr<WatchReceiver> receiver = view->streams.watched[id];
    ASSERT_TRUE(settle([&] { return !sent("watch").empty(); }));
    // A text queued after the watch goes out after every request the receiver had counted by then.
    view->session.connection->send_json({{"t", "probe"}});
    ASSERT_TRUE(settle([&] { return !sent("probe").empty(); }));
    std::size_t watches = 0;
    for (const auto& r : server.hub().texts()) {
        const Json j = Json::parse(r.text, nullptr, false);
        if (j.value("t", "") == "probe") break;
        if (j.value("t", "") == "watch" && j.value("stream_id", 0u) == id) ++watches;
    }
    // Each "watch" on the wire is one of the receiver's counted requests (its retry, 3 s on, may
    // be among them).
    EXPECT_GE(watches, 1u);
    EXPECT_LE(watches, receiver->key_requests.load());
    EXPECT_TRUE(receiver->running());
}

// Which listed stream a reload or a rejoin watches again: its owner's ended in the same channel
// under 30 s ago.
TEST_F(StreamEvents, AListedStreamIsWatchedAgainOnlyInTheSameChannelWithinThirtySeconds) {
    view.reset();
    view = signed_in_view(fs::path(REAL_HELPER).parent_path() / "client");
    ASSERT_TRUE(view);
    struct Case {
        const char* name;
        std::int64_t ended_in;
        std::int64_t age_ms;
        bool watched, entry_kept;
    };
    const Case cases[] = {
        {"just now", kVoice, 0, true, false},
        {"29.9 s ago", kVoice, 29'900, true, false},
        {"30 s ago", kVoice, 30'000, false, false},
        {"in another channel", 201, 0, false, true},
    };
    std::uint32_t id = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        view->voice.streams[id] =
            Json{{"id", id},
                 {"tid", "100000000000000002"},
                 {"channel_id", kVoice},
                 {"video", {{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}}};
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(view->now().time_since_epoch()).count();
        view->voice.ended_streams_by_user["100000000000000002"] =
            Json{{"channel_id", c.ended_in}, {"at", now - c.age_ms}};
        view->status.status_text.reset();
        rewatch_restarted_streams(*view);
        EXPECT_EQ(view->streams.watched.contains(id), c.watched) << status(view);
        EXPECT_EQ(status(view) == "Демонстрация возобновлена", c.watched) << status(view);
        EXPECT_EQ(view->voice.ended_streams_by_user.contains("100000000000000002"), c.entry_kept);
        stop_watching(*view, id);
        view->voice.streams.erase(id);
        view->voice.ended_streams_by_user.clear();
    }
}

// Only a decoder that says plainly it cannot show the low layer moves the saved quality to "src";
// a bad frame or a plain end stops the watch and keeps the preference.
TEST_F(StreamEvents, AWatchsEndChangesTheQualityPreferenceOnlyWhenTheLowLayerIsUnsupported) {
    struct Case {
        const char* reason;
        bool want_low;
        const char* quality_after;
    };
    const Case cases[] = {
        {kWatchBadFrame, true, "low"},
        {kWatchDecoderEnded, true, "low"},
        {kWatchUnsupported, false, "low"},
        {kWatchUnsupported, true, "src"},
    };
    std::uint32_t id = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        view->prefs.prefs["media"]["watchQuality"] = "low";
        auto receiver = std::make_shared<WatchReceiver>(++id, 0);
        receiver->want_low.store(c.want_low);
        view->streams.watched[id] = receiver;
        view->handle_session_event(SessionEvent::WatchEnded{c.reason, receiver->receiver_number});
        EXPECT_FALSE(view->streams.watched.contains(id));
        EXPECT_EQ(view->prefs.prefs["media"]["watchQuality"], c.quality_after);
        // Another receiver's end, or a repeated one, changes nothing.
        view->handle_session_event(SessionEvent::WatchEnded{c.reason, receiver->receiver_number});
        receiver->stop_with_reason("Просмотр остановлен");
    }
}

// Whether another X client holds Ctrl+Alt+Shift and the key (F6 = 0x75, F7 = 0x76, the share's F12 = 0x7B): a
// grab of our own is refused.
bool key_taken(std::uint32_t vk) {
    X11HotkeyGrabber probe;
    return probe.grab(1, Hotkey{vk, kModCtrl | kModAlt | kModShift, "?"}).has_value();
}

// Two views in one voice channel, the real helper, an X display.
class ShareWatch : public StreamView {
  protected:
    void SetUp() override {
        StreamView::SetUp();
        if (HasFatalFailure()) return;
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
        ASSERT_NE(testing_x::held_display(), nullptr);
        const fs::path beside = fs::path(REAL_HELPER).parent_path() / "client";
        ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
        a = make(std::nullopt, beside);
        view = a;
        delete_session(token);
        const std::string token2 = server.add_account("100000000000000002", "100000000000000002");
        b = make(AuthSession{token2, "100000000000000002", "100000000000000002"}, beside);
        ASSERT_TRUE(settle([&] { return a->session.connected && b->session.connected; }));
        ASSERT_TRUE(in_voice(a));
        ASSERT_TRUE(in_voice(b));
    }
    void TearDown() override {
        a.reset();
        b.reset();
        StreamView::TearDown();
    }

    // A shares `source` and the server confirms it; B has the stream's record. The stream's id.
    std::uint32_t share_and_confirm(const std::string& source, StreamSettings settings = small_settings()) {
        start_screen_share(*a, false, settings, source);
        if (!settle([&] {
                return a->streams.screen_session && a->streams.screen_session->main_stream_id() != 0;
            }))
            return 0;
        const std::uint32_t id = a->streams.screen_session->main_stream_id();
        return settle([&] { return b->voice.streams.contains(id); }) ? id : 0;
    }

    // Where a share that was never confirmed stopped, for the failure message.
    std::string share_progress() {
        std::ostringstream out;
        out << "status \"" << status(a) << "\", starting " << a->streams.share_starting << ", session "
            << bool(a->streams.screen_session) << ", main id "
            << (a->streams.screen_session ? a->streams.screen_session->main_stream_id() : 0u)
            << ", described " << a->streams.stream_description.has_value() << ", media_start sent "
            << sent("media_start").size() << ", in voice " << a->voice.voice_session.has_value();
        return out.str();
    }

    bool frame_shown(std::uint32_t id) {
        return settle([&] { return b->streams.watch_frames.contains(id); });
    }

    std::shared_ptr<AppView> a, b;
};

TEST_F(ShareWatch, AWindowShareIsWatchedAndItsWindowsEndNeverWidensIt) {
    auto win = std::make_unique<tcap_test::TestWindow>(40, 40, 320, 240);
    ASSERT_TRUE(win->ok());
    win->draw(tcap_test::flat_picture(320, 240, 0x20, 0x40, 0xE0));
    const std::uint32_t id = share_and_confirm("w:" + std::to_string(long(win->id())));
    ASSERT_NE(id, 0u) << share_progress();
    EXPECT_EQ(status(a), "Демонстрация главного экрана запущена");
    const auto start = sent("media_start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["video"]["width"], 320);
    EXPECT_TRUE(start[0]["low"].is_null());

    watch_stream(*b, id);
    ASSERT_EQ(b->streams.watched.count(id), 1u) << status(b);
    EXPECT_EQ(b->streams.focused_tile, "stream:" + std::to_string(id));
    ASSERT_TRUE(frame_shown(id)) << "B decodes A's window";
    const auto frame = b->streams.watch_frames[id];
    ASSERT_EQ(frame->width, 320u);
    const uint8_t* mid = frame->bgra.data() + (size_t(120) * 320 + 160) * 4;
    EXPECT_NEAR(mid[0], 0x20, 24);
    EXPECT_NEAR(mid[1], 0x40, 24);
    EXPECT_NEAR(mid[2], 0xE0, 24);
    ASSERT_FALSE(sent("watch").empty());
    EXPECT_EQ(sent("watch")[0], (Json{{"t", "watch"}, {"stream_id", id}, {"q", "src"}}));
    // Watching it again only focuses it.
    watch_stream(*b, id);
    EXPECT_EQ(b->streams.watched.size(), 1u);

    // The window goes: the share ends with the helper, and no screen share takes its place.
    win->destroy();
    ASSERT_TRUE(settle([&] { return !a->streams.screen_session; }));
    EXPECT_EQ(status(a), "Процесс захвата завершился");
    EXPECT_FALSE(a->streams.share_starting);
    ASSERT_TRUE(settle([&] { return b->streams.watched.empty(); }));
    EXPECT_EQ(status(b), "Стрим прерван");
    EXPECT_EQ(sent("media_start").size(), 1u);
    EXPECT_EQ(sent("media_stop"), (std::vector<Json>{{{"t", "media_stop"}, {"stream_id", id}}}));
    EXPECT_TRUE(settle([&] { return running_helpers() == 0; }));
}

// The capture helper killed (the system's memory killer, a crash) as it comes up, or while B
// watches: the share ends and says why, B's watch ends with it, and nothing of it stays.
TEST_F(ShareWatch, AHelperKilledAtItsStartOrMidShareEndsTheShare) {
    for (const bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "at its start" : "mid-share");
        const std::size_t stops_before = sent("media_stop").size();
        std::uint32_t id = 0;
        if (at_start) {
            start_screen_share(*a, false, small_settings(), "s:0");
            ASSERT_TRUE(settle([&] { return !helper_pids(true).empty(); }));
        } else {
            id = share_and_confirm("s:0");
            ASSERT_NE(id, 0u) << share_progress();
            watch_stream(*b, id);
            ASSERT_TRUE(frame_shown(id));
        }
        const std::vector<pid_t> pids = helper_pids(true);
        ASSERT_EQ(pids.size(), 1u);
        ::kill(pids[0], SIGKILL);
        ASSERT_TRUE(settle([&] { return !a->streams.screen_session && !a->streams.share_starting; }))
            << share_progress();
        EXPECT_EQ(status(a), "Процесс захвата завершился");
        EXPECT_TRUE(settle([&] { return helper_pids(true).empty(); })) << "the killed helper is not reaped";
        EXPECT_TRUE(settle([&] { return !key_taken(0x7B); })) << "the emergency key is not let go";
        if (id != 0) {
            ASSERT_TRUE(settle([&] { return b->streams.watched.empty(); }));
            EXPECT_EQ(status(b), "Стрим прерван");
            ASSERT_TRUE(settle([&] { return sent("media_stop").size() == stops_before + 1; }));
            EXPECT_EQ(sent("media_stop").back(), (Json{{"t", "media_stop"}, {"stream_id", id}}));
        }
    }
    // A share after both starts and is confirmed as before.
    EXPECT_NE(share_and_confirm("s:0"), 0u) << share_progress();
}

TEST_F(ShareWatch, LeavingAndLoggingOutStopTheShareAndTheWatch) {
    tcap_test::TestWindow win(0, 0, 640, 360);
    ASSERT_TRUE(win.ok());
    win.draw(tcap_test::flat_picture(640, 360, 0xD0, 0x30, 0x10));
    const std::uint32_t id = share_and_confirm("s:0", small_settings(640, 360));
    ASSERT_NE(id, 0u) << share_progress();
    watch_stream(*b, id);
    ASSERT_TRUE(frame_shown(id));
    EXPECT_EQ(b->streams.watch_frames[id]->width, 640u);
    auto receiver = b->streams.watched[id];
    log_out(*b);
    EXPECT_FALSE(receiver->running());
    EXPECT_TRUE(b->streams.watched.empty());
    EXPECT_TRUE(b->streams.watch_frames.empty());

    auto share = a->streams.screen_session;
    leave_voice(*a, true);
    EXPECT_FALSE(share->active.load());
    EXPECT_FALSE(a->streams.screen_session);
    ASSERT_TRUE(settle([&] { return !sent("leave_voice").empty(); }));
    EXPECT_EQ(sent("media_stop"), (std::vector<Json>{{{"t", "media_stop"}, {"stream_id", id}}}));
    EXPECT_TRUE(settle([&] { return running_helpers() == 0; }));
}

// The share is the view's from the click on, while its helper still comes up: every view of it (the
// share buttons among them, which stop a share they see) follows at once. Whatever ends it then ends
// its start too: no helper left running, the emergency key let go, and the start's late answer
// changes nothing.
TEST_F(ShareWatch, AShareStoppedWhileItStartsEndsItsStartCleanly) {
    tcap_test::TestWindow win(0, 0, 320, 240);
    ASSERT_TRUE(win.ok());
    const struct {
        const char* name;
        std::function<void()> end;
    } cases[] = {
        {"the share button", [&] { stop_screen_share(*a); }},
        {"a leave", [&] { leave_voice(*a, true); }},
        {"a log-out", [&] { log_out(*a); }},  // last: the session ends with it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!a->voice.voice_session) {
            ASSERT_TRUE(in_voice(a));
        }
        start_screen_share(*a, false, small_settings(), "s:0");
        ASSERT_TRUE(a->streams.share_starting);
        const std::weak_ptr<ScreenSession> share = a->streams.screen_session;
        ASSERT_FALSE(share.expired()) << "the share is there from the click on";
        EXPECT_TRUE(share.lock()->active.load());
        c.end();
        EXPECT_FALSE(a->streams.screen_session);
        EXPECT_FALSE(a->streams.share_starting);
        // Its start is over once nothing holds the share any more: the start's thread, the key's and
        // the reader's all let it go.
        ASSERT_TRUE(settle([&] { return share.expired(); })) << "the start still holds the share";
        ASSERT_TRUE(settle([&] { return clock.expected_posts() == 0; }));
        EXPECT_FALSE(a->streams.screen_session) << "the late answer brings nothing back";
        EXPECT_TRUE(settle([&] { return running_helpers() == 0; })) << "no helper is left running";
        EXPECT_FALSE(key_taken(0x7B)) << "the emergency key is let go";
    }
    EXPECT_TRUE(sent("media_start").empty());
}

// The program ends while a share starts: the view goes, then the scheduler it ran on. The start's
// answer, which comes after both, posts nothing to the gone scheduler, and the helper it brought ends.
TEST_F(ShareWatch, AStartUnderWayWhenTheViewAndItsSchedulerGoPostsNothingAfterThem) {
    tcap_test::TestWindow win(0, 0, 320, 240);
    ASSERT_TRUE(win.ok());
    // Stands for the program's scheduler, counting what reaches it once it is "destroyed".
    struct Ending : Scheduler {
        explicit Ending(Scheduler& s) : to(s) {}
        void post(std::function<void()> fn) override {
            if (gone) return void(++late);
            to.post(std::move(fn));
        }
        void post_expected(std::function<void()> fn) override {
            if (gone) return void(++late);
            to.post_expected(std::move(fn));
        }
        TimerId call_after(std::chrono::milliseconds d, std::function<void()> fn) override {
            return to.call_after(d, std::move(fn));
        }
        void cancel(TimerId id) override { to.cancel(id); }
        Clock::time_point now() const override { return to.now(); }
        void expect_post() override { to.expect_post(); }
        void forget_expected() override { to.forget_expected(); }
        Scheduler& to;
        std::atomic<bool> gone{false};
        std::atomic<int> late{0};
    } program(clock);
    set_ui_scheduler(&program);
    start_screen_share(*a, false, small_settings(), "s:0");
    ASSERT_TRUE(a->streams.share_starting);
    const std::weak_ptr<ScreenSession> share = a->streams.screen_session;
    ASSERT_FALSE(share.expired());
    view.reset();
    a.reset();
    program.gone = true;
    set_ui_scheduler(&clock);
    // The start is over once nothing holds its share: the start's thread, the key's and the reader's.
    EXPECT_TRUE(settle([&] { return share.expired(); })) << "the start still holds the share";
    EXPECT_EQ(program.late, 0) << "the start's answer reached a scheduler that is gone";
    EXPECT_TRUE(settle([&] { return running_helpers() == 0; })) << "the helper it brought is ended";
}

TEST_F(ShareWatch, TheEmergencyStopEndsTheShareAndVoiceAndDropsTheSocket) {
    tcap_test::TestWindow win(0, 0, 320, 240);
    ASSERT_TRUE(win.ok());
    const std::uint32_t id = share_and_confirm("s:0");
    ASSERT_NE(id, 0u) << share_progress();
    const auto connects = server.hub().connects().size();
    // What the key's thread does at a press.
    a->streams.screen_session->emergency_stop();
    ASSERT_TRUE(settle([&] { return !a->voice.voice_channel && !a->streams.screen_session; }))
        << "in voice " << a->voice.voice_channel.has_value() << ", share " << bool(a->streams.screen_session)
        << ", status " << status(a);
    EXPECT_EQ(status(a), "Демонстрация аварийно остановлена; голосовое соединение отключено");
    EXPECT_FALSE(a->voice.rejoin_channel) << "no rejoin after an emergency stop";
    EXPECT_TRUE(settle([&] { return server.hub().connects().size() > connects; })) << "the socket was cut";
    EXPECT_TRUE(settle([&] { return running_helpers() == 0; }));
}

TEST_F(StreamView, TheViewStartsTheVoiceHotkeysAndTheirKeysFollowThePreferences) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    ASSERT_NE(testing_x::held_display(), nullptr);
    AppEnvironment env = environment();
    env.global_hotkeys = true;
    view = AppView::create(std::move(env));
    ASSERT_FALSE(key_taken(0x75));
    // Probing while the thread grabs would take the key from it: each look waits until the thread
    // has applied the keys.
    auto applied = [&](Json keys) {
        const auto before = voice_hotkeys_handled();
        if (keys.is_null())
            view->prefs.prefs.erase("nativeHotkeys");
        else
            view->prefs.prefs["nativeHotkeys"] = std::move(keys);
        apply_prefs(*view);
        return settle([&] { return voice_hotkeys_handled() > before; }, 5s);
    };
    // Ctrl+Alt+Shift (2 | 1 | 4) with F6, then with F7.
    ASSERT_TRUE(applied({{"mute", {{"vk", 0x75}, {"modifiers", 7}, {"name", "F6"}}}}));
    EXPECT_TRUE(key_taken(0x75)) << "the mute key is held by the hotkeys thread";
    ASSERT_TRUE(applied({{"deafen", {{"vk", 0x76}, {"modifiers", 7}, {"name", "F7"}}}}));
    EXPECT_TRUE(key_taken(0x76));
    EXPECT_FALSE(key_taken(0x75));
    ASSERT_TRUE(applied(Json()));
    EXPECT_FALSE(key_taken(0x76));
}

}  // namespace
}  // namespace tamvex::testing
