// The readers straight from JSON text: the grammar and number kinds of the value parser, and the
// same leniency as the value readers.
#include <gtest/gtest.h>

#include "records/message.h"
#include "records/state.h"
#include "records/user.h"

namespace tamvex {
namespace {

TEST(TextReader, RefusesWhatTheValueParserRefuses) {
    // In turn: input that ends early, stray or missing punctuation, malformed numbers, 1e400,
    // which no double can hold, broken literals, a bad escape, lone surrogates, a raw control
    // byte, invalid UTF-8 (an overlong form, an encoded surrogate, a cut sequence), text after the
    // value, and an open string.
    for (const char* bad : {"",
                            "[",
                            "[1,]",
                            R"({"a":1,})",
                            R"({"a" 1})",
                            "[01]",
                            "[1.]",
                            "[-]",
                            "[1e]",
                            "[1e400]",
                            "[tru]",
                            "[nul]",
                            R"(["\x"])",
                            R"(["\ud800"])",
                            R"(["\udc00x"])",
                            "[\"\x01\"]",
                            "[\"\xc0\xaf\"]",
                            "[\"\xed\xa0\x80\"]",
                            "[\"\xe3\x80\"]",
                            "[] []",
                            "[]x",
                            R"(["a)"}) {
        // The value parser is asked first, which ties the two together: if it began to accept one
        // of these, the test would fail here.
        EXPECT_EQ(Json::accept(bad), false) << bad;
        EXPECT_FALSE(members_from_text(bad)) << bad;
        EXPECT_FALSE(state_reply_from_text(bad)) << bad;
    }
}

TEST(TextReader, StringsAndNumbersAsTheValueReaders) {
    const std::string text =
        R"([{"tid": 18446744073709551616, "login": "a\"\\\/\b\f\n\r\tz", "display": "\u00e9\ud83d\ude00",)"
        R"( "avatar": "\u00E9", "roles": [1, -0, 9223372036854775807]},)"
        R"( {"tid": -12.50, "roles": [1.0]}, {"tid": 1e2, "role": 5}, {"tid": "x", "roles": [2]}])";
    // The same text goes through both readers and the results must be equal; the checks after that
    // pin the actual values, so a mistake common to both still shows.
    auto text_read = members_from_text(text);
    auto value_read = members_from_json(Json::parse(text));
    ASSERT_TRUE(text_read);
    ASSERT_TRUE(value_read);
    EXPECT_EQ(*text_read, *value_read);
    ASSERT_EQ(text_read->size(), 3u);  // a number for a role word drops its member, a float id only itself
    // This tid is one above the largest unsigned 64-bit number, so it is read as a double and its
    // text is that double's.
    EXPECT_EQ((*text_read)[0].tid, "1.8446744073709552e19");
    EXPECT_EQ((*text_read)[0].login, "a\"\\/\b\f\n\r\tz");
    EXPECT_EQ((*text_read)[0].display, "\u00e9\U0001F600");
    EXPECT_EQ((*text_read)[0].roles, (std::vector<std::int64_t>{1, 0, 9223372036854775807}));
    // The number passes through a double before it becomes text, so -12.50 loses its last zero.
    EXPECT_EQ((*text_read)[1].tid, "-12.5");
    EXPECT_TRUE((*text_read)[1].roles.empty());
    EXPECT_EQ((*text_read)[2].tid, "x");
}

TEST(TextReader, StateReplyKeepsTheOtherMembers) {
    const int depth = 1'000'000;
    // The status is nested a million deep, so the reader has to get past it without recursing per
    // level and still read the keys that follow it.
    const std::string text = R"({"prefs": {"a": [1]}, "servers": [{"id": 3, "members": [{"tid": 1}, 5]}],)"
                             R"( "unread": {"3": 2, "4": "x"}, "me_status": )" +
                             std::string(depth, '[') + std::string(depth, ']') + R"(, "voice": )" +
                             std::string(100, '[') + std::string(100, ']') +
                             R"(, "now": 17, "default_server": " 3 "})";
    auto st = state_reply_from_text(text);
    ASSERT_TRUE(st && st->resp);
    ASSERT_EQ(st->resp->servers.size(), 1u);
    EXPECT_EQ(st->resp->servers[0].members.size(), 1u);
    // The text count under "4" costs only that entry.
    EXPECT_EQ(st->resp->unread, (CountMap{{"3", 2}}));
    EXPECT_TRUE(st->resp->me_status.is_null());
    EXPECT_EQ(st->resp->default_server, 3);
    // rest collects keys that are not part of the state record, here prefs and now. The status and
    // the deeply nested voice value do not appear in it.
    EXPECT_EQ(st->rest, Json::parse(R"({"prefs": {"a": [1]}, "now": 17})"));
    // Servers of the wrong kind refuse the state record only: the reply is still returned, with
    // resp empty and rest filled.
    auto bad_servers = state_reply_from_text(R"({"servers": 5, "now": 1})");
    ASSERT_TRUE(bad_servers);
    EXPECT_FALSE(bad_servers->resp);
    EXPECT_EQ(bad_servers->rest, Json::parse(R"({"now": 1})"));
}

TEST(TextReader, MessagesPage) {
    const std::string text =
        R"({"has_more": true, "messages": [{"id": 5, "author": 42, "attachments": [{"file": "a/b.PNG",)"
        R"( "scan": {"s": "infected"}, "size": 12.5}, 7, {"name": "x"}], "reply_to": {"display": " ", "login":)"
        R"( "amy", "att": 0}, "fwd": {"id": "0", "channel_id": "+3"}, "reactions": [{"e": "x", "r": ["1", 2]}]},)"
        R"( {"id": "bad", "content": 5}, {"id": 6, "mentions": ["*", "&5"]}]})";
    auto page = messages_page_from_text(text);
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, *messages_page_from_json(Json::parse(text)));
    // The second message is dropped and the other two stay.
    ASSERT_EQ(page->messages.size(), 2u);
    const Message& m = page->messages[0];
    // The bare 7 and the attachment without a file are dropped; the one with a file stays.
    ASSERT_EQ(m.attachments.size(), 1u);
    // The extension is taken from the file path "a/b.PNG" and put in lower case.
    EXPECT_EQ(m.attachments[0].ext, "png");
    // The scan result "infected" marks the attachment as gone but keeps it in the list.
    EXPECT_TRUE(m.attachments[0].gone);
    EXPECT_EQ(m.attachments[0].size, 12u);
    // A display name of spaces only counts as blank, so the login is used.
    EXPECT_EQ(m.reply_to->name, "amy");
    // A forwarded id of "0" reads as no id, while "+3" is accepted as 3.
    EXPECT_FALSE(m.fwd->id);
    EXPECT_EQ(m.fwd->channel_id, 3);
    ASSERT_EQ(m.reactions.size(), 1u);
    EXPECT_EQ(m.reactions[0].r, (std::vector<std::string>{"1"}));  // only the number is dropped
}

}  // namespace
}  // namespace tamvex
