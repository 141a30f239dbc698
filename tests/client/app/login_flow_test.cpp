/*
 * Drives the device-code sign-in of the client against the local test server. A login asks for a
 * code, opens the approval page and polls until it is approved, refused, cancelled or out of time;
 * approval takes the view from Login through Loading to Main. The tests read the view's login
 * state on one side and the server's request and poll counts on the other. They also follow what
 * is left on disk: a session saved for the next start, or none when the key file cannot be used.
 */
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "app/voice/state.h"
#include "client/app/app_fixture.h"

#include "app/session/commands.h"
#include "incident/incident.h"
#include "net/session_file.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

// Returns the whole content as raw bytes; a missing or empty file gives an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LoginFlow : public AppFixture {};

TEST_F(LoginFlow, WithoutSessionTheViewWaitsForTheUserAndAsksNothing) {
    auto v = make_view();
    EXPECT_EQ(v->session.phase, ClientPhase::Login);
    EXPECT_FALSE(v->session.connection);
    EXPECT_TRUE(v->voice.self_muted && v->voice.noise_suppression && v->servers.member_list_visible);
    EXPECT_TRUE(v->prefs.prefs.is_object() && v->prefs.prefs.empty());
    EXPECT_FALSE(v->status.status_text);
    // Gives a request that should not exist time to show up before the counts are read.
    clock.advance(3s);
    EXPECT_EQ(requests("/state"), 0u);
    EXPECT_EQ(requests("/auth/device/start"), 0u);
}

// The demo's server restarted on its state folder still knows the token the client saved: the
// client comes back signed in, not at the sign-in card.
TEST_F(LoginFlow, ADemoServerStartedAgainOnItsStateFolderKnowsTheSavedSignIn) {
    // Both servers get the same state folder, which is all that carries the sign-in from the first
    // to the second.
    const vdrm_test::ServerOptions options{.demo = true, .state_dir = (data_dir / "demo-server").string()};
    {
        vdrm_test::TestServer first(options);
        ASSERT_TRUE(first.start());
        // Has to be set before the view is made, and again for the second server, which has a base
        // address of its own.
        setenv("VDRM_API_URL", first.base_url().c_str(), 1);
        auto v = make_view();
        begin_device_login(*v);
        ASSERT_TRUE(run_until([&] { return v->session.login_state.code.has_value(); }));
        ASSERT_TRUE(first.approve_device_login(*v->session.login_state.code, "100000000000000001"));
        ASSERT_TRUE(run_until([&] { return v->session.phase == ClientPhase::Main; }));
        // Both the fixture and the local variable hold the view. Both must let go, so that the
        // first client is gone before its server stops and the next view starts from the saved
        // session alone.
        view.reset();
        v.reset();
        first.stop();
    }
    vdrm_test::TestServer second(options);
    ASSERT_TRUE(second.start());
    setenv("VDRM_API_URL", second.base_url().c_str(), 1);
    auto v = make_view();
    // Waits for whichever phase follows Loading, so a rejected token shows up as a failed phase
    // check below and not as a bare timeout.
    ASSERT_TRUE(run_until([&] { return v->session.phase != ClientPhase::Loading; }))
        << describe(second.requests());
    EXPECT_EQ(v->session.phase, ClientPhase::Main);
    EXPECT_FALSE(v->session.login_state.error);
    EXPECT_EQ(v->session.me.tid, "100000000000000001");
    view.reset();
    v.reset();
    second.stop();
}

