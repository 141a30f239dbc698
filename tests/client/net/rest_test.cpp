/*
 * Checks the client's REST layer from reply parsing up to whole calls. parse_api_response and the
 * error texts are tested on plain values. The TEST_P cases send real requests through the
 * fixture's `api` to a local test server, shape the replies with injected faults or added routes,
 * and often read the server's request log to see what went out. Further tests check which
 * addresses and certificates the client accepts, and that the test server itself restarts and
 * serves consistent demo data. The log outlasts a call, so loops that count requests clear it
 * before each round.
 */
#include "net/address.h"
#include "net/api_client.h"
#include "net_fixture.h"
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tamvex {
namespace {

using testing::ServerTest;
using Json = nlohmann::ordered_json;

// An array that nests `depth` deep.
std::string nested(std::size_t depth) {
    // Depth counts the outermost array too: nested(2) is "[[]]", and nested(0) is an empty text.
    return std::string(depth, '[') + std::string(depth, ']');
}

// Feeds hand-made transport outcomes to the parser, with no server involved. A 2xx body that does
// not read as one JSON value within the depth limit becomes a null value, not an error; a
// transport error wins over the status, so a 200 that broke off is still a network failure.
TEST(ParseApiResponse, StatusesAndBodies) {
    struct Case {
        const char* name;
        // In order: the status (absent when no answer came), the body, and the transport's error
        // text.
        HttpOutcome in;
        // Each row sets either `value` or `error`, and the loop picks its branch by `value`.
        // Json(nullptr) is a value that is present and null, while {} leaves the optional empty.
        std::optional<Json> value;
        std::optional<ApiError> error;
    };
    // The depth limit lies between 72, which parses, and 73, which does not. A 401 is an expired
    // session whatever its body says; a 403 is one only if its `message` contains lower-case
    // "token", even inside a word. The text is the first of `message`, `desc` and `error` that is
    // a string, and an empty string counts: {"message":"","desc":"d"} gives "". The "token" in
    // `desc` does not turn a 403 into an expiry. A `code` is kept if it is a string, empty or not,
    // and ignored if it is a number.
    const Case cases[] = {
        {"empty 200 is null", {200, "", {}}, Json(nullptr), {}},
        {"204 is null", {204, "", {}}, Json(nullptr), {}},
        {"non-JSON 200 is null", {200, "<html>", {}}, Json(nullptr), {}},
        {"trailing data is null", {200, "{} {}", {}}, Json(nullptr), {}},
        {"72 deep", {200, nested(72), {}}, Json::parse(nested(72)), {}},
        {"73 deep is null", {200, nested(73), {}}, Json(nullptr), {}},
        {"73 deep error body", {500, nested(73), {}}, {}, ApiError::server_error(500, "")},
        {"brackets inside strings", {200, R"(["[[{\"[", "\\"])", {}}, Json::array({"[[{\"[", "\\"}), {}},
        {"JSON 200", {200, R"({"a":1})", {}}, Json{{"a", 1}}, {}},
        {"401 with a message", {401, R"({"message":"nope"})", {}}, {}, ApiError::session_expired()},
        {"403 token inside a word",
         {403, R"({"message":"bad xtokenx"})", {}},
         {},
         ApiError::session_expired()},
        {"403 capital Token",
         {403, R"({"message":"Token bad"})", {}},
         {},
         ApiError::server_error(403, "Token bad")},
        {"403 numeric message",
         {403, R"({"message":5,"desc":"token d"})", {}},
         {},
         ApiError::server_error(403, "token d")},
        {"400 empty message wins over desc",
         {400, R"({"message":"","desc":"d"})", {}},
         {},
         ApiError::server_error(400, "")},
        {"400 error only", {400, R"({"error":"e"})", {}}, {}, ApiError::server_error(400, "e")},
        {"409 string code",
         {409, R"({"message":"m","code":"c"})", {}},
         {},
         ApiError::server_error(409, "m", "c")},
        {"409 empty code counts", {409, R"({"code":""})", {}}, {}, ApiError::server_error(409, "", "")},
        {"409 numeric code", {409, R"({"code":7})", {}}, {}, ApiError::server_error(409, "")},
        {"500 HTML", {500, "<html>oops</html>", {}}, {}, ApiError::server_error(500, "")},
        {"array body has no message", {422, R"(["message"])", {}}, {}, ApiError::server_error(422, "")},
        {"no status", {std::nullopt, "", "could not connect"}, {}, ApiError::network("could not connect")},
        // A body that broke off is a failed call, not a null reply.
        {"cut-off 200", {200, R"({"a":)", "transfer closed"}, {}, ApiError::network("transfer closed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiResult r = parse_api_response(c.in);
        if (c.value) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, *c.value);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
        }
    }
}

// The status is shown unless the server sent both a message and a code: message alone gives "Token
// bad (403)", message with code gives just "m". Without a message the generic text carries the
// status, and the code in brackets if there is one.
TEST(ApiErrorText, Table) {
    EXPECT_EQ(ApiError::session_expired().user_text(), "сессия истекла");
    EXPECT_EQ(ApiError::server_error(403, "Token bad").user_text(), "Token bad (403)");
    EXPECT_EQ(ApiError::server_error(400, "").user_text(), "ошибка сервера 400");
    EXPECT_EQ(ApiError::server_error(409, "m", "c").user_text(), "m");
    EXPECT_EQ(ApiError::server_error(409, "", "dup").user_text(), "ошибка сервера 409 (dup)");
    EXPECT_EQ(ApiError::network("timeout").user_text(), "нет связи: timeout");
}

// The call names only "/me"; the client puts the "/api/vendrimoor" prefix in front, as the logged
// target shows.
TEST_P(ServerTest, AuthorisedGetReachesTheRouteWithTheBearerToken) {
    ApiResult me = api->get("/me");
    ASSERT_TRUE(me.has_value()) << me.error().user_text();
    EXPECT_EQ((*me)["user"]["tid"], "100000000000000001");
    auto log = server->requests_to("/api/vendrimoor/me");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/api/vendrimoor/me");
    EXPECT_EQ(log[0].authorization, "Bearer " + token);
}

TEST_P(ServerTest, EmptyTokenStillSendsBearerAndGets401AsExpiry) {
    api->set_token("");
    ApiResult r = api->get("/state");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_session_expired());
    // The header goes out as "Bearer " alone; the server sees it without the trailing blank.
    EXPECT_EQ(server->requests_to("/api/vendrimoor/state").at(0).authorization, "Bearer");
}

// The same error rules as in the parser's table, but with the reply going over a real connection
// and checked by the text the user reads.
TEST_P(ServerTest, ErrorRepliesFromTheServer) {
    struct Case {
        unsigned status;
        const char* body;
        const char* content_type;
        std::string text;
    };
    const Case cases[] = {
        {401, R"({"message":"x"})", "application/json", "сессия истекла"},
        {403, R"({"message":"invalid token"})", "application/json", "сессия истекла"},
        {403, R"({"message":"нет прав"})", "application/json", "нет прав (403)"},
        {400, R"({"desc":"плохой запрос"})", "application/json", "плохой запрос (400)"},
        {404, R"({"error":"нет такого"})", "application/json", "нет такого (404)"},
        {409, R"({"code":"exists"})", "application/json", "ошибка сервера 409 (exists)"},
        {500, "<html><body>Internal</body></html>", "text/html", "ошибка сервера 500"},
        {502, "", "text/plain", "ошибка сервера 502"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The previous row's fault has to go first, since both are set for the same method and
        // path and this row needs its own reply.
        server->clear_faults();
        server->inject_fault("GET", "/api/vendrimoor/state",
                             {.status = c.status, .body = c.body, .content_type = c.content_type});
        ApiResult r = api->get("/state");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().user_text(), c.text);
    }
}

TEST_P(ServerTest, CutOffBodyIsANetworkErrorAndTheNextCallWorks) {
    // The fault is spent after one reply, so the second call gets the route's real answer. That
    // call shows that a broken transfer does not spoil the client for later use.
    server->inject_fault("GET", "/api/vendrimoor/state", {.cut_off = true, .times = 1});
    ApiResult r = api->get("/state");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_network()) << r.error().user_text();
    ApiResult again = api->get("/state");
    EXPECT_TRUE(again.has_value());
}

TEST_P(ServerTest, DroppedConnectionIsANetworkError) {
    // No `times` is given here, and the client must report the failure even if it tries again.
    server->inject_fault("GET", "/api/vendrimoor/me", {.drop = true});
    ApiResult r = api->get("/me");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_network());
    EXPECT_TRUE(r.error().user_text().starts_with("нет связи: "));
}

// A request that dies on a pooled connection before any answer is sent once more, on a new
// connection, and never again: with several idle connections in the pool the transport would
// otherwise walk through them and swallow one drop per connection.
TEST_P(ServerTest, ADropOnAPooledConnectionCostsOneResendOnANewOne) {
    // Each row sets up a pool of a known size, drops a number of tries on /state, and counts the
    // tries in the server's log. For {3, 1}, the first try dies on a pooled connection and the
    // second is answered on a new one: 2 tries and success. For {3, 2} the resend dies too, and
    // although idle connections are left there is no third try.
    struct Case {
        int pooled;  // idle connections in the pool before the request
        int drops;   // -1: every try
        bool ok;
        size_t tries;
    } cases[] = {
        {0, -1, false, 1},  // a new connection that dies is a failure at once
        {3, 1, true, 2},    // the stale-connection race: healed by the one resend
        {3, 2, false, 2},   // both tries dropped: the caller hears of it
        {3, -1, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pooled " << c.pooled << ", drops " << c.drops);
        // A client made anew for each row starts without idle connections of an earlier row; the
        // row with `pooled` 0 depends on that.
        ApiClient fresh(server->base_url(), ApiClientOptions{server->ca_file()});
        fresh.set_token(token);
        server->clear_faults();
        server->clear_requests();
        if (c.pooled > 0) {
            // Held side by side by a slow reply, each call needs a connection of its own.
            server->inject_fault("GET", "/api/vendrimoor/me",
                                 {.delay = std::chrono::milliseconds(150), .times = c.pooled});
            // All calls have to be in flight together. Three calls one after another would reuse a
            // single connection and leave a pool of one, not three.
            std::vector<std::thread> callers;
            for (int i = 0; i < c.pooled; ++i)
                callers.emplace_back([&] { EXPECT_TRUE(fresh.get("/me").has_value()); });
            // Once joined, each call has its reply, so the connections are idle and ready for
            // reuse before the drop is set up.
            for (auto& t : callers) t.join();
        }
        server->inject_fault("GET", "/api/vendrimoor/state", {.drop = true, .times = c.drops});
        ApiResult r = fresh.get("/state");
        // The log is read before any check, so that each failure message can show the whole
        // exchange.
        const auto tries = server->requests_to("/api/vendrimoor/state");
        const std::string record = vdrm_test::describe(server->requests());
        EXPECT_EQ(r.has_value(), c.ok) << record;
        if (!r) {
            EXPECT_TRUE(r.error().is_network()) << r.error().user_text();
        }
        ASSERT_EQ(tries.size(), c.tries) << record;
        EXPECT_EQ(tries.back().on_connection, 0u) << record;  // the last try went out on a new connection
        if (c.pooled > 0) {
            // on_connection is 0 for the first request on a connection. A figure above 0 proves
            // that the first try really went out on a reused one; otherwise the row would not have
            // tested the resend.
            EXPECT_GT(tries.front().on_connection, 0u) << record;
        }
    }
}

// A reply nested 100,000 deep is refused before a value is built from it: building one copies the
// deep member by recursion, past the end of the I/O thread's stack.
TEST_P(ServerTest, OverDeepReplyIsRefusedBeforeItIsRead) {
    // The deep array sits inside an otherwise ordinary friends reply, so the nesting is found in a
    // member's value and not at the top of the document.
    const std::string body =
        R"({"friends":[{"id":"100000000000000002","activity":)" + nested(100000) + R"(,"login":"b"}]})";
    server->inject_fault("GET", "/api/vendrimoor/friends", {.status = 200, .body = body});
    // The counter is read before and after because other tests may have raised it already. The two
    // calls below each add one, hence before + 2.
    const auto before = deep_json_dropped();
    ApiResult r = api->get("/friends");
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());  // as any body that does not read
    // get() reads such a body as null, while get_text() has no parsed value to turn into null and
    // reports an unreadable reply with its status instead.
    auto text = api->get_text("/friends");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), ApiError::unreadable_reply(200));
    EXPECT_EQ(deep_json_dropped(), before + 2);
}

