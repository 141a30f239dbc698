#include "app/chat/state.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/update/state.h"
#include "app/voice/state.h"
#include "client/app/app_fixture.h"

#include "app/prefs/commands.h"
#include "app/session/commands.h"
#include "app/session/held_events.h"
#include "app/settings/commands.h"
#include "app/update/commands.h"
#include "app/voice/commands.h"
#include "net/data_dir.h"
#include "net/http_agent.h"
#include "net/session_file.h"
#include "srv/sidebar_prefs.h"

#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

class Session : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        make_view();
    }
};

TEST_F(Session, StatusLineCountsEveryTextAndClearsAfterFiveSeconds) {
    view->set_status_text("a");
    view->status.status_target = 5;
    view->set_status_text("a");
    EXPECT_EQ(view->status.status_serial, 2u);
    EXPECT_FALSE(view->status.status_target);  // a new text drops the channel of the old one
    clock.advance(5s);                         // the tick at exactly 5 s keeps it
    EXPECT_TRUE(view->status.status_text);
    clock.advance(1s);
    EXPECT_FALSE(view->status.status_text);
    EXPECT_EQ(view->status.status_serial, 2u);

    clock.advance(300ms);
    view->set_status_text("b");
    clock.advance(4900ms);
    view->set_status_text("c");  // restarts the period
    clock.advance(5s);
    EXPECT_EQ(view->status.status_text, "c");
    clock.advance(1s);
    EXPECT_FALSE(view->status.status_text);
}

TEST_F(Session, TheSecondTickDrawsOnlyWhileAVoiceTimeIsOnScreen) {
    // Server 1 is open, with a voice channel outside categories (10), one in a collapsed
    // category (11) and one in an open category (12); server 2's voice channel (20) is elsewhere.
    Server open{.id = 1, .name = "a"};
    open.categories = {Channel{.id = 90, .server_id = 1, .name = "c1", .kind = "category"},
                       Channel{.id = 91, .server_id = 1, .name = "c2", .kind = "category"}};
    open.channels = {Channel{.id = 10, .server_id = 1, .name = "v", .kind = "voice"},
                     Channel{.id = 11, .server_id = 1, .name = "v", .kind = "voice", .parent_id = 90},
                     Channel{.id = 12, .server_id = 1, .name = "v", .kind = "voice", .parent_id = 91}};
    Server other{.id = 2, .name = "b"};
    other.channels = {Channel{.id = 20, .server_id = 2, .name = "v", .kind = "voice"}};
    struct Case {
        const char* why;
        std::vector<std::int64_t> busy;  // channels with someone in them
        std::optional<std::int64_t> joined;
        std::optional<std::int64_t> server;
        std::uint64_t frames;  // in ten seconds
    };
    const Case cases[] = {
        {"nobody in voice", {}, std::nullopt, 1, 0},
        {"only another server's channel", {20}, std::nullopt, 1, 0},
        {"a collapsed category's channel", {11, 20}, std::nullopt, 1, 0},
        {"home, nobody joined", {10, 12}, std::nullopt, std::nullopt, 0},
        {"a channel of the open list", {10}, std::nullopt, 1, 10},
        {"an open category's channel", {12}, std::nullopt, 1, 10},
        {"the own voice block, at home", {20}, 20, std::nullopt, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        view->session.phase = ClientPhase::Main;
        view->servers.servers = {open, other};
        view->servers.current_server = c.server;
        set_category_collapsed(view->prefs.prefs, 90, CollapseMode::Collapse);
        view->voice.voice_since.clear();
        for (std::int64_t id : c.busy) view->voice.voice_since[id] = 1000;
        view->voice.voice_channel = c.joined;
        clock.run_posted();
        const std::uint64_t before = view->render_requests;
        for (int i = 0; i < 10; ++i) {
            clock.advance(1s);
            clock.run_posted();
        }
        EXPECT_EQ(view->render_requests - before, c.frames);
    }
}

TEST_F(Session, ABurstIsAppliedInBatchesOf501WithOneFramePerBatch) {
    view.reset();
    std::vector<std::optional<std::uint64_t>> frames;
    AppView* raw = nullptr;
    auto env = environment();
    env.request_frame = [&] { frames.push_back(raw->session.last_rtt_ms); };
    view = AppView::create(std::move(env));
    raw = view.get();
    raw->voice.connection_popup_open = 1;  // the round trip is on screen
    clock.run_posted();
    frames.clear();
    for (std::uint64_t i = 1; i <= 600; ++i) view->session_sender.send(SessionEvent::RoundTrip{i});
    clock.run_posted();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], 501u);
    EXPECT_EQ(frames[1], 600u);
    EXPECT_EQ(view->pump_once(), 0u);

    // Events posted from another thread arrive in order through the channel's wake.
    std::thread([s = view->session_sender] {
        for (std::uint64_t i = 1; i <= 50; ++i) s.send(SessionEvent::RoundTrip{1000 + i});
    }).join();
    clock.run_posted();
    EXPECT_EQ(view->session.last_rtt_ms, 1050u);
}

