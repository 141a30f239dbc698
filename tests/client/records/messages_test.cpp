/*
 * Fixes how tolerant the message readers are, field by field. Some bad values fall back to a
 * default, some drop only the list item they sit in, and others make the whole message or page
 * unreadable. Tables feed small JSON snippets to the readers for messages, attachments, reply and
 * forward references and pages; expected records are written as aggregates, so their values follow
 * the field order of the structs.
 */
#include <gtest/gtest.h>

#include <limits>

#include "client/records/record_json.h"
#include "records/message.h"

namespace tamvex {
namespace {

// Reads a message that is expected to be valid. A failure is recorded and an empty message
// returned, so the caller's field checks go on without touching an empty optional. Cases that must
// be refused call message_from_json themselves.
Message M(const char* text) {
    auto m = message_from_json(J(text));
    EXPECT_TRUE(m) << text;
    return m.value_or(Message{});
}

TEST(Message, NumbersAndIds) {
    EXPECT_EQ(M(R"({"id": "42", "channel_id": 7.9})").id, 42);
    EXPECT_EQ(M(R"({"id": "42", "channel_id": 7.9})").channel_id, 7);
    // Blanks around the digits are accepted here, although json_i64 refuses " 42".
    EXPECT_EQ(M(R"({"created_at": " 1700000000000 "})").created_at, 1700000000000);
    // Text that is no number gives 0 and the message stands, unlike the out-of-range ids further
    // down.
    EXPECT_EQ(M(R"({"id": "4x"})").id, 0);
    EXPECT_EQ(M(R"({"edited_at": null})").edited_at, std::nullopt);
    // An optional time that cannot be read becomes none, not 0; the next line shows that "0" is a
    // real time.
    EXPECT_EQ(M(R"({"edited_at": "soon"})").edited_at, std::nullopt);
    EXPECT_EQ(M(R"({"edited_at": "0"})").edited_at, 0);
    EXPECT_EQ(M(R"({"pinned_at": 1.5})").pinned_at, 1);
    EXPECT_EQ(M(R"({"author": 17})").author, "17");
    EXPECT_EQ(M(R"({"author": null})").author, "");
    EXPECT_EQ(M(R"({"author": true})").author, "");
    EXPECT_EQ(M(R"({"pinned_by": 5})").pinned_by, "5");
    // Ids the records cannot hold make the message unreadable; other numbers still saturate.
    for (const char* bad : {R"({"id": 9223372036854775808})", R"({"id": 1e30})", R"({"channel_id": -1e30})",
                            R"({"id": "99999999999999999999"})", R"({"channel_id": true})", R"({"id": [1]})"})
        EXPECT_FALSE(message_from_json(J(bad))) << bad;
    // The largest id that fits is accepted; one more, the first entry in the list above, is
    // refused.
    EXPECT_EQ(M(R"({"id": 9223372036854775807})").id, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(M(R"({"created_at": 9223372036854775808})").created_at,
              std::numeric_limits<std::int64_t>::max());
}

TEST(Message, TextsAndLists) {
    // A content of the wrong type refuses the message, while null reads as empty text. An unknown
    // key is ignored, and keys are case-sensitive.
    EXPECT_FALSE(message_from_json(J(R"({"content": 5})")));
    EXPECT_EQ(M(R"({"content": null})").content, "");
    EXPECT_EQ(M(R"({"Content": "x"})").content, "");
    auto r = M(R"({"reactions": [{"e": "👍", "r": ["17", "23"]}]})").reactions;
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (Reaction{"👍", {"17", "23"}}));
    EXPECT_TRUE(M(R"({"reactions": null})").reactions.empty());
    // a bad reaction or mention is dropped alone; the message stands
    EXPECT_EQ(M(R"({"reactions": [null, {"e": "x"}]})").reactions.size(), 1u);
    // Users inside a reaction must be strings: the number 17 is dropped and "23" stays.
    EXPECT_EQ(M(R"({"reactions": [{"e": "👍", "r": [17, "23"]}]})").reactions[0].r,
              std::vector<std::string>{"23"});
    EXPECT_EQ(M(R"({"mentions": ["*", "&5", "17", 17]})").mentions,
              (std::vector<std::string>{"*", "&5", "17"}));
    // A list field that is not a list at all refuses the message, in contrast to a single bad
    // item.
    EXPECT_FALSE(message_from_json(J(R"({"mentions": {}})")));
    EXPECT_FALSE(message_from_json(J(R"({"reactions": 5})")));
}

TEST(Message, ArrayForm) {
    // A message may also come as an array, its fields taken by position: id first, then
    // channel_id. Fields past the end of a short array keep their defaults.
    auto m = M("[5, 9]");
    EXPECT_EQ(m.id, 5);
    EXPECT_EQ(m.channel_id, 9);
    EXPECT_EQ(M("[]"), Message{});
    // Seventeen entries ending in a 1 are refused, although shorter arrays pass.
    EXPECT_FALSE(
        message_from_json(J("[0,0,null,null,null,null,null,null,0,null,null,null,null,null,null,null,1]")));
}

TEST(Attachments, Table) {
    struct Case {
        const char* json;
        // The two flags at the end are separate: the first is set by "gone": true or by a scan
        // whose "s" is exactly "infected", the second by a "sticker" that is an object.
        MessageAttachment want;
    };
    const std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
    // A non-empty "ext" wins; otherwise the part of the file after its last dot is used, or all of
    // it without a dot, so "README" gives "readme". Both are lowercased. The name falls back to
    // the file when missing or not a string, but an empty name is kept. Sizes must be numbers and
    // are clamped at both ends: 12.7 gives 12, -5 gives 0, 1e30 the maximum. They pass through a
    // double, so 9007199254740993 (2^53 + 1) becomes 9007199254740992.
    const Case cases[] = {
        {R"({"file": "up/ab12/Photo.JPG"})",
         {"up/ab12/Photo.JPG", "up/ab12/Photo.JPG", "jpg", 0, false, false}},
        {R"({"file": "a.bin", "ext": "PNG"})", {"a.bin", "a.bin", "png", 0, false, false}},
        {R"({"file": "README"})", {"README", "README", "readme", 0, false, false}},
        {R"({"file": "x."})", {"x.", "x.", "", 0, false, false}},
        {R"({"file": "a.tar.GZ", "ext": ""})", {"a.tar.GZ", "a.tar.GZ", "gz", 0, false, false}},
        {R"({"file": "f.ПНГ"})", {"f.ПНГ", "f.ПНГ", "пнг", 0, false, false}},
        {R"({"file": "f", "ext": "İ"})",
         {"f", "f", "i\u0307", 0, false, false}},  // full mapping: two code points
        {R"({"file": "f", "name": ""})", {"f", "", "f", 0, false, false}},
        {R"({"file": "f", "name": 5})", {"f", "f", "f", 0, false, false}},
        {R"({"file": "f", "size": 12.7})", {"f", "f", "f", 12, false, false}},
        {R"({"file": "f", "size": -5})", {"f", "f", "f", 0, false, false}},
        {R"({"file": "f", "size": "12"})", {"f", "f", "f", 0, false, false}},
        {R"({"file": "f", "size": 1e30})", {"f", "f", "f", kU64Max, false, false}},
        {R"({"file": "f", "size": 9007199254740993})", {"f", "f", "f", 9007199254740992, false, false}},
        {R"({"file": "f", "scan": {"s": "infected"}})", {"f", "f", "f", 0, true, false}},
        {R"({"file": "f", "scan": {"s": "infected"}, "gone": false})", {"f", "f", "f", 0, true, false}},
        {R"({"file": "f", "scan": {"s": "Infected"}})", {"f", "f", "f", 0, false, false}},
        {R"({"file": "f", "scan": {"s": "pending"}})", {"f", "f", "f", 0, false, false}},
        {R"({"file": "f", "scan": "infected"})", {"f", "f", "f", 0, false, false}},
        {R"({"file": "f", "gone": true})", {"f", "f", "f", 0, true, false}},
        {R"({"file": "f", "sticker": {}})", {"f", "f", "f", 0, false, true}},
        {R"({"file": "f", "sticker": true})", {"f", "f", "f", 0, false, false}},
        {R"({"file": "f", "sticker": []})", {"f", "f", "f", 0, false, false}},
    };
    for (const auto& c : cases) {
        auto list = attachments_from_json(Json::array({J(c.json)}));
        ASSERT_EQ(list.size(), 1u) << c.json;
        EXPECT_EQ(list[0], c.want) << c.json;
    }
    // Attachments are more forgiving than mentions and reactions: a value that is no list counts
    // as empty. M also checks that the message itself stands.
    for (const char* none : {"{}", "5", "null", R"([1, null, {"name": "x"}, {"file": 5}])"})
        EXPECT_TRUE(M((std::string(R"({"attachments": )") + none + "}").c_str()).attachments.empty()) << none;
    // Dropping the bad item keeps the others in order.
    auto kept = attachments_from_json(J(R"([{"file": "a"}, 3, {"file": "b"}])"));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].file, "b");
}