// A request that changes something is never sent twice once its bytes went out: the server may
// have acted on it although its answer was lost. A GET may be sent again.
TEST_P(ServerTest, ALostAnswerResendsOnlyAGet) {
    // Atomic because the route handler raises it on a thread of the server while the test's thread
    // resets and reads it.
    std::atomic<int> handled{0};
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        server->add_route(method, "/api/vendrimoor/acted", [&](const vdrm_test::Request&) {
            ++handled;
            return vdrm_test::Response::json({{"ok", true}});
        });
    const HttpMethod methods[] = {HttpMethod::Get, HttpMethod::Post, HttpMethod::Put, HttpMethod::Patch,
                                  HttpMethod::Delete};
    for (HttpMethod method : methods) {
        const std::string name(method_name(method));
        SCOPED_TRACE(name);
        ApiClient fresh(server->base_url(), ApiClientOptions{server->ca_file()});
        fresh.set_token(token);
        ASSERT_TRUE(fresh.get("/me").has_value());  // a pooled connection for the request to go out on
        server->clear_requests();
        handled = 0;
        // The route still runs, so `handled` rises, but the client gets no answer. The fault works
        // once, so a resent request would be answered.
        server->inject_fault(name, "/api/vendrimoor/acted", {.lose_answer = true, .times = 1});
        // GET needs its own call, because send_json refuses that method without sending anything.
        ApiResult r = method == HttpMethod::Get ? fresh.get("/acted")
                                                : fresh.send_json(method, "/acted", Json{{"n", 1}});
        const std::string record = vdrm_test::describe(server->requests());
        if (method == HttpMethod::Get) {
            EXPECT_TRUE(r.has_value()) << record;
            // Once for the request whose answer was lost and once for the resend.
            EXPECT_EQ(handled.load(), 2) << record;
        } else {
            ASSERT_FALSE(r.has_value()) << record;
            EXPECT_TRUE(r.error().is_network()) << r.error().user_text();
            // The handler count shows that the server acted once, and the request log below that
            // no second request arrived, not even one that failed to reach the handler.
            EXPECT_EQ(handled.load(), 1) << record;
            EXPECT_EQ(server->requests_to("/api/vendrimoor/acted").size(), 1u) << record;
        }
    }
}