// While a ring moves, a member's speaking report waits in the channel for the ring's next step
// instead of waking the view, and counts from when it came: the ring rises in that step as it
// would have from a report that woke the view then.
TEST_F(Session, AMembersSpeakingReportWaitsForTheRingsStepAndCountsFromWhenItCame) {
    static constexpr std::int64_t kVoice = 10;
    view->session.phase = ClientPhase::Main;  // the state shown: events apply as they come
    view->voice.voice_states[kVoice] = {
        VoiceMember{UserBrief{"100000000000000002", "alice", "", "Алиса", ""}, 2, false},
        VoiceMember{UserBrief{"100000000000000003", "bob", "", "Боб", ""}, 3, false}};
    const auto report = [](const char* tid) {
        return SessionEvent::ServerMessage{
            {{"t", "speaking"}, {"channel_id", kVoice}, {"tid", tid}, {"level", 1}}};
    };
    // No ring moves yet: the first report wakes the view as any event does.
    view->session_sender.send_for_step(report("100000000000000002"));
    clock.run_posted();
    ASSERT_TRUE(view->voice.speaking.contains({kVoice, "100000000000000002"}));
    ASSERT_TRUE(view->voice.speaking_timer_running);

    view->session_sender.send_for_step(report("100000000000000003"));
    clock.run_posted();
    EXPECT_FALSE(view->voice.speaking.contains({kVoice, "100000000000000003"}));
    // Its wait is on the real clock: 20 ms of it before the step (at most 100 ms are counted).
    std::this_thread::sleep_for(20ms);
    clock.advance(33ms);
    ASSERT_TRUE(view->voice.speaking.contains({kVoice, "100000000000000003"}));
    const float shown = view->voice.speaking.at({kVoice, "100000000000000003"}).shown;  // its target is 1
    EXPECT_GE(shown, 1.f - std::exp(-0.020f / 0.045f) - 1e-4f);
    EXPECT_LE(shown, 1.f - std::exp(-0.100f / 0.045f) + 1e-4f);

    // The rings stop once the reports do; a report after that wakes the view again.
    clock.advance(3s);
    ASSERT_FALSE(view->voice.speaking_timer_running);
    view->session_sender.send_for_step(report("100000000000000003"));
    clock.run_posted();
    EXPECT_TRUE(view->voice.speaking.contains({kVoice, "100000000000000003"}));
}

// The window coalesces frames itself: a change asks it at once, so the frame is built on the next
// turn and not one turn later; the view still counts one ask a turn.
TEST_F(Session, AChangeAsksTheWindowForAFrameAtOnce) {
    view.reset();
    int asked = 0;
    auto env = environment();
    env.request_frame = [&] { ++asked; };
    view = AppView::create(std::move(env));
    clock.run_posted();
    asked = 0;
    const std::uint64_t before = view->render_requests;
    view->notify();
    EXPECT_EQ(asked, 1) << "asked before the next turn";
    view->notify();
    EXPECT_EQ(view->render_requests, before + 1);
    clock.run_posted();
    view->notify();
    EXPECT_EQ(view->render_requests, before + 2);
}

TEST_F(Session, ConnectionLossRemembersTheVoiceChannelAndTheMuteFromBeforePushToTalk) {
    view->voice.voice_channel = 42;
    view->voice.voice_session = 7;
    view->voice.self_muted = false;
    view->voice.ptt_held = true;
    view->voice.muted_before_ptt = true;
    view->session.last_rtt_ms = 12;
    view->voice.media_start_sent = true;
    const auto counter = view->social.activity_state.presence_counter;
    view->handle_session_event(
        SessionEvent::ConnectionLost{.reason = "wss://h/api/vendrimoor/ws?t=SECRET&v=2: закрыто"});
    EXPECT_EQ(view->voice.rejoin_channel, 42);
    EXPECT_EQ(view->voice.mute_to_restore, true);
    EXPECT_TRUE(view->voice.self_muted);
    EXPECT_FALSE(view->voice.voice_channel || view->voice.voice_session || view->session.last_rtt_ms ||
                 view->voice.ptt_held);
    EXPECT_FALSE(view->voice.media_start_sent);
    EXPECT_EQ(view->social.activity_state.presence_counter, counter + 1);
    EXPECT_EQ(view->status.status_text, "Связь потеряна. Восстанавливаю голос и демонстрацию…");
    EXPECT_EQ(view->session.connection_lost_reason.find("SECRET"), std::string::npos);

    // A second loss before the rejoin keeps the first remembered state.
    view->voice.voice_channel = 42;
    view->voice.self_muted = false;
    view->handle_session_event(SessionEvent::ConnectionLost{.reason = "x"});
    EXPECT_EQ(view->voice.mute_to_restore, true);

    const auto serial = view->status.status_serial;
    view->voice.voice_channel.reset();
    view->handle_session_event(SessionEvent::ConnectionLost{.reason = "y"});
    EXPECT_EQ(view->status.status_serial, serial);  // not in voice: nothing to say
    EXPECT_EQ(view->session.connection_lost_reason, "y");
}

