/*
 * Runs the device login against a test server: start yields a code, the code is polled until the
 * server confirms or refuses it, and a confirmed session is saved to disk. login_flow drives this
 * as a coroutine on a virtual scheduler, so the tests measure waits in virtual seconds and steer
 * the flow from outside by approving or refusing the code. The reply tests skip the flow and call
 * start and poll directly, with a fault injected into the server for each case, to show which
 * answers count as failure and which as a reason to keep polling.
 */
#include "net/device_login.h"
#include "net/io_thread.h"
#include "net/session_file.h"
#include "net_fixture.h"
#include "platform/token_protector/token_protector.h"
#include "tasks/virtual_scheduler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace tamvex {
namespace {

using testing::IsolatedDirs;
using testing::ServerTest;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Filled in by the flow through a reference, so it must outlive the task. `finished` is set last
// on each way out, and a test that waits for it sees the other fields complete.
struct FlowResult {
    std::optional<std::string> error;
    std::optional<AuthSession> session;
    int pending = 0;
    bool finished = false;
};

// The login flow as the view runs it: start, then a poll 2 s after each answer.
UiTask login_flow(ApiClient api, Scheduler& sched, FlowResult& out,
                  std::function<void(const std::string&)> on_code) {
    // The client is captured by value, so the call on the other thread does not depend on a
    // reference into this coroutine.
    auto start_call = run_on_io_thread(sched, [api] { return start_device_login(api); });
    auto started = co_await std::move(start_call);
    // Two layers can fail: the outer one is empty when the call brought back no result, the inner
    // one holds the error of the login start itself.
    if (!started || !started->has_value()) {
        out.error = started ? (*started).error().text : "no start";
        out.finished = true;
        co_return;
    }
    const std::string code = (*started)->code;
    // Handed out before the first wait, so the caller can show or approve the code before any poll
    // is made.
    on_code(code);
    const auto deadline = sched.now() + 300s;
    for (;;) {
        co_await sleep_for(sched, 2s);
        // Checked after the sleep and before the poll, so no request goes out once 300 s have
        // passed since the start.
        if (sched.now() > deadline) {
            out.error = "deadline";
            break;
        }
        auto poll_call = run_on_io_thread(sched, [api, code] { return poll_device_login(api, code); });
        auto polled = co_await std::move(poll_call);
        // A call without a result counts as pending too, so a passing fault costs one round and
        // does not end the login.
        if (!polled || polled->is_pending()) {
            ++out.pending;
            continue;
        }
        if (polled->is_failed()) {
            out.error = "failed";
            break;
        }
        out.session = polled->session();
        save_session(*out.session);
        break;
    }
    out.finished = true;
}

TEST_P(ServerTest, DeviceLoginPendingTwiceThenConfirmedLeavesAProtectedSessionFile) {
    // Gives the test its own data folder; the saved session is looked for there below.
    IsolatedDirs dirs;
    VirtualScheduler sched;
    FlowResult result;
    std::string code;
    server->add_account("100000000000000009", "vera");
    UiTask task = login_flow(*api, sched, result, [&](const std::string& c) { code = c; });
    // Waiting for exactly two pending answers fixes the count: the approval lands before the third
    // poll, which then confirms.
    ASSERT_TRUE(sched.run_until([&] { return server->device_pending_count(code) == 2; }));
    ASSERT_TRUE(server->approve_device_login(code, "100000000000000009"));
    ASSERT_TRUE(sched.run_until([&] { return result.finished; }));

    ASSERT_TRUE(result.session) << result.error.value_or("");
    EXPECT_EQ(result.pending, 2);
    EXPECT_EQ(result.session->login, "vera");
    EXPECT_EQ(result.session->tid, "100000000000000009");
    EXPECT_EQ(server->tid_of_token(result.session->access_token), "100000000000000009");
    // Start, then one poll 2 s after each answer: three polls in 6 virtual seconds.
    EXPECT_EQ(sched.elapsed(), 6s);
    auto polls = server->requests_to("/api/vendrimoor/auth/device/poll/" + code);
    EXPECT_EQ(polls.size(), 3u);
    // No request of the flow may carry an authorization header, since the token exists only once
    // the login is confirmed.
    for (const auto& r : server->requests()) EXPECT_EQ(r.authorization, "");

    const auto file = dirs.data.path() / kSessionFileName;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask strips the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    std::ifstream in(file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The token must not appear in the file as plain text, while load_session still has to recover
    // an equal session from it.
    EXPECT_EQ(text.find(result.session->access_token), std::string::npos);
    EXPECT_EQ(load_session(), result.session);
}

TEST_P(ServerTest, DeviceLoginRefusedCodeFails) {
    VirtualScheduler sched;
    FlowResult result;
    std::string code;
    UiTask task = login_flow(*api, sched, result, [&](const std::string& c) { code = c; });
    ASSERT_TRUE(sched.run_until([&] { return server->device_pending_count(code) == 1; }));
    // Refusing after one pending answer shows that the flow stops at the next poll instead of
    // running on to its deadline.
    server->refuse_device_login(code);
    ASSERT_TRUE(sched.run_until([&] { return result.finished; }));
    EXPECT_EQ(result.error, "failed");
}

TEST_P(ServerTest, DeviceLoginStartReplies) {
    struct Case {
        const char* name;
        vdrm_test::Fault fault;
        std::optional<std::string> error;  // none: started
    };
    // The body decides, not the status: a 500 with a usable code still starts the login. The code
    // later becomes part of a request path, so one with a slash or a query is refused, as are an
    // empty one and one of 65 characters. A dropped connection has its own text, distinct from a
    // garbled reply.
    const Case cases[] = {
        {"500 with a code starts", {.status = 500, .body = R"({"code":"abc_DEF-1"})"}, std::nullopt},
        {"numeric code", {.status = 200, .body = R"({"code":5})"}, kLoginGarbageText},
        {"not JSON", {.status = 200, .body = "<html>"}, kLoginGarbageText},
        {"empty code", {.status = 200, .body = R"({"code":""})"}, kLoginGarbageText},
        {"code with a slash", {.status = 200, .body = R"({"code":"../x"})"}, kLoginGarbageText},
        {"code with a query", {.status = 200, .body = R"({"code":"a?b=c"})"}, kLoginGarbageText},
        {"code too long",
         {.status = 200, .body = Json{{"code", std::string(65, 'a')}}.dump()},
         kLoginGarbageText},
        {"dropped", {.drop = true}, kLoginUnreachableText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's fault, so that a reply can come only from the fault injected
        // next.
        server->clear_faults();
        server->inject_fault("POST", "/api/vendrimoor/auth/device/start", c.fault);
        auto r = start_device_login(*api);
        if (!c.error) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->code, "abc_DEF-1");
            EXPECT_EQ(r->approve_url, server->base_url() + "/vendrimoor/approve.html?code=abc_DEF-1");
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().text, *c.error);
        }
    }
}