TEST_P(ServerTest, OversizedReplyFailsInsteadOfReadingAsNull) {
    // The body is well-formed JSON of kReplyCap + 2 bytes, so only its size can make the call
    // fail. Were it cut at the cap and then parsed, it would lack its closing quote and read as
    // null, which a caller could not tell from an empty reply.
    std::string big = "\"" + std::string(ApiClient::kReplyCap, 'x') + "\"";
    server->add_route("GET", "/api/vendrimoor/big", [&](const vdrm_test::Request&) {
        vdrm_test::Response r;
        r.body = big;
        return r;
    });
    ApiResult r = api->get("/big");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_network());
}

TEST_P(ServerTest, MethodsAndBodies) {
    // The route takes any method and sends back what the server received, so the checks see the
    // request as it arrived and not as the client meant it.
    server->add_route("*", "/api/vendrimoor/echo", [](const vdrm_test::Request& req) {
        return vdrm_test::Response::json(
            {{"method", req.method}, {"body", req.body}, {"type", req.content_type}});
    });
    const Json body{{"k", "значение"}};
    struct Case {
        HttpMethod method;
        const char* sent;
        const char* body;
    };
    const Case cases[] = {{HttpMethod::Post, "POST", R"({"k":"значение"})"},
                          {HttpMethod::Put, "PUT", R"({"k":"значение"})"},
                          {HttpMethod::Patch, "PATCH", R"({"k":"значение"})"},
                          {HttpMethod::Delete, "DELETE", ""}};
    // The same body is passed for each method, but DELETE sends none, which is why its expected
    // body is empty and its content type is not checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ApiResult r = api->send_json(c.method, "/echo", body);
        ASSERT_TRUE(r.has_value()) << r.error().user_text();
        EXPECT_EQ((*r)["method"], c.sent);
        EXPECT_EQ((*r)["body"], c.body);
        if (c.method != HttpMethod::Delete) {
            EXPECT_EQ((*r)["type"], "application/json; charset=utf-8");
        }
    }
}