TEST_F(Session, MetricsAreKeptAndKindsWithoutAHandlerAreLoggedOnceEach) {
    view->handle_session_event(SessionEvent::MetricsLoaded{Json{{"rtt", 12}}});
    ASSERT_TRUE(view->voice.metrics);
    EXPECT_EQ((*view->voice.metrics)["rtt"], 12);
    // A reply nested past the cap is not kept: the tester section would walk it.
    std::string deep(65'000, '[');
    deep.append(65'000, ']');
    view->handle_session_event(SessionEvent::MetricsLoaded{Json::parse(deep)});
    EXPECT_EQ((*view->voice.metrics)["rtt"], 12);

    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) {
        // Every kind has its handler now; the log of one that has none is said once per kind.
        view->log_unhandled_kind(SessionEvent::Kind{SessionEvent::WindowThumbnails{}}.index());
        // Thumbnails with no picker open are stale: dropped without a word.
        view->handle_session_event(SessionEvent::WindowThumbnails{});
        // Reports of a share or a watch that is not there are stale: dropped without a word.
        view->handle_session_event(SessionEvent::CaptureEnded{"x", 1});
        view->handle_session_event(SessionEvent::WatchEnded{"x", 1});
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string line = "session event WindowThumbnails dropped";
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("CaptureEnded"), std::string::npos) << log;
    EXPECT_EQ(log.find("WatchEnded"), std::string::npos) << log;
    EXPECT_FALSE(view->status.status_text && *view->status.status_text == "x");
}

TEST_F(Session, TheUpdateButtonInstallsTheOfferAndAFailureGivesItBack) {
    int quits = 0;
    view.reset();
    auto env = environment();
    env.quit = [&quits] { ++quits; };
    view = AppView::create(std::move(env));
    using K = UpdateState::Kind;
    // Only https is downloaded: this offer fails in the install task, after the state changed.
    const UpdateManifest offer{"0.2.45", "http://127.0.0.1:1/update.zip", std::string(64, 'a')};
    view->updates.update_state = UpdateState{K::Available, offer};
    press_update_button(*view);
    EXPECT_EQ(view->updates.update_state.kind, K::Installing);
    EXPECT_EQ(view->status.status_text, "Скачиваю 0.2.45… приложение перезапустится само");
    press_update_button(*view);  // a second press while installing does nothing
    ASSERT_TRUE(run_until([&] { return view->updates.update_state.kind != K::Installing; }));
    EXPECT_EQ(view->updates.update_state, (UpdateState{K::Available, offer}));
    EXPECT_EQ(view->status.status_text,
              "Обновление не удалось: адрес обновления должен начинаться с https://");
    EXPECT_EQ(quits, 0);

    // Without an offer the button checks.
    view->updates.update_state = UpdateState{K::UpToDate};
    press_update_button(*view);
    EXPECT_EQ(view->updates.update_state.kind, K::Checking);
}

// A download under way when the user logs out goes on: the button stays deaf (a second press
// downloads nothing), and the install's outcome still comes after the log-out (a finished install
// would quit the client: its installer waits for that).
TEST_F(Session, AnUpdateDownloadOutlivesALogOutAndItsOutcomeStillComes) {
    int quits = 0;
    vdrm_test::TestServer files(vdrm_test::ServerOptions{.tls = true});
    ASSERT_TRUE(files.start());
    files.inject_fault("GET", "/dl/", {.status = 404, .hold = "download", .times = 1});
    view.reset();
    auto env = environment();
    env.quit = [&quits] { ++quits; };
    env.api_options.ca_file = files.ca_file();
    view = AppView::create(std::move(env));
    using K = UpdateState::Kind;
    const UpdateManifest offer{"0.2.45", files.base_url() + "/dl/update.zip", std::string(64, 'a')};
    view->updates.update_state = UpdateState{K::Available, offer};
    press_update_button(*view);
    ASSERT_TRUE(files.wait_for_requests("/dl/update.zip", 1, 10s));
    log_out(*view);
    EXPECT_EQ(view->updates.update_state.kind, K::Installing) << "the download goes on";
    press_update_button(*view);
    files.release("download");
    ASSERT_TRUE(run_until([&] { return view->updates.update_state.kind != K::Installing; }));
    EXPECT_EQ(view->updates.update_state, (UpdateState{K::Available, offer}));
    EXPECT_EQ(view->status.status_text, "Обновление не удалось: ошибка сервера 404");
    EXPECT_EQ(files.requests_to("/dl/update.zip").size(), 1u) << "downloaded once";
    EXPECT_EQ(quits, 0);
}

TEST_F(Session, StateFailuresShowOnTheLoadingScreenAndRetry) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    server.inject_fault("GET", std::string(kApi) + "/state",
                        {.status = 500, .body = "{\"message\":\"упало\"}", .times = 2});
    view = make_view();
    EXPECT_EQ(view->session.phase, ClientPhase::Loading);
    ASSERT_TRUE(run_until([&] { return view->session.loading_error.has_value(); }));
    EXPECT_EQ(*view->session.loading_error, "упало (500)");
    const auto failed_at = clock.elapsed();
    ASSERT_TRUE(run_until([&] { return requests("/state") == 2; }));
    EXPECT_GE(clock.elapsed() - failed_at, 5s);
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Main; }));
    // The third try got through, and nothing asks again.
    clock.advance(10s);
    ASSERT_TRUE(run_until([&] { return side_tasks_done(); }));
    EXPECT_EQ(requests("/state"), 3u) << vdrm_test::describe(server.requests());
    EXPECT_FALSE(view->session.loading_error);
}