// Walks the successful path from first click to Main, and checks that each part of the initial
// load is requested once and that a single connection is started.
TEST_F(LoginFlow, DeviceCodeRunsFromPendingToMainWithOneConnection) {
    auto v = make_view();
    begin_device_login(*v);
    begin_device_login(*v);  // a second click while it runs starts nothing
    ASSERT_TRUE(run_until([&] { return v->session.login_state.code.has_value(); }));
    EXPECT_EQ(requests("/auth/device/start"), 1u);
    const std::string code = *v->session.login_state.code;
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], server.base_url() + "/vendrimoor/approve.html?code=" + code);
    EXPECT_EQ(v->session.login_state.approve_url, opened[0]);

    // Two polls answer pending, then the user approves in the browser.
    ASSERT_TRUE(run_until([&] { return server.device_pending_count(code) == 2; }));
    EXPECT_TRUE(v->session.login_state.in_progress);
    // The state reply is held back, so that the loading phase lasts longer than one turn of the
    // loop: otherwise the confirmation and the whole load can land between two looks.
    server.inject_fault("GET", std::string(kApi) + "/state", {.delay = 300ms, .times = 1});
    ASSERT_TRUE(server.approve_device_login(code, "100000000000000001"));
    ASSERT_TRUE(run_until([&] { return v->session.phase != ClientPhase::Login; }));
    EXPECT_EQ(v->session.phase, ClientPhase::Loading);
    EXPECT_FALSE(v->session.login_state.in_progress || v->session.login_state.code || v->session.login_state.error);
    EXPECT_EQ(v->session.me.tid, "100000000000000001");

    ASSERT_TRUE(run_until([&] { return v->session.phase == ClientPhase::Main; }));
    EXPECT_EQ(requests("/me"), 1u);
    EXPECT_EQ(requests("/state"), 1u);
    EXPECT_EQ(requests("/dms"), 1u);
    EXPECT_EQ(requests("/friends"), 1u);
    EXPECT_TRUE(v->session.connection);
    EXPECT_EQ(*connection_starts, 1);
    ASSERT_FALSE(v->servers.servers.empty());
    EXPECT_TRUE(v->servers.current_server.has_value());

    // The session is kept for the next start, readable only by the user, never in clear.
    const auto file = data_dir / "session-native.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits from the mode and keeps the permissions, so group and
    // others must have no access at all.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto text = read_file(file);
    EXPECT_NE(text.find("prot:v1:"), std::string::npos);
    const auto saved_token = server.requests_to(std::string(kApi) + "/state").front().authorization;
    // Makes sure of the prefix before it is cut off: "Bearer " is 7 characters long, and what
    // follows is the bare token that must not appear in the file.
    ASSERT_TRUE(saved_token.starts_with("Bearer "));
    EXPECT_EQ(text.find(saved_token.substr(7)), std::string::npos);

    // The update check follows 6 s after the first state reply, and only then.
    const auto main_at = clock.elapsed();
    ASSERT_TRUE(run_until([&] { return requests("/updates/native/latest.json") == 1; }));
    // The two bounds pin the delay to between 6 and 7 s from reaching Main, so a check sent right
    // away fails as much as one sent late.
    EXPECT_GE(clock.elapsed() - main_at, 6s);
    EXPECT_LT(clock.elapsed() - main_at, 7s);
    EXPECT_EQ(*connection_starts, 1);
}

// A key file with the wrong permissions costs the user the saved session, not the sign-in: Main is
// still reached, the status line names the file, the incident log gets the reason, and neither a
// session file nor a new key is written.
TEST_F(LoginFlow, ATokenKeyOthersCanReadSignsInButSaysTheSessionIsNotKept) {
    // A key file that others may read: it is never used, nor silently replaced.
    const auto key_dir = data_dir / "keys";
    std::filesystem::create_directories(key_dir);
    const auto key_file = key_dir / "token.key";
    std::ofstream(key_file, std::ios::binary) << std::string(32, 'k');
    // Read access for the group alone is enough to have the key refused.
    ASSERT_EQ(::chmod(key_file.c_str(), 0640), 0);
    setenv("VDRM_KEY_DIR", key_dir.c_str(), 1);
    // Restores the environment from a destructor because a failed ASSERT returns early, and the
    // variable would otherwise leak into later tests of the process.
    struct KeyDirBack {
        ~KeyDirBack() { unsetenv("VDRM_KEY_DIR"); }
    } key_dir_back;
    rotate_incident_log(data_dir);  // the first call in this process wins: read from where it points
    ASSERT_TRUE(incident_signal_info());
    const std::filesystem::path incidents = incident_signal_info()->current_path;

    auto v = make_view();
    begin_device_login(*v);
    ASSERT_TRUE(run_until([&] { return v->session.login_state.code.has_value(); }));
    ASSERT_TRUE(server.approve_device_login(*v->session.login_state.code, "100000000000000001"));
    // Told as the session starts (the status line lets it go after 5 s).
    ASSERT_TRUE(run_until([&] { return v->session.phase != ClientPhase::Login; }));
    ASSERT_TRUE(v->status.status_text);
    EXPECT_EQ(*v->status.status_text, "Вход не сохранён: файл ключа доступен другим пользователям (" +
                                          key_file.string() + "), нужны права 600");
    ASSERT_TRUE(run_until([&] { return v->session.phase == ClientPhase::Main; }));
    EXPECT_FALSE(std::filesystem::exists(data_dir / "session-native.json"));
    EXPECT_EQ(read_file(key_file), std::string(32, 'k'));
    const std::string log = read_file(incidents);
    EXPECT_NE(log.find(R"("event":"session_not_saved","version")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("reason":"token_key_exposed")"), std::string::npos) << log;
}

