#include "srv/read_marks.h"
#include "net/io_thread.h"
#include "util/run_mode.h"

#include "server/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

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
    api.set_token(server.add_account("100000000000000001", "demo"));

    std::unordered_map<std::int64_t, std::int64_t> unread = {{5, 3}, {6, 1}}, mentions = {{5, 1}};
    ASSERT_FALSE(background_mode());
    EXPECT_TRUE(mark_channel_read(unread, mentions, 5, api));
    EXPECT_FALSE(unread.contains(5));
    EXPECT_FALSE(mentions.contains(5));
    EXPECT_TRUE(unread.contains(6));
    EXPECT_TRUE(mark_channel_read(unread, mentions, 9, api));  // nothing unread: still marked
    ASSERT_TRUE(server.wait_for_requests("/api/vendrimoor/channels/", 2, 5s));
    const auto reqs = server.requests_to("/api/vendrimoor/channels/");
    std::vector<std::string> paths;
    for (const auto& r : reqs) paths.push_back(r.method + " " + r.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"POST /api/vendrimoor/channels/5/read",
                                               "POST /api/vendrimoor/channels/9/read"}));
    server.stop();
}

struct MarkServer {
    vdrm_test::TestServer server;
    ApiClient api{""};
    std::unordered_map<std::int64_t, std::int64_t> unread, mentions;

    MarkServer() {
        EXPECT_TRUE(server.start());
        for (const char* route :
             {"/api/vendrimoor/channels/{id}/read", "/api/vendrimoor/channels/{id}/messages"})
            server.add_route("POST", route, [](const vdrm_test::Request&) {
                return vdrm_test::Response::json({{"ok", true}});
            });
        api = ApiClient(server.base_url());
        api.set_token(server.add_account("100000000000000001", "demo"));
    }
    ~MarkServer() { server.stop(); }
    std::size_t marks_of(std::int64_t channel) const {
        return server.requests_to("/api/vendrimoor/channels/" + std::to_string(channel) + "/read").size();
    }
};

// Marks of 200 channels, each held by a slow server, leave the user's own requests their threads.
TEST(ReadMarks, ASendGoesOutWhileTwoHundredMarksWait) {
    MarkServer s;
    // Channels 1000..1199 are held (a server that takes its time over read marks); the send goes to 7.
    s.server.inject_fault("POST", "/api/vendrimoor/channels/1", {.hold = "marks"});
    for (std::int64_t ch = 1000; ch < 1200; ++ch)
        ASSERT_TRUE(mark_channel_read(s.unread, s.mentions, ch, s.api));
    ASSERT_TRUE(s.server.wait_for_requests("/api/vendrimoor/channels/1", kBackgroundIoThreads, 10s));

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(post_to_io_thread(IoLane::Quick, [api = s.api] {
        (void)api.send_json(HttpMethod::Post, "/channels/7/messages", {{"content", "hi"}});
    }));
    ASSERT_TRUE(s.server.wait_for_requests("/api/vendrimoor/channels/7/messages", 1, 10s))
        << vdrm_test::describe(s.server.requests());
    const auto sent = s.server.requests_to("/api/vendrimoor/channels/7/messages").front().at;
    std::printf(
        "send on the wire after %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(sent - asked).count()));
    // Only the background lane's threads took marks meanwhile.
    EXPECT_EQ(s.server.requests_to("/api/vendrimoor/channels/1").size(), std::size_t(kBackgroundIoThreads));

    s.server.release("marks");
    ASSERT_TRUE(s.server.wait_for_requests("/api/vendrimoor/channels/1", 200, 60s));
    for (std::int64_t ch = 1000; ch < 1200; ++ch) EXPECT_EQ(s.marks_of(ch), 1u) << ch;
}

// A mark covers every older message: marks asked while one is on its way fold into one sent after it.
TEST(ReadMarks, OneMarkPerChannelInFlightAndTheNewestWins) {
    MarkServer s;
    s.server.inject_fault("POST", "/api/vendrimoor/channels/", {.hold = "first"});
    ASSERT_TRUE(mark_channel_read(s.unread, s.mentions, 5, s.api));
    ASSERT_TRUE(mark_channel_read(s.unread, s.mentions, 6, s.api));
    ASSERT_TRUE(s.server.wait_for_requests("/api/vendrimoor/channels/", 2, 10s));
    // A later session's client is the one the folded mark goes with.
    ApiClient later(s.server.base_url());
    later.set_token(s.server.add_account("100000000000000002", "bob"));
    for (int i = 0; i < 199; ++i) ASSERT_TRUE(mark_channel_read(s.unread, s.mentions, 5, s.api));
    ASSERT_TRUE(mark_channel_read(s.unread, s.mentions, 5, later));
    s.server.release("first");
    ASSERT_TRUE(s.server.wait_for_requests("/api/vendrimoor/channels/5/read", 2, 10s));
    // Nothing else comes after the folded one.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.marks_of(5), 2u);
    EXPECT_EQ(s.marks_of(6), 1u);
    const auto fives = s.server.requests_to("/api/vendrimoor/channels/5/read");
    ASSERT_EQ(fives.size(), 2u);
    EXPECT_EQ(fives[1].authorization, "Bearer " + later.token());

    // Once the channel has nothing on its way, the next mark goes out at once.
    ASSERT_TRUE(mark_channel_read(s.unread, s.mentions, 5, s.api));
    EXPECT_TRUE(s.server.wait_for_requests("/api/vendrimoor/channels/5/read", 3, 10s));
}

}  // namespace
}  // namespace tamvex
