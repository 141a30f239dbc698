#include "actions/forward.h"

#include <gtest/gtest.h>

#include "server/test_server.h"

namespace tamvex {
namespace {

TEST(Forward, StopsAtFirstFailureInIdOrderAndReportsPartialCount) {
    vdrm_test::TestServer server;
    ASSERT_TRUE(server.start());
    ApiClient api(server.base_url());
    api.set_token(server.add_account("u1", "me"));
    int calls = 0;
    server.add_route("POST", "/api/vendrimoor/channels/{id}/messages", [&calls](const vdrm_test::Request&) {
        return ++calls == 2 ? vdrm_test::Response::error(403, "нет доступа")
                            : vdrm_test::Response::json({{"message", nullptr}});
    });

    const auto r = run_forward(api, {30, 10, 20}, 500, 7);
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
    EXPECT_EQ(forward_status_text({.count = 0, .total = 2, .error = "сессия истекла"}, "x"),
              "сессия истекла");
}

}  // namespace
}  // namespace tamvex