// Two ways for a login to end without the user's consent, each with its own text. In both cases
// the button is free again and the view stays at the sign-in card.
TEST_F(LoginFlow, RefusedCodeAndDeadlineEndWithTheirTexts) {
    auto v = make_view();
    begin_device_login(*v);
    ASSERT_TRUE(run_until([&] { return v->session.login_state.code.has_value(); }));
    ASSERT_TRUE(server.refuse_device_login(*v->session.login_state.code));
    ASSERT_TRUE(run_until([&] { return !v->session.login_state.in_progress; }));
    EXPECT_EQ(v->session.login_state.error, "Код входа истёк — попробуйте ещё раз");
    EXPECT_FALSE(v->session.login_state.code);

    begin_device_login(*v);
    EXPECT_FALSE(v->session.login_state.error);  // a new attempt clears the old text
    ASSERT_TRUE(run_until([&] { return !v->session.login_state.in_progress; }, 60s));
    EXPECT_EQ(v->session.login_state.error, "Время на подтверждение истекло — попробуйте ещё раз");
    // Taken from the server, because the view drops its code when the login ends.
    const std::string code = *server.last_device_code();
    // Polls come 2 s apart, three in 6 s as a test below counts on, so about 150 of them make a
    // deadline near 300 s. The range of 148 to 150 leaves room for polls at either edge.
    EXPECT_LE(server.device_pending_count(code), 150);
    EXPECT_GE(server.device_pending_count(code), 148);
    EXPECT_EQ(v->session.phase, ClientPhase::Login);
}

// Cancelling comes before the first poll. The 10 s that follow would hold about five polls, yet
// the server counts none, so the approval given meanwhile is not noticed and no session is saved.
TEST_F(LoginFlow, CancelStopsPollingAndALaterApprovalSignsNobodyIn) {
    auto v = make_view();
    begin_device_login(*v);
    ASSERT_TRUE(run_until([&] { return v->session.login_state.code.has_value(); }));
    const std::string code = *v->session.login_state.code;
    cancel_device_login(*v);
    EXPECT_FALSE(v->session.login_state.in_progress || v->session.login_state.code);
    server.approve_device_login(code, "100000000000000001");
    clock.advance(10s);
    EXPECT_EQ(server.device_pending_count(code), 0);
    EXPECT_EQ(v->session.phase, ClientPhase::Login);
    EXPECT_FALSE(std::filesystem::exists(data_dir / "session-native.json"));
}

// A 200 reply without a code and a dropped connection get different texts. Running both on one
// view also shows that a failed start leaves the button usable for the next attempt.
TEST_F(LoginFlow, StartFailuresShowTheirTextAndFreeTheButton) {
    struct Case {
        vdrm_test::Fault fault;
        const char* text;
    } cases[] = {
        {{.status = 200, .body = "{\"nocode\":1}"}, "Сервер вернул мусор вместо кода"},
        {{.drop = true}, "Сервер недоступен, не удалось начать вход"},
    };
    auto v = make_view();
    for (const auto& c : cases) {
        // Removes the previous case's fault first, so that the start request meets just the one
        // under test.
        server.clear_faults();
        server.inject_fault("POST", std::string(kApi) + "/auth/device/start", c.fault);
        begin_device_login(*v);
        ASSERT_TRUE(run_until([&] { return !v->session.login_state.in_progress; }));
        EXPECT_EQ(v->session.login_state.error, c.text);
        EXPECT_FALSE(v->session.login_state.code);
    }
}

// A thread that cannot be started counts as a request without an answer. For the start call that
// ends the attempt with the text for an unreachable server; for a poll it is merely one missed
// turn, and the login goes on.
TEST_F(LoginFlow, RequestThreadsThatNeverStartNeitherHangTheCardNorEndTheLogin) {
    auto v = make_view();
    {
        RefusedIoThreads refused(1);  // the start call
        begin_device_login(*v);
        ASSERT_TRUE(run_until([&] { return !v->session.login_state.in_progress; }));
    }
    EXPECT_EQ(v->session.login_state.error, "Сервер недоступен, не удалось начать вход");
    EXPECT_EQ(requests("/auth/device/start"), 0u);

    begin_device_login(*v);
    ASSERT_TRUE(run_until([&] { return v->session.login_state.code.has_value(); }));
    const std::string code = *v->session.login_state.code;
    {
        // The polls at 2, 4 and 6 s use up the three refusals. The server sees none of them, and
        // the approval after this block is found by a later poll.
        RefusedIoThreads refused(3);  // three polls yield nothing: still waiting, not failed
        clock.advance(6s);
        EXPECT_TRUE(v->session.login_state.in_progress);
        EXPECT_EQ(server.device_pending_count(code), 0);
    }
    ASSERT_TRUE(server.approve_device_login(code, "100000000000000001"));
    ASSERT_TRUE(run_until([&] { return v->session.phase == ClientPhase::Main; }));
    EXPECT_FALSE(v->session.login_state.error || v->session.login_state.in_progress);
}

}  // namespace
}  // namespace tamvex::testing