// The refusal comes back as an error of the network kind although nothing touched the network; the
// empty request log proves that.
TEST_P(ServerTest, SendJsonWithGetIsRefusedUnsent) {
    server->clear_requests();
    ApiResult r = api->send_json(HttpMethod::Get, "/prefs", Json{{"prefs", Json::object()}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_network());
    EXPECT_TRUE(server->requests().empty());
}

// An id from outside that is "." or ".." would walk its path to another route (the transport resolves
// dot segments before sending): every road refuses it unsent, and a dot that is no segment of its
// own goes out untouched.
TEST_P(ServerTest, APathWithADotSegmentIsRefusedUnsentWhateverTheMethod) {
    // This catch-all route answers any path under the prefix with success. Without it a hostile
    // path could fail with a 404, and an error would not prove that the client had refused it.
    server->add_route("*", "/api/vendrimoor/{rest*}",
                      [](const vdrm_test::Request&) { return vdrm_test::Response::json(Json::object()); });
    // A dot may be written as %2e in either case and mixed with plain dots, and all these forms
    // count as dot segments. A segment also ends at the query mark, so "/gifs/favorites/..?x=1" is
    // refused too.
    const char* hostile[] = {"/users/../profile",          "/users/./profile",      "/friends/..",
                             "/friends/../accept",         "/users/%2e%2E/profile", "/users/.%2e/profile",
                             "/users/%2E./profile",        "/users/%2e/profile",    "/gifs/favorites/..?x=1",
                             "/servers/1/members/../roles"};
    for (const char* path : hostile) {
        SCOPED_TRACE(path);
        server->clear_requests();
        std::vector<ApiError> errors;
        if (auto r = api->get(path); !r) errors.push_back(r.error());
        if (auto r = api->get_text(path); !r) errors.push_back(r.error());
        for (HttpMethod m : {HttpMethod::Post, HttpMethod::Put, HttpMethod::Patch, HttpMethod::Delete})
            if (auto r = api->send_json(m, path, Json::object()); !r) errors.push_back(r.error());
        if (auto r = api->upload_file(path, "file", {}); !r) errors.push_back(r.error());
        // One error from each road: get, get_text, four methods of send_json, and upload_file. A
        // road that let the path through would add none and leave the count short.
        ASSERT_EQ(errors.size(), 7u);
        for (const ApiError& e : errors) {
            // `local` marks an error made on the client's side, which sets these apart from a
            // refusal by the server.
            EXPECT_TRUE(e.local) << e.user_text();
            EXPECT_EQ(e.user_text(), "Запрос не отправлен: недопустимый адрес");
        }
        EXPECT_TRUE(server->requests().empty()) << describe(server->requests());
    }
    // Dots beside other characters, three dots, and dots in the query or the fragment are no dot
    // segments. "%252e%252e" decodes once to the literal text "%2e%2e", so the check must not
    // decode it a second time.
    const char* harmless[] = {"/users/a.b/profile",         "/users/.../profile",
                              "/users/..a/profile",         "/users/%252e%252e/profile",
                              "/gifs/search?q=..&offset=0", "/users/x/profile#.."};
    for (const char* path : harmless) {
        SCOPED_TRACE(path);
        server->clear_requests();
        ASSERT_TRUE(api->get(path).has_value());
        const auto log = server->requests();
        ASSERT_EQ(log.size(), 1u);
        const std::string sent(path);
        // A fragment is not sent: "/users/x/profile#.." reaches the server as "/users/x/profile".
        // For a path without '#', find gives npos and substr keeps the whole text.
        EXPECT_EQ(log[0].target, "/api/vendrimoor" + sent.substr(0, sent.find('#')));
    }
}

// Writes the preferences and the presence, then reads both back through /state. This shows that
// the test server keeps one set of data behind its separate routes.
TEST_P(ServerTest, StateRoutesRoundTrip) {
    ApiResult put = api->send_json(HttpMethod::Put, "/prefs", Json{{"prefs", {{"theme", "dark"}}}});
    ASSERT_TRUE(put.has_value()) << put.error().user_text();
    ApiResult prefs = api->get("/prefs");
    ASSERT_TRUE(prefs.has_value());
    EXPECT_EQ((*prefs)["prefs"]["theme"], "dark");
    EXPECT_TRUE(api->send_json(HttpMethod::Put, "/presence", Json{{"status", "dnd"}}).has_value());
    ApiResult state = api->get("/state");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ((*state)["me_status"], "dnd");
    EXPECT_EQ((*state)["prefs"]["theme"], "dark");
    EXPECT_TRUE(api->get("/friends").has_value());
    EXPECT_TRUE(api->get("/dms").has_value());
}

// A member with no role in its server.
Json plain_member(const vdrm_test::Model& m, const char* tid) {
    // Starts from the account as the model knows it at this moment, so a name must be set on the
    // account before the member is built from it.
    Json b = m.user_brief(tid);
    b["role"] = "";
    b["roles"] = Json::array();
    return b;
}

// What another user reads after a profile save: the member, the message author and the
// conversation all carry the new name and status, as a fresh start would load them.
TEST_P(ServerTest, AProfileSaveReachesEveryRecordThatNamesTheUser) {
    const std::string t2 = server->add_account("100000000000000002", "bob");
    server->with_model([](vdrm_test::Model& m) {
        // The display names are set first, since the members, messages and conversation below are
        // built after them from the same model.
        m.accounts["100000000000000001"].display = "Демо";
        m.accounts["100000000000000002"].display = "Боб";
        m.servers = {Json{{"id", 1},
                          {"name", "s"},
                          {"channels", Json::array({{{"id", 7}, {"server_id", 1}, {"kind", "text"}}})},
                          {"categories", Json::array()},
                          {"members", Json::array({plain_member(m, "100000000000000001"),
                                                   plain_member(m, "100000000000000002")})}}};
        // The order matters to the checks below: the first message is by the user who renames, the
        // second by the one who does not.
        m.messages[7] = {m.new_message(7, "100000000000000002", "старое", 1),
                         m.new_message(7, "100000000000000001", "моё", 2)};
        m.dms = {Json{{"id", 1000000001}, {"user", m.user_brief("100000000000000002")}, {"last_at", 1}}};
    });
    ApiClient bob(server->base_url(), ApiClientOptions{server->ca_file()});
    bob.set_token(t2);
    ASSERT_TRUE(bob.send_json(HttpMethod::Put, "/profile",
                              Json{{"display_name", "Борис"}, {"custom_status", "в отпуске"}}));

    ApiResult state = api->get("/state");
    ASSERT_TRUE(state.has_value());
    // Members stand in the order in which they were added above: index 0 is the viewer, index 1
    // the renamed user.
    const Json& members = (*state)["servers"][0]["members"];
    EXPECT_EQ(members[1]["display"], "Борис");
    EXPECT_EQ(members[1]["custom_status"], "в отпуске");
    EXPECT_EQ(members[0]["display"], "Демо") << "the other member keeps its name";
    ApiResult history = api->get("/channels/7/messages?limit=50");
    ASSERT_TRUE(history.has_value());
    EXPECT_EQ((*history)["messages"][0]["display"], "Борис");
    EXPECT_EQ((*history)["messages"][1]["display"], "Демо");
    ApiResult dms = api->get("/dms");
    ASSERT_TRUE(dms.has_value());
    EXPECT_EQ((*dms)["dms"][0]["user"]["display"], "Борис");
    EXPECT_EQ((*dms)["dms"][0]["user"]["custom_status"], "в отпуске");
}

// A member's join date is that of the membership: taken when they join, the same for every viewer,
// and another in each server.
TEST_P(ServerTest, AJoinDateBelongsToTheMembership) {
    const std::string t2 = server->add_account("100000000000000002", "bob");
    server->with_model([](vdrm_test::Model& m) {
        m.servers = {Json{{"id", 1},
                          {"name", "s"},
                          {"owner", "100000000000000001"},
                          {"channels", Json::array()},
                          {"categories", Json::array()},
                          {"members", Json::array({plain_member(m, "100000000000000001"),
                                                   plain_member(m, "100000000000000002")})}}};
        // A date far in the past cannot be mistaken for one taken during the test, so mixing up
        // the two servers' dates would show at once.
        m.joined_at[1] = {{"100000000000000002", 1'600'000'000'000}};  // 100000000000000001 has no date there
    });
    ApiClient bob(server->base_url(), ApiClientOptions{server->ca_file()});
    bob.set_token(t2);
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The clock is read before the creation, before the join and after it. These three readings
    // frame the dates that the server sets by itself.
    const std::int64_t before_create = now();
    ApiResult created = api->send_json(HttpMethod::Post, "/servers", Json{{"name", "новый"}});
    ASSERT_TRUE(created.has_value());
    const std::string id = std::to_string((*created)["server_id"].get<std::int64_t>());
    ApiResult invite = api->send_json(HttpMethod::Post, "/servers/" + id + "/invites",
                                      Json{{"max_age", 0}, {"max_uses", 0}});
    ASSERT_TRUE(invite.has_value());
    // Millisecond dates of the creation and of the join could be equal on a fast machine. The
    // pause keeps them apart, which the strict EXPECT_LT on the owner's date below needs.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::int64_t before_join = now();
    ASSERT_TRUE(bob.send_json(HttpMethod::Post,
                              "/invites/" + (*invite)["invite"]["code"].get<std::string>() + "/join",
                              Json::object()));
    const std::int64_t after_join = now();

    const auto joined = [&](ApiClient& viewer, const char* tid, const std::string& srv) -> Json {
        ApiResult p = viewer.get(std::string("/users/") + tid + "/profile?server=" + srv);
        // A failed call or a profile without a member object gives a JSON null, so the checks
        // below fail instead of working on a missing value.
        if (!p.has_value() || !(*p)["profile"]["member"].is_object()) return nullptr;
        return (*p)["profile"]["member"]["joined_at"];
    };
    // Both users look up both members in both servers, so a date worked out from the viewer would
    // fail in one of the two rounds.
    for (ApiClient* viewer : {api.get(), &bob}) {
        SCOPED_TRACE(viewer == &bob ? "seen by 100000000000000002" : "seen by 100000000000000001");
        EXPECT_EQ(joined(*viewer, "100000000000000002", "1"), 1'600'000'000'000);
        // A membership without a stored date reads as 0, not as a missing field.
        EXPECT_EQ(joined(*viewer, "100000000000000001", "1"), 0);
        const Json bob_new = joined(*viewer, "100000000000000002", id),
                   owner_new = joined(*viewer, "100000000000000001", id);
        ASSERT_TRUE(bob_new.is_number_integer() && owner_new.is_number_integer());
        // Both ends are inclusive, because the join may fall in the same millisecond as either
        // clock reading.
        EXPECT_GE(bob_new.get<std::int64_t>(), before_join);
        EXPECT_LE(bob_new.get<std::int64_t>(), after_join);
        EXPECT_GE(owner_new.get<std::int64_t>(), before_create);
        EXPECT_LT(owner_new.get<std::int64_t>(), before_join);
    }
}

// Posts "0" to "4" into a channel that has to be empty at first. A page holds the newest messages
// with the oldest of them first, so limit=2 gives "3" and "4". Asking for what lies before the id
// of "3" leaves "0", "1" and "2": three messages, and nothing more behind them.
TEST_P(ServerTest, HistoryPagesAndPostedMessages) {
    for (int i = 0; i < 5; ++i) {
        ApiResult posted =
            api->send_json(HttpMethod::Post, "/channels/7/messages", Json{{"content", std::to_string(i)}});
        ASSERT_TRUE(posted.has_value()) << posted.error().user_text();
    }
    ApiResult page = api->get("/channels/7/messages?limit=2");
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ((*page)["messages"].size(), 2u);
    EXPECT_EQ((*page)["messages"][1]["content"], "4");
    EXPECT_EQ((*page)["has_more"], true);
    const auto oldest = (*page)["messages"][0]["id"].get<std::int64_t>();
    ApiResult older = api->get("/channels/7/messages?before=" + std::to_string(oldest) + "&limit=50");
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ((*older)["messages"].size(), 3u);
    EXPECT_EQ((*older)["has_more"], false);
}

TEST_P(ServerTest, TokensAreSharedByCopies) {
    // The copy is made before the token changes; it sees the new one because both objects refer to
    // the same token, not because it was copied over.
    ApiClient copy = *api;
    api->set_token("changed");
    EXPECT_EQ(copy.token(), "changed");
    EXPECT_EQ(copy.base_url(), server->base_url());
}

// Runs each TEST_P of ServerTest once with false (plain) and once with true (TLS); transport_name
// turns the parameter into the "Plain" or "Tls" at the end of the test's name. Without an
// instantiation, GoogleTest has no parameter to run these tests with.
INSTANTIATE_TEST_SUITE_P(Transport, ServerTest, ::testing::Values(false, true), testing::transport_name);

TEST(HttpAgent, PlainHttpOnlyToLoopback) {
    ApiClient remote("http://example.invalid");
    ApiResult r = remote.get("/state");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_network());
    EXPECT_EQ(remote.download("http://example.invalid/x").error().kind, ApiError::Kind::Network);
}

