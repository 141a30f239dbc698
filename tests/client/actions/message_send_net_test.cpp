#include "actions/message_send.h"

#include <gtest/gtest.h>

#include "net/api_client.h"
#include "server/test_server.h"

namespace tamvex {
namespace {

// T is bob's id (42). The body goes out byte for byte as built, and the edit path reaches the server as a
// PATCH.
TEST(MessageSendOverLoopback, MentionBodyAndEdit) {
    vdrm_test::TestServer server;
    ASSERT_TRUE(server.start());
    ApiClient api(server.base_url());
    api.set_token(server.add_account("u1", "me"));

    UserBrief me{"u1", "me", "", "", ""};
    Server s;
    s.id = 10;
    s.channels.push_back(Channel{.id = 100, .server_id = 10, .name = "общий", .kind = "text"});
    s.members.push_back(Member{.tid = "42", .login = "bob"});
    const std::vector<Server> servers{s};
    const auto dir = mention_directory(me, servers, {}, 100);

    const auto send = std::get<PreparedSend>(prepare_composer_send("hi @bob", 100, dir, std::nullopt));
    ASSERT_TRUE(api.send_json(HttpMethod::Post, send.path, send.body));
    const auto posts = server.requests_to("/api/vendrimoor/channels/100/messages");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"content":"hi <@42>"})");

    server.add_route("PATCH", "/api/vendrimoor/messages/{id}", [](const vdrm_test::Request& req) {
        return vdrm_test::Response::json(
            {{"message", {{"id", 9}, {"content", nlohmann::json::parse(req.body)["content"]}}}});
    });
    const auto edit = decide_edit_save("hi @bob again", 9, "hi <@42>", dir);
    const auto& patch = std::get<EditPatch>(edit);
    ASSERT_TRUE(api.send_json(HttpMethod::Patch, patch.path, patch.body));
    const auto patches = server.requests_to("/api/vendrimoor/messages/9");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].method, "PATCH");
    EXPECT_EQ(patches[0].body, R"({"content":"hi <@42> again"})");
}

}  // namespace
}  // namespace tamvex