// A state reply over the 32 MiB a body may have: the same account brings the same reply, so the
// loading screen says why in words and nothing asks again; a new sign-in asks once more.
TEST_F(Session, AStateTooLargeToLoadIsSaidAndNotAskedAgain) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    const std::string big = "{\"servers\":[],\"pad\":\"" + std::string((32u << 20) + 16, 'x') + "\"}";
    server.inject_fault("GET", std::string(kApi) + "/state", {.status = 200, .body = big, .times = 2});
    view = make_view();
    ASSERT_TRUE(run_until([&] { return view->session.loading_error.has_value(); }));
    EXPECT_EQ(*view->session.loading_error, "Аккаунт слишком большой для загрузки");
    clock.advance(30s);
    ASSERT_TRUE(run_until([&] { return side_tasks_done(); }));
    EXPECT_EQ(requests("/state"), 1u) << vdrm_test::describe(server.requests());
    EXPECT_EQ(view->session.phase, ClientPhase::Loading);

    log_out(*view);
    resume_session(*view, AuthSession{token, "demo", "100000000000000001"});
    ASSERT_TRUE(run_until([&] { return view->session.loading_error.has_value(); }));
    EXPECT_EQ(requests("/state"), 2u);
    // Once the account fits again, the next sign-in loads it.
    log_out(*view);
    resume_session(*view, AuthSession{token, "demo", "100000000000000001"});
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Main; }));
    EXPECT_FALSE(view->session.loading_error);
}

// A new message of "100000000000000002" in channel 100, as the server's event carries it.
Json alice_says(std::int64_t id, std::string content) {
    const Json message{{"id", id},
                       {"channel_id", 100},
                       {"author", "100000000000000002"},
                       {"login", "alice"},
                       {"display", ""},
                       {"avatar", ""},
                       {"content", std::move(content)},
                       {"attachments", Json::array()},
                       {"created_at", id * 10}};
    return Json{{"t", "message_new"}, {"server_id", 1}, {"message", message}};
}

TEST_F(Session, AStartAsksForTheStateBesideTheSocketOnceAndHoldsTheEventsBeforeIt) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    // The state answers only once the socket is up; an event comes in between.
    server.inject_fault("GET", std::string(kApi) + "/state", {.hold = "state"});
    view = make_view();
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/state", 1, 10s));
    ASSERT_TRUE(run_until([&] { return view->session.connected; })) << vdrm_test::describe(server.requests());
    EXPECT_EQ(view->session.phase, ClientPhase::Loading);
    server.hub().broadcast(alice_says(9001, "пока грузится"));
    // Behind the presence of the account's two servers, which the server sends as the socket opens.
    ASSERT_TRUE(run_until([&] { return held_event_count(*view) == 3; }));
    server.release("state");
    ASSERT_TRUE(run_until([&] { return signed_in() && side_tasks_done(); }))
        << vdrm_test::describe(server.requests());
    clock.advance(10s);
    ASSERT_TRUE(run_until([&] { return side_tasks_done(); }));
    for (const char* path : {"/state", "/me", "/dms", "/friends"}) EXPECT_EQ(requests(path), 1u) << path;
    EXPECT_EQ(*connection_starts, 1);
    // The held event landed on top of the state, which knows nothing of it.
    EXPECT_EQ(view->servers.unread[100], 1);
    EXPECT_EQ(held_event_count(*view), 0u);

    // A stalled handshake keeps nothing back: the state is asked at once and shown. The socket that
    // comes up later asks for no state again; the open channel takes what came between the two.
    view.reset();
    server.clear_faults();
    server.clear_requests();
    server.inject_fault("GET", std::string(kApi) + "/ws", {.hold = "ws"});
    view = make_view();
    ASSERT_TRUE(run_until([&] {
        return view->session.phase == ClientPhase::Main && view->servers.current_channel && side_tasks_done();
    })) << vdrm_test::describe(server.requests());
    EXPECT_FALSE(view->session.connected);
    const std::string pages = "/channels/" + std::to_string(*view->servers.current_channel) + "/messages";
    ASSERT_TRUE(run_until([&] { return requests(pages) == 1; })) << vdrm_test::describe(server.requests());
    server.release("ws");
    ASSERT_TRUE(run_until([&] { return signed_in() && requests(pages) == 2 && side_tasks_done(); }))
        << vdrm_test::describe(server.requests());
    EXPECT_EQ(requests("/state"), 1u);

    // A socket that cannot come up does not keep the state back.
    view.reset();
    server.clear_faults();
    server.clear_requests();
    server.inject_fault("GET", std::string(kApi) + "/ws", {.status = 503});
    view = make_view();
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Main; }))
        << vdrm_test::describe(server.requests());
    EXPECT_EQ(requests("/state"), 1u);
}

