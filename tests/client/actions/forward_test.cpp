/*
 * Checks forwarding messages to a channel and searching for the target. ForwardRun hands out one
 * request body at a time and needs the reply to each before the next, because a failure ends the
 * run. The status text and the search are tested as plain functions.
 */
#include "actions/forward.h"

#include "client/actions/actions_fixture.h"

namespace tamvex {
namespace {

using namespace tamvex::testing;

TEST(Forward, StopsAtFirstFailureInIdOrderAndReportsPartialCount) {
    LoopbackApi loop;
    auto& server = loop.server;
    const ApiClient& api = *loop.api;
    int calls = 0;
    server.add_route("POST", "/api/vendrimoor/channels/{id}/messages", [&calls](const vdrm_test::Request&) {
        // The second post is refused, so a run of three has one success, one failure and one
        // message left unsent.
        return ++calls == 2 ? vdrm_test::Response::error(403, "нет доступа")
                            : vdrm_test::Response::json({{"message", nullptr}});
    });

    // The ids are given out of order on purpose; the bodies below must come as 10, then 20, and 30
    // is not sent after the refusal.
    ForwardRun run({30, 10, 20}, 500, 7);
    while (auto body = run.next_body()) run.on_reply(api.send_json(HttpMethod::Post, run.path(), *body));
    const ForwardResult& r = run.result();
    const auto posts = server.requests_to("/api/vendrimoor/channels/500/messages");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, R"({"content":"","fwd_from":10})");
    EXPECT_EQ(posts[1].body, R"({"content":"","fwd_from":20})");
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.total, 3u);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(forward_status_text(r, "общий"), "Переслано 1 из 3: " + *r.error);

    // A late result belongs to its own dialog only.
    EXPECT_TRUE(forward_result_applies(r, 7));
    EXPECT_FALSE(forward_result_applies(r, 8));
    EXPECT_FALSE(forward_result_applies(r, std::nullopt));

    EXPECT_EQ(forward_status_text({.count = 3, .total = 3}, "общий"), "Переслано 3 в общий");
    EXPECT_EQ(forward_status_text({.count = 1, .total = 1}, "общий"), "Переслано в общий");
    // When nothing was forwarded the text is the error alone, without a "0 из 2" count.
    EXPECT_EQ(forward_status_text({.count = 0, .total = 2, .error = "сессия истекла"}, "x"),
              "сессия истекла");
}

}  // namespace
}  // namespace tamvex

namespace tamvex {
namespace {

TEST(ForwardSearch, MatchesTrimmedLowerCaseQuery) {
    auto target = [](std::int64_t id, std::string search) {
        ForwardTarget t;
        t.channel_id = id;
        t.search = std::move(search);
        return t;
    };
    const std::vector<ForwardTarget> targets{target(1, "@анна anna"), target(2, "#общий сервер"),
                                             target(3, "#offtop сервер")};
    // Returns the ids in result order, so the checks also show that matches keep the order of the
    // targets.
    auto ids = [&](std::string_view q) {
        std::vector<std::int64_t> out;
        for (const auto& t : forward_search_matches(targets, q)) out.push_back(t.channel_id);
        return out;
    };
    // The query is trimmed and lower-cased, Cyrillic included, before it is looked for; the
    // targets' search texts are already lower case.
    EXPECT_EQ(ids("  АННА "), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(ids("сервер"), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(ids(""), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(ids("zzz").empty());
}

}  // namespace
}  // namespace tamvex