TEST(ReplyBrief, Table) {
    for (const char* none : {"null", "12", "[]", R"("x")"})
        EXPECT_EQ(message_ref_from_json(J(none)), std::nullopt) << none;
    EXPECT_EQ(message_ref_from_json(J("{}")), MessageRef{});
    struct Case {
        const char* json;
        MessageRef want;
    };
    // A blank or non-string display gives way to the login, but " Боб " keeps its spaces. The id
    // is read only from a JSON integer, so "15" and 1.0 both give 0, unlike a message's own id.
    // "deleted" needs a real true, while "att" is set by anything except false and null, even 0 or
    // an empty string.
    const Case cases[] = {
        {R"({"display": "  ", "login": "bob"})", {0, "", "bob", "", false, false}},
        {R"({"display": " Боб ", "login": "bob"})", {0, "", " Боб ", "", false, false}},
        {R"({"display": 5, "login": "bob"})", {0, "", "bob", "", false, false}},
        {R"({"id": "15"})", {0, "", "", "", false, false}},
        {R"({"id": -3})", {-3, "", "", "", false, false}},
        {R"({"id": 1.0})", {0, "", "", "", false, false}},
        {R"({"author": 99, "content": "hi", "deleted": true})", {0, "99", "", "hi", true, false}},
        {R"({"deleted": "yes", "content": 5})", {0, "", "", "", false, false}},
        {R"({"att": 0})", {0, "", "", "", false, true}},
        {R"({"att": ""})", {0, "", "", "", false, true}},
        {R"({"att": false})", {0, "", "", "", false, false}},
        {R"({"att": null})", {0, "", "", "", false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(message_ref_from_json(J(c.json)), c.want) << c.json;
}

TEST(ForwardBrief, NonzeroIds) {
    // A forward's id may be an integer or a string of digits with a sign, but zero in either form
    // means none. 15.0 is refused for being a fraction type, and 9223372036854775808 for not
    // fitting.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {R"("15")", 15},           {"15", 15},
        {R"("+15")", 15},          {R"("-15")", -15},
        {"0", std::nullopt},       {R"("0")", std::nullopt},
        {R"("-0")", std::nullopt}, {R"(" 15")", std::nullopt},
        {R"("+")", std::nullopt},  {R"("")", std::nullopt},
        {"15.0", std::nullopt},    {"9223372036854775808", std::nullopt},
        {"null", std::nullopt},    {"true", std::nullopt},
    };
    for (const auto& [json, want] : cases) {
        Json obj = Json::object();
        obj["id"] = J(json);
        auto f = forward_ref_from_json(obj);
        // A bad id costs only the id; the reference itself is still there.
        ASSERT_TRUE(f);
        EXPECT_EQ(f->id, want) << json;
    }
    auto f = forward_ref_from_json(J(R"({"id": "15", "channel_id": 3, "display": "", "login": "amy"})"));
    EXPECT_EQ(f, (ForwardRef{3, 15, "amy"}));
    EXPECT_EQ(forward_ref_from_json(J("[]")), std::nullopt);
}

TEST(MessagesPage, Shapes) {
    auto p = messages_page_from_json(J("{}"));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->messages.empty());
    EXPECT_FALSE(p->has_more);
    // has_more must be a boolean: a number refuses the page, while null messages just read as
    // none.
    EXPECT_FALSE(messages_page_from_json(J(R"({"has_more": 1})")));
    EXPECT_TRUE(messages_page_from_json(J(R"({"messages": null, "has_more": true})"))->has_more);
    // A page has an array form too, messages first and has_more second.
    EXPECT_TRUE(messages_page_from_json(J("[[], true]"))->has_more);
    // one malformed message no longer costs the whole page
    auto page =
        messages_page_from_json(J(R"({"messages": [{"id": 1}, {"id": 2, "display": []}, {"id": 3}]})"));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->messages.size(), 2u);
    EXPECT_EQ(page->messages[1].id, 3);
    EXPECT_TRUE(messages_field_from_json(J("null"))->empty());
    EXPECT_FALSE(messages_field_from_json(J("{}")));
    // The two reaction readers differ on null: this one refuses it, the field reader below takes
    // it as an empty list.
    EXPECT_FALSE(reactions_from_json(J("null")));
    EXPECT_TRUE(reactions_field_from_json(J("null"))->empty());
    EXPECT_FALSE(texts_field_from_json(J("5")));
}

}  // namespace
}  // namespace tamvex