// The state alone shows the window, and the socket's events apply from then on: a slow "/friends"
// holds back neither a message nor a friend's presence, and its older picture of that presence
// does not land over the event's.
TEST_F(Session, TheStateShowsTheWindowAndTheEventsFlowWhileTheFriendsAreOnTheirWay) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    server.add_route("GET", std::string(kApi) + "/friends", [&](const vdrm_test::Request&) {
        Json friends = Json::array();
        server.with_model([&](vdrm_test::Model& m) {
            for (const auto& f : m.friends["100000000000000001"]) friends.push_back(m.user_brief(f));
        });
        return vdrm_test::Response::json(
            {{"friends", friends},
             {"incoming", Json::array()},
             {"outgoing", Json::array()},
             {"presence",
              {{"100000000000000002", {{"online", false}}}, {"100000000000000003", {{"online", false}}}}}});
    });
    server.inject_fault("GET", std::string(kApi) + "/friends", {.hold = "friends"});
    view = make_view();
    ASSERT_TRUE(run_until([&] {
        return view->session.phase == ClientPhase::Main && view->servers.current_channel &&
               view->session.connected;
    })) << vdrm_test::describe(server.requests());
    EXPECT_TRUE(view->social.friends.empty());
    EXPECT_FALSE(view->servers.servers.empty());
    server.hub().broadcast(alice_says(9002, "пока друзья в пути"));
    server.hub().broadcast(
        {{"t", "friend_presence"}, {"tid", "100000000000000002"}, {"online", true}, {"status", "dnd"}});
    ASSERT_TRUE(run_until([&] {
        return view->servers.unread[100] == 1 && view->social.friend_presence.contains("100000000000000002");
    })) << "the events wait for the friends";
    EXPECT_EQ(held_event_count(*view), 0u);
    EXPECT_EQ(view->social.friend_presence["100000000000000002"], "dnd");
    server.release("friends");
    ASSERT_TRUE(run_until([&] { return !view->social.friends.empty() && side_tasks_done(); }))
        << vdrm_test::describe(server.requests());
    EXPECT_EQ(view->social.friends.size(), 2u);
    EXPECT_EQ(view->social.friend_presence["100000000000000002"], "dnd")
        << "the event came after the reply was asked";
    EXPECT_EQ(view->social.friend_presence["100000000000000003"], "offline");
    EXPECT_EQ(view->servers.unread[100], 1);
    for (const char* path : {"/state", "/me", "/dms", "/friends"}) EXPECT_EQ(requests(path), 1u) << path;
}

// A friend who went offline while the link was down sends no event of it: the reconnect's friends
// reply says so, though the servers' presence came before it (it is sent as the socket opens), and
// the friend was shown online for good.
TEST_F(Session, AFriendWhoWentOfflineWhileTheLinkWasDownShowsOfflineAfterTheReconnect) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    view = make_view();
    ASSERT_TRUE(run_until([&] {
        return view->session.phase == ClientPhase::Main && view->session.connected && view->session.reload_task &&
               view->session.reload_task->done() && side_tasks_done();
    })) << vdrm_test::describe(server.requests());
    const std::string vera = "100000000000000003";  // a friend with no session on the server
    server.hub().broadcast({{"t", "friend_presence"}, {"tid", vera}, {"online", true}, {"status", "idle"}});
    ASSERT_TRUE(run_until([&] { return view->social.friend_presence[vera] == "idle"; }));

    const auto reloads = requests("/friends");
    server.hub().drop_sessions();
    ASSERT_TRUE(run_until([&] {
        return view->session.connected && requests("/friends") > reloads && view->session.reload_task->done();
    })) << vdrm_test::describe(server.requests());
    EXPECT_EQ(view->social.friend_presence[vera], "offline");
    for (const auto& [server, online] : view->social.online_by_server) EXPECT_FALSE(online.contains(vera)) << server;
}

// A friend's activity the server still holds comes back with the reconnect's friends reply: the
// lost link emptied every user's activities, and the servers' presence sent as the socket opens
// kept the reply from putting them back, so the friend showed no activity until it changed.
TEST_F(Session, AFriendsActivityComesBackWithTheReconnect) {
    const std::string vera = "100000000000000003";
    const Json playing = Json::array({{{"type", 0}, {"name", "Шахматы"}}});
    server.add_route("GET", std::string(kApi) + "/friends", [&](const vdrm_test::Request&) {
        Json friends = Json::array();
        server.with_model([&](vdrm_test::Model& m) {
            for (const auto& f : m.friends["100000000000000001"]) friends.push_back(m.user_brief(f));
        });
        return vdrm_test::Response::json({{"friends", friends},
                                          {"incoming", Json::array()},
                                          {"outgoing", Json::array()},
                                          {"presence", {{vera, {{"online", true}, {"status", "online"}}}}},
                                          {"activities", {{vera, playing}}}});
    });
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    view = make_view();
    auto settled = [&] {
        return view->session.phase == ClientPhase::Main && view->session.connected && view->session.reload_task &&
               view->session.reload_task->done() && side_tasks_done();
    };
    ASSERT_TRUE(run_until(settled)) << vdrm_test::describe(server.requests());
    ASSERT_TRUE(run_until([&] { return view->social.activity_state.by_user.contains(vera); }));

    const auto reloads = requests("/friends");
    server.hub().drop_sessions();
    ASSERT_TRUE(run_until([&] { return !view->session.connected; }));
    EXPECT_FALSE(view->social.activity_state.by_user.contains(vera));
    ASSERT_TRUE(run_until([&] { return requests("/friends") > reloads && settled(); }))
        << vdrm_test::describe(server.requests());
    ASSERT_TRUE(view->social.activity_state.by_user.contains(vera));
    EXPECT_EQ(view->social.activity_state.by_user.at(vera), playing);

    // An activity event of the friend since a reply was asked for is newer than the reply.
    server.inject_fault("GET", std::string(kApi) + "/friends", vdrm_test::Fault{.hold = "friends", .times = 1});
    const auto held = requests("/friends");
    server.hub().drop_sessions();
    ASSERT_TRUE(run_until([&] { return view->session.connected && requests("/friends") > held; }));
    const Json other = Json::array({{{"type", 0}, {"name", "Го"}}});
    const auto told = [&] {
        auto it = view->social.activity_state.by_user.find(vera);
        return it != view->social.activity_state.by_user.end() && it->second == other;
    };
    // Told again until it shows: a broadcast may come before the new session takes events.
    auto last_told = std::chrono::steady_clock::time_point{};
    ASSERT_TRUE(run_until([&] {
        if (told()) return true;
        if (std::chrono::steady_clock::now() - last_told > 50ms) {
            last_told = std::chrono::steady_clock::now();
            server.hub().broadcast({{"t", "activity"}, {"tid", vera}, {"activities", other}});
        }
        return false;
    }));
    server.release("friends");
    ASSERT_TRUE(run_until(settled)) << vdrm_test::describe(server.requests());
    EXPECT_TRUE(told()) << vdrm_test::describe(server.requests());
}