TEST(HttpAgent, AllowedServerAddresses) {
    struct Case {
        const char* url;
        bool allowed;
        unsigned port;
    } cases[] = {
        {"http://localhost:8080/x", true, 8080},
        {"http://LOCALHOST/x", true, 80},
        {"http://localhost.:8080/x", false, 8080},
        {"ws://localhost./x", false, 80},
        {"http://127.0.0.1:1", true, 1},
        {"http://127.255.0.9/", true, 80},
        {"http://[::1]:9/", true, 9},
        {"http://128.0.0.1/", false, 80},
        {"http://localhost.example.com/", false, 80},
        {"http://user@localhost.:8080/", false, 8080},
        {"https://localhost./x", true, 443},
        {"wss://chat.example", true, 443},
        {"ftp://localhost/", false, 0},
        {"https://", false, 443},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowed_server_url(c.url), c.allowed) << c.url;
        EXPECT_EQ(url_port(c.url), c.port) << c.url;
    }
}

// keep_trace is a free function and can capture nothing, so the lines go into globals. The mutex
// covers a trace line arriving on another thread than the one that reads the list.
std::mutex g_trace_mutex;
std::vector<std::string> g_trace_lines;
void keep_trace(std::string_view line) {
    std::lock_guard lock(g_trace_mutex);
    // Makes a string of its own from the view, since the text behind the view need not outlive
    // this call.
    g_trace_lines.emplace_back(line);
}

