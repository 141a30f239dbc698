/*
 * Sends a prepared message and a prepared edit through a real ApiClient to a loopback server and
 * compares the bytes that arrive. The preparing functions return a path and a JSON body, the
 * client adds the "/api/vendrimoor" prefix, and the server records the requests for checking.
 */
#include "actions/message_send.h"

#include "client/actions/actions_fixture.h"

namespace tamvex {
namespace {

using namespace tamvex::testing;

// T is bob's id (42). The body goes out byte for byte as built, and the edit path reaches the server as a
// PATCH.
TEST(MessageSendOverLoopback, MentionBodyAndEdit) {
    LoopbackApi loop;
    auto& server = loop.server;
    const ApiClient& api = *loop.api;

    UserBrief me{"100000000000000001", "me", "", "", ""};
    const std::vector<Server> servers{one_server({Member{.tid = "42", .login = "bob"}})};
    const auto dir = mention_directory(me, servers, {}, 100);

    // std::get throws if the text was refused, so a refusal fails the test before anything is
    // sent.
    const auto send = std::get<PreparedSend>(prepare_composer_send("hi @bob", 100, dir, std::nullopt));
    ASSERT_TRUE(api.send_json(HttpMethod::Post, send.path, send.body));
    const auto posts = server.requests_to("/api/vendrimoor/channels/100/messages");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"content":"hi <@42>"})");

    // The reply echoes the content it was sent, under the message id 9 that the edit names.
    server.add_route("PATCH", "/api/vendrimoor/messages/{id}", [](const vdrm_test::Request& req) {
        return vdrm_test::Response::json(
            {{"message", {{"id", 9}, {"content", nlohmann::json::parse(req.body)["content"]}}}});
    });
    // The third argument is the stored text. The new text encodes to "hi <@42> again", which
    // differs from it, so the result is a patch.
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