// The own user's reply of the first load was asked before the user changed their picture: landing
// after the change, it does not put the old picture back.
TEST_F(Session, AnOwnChangeMadeWhileTheOwnUserLoadsOutlivesTheLateReply) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    // "/me" is answered with the old picture at once, and its second half held back.
    server.inject_fault("GET", std::string(kApi) + "/me", {.hold_midway = "me"});
    // A 1x1 PNG.
    static constexpr unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
        0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    const std::filesystem::path picture = data_dir / "me.png";
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    view = make_view();
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Main; }))
        << vdrm_test::describe(server.requests());
    view->chat.pick_files = [&](const OpenFilesRequest&, FilesPicked done) {
        done(std::vector<std::string>{picture.string()});
    };
    change_avatar(*view);
    ASSERT_TRUE(run_until([&] { return view->status.status_text == "Аватар обновлён"; }))
        << view->status.status_text.value_or("");
    const std::string uploaded = view->session.me.avatar;
    EXPECT_NE(uploaded, "demo.png");
    server.release("me");
    ASSERT_TRUE(run_until([&] { return requests("/me") == 1 && side_tasks_done(); }));
    run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(view->session.me.avatar, uploaded);
    EXPECT_EQ(view->session.me.login, "demo");
}

std::mutex g_trace_mutex;
std::vector<std::string> g_trace;

void keep_trace(std::string_view line) {
    const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id()) % 10000;
    std::lock_guard lock(g_trace_mutex);
    g_trace.push_back("t" + std::to_string(thread) + " " + std::string(line));
}

// What the server, the transport and the load task did, for a failure message.
std::string load_record(const vdrm_test::TestServer& server, const AppView& view) {
    std::string out = "requests:\n" + vdrm_test::describe(server.requests());
    out += "phase " + std::to_string(int(view.session.phase)) + ", loading_error " +
           view.session.loading_error.value_or("(none)") + ", reload task " +
           (view.session.reload_task ? (view.session.reload_task->done() ? "done" : "waiting") : "none") +
           ", retry task " +
           (view.session.retry_task ? (view.session.retry_task->done() ? "done" : "waiting") : "none") +
           "\ntransport:\n";
    std::lock_guard lock(g_trace_mutex);
    for (const auto& line : g_trace) out += line + "\n";
    return out;
}

// Undoes the test's global hooks however the test ends.
struct GlobalHooks {
    GlobalHooks() {
        std::lock_guard lock(g_trace_mutex);
        g_trace.clear();
        set_http_trace(&keep_trace);
    }
    ~GlobalHooks() { set_http_trace(nullptr); }
};

TEST_F(Session, AStateReplyThatNeverCameIsAnErrorToo) {
    GlobalHooks hooks;
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    // Two drops: a request that went out on a reused connection is sent once more by the HTTP layer
    // itself, and that second try must fail as well.
    server.inject_fault("GET", std::string(kApi) + "/state", {.drop = true, .times = 2});
    view = make_view();
    ASSERT_TRUE(run_until([&] { return view->session.loading_error.has_value(); }))
        << load_record(server, *view);
    EXPECT_TRUE(view->session.loading_error->starts_with("нет связи: "));
    EXPECT_EQ(view->session.phase, ClientPhase::Loading);
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Main; }))
        << load_record(server, *view);

    // The request threads do not even start, on the first load and on its first retry (which then
    // fails inside the retry's own task): the loading screen must not wait for ever.
    log_out(*view);
    RefusedIoThreads refused(8);
    resume_session(*view, AuthSession{token, "demo", "100000000000000001"});
    ASSERT_TRUE(run_until([&] { return view->session.loading_error.has_value(); }))
        << load_record(server, *view);
    EXPECT_EQ(*view->session.loading_error, "Нет связи с сервером");
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Main; }))
        << load_record(server, *view);
}