TEST(HttpAgent, LoopbackNameIsExactAndNeverAskedOfAResolver) {
    vdrm_test::TestServer server;
    ASSERT_TRUE(server.start());
    const std::string port = std::to_string(server.port());
    const std::string token = server.add_account("100000000000000001", "demo");

    // "localhost." with its closing dot is a different name to the client, which refuses it before
    // sending. The server really listens on that port, so its empty log shows the refusal was not
    // a failed connection.
    ApiClient dotted("http://localhost.:" + port);
    dotted.set_token(token);
    ApiResult refused = dotted.get("/me");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_network());
    EXPECT_TRUE(server.requests().empty());

    // Tracing is on for this one call only and is switched off before the lines are read, so that
    // they describe just this request.
    set_http_trace(&keep_trace);
    ApiClient named("http://localhost:" + port);
    named.set_token(token);
    ApiResult me = named.get("/me");
    set_http_trace(nullptr);
    ASSERT_TRUE(me.has_value()) << me.error().user_text();
    std::lock_guard lock(g_trace_mutex);
    bool from_cache = false;
    // The transport writes this line when it takes a host's address from its cache. On a client's
    // first request the entry can be there only if it was put in beforehand.
    for (const auto& line : g_trace_lines) from_cache |= line.find("found in DNS cache") != std::string::npos;
    EXPECT_TRUE(from_cache) << "the name was looked up instead of taken from the loopback entries";
}

