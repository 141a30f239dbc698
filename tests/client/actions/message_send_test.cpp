/*
 * Checks the decisions made before a message leaves the composer: whether the user may post in a
 * channel, what body a typed text gives, what the composer shows after a failed send, and whether
 * an edit needs a request. The functions return values or variants and send nothing, so the tests
 * need no server. Typed text is trimmed and its mentions are encoded before it is compared or
 * sent.
 */
#include "actions/message_send.h"

#include "client/actions/actions_fixture.h"

namespace tamvex {
namespace {

using namespace tamvex::testing;

// User 7 is an ordinary member of a server owned by user 1, which also gets a read-only channel.
struct World {
    UserBrief me{"7", "me", "", "", ""};
    std::vector<Server> servers;
    std::vector<Dm> dms;
    World() {
        Server s = one_server({Member{.tid = "7", .login = "me"}, Member{.tid = "42", .login = "bob"}}, "1");
        s.channels.push_back(text_channel(kReadOnlyChannel, "новости", true));
        servers.push_back(s);
    }
};

TEST(MayPost, ReadOnlyChannelsAndDirectMessages) {
    World w;
    EXPECT_TRUE(may_post(100, w.servers, "7"));
    EXPECT_FALSE(may_post(101, w.servers, "7"));
    EXPECT_FALSE(may_post(555, w.servers, "7"));
    // This id belongs to none of the servers passed in, yet posting is allowed, because ids from
    // 1,000,000,000 up are direct messages. The unknown id 555 below that limit is refused.
    EXPECT_TRUE(may_post(1'000'000'000, w.servers, "7"));
    EXPECT_TRUE(may_post(101, w.servers, "1"));  // the owner
    // The role stored on the server is enough to post in a read-only channel, even though user 7
    // is not its owner.
    for (const char* role : {"owner", "admin"}) {
        auto s = w.servers;
        s[0].role = role;
        EXPECT_TRUE(may_post(101, s, "7")) << role;
    }
    auto member = w.servers;
    member[0].role = "member";
    EXPECT_FALSE(may_post(101, member, "7"));
}

TEST(PrepareComposerSend, BodyMentionsReplyAndLimits) {
    World w;
    const auto dir = mention_directory(w.me, w.servers, w.dms, 100);

    auto sent = prepare_composer_send("  hi @bob \n", 100, dir, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<PreparedSend>(sent));
    EXPECT_EQ(std::get<PreparedSend>(sent).path, "/channels/100/messages");
    EXPECT_EQ(std::get<PreparedSend>(sent).body.dump(), R"({"content":"hi <@42>"})");

    auto reply = prepare_composer_send("ok", 100, dir, 555);
    EXPECT_EQ(std::get<PreparedSend>(reply).body.dump(), R"({"content":"ok","reply_to":555})");

    // The no-break space and the ideographic space count as blank too. The refusal has no status,
    // since an empty composer needs no message.
    EXPECT_FALSE(std::get<SendRefusal>(prepare_composer_send(" \u00a0\u3000", 100, dir, {})).status);

    // The letter takes two bytes in UTF-8, so 4000 of them are 8000 bytes; that this passes shows
    // the limit counts characters.
    std::string exact;
    for (int i = 0; i < 4000; ++i) exact += "я";
    EXPECT_TRUE(std::holds_alternative<PreparedSend>(prepare_composer_send(exact, 100, dir, {})));
    const auto too_long = prepare_composer_send(exact + "я", 100, dir, {});
    EXPECT_EQ(std::get<SendRefusal>(too_long).status.value_or(""), "Слишком длинно: 4001 из 4000 символов");
}

TEST(FailedSend, ComposerGetsItsTextBack) {
    EXPECT_EQ(composer_text_after_failed_send("hi @bob", ""), "hi @bob");
    EXPECT_EQ(composer_text_after_failed_send("hi @bob", "  "), "hi @bob");
    // Text typed while the send was under way wins over the failed text; only a blank composer is
    // refilled.
    EXPECT_EQ(composer_text_after_failed_send("first", "second"), "second");
    EXPECT_EQ(composer_text_after_failed_send(" first\n", " \n"), " first\n") << "given back as typed";
}

TEST(EditSave, PatchOnlyWhenTheTextChanged) {
    World w;
    const auto dir = mention_directory(w.me, w.servers, w.dms, 100);
    EXPECT_TRUE(std::holds_alternative<EditConfirmDelete>(decide_edit_save("   ", 9, "old", dir)));
    // The comparison runs on the trimmed, encoded form: " hi @bob " becomes "hi <@42>", which
    // equals the stored text, so no request is needed.
    EXPECT_TRUE(std::holds_alternative<EditUnchanged>(decide_edit_save(" hi @bob ", 9, "hi <@42>", dir)));
    const auto changed = decide_edit_save("hi @bob!", 9, "hi <@42>", dir);
    ASSERT_TRUE(std::holds_alternative<EditPatch>(changed));
    EXPECT_EQ(std::get<EditPatch>(changed).path, "/messages/9");
    EXPECT_EQ(std::get<EditPatch>(changed).body.dump(), R"({"content":"hi <@42>!"})");
    // Not loaded: the edit still goes out.
    EXPECT_TRUE(std::holds_alternative<EditPatch>(decide_edit_save("hi", 9, std::nullopt, dir)));
}

}  // namespace
}  // namespace tamvex
