/*
 * Checks that marking a channel read clears its local counts and tells the server. A local test
 * server answers the read route, an ApiClient signed in with a test account sends to it, and the
 * recorded requests are compared at the end. The route has to be registered before the first mark
 * goes out.
 */
#include "srv/read_marks.h"
#include "util/run_mode.h"

#include "server/test_server.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

TEST(ReadMarks, CountsClearAndOneRequestPerCall) {
    vdrm_test::TestServer server;
    ASSERT_TRUE(server.start());
    server.add_route("POST", "/api/vendrimoor/channels/{id}/read", [](const vdrm_test::Request&) {
        return vdrm_test::Response::json({{"ok", true}});
    });
    ApiClient api(server.base_url());
    api.set_token(server.add_account("u1", "demo"));

    std::unordered_map<std::int64_t, std::int64_t> unread = {{5, 3}, {6, 1}}, mentions = {{5, 1}};
    ASSERT_FALSE(background_mode());
    EXPECT_TRUE(mark_channel_read(unread, mentions, 5, api));
    // The counts are gone as soon as the call returns, before the request is known to have
    // arrived.
    EXPECT_FALSE(unread.contains(5));
    EXPECT_FALSE(mentions.contains(5));
    EXPECT_TRUE(unread.contains(6));
    EXPECT_TRUE(mark_channel_read(unread, mentions, 9, api));  // nothing unread: still marked
    // Requests leave on another thread, so their arrival has to be awaited before they are read.
    ASSERT_TRUE(server.wait_for_requests("/api/vendrimoor/channels/", 2, 5s));
    const auto reqs = server.requests_to("/api/vendrimoor/channels/");
    std::vector<std::string> paths;
    for (const auto& r : reqs) paths.push_back(r.method + " " + r.path);
    // The two marks may arrive in either order; sorting makes the comparison independent of it.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"POST /api/vendrimoor/channels/5/read",
                                               "POST /api/vendrimoor/channels/9/read"}));
    server.stop();
}

}  // namespace
}  // namespace tamvex