TEST(HttpAgent, TlsWithoutTheTestCaIsRefused) {
    vdrm_test::TestServer server({.tls = true});
    ASSERT_TRUE(server.start());
    // Made without the server's CA file, which the fixture passes to its own client. The
    // certificate cannot be verified, so the handshake fails and no request, and with it no token,
    // reaches the server.
    ApiClient untrusting(server.base_url());
    ApiResult r = untrusting.get("/me");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_network());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tamvex

namespace tamvex {
namespace {

TEST(TestServerLifecycle, RestartsOnTheSamePortAndDelaysReplies) {
    vdrm_test::TestServer server;
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    ApiClient api(server.base_url());
    api.set_token(server.add_account("100000000000000001", "demo"));
    ASSERT_TRUE(api.get("/me").has_value());
    server.stop();
    // A stopped server must look like a lost connection to the client, not like an error reply.
    EXPECT_TRUE(api.get("/me").error().is_network());
    // Restarts the same object. The client was built with the first base URL and the first token,
    // so the calls after this work only if the port and the account both outlast the stop.
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.port(), port);
    server.inject_fault("GET", "/api/vendrimoor/me", {.delay = std::chrono::milliseconds(60), .times = 1});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(api.get("/me").has_value());
    // Only a lower bound is checked: a slow machine can lengthen the call but not shorten the
    // injected delay.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
}

// The demo accounts a second client signs in as: whoever one of them lists as a friend lists them
// back, so that a friendship looks the same from either side.
TEST(TestServerDemo, EveryFriendshipIsListedOnBothSides) {
    vdrm_test::TestServer server({.demo = true});
    ASSERT_TRUE(server.start());
    const std::pair<const char*, const char*> accounts[] = {{"100000000000000001", "demo"},
                                                            {"100000000000000002", "alice"},
                                                            {"100000000000000003", "boris"},
                                                            {"100000000000000004", "vera"},
                                                            {"100000000000000005", "gleb"}};
    // Collects each account's friend list as that account itself sees it. The pairs can be
    // compared only after all five have been read.
    std::map<std::string, std::set<std::string>> friends;
    for (const auto& [tid, login] : accounts) {
        ApiClient api(server.base_url());
        api.set_token(server.add_account(tid, login));
        ApiResult r = api.get("/friends");
        ASSERT_TRUE(r.has_value()) << login << ": " << r.error().user_text();
        ASSERT_TRUE(r->contains("friends")) << login;
        for (const auto& f : r->at("friends")) friends[tid].insert(f.value("tid", ""));
    }
    std::size_t listed = 0;
    for (const auto& [tid, theirs] : friends)
        for (const std::string& other : theirs) {
            ++listed;
            // operator[] adds an empty set for a friend who is not one of the five accounts, so
            // such an entry fails here. Adding to a std::map while looping over it leaves the
            // loop's iterators valid.
            EXPECT_TRUE(friends[other].contains(tid))
                << tid << " lists " << other << ", who does not list them";
        }
    // With empty lists the loops above would check nothing and the test would pass without
    // meaning; this makes sure at least one friendship was looked at.
    EXPECT_GT(listed, 0u);
}

// The server's threads are busy with answers while it stops, as on a busy machine where they do not
// get their turn in time: nothing that the stop left to them may act on the restarted server.
TEST(TestServerLifecycle, RestartsWhileItsThreadsAreBusy) {
    vdrm_test::TestServer server;
    ASSERT_TRUE(server.start());
    const std::string token = server.add_account("100000000000000001", "demo");
    // The handler holds its thread for 300 ms, long enough for the stop and restart to fall within
    // the answer.
    server.add_route("GET", "/api/vendrimoor/busy", [](const vdrm_test::Request&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return vdrm_test::Response::json({{"ok", true}});
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&] {
            ApiClient busy(server.base_url());
            busy.set_token(token);
            (void)busy.get("/busy");
        });
    // The stop must come once both requests have arrived. Earlier, the server's threads might
    // still be idle and the case would not be tested.
    ASSERT_TRUE(server.wait_for_requests("/api/vendrimoor/busy", 2, std::chrono::seconds(5)));
    server.stop();
    ASSERT_TRUE(server.start());
    // A new client brings no connection from before the restart, so its call tests the restarted
    // server alone.
    ApiClient api(server.base_url());
    api.set_token(token);
    EXPECT_TRUE(api.get("/me").has_value());
    // The callers are joined only after the check, so their broken or late calls may still be
    // under way while /me is answered. Their own results do not matter and are dropped.
    for (auto& t : callers) t.join();
}

}  // namespace
}  // namespace tamvex