TEST_F(Session, ExpiredSessionReturnsToSignInWithTheNotice) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    server.inject_fault("GET", std::string(kApi) + "/state",
                        {.status = 401, .body = "{\"message\":\"bad token\"}"});
    view = make_view();
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Login; }));
    EXPECT_EQ(view->session.login_state.error, "Сессия истекла — войдите снова");
    EXPECT_FALSE(std::filesystem::exists(data_dir / "session-native.json"));
    EXPECT_TRUE(view->session.api.token().empty());
    EXPECT_FALSE(view->session.connection);
}

// Another client on the same data folder signs in while this one's session runs out: the log-out
// takes its own session's file only, and the next start is signed in as the other client left it.
TEST_F(Session, AnExpiredSessionLeavesTheSignInAnotherClientSavedMeanwhile) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    server.inject_fault("GET", std::string(kApi) + "/state",
                        {.status = 401, .body = "{\"message\":\"bad token\"}", .hold = "state"});
    view = make_view();
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/state", 1, 5s));
    const std::string theirs = vdrm_test::make_jwt({{"sub", "100000000000000002"}, {"exp", 4'000'000'000}});
    ASSERT_TRUE(save_session(AuthSession{theirs, "alice", "100000000000000002"}));
    server.release("state");
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Login; }));
    EXPECT_EQ(load_session(), (AuthSession{theirs, "alice", "100000000000000002"}))
        << "the other client's sign-in was lost";
}

// A token the server never issued, as a restarted server without its tokens sees the saved one:
// every request and the socket are refused, and the client stops at the sign-in card for good.
TEST_F(Session, ASavedTokenTheServerDoesNotKnowEndsAtTheSignInWithoutAskingAgain) {
    const std::string stale = vdrm_test::make_jwt({{"sub", "100000000000000001"}, {"exp", 4'000'000'000}});
    ASSERT_TRUE(save_session(AuthSession{stale, "demo", "100000000000000001"}));
    view = make_view();
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Login; }))
        << load_record(server, *view);
    EXPECT_EQ(view->session.login_state.error, "Сессия истекла — войдите снова");
    EXPECT_FALSE(view->session.login_state.in_progress);
    EXPECT_FALSE(std::filesystem::exists(data_dir / "session-native.json"));
    // Neither the state nor the socket is asked for again (the socket's refusal may land first and
    // end the session before the state's other requests go out).
    clock.advance(120s);
    run_until([] { return false; }, 2s);
    for (const char* path : {"/state", "/me", "/dms", "/friends"})
        EXPECT_LE(requests(path), 1u) << path << "\n" << describe(server.requests());
    EXPECT_LE(server.requests_to(std::string(kApi) + "/ws").size(), 1u) << describe(server.requests());
    EXPECT_EQ(view->session.phase, ClientPhase::Login);
    EXPECT_EQ(view->session.login_state.error, "Сессия истекла — войдите снова");
}

// A preference save never signs out: an expired session is a failed save like any other, its
// path waits and goes out with a later try.
TEST_F(Session, ExpiredSessionInAPreferenceSaveKeepsTheUserSignedIn) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    view = make_view();
    for (const char* method : {"GET", "PUT"}) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(run_until([&] {
            return view->session.phase == ClientPhase::Main && view->session.connected &&
                   view->session.reload_task && view->session.reload_task->done() &&
                   clock.expected_posts() == 0;
        }));
        server.clear_requests();
        server.inject_fault(method, std::string(kApi) + "/prefs", {.status = 401, .body = "{}", .times = 1});
        view->prefs.prefs["ui"]["theme"] = "light";
        queue_pref_save(*view, {"ui", "theme"}, 0ms);
        ASSERT_TRUE(run_until(
            [&] { return view->prefs.pref_saver.failed_count() > 0 && clock.expected_posts() == 0; }));
        EXPECT_EQ(view->session.phase, ClientPhase::Main);
        EXPECT_FALSE(view->session.login_state.error);
        EXPECT_EQ(view->session.api.token(), token);
        EXPECT_FALSE(view->prefs.pending_pref_paths.empty());
        const auto stored = view->prefs.pref_saver.stored_count();
        clock.advance(70s);
        ASSERT_TRUE(run_until([&] { return view->prefs.pref_saver.stored_count() > stored; }));
        EXPECT_TRUE(view->prefs.pending_pref_paths.empty());
    }
}

TEST_F(Session, WebSocketRefusedAsUnauthorisedReturnsToSignIn) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    server.inject_fault("GET", std::string(kApi) + "/ws",
                        {.status = 401, .body = "{\"message\":\"revoked\"}"});
    view = make_view();
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Login; }))
        << load_record(server, *view);
    EXPECT_EQ(view->session.login_state.error, "Сессия истекла — войдите снова");
    EXPECT_FALSE(view->session.connection);
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/ws").size(), 1u);
}