TEST_P(ServerTest, DeviceLoginPollReplies) {
    const std::string path = "/api/vendrimoor/auth/device/poll/c1";
    struct Case {
        const char* name;
        vdrm_test::Fault fault;
        const char* expect;  // "pending", "failed", or a tid for confirmed
    };
    // A 404 is final even with a confirming body, while a 502, a dropped connection or a reply cut
    // off midway leaves the login pending. Once a reply is whole, anything but an exact known
    // status fails, and a confirmation needs a token. The id is looser: the number 42 becomes
    // "42", and a missing one gives an empty string.
    const Case cases[] = {
        {"404 whatever the body",
         {.status = 404, .body = R"({"status":"confirmed","accessToken":"t"})"},
         "failed"},
        {"502 HTML",
         {.status = 502, .body = "<html>bad gateway</html>", .content_type = "text/html"},
         "pending"},
        {"dropped", {.drop = true}, "pending"},
        {"cut off",
         {.status = 200, .body = R"({"status":"confirmed","accessToken":"t","TID":"x"})", .cut_off = true},
         "pending"},
        {"PENDING in capitals", {.status = 200, .body = R"({"status":"PENDING"})"}, "failed"},
        {"no status", {.status = 200, .body = R"({})"}, "failed"},
        {"confirmed without token",
         {.status = 200, .body = R"({"status":"confirmed","login":"l"})"},
         "failed"},
        {"confirmed numeric TID",
         {.status = 200, .body = R"({"status":"confirmed","accessToken":"t","TID":42})"},
         "42"},
        {"confirmed without TID", {.status = 200, .body = R"({"status":"confirmed","accessToken":"t"})"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clear_faults();
        server->inject_fault("GET", path, c.fault);
        DevicePoll p = poll_device_login(*api, "c1");
        // Copied into a string so that the comparisons below look at the text and not at pointers.
        const std::string what = c.expect;
        if (what == "pending")
            EXPECT_TRUE(p.is_pending());
        else if (what == "failed")
            EXPECT_TRUE(p.is_failed());
        else {
            ASSERT_TRUE(p.is_confirmed());
            EXPECT_EQ(p.session().tid, what);
            EXPECT_EQ(p.session().access_token, "t");
        }
    }
    // A malformed code fails outright; reported as pending, it would keep a flow polling until its
    // deadline.
    EXPECT_TRUE(poll_device_login(*api, "bad/code").is_failed());
}

}  // namespace
}  // namespace tamvex