TEST_F(Session, LogOutForgetsTheAccountsPreferencesAndItsPendingSave) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    view = make_view();
    auto settled = [&] {
        return view->session.phase == ClientPhase::Main && view->session.connected &&
               view->session.reload_task && view->session.reload_task->done() && clock.expected_posts() == 0;
    };
    ASSERT_TRUE(run_until(settled));
    // A save under way: its fetch is held by the server across the log-out.
    server.inject_fault("GET", std::string(kApi) + "/prefs", {.hold = "prefs", .times = 1});
    view->prefs.prefs = {{"ui", {{"theme", "light"}}}};
    queue_pref_save(*view, {"ui", "theme"}, 0ms);
    ASSERT_TRUE(run_until([&] { return requests("/prefs") == 1 && clock.expected_posts() == 1; }));
    ASSERT_EQ(view->prefs.pref_saver.in_flight().size(), 1u);
    view->voice.voice_since[3] = 100;
    view->session.server_clock_offset = 50;
    log_out(*view);
    EXPECT_EQ(view->session.phase, ClientPhase::Login);
    EXPECT_FALSE(view->session.connection);
    EXPECT_TRUE(view->servers.servers.empty() && view->social.dm_list.empty() &&
                view->voice.voice_since.empty());
    EXPECT_FALSE(view->servers.current_server || view->servers.current_channel);
    EXPECT_EQ(view->session.server_clock_offset, 0);
    EXPECT_TRUE(view->prefs.prefs.empty());
    EXPECT_TRUE(view->prefs.pending_pref_paths.empty());
    EXPECT_FALSE(std::filesystem::exists(data_dir / "session-native.json"));
    EXPECT_EQ(view->session.me.tid, "");  // the own user goes with the session
    // The held fetch answers: the save it belonged to stores nothing, now or later.
    server.release("prefs");
    clock.advance(10s);
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 0; }));
    clock.advance(70s);  // past every retry of a failed save
    ASSERT_EQ(requests("/prefs"), 1u) << vdrm_test::describe(server.requests());
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/prefs").front().method, "GET");

    // A save still waiting for its delay is dropped as well.
    resume_session(*view, AuthSession{token, "demo", "100000000000000001"});
    ASSERT_TRUE(run_until(settled));
    view->prefs.prefs["ui"]["zoom"] = 120;
    queue_pref_save(*view, {"ui", "zoom"}, 600ms);
    ASSERT_FALSE(view->prefs.pending_pref_paths.empty());
    log_out(*view);
    clock.advance(70s);
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 0; }));
    EXPECT_EQ(requests("/prefs"), 1u) << vdrm_test::describe(server.requests());
    // A second log-out finds nothing to stop.
    log_out(*view);
    EXPECT_EQ(view->session.phase, ClientPhase::Login);
}

TEST_F(Session, LogOutDuringLoadingDropsTheLateReply) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    server.inject_fault("GET", std::string(kApi) + "/state", {.delay = 300ms, .times = 1});
    view = make_view();
    // The state is asked at the start; its reply is still on its way at the log-out.
    ASSERT_TRUE(run_until([&] { return requests("/state") == 1; }));
    log_out(*view);
    for (int i = 0; i < 40; ++i) {  // the delayed reply arrives meanwhile, in real time
        std::this_thread::sleep_for(20ms);
        clock.run_posted();
    }
    EXPECT_EQ(view->session.phase, ClientPhase::Login);
    EXPECT_TRUE(view->servers.servers.empty());
    EXPECT_FALSE(view->session.connection);
}

TEST_F(Session, ASecondStartWithTheSavedSessionGoesStraightToLoading) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    view = make_view();
    EXPECT_EQ(view->session.phase, ClientPhase::Loading);
    EXPECT_EQ(view->session.me.tid, "100000000000000001");
    ASSERT_TRUE(run_until([&] { return view->session.phase == ClientPhase::Main; }))
        << load_record(server, *view);
    EXPECT_EQ(*connection_starts, 1) << load_record(server, *view);
}

TEST_F(Session, TicksGiveUpOnUnconfirmedVoiceJoins) {
    view->voice.voice_channel = 9;
    view->voice.voice_join_sent_at = view->now();
    clock.advance(12s);
    EXPECT_EQ(view->voice.voice_channel, 9);  // exactly 12 s is not more than 12 s
    clock.advance(1s);
    EXPECT_FALSE(view->voice.voice_channel || view->voice.voice_join_sent_at);
    EXPECT_EQ(view->status.status_text, "Не удалось подключиться к голосовому каналу");
}

TEST_F(Session, TimedMutesExpireAndPermanentOnesStay) {
    const auto now = static_cast<std::int64_t>(now_unix_ms());
    view->prefs.prefs = {{"mutes", {{"c1", -1}, {"c2", now - 10}, {"c3", now + 3'600'000}, {"c4", "x"}}}};
    update_mute_expiry(*view);
    ASSERT_TRUE(view->prefs.mute_expiry_pending);
    clock.advance(1s);
    EXPECT_EQ(view->prefs.prefs["mutes"], (Json{{"c1", -1}, {"c3", now + 3'600'000}}));
    EXPECT_TRUE(view->prefs.mute_expiry_pending);
    EXPECT_EQ(view->prefs.mute_next_expiry, now + 3'600'000);
}

}  // namespace
}  // namespace tamvex::testing
