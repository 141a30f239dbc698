/*
 * Checks that message records survive their compact storage: short texts held inline, longer ones
 * in blocks, optional times packed into one integer, and lists in PackedList. Each sample message
 * is read both from a parsed value and from page text, then compared, copied, moved and edited.
 * Other tests look at data pointers to see which texts are shared within a page, and run
 * PackedList beside a plain std::vector that serves as the model.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/message.h"
#include "records/packed.h"
#include "records/record_text.h"

namespace tamvex {
namespace {

// One message of each shape, read from its text and from its value: the two readers agree, the
// fields come back as sent, and a copy compares equal and shares no list or box with its source.
TEST(MessageRecord, RoundTripsEveryShape) {
    // The check is a plain function pointer, so the lambdas in the table must stay without
    // captures.
    struct Case {
        const char* name;
        std::string json;
        void (*check)(const Message&);
    };
    const Case cases[] = {
        {"empty", R"({})",
         [](const Message& m) {
             EXPECT_EQ(m, Message{});
             EXPECT_FALSE(m.edited_at);
             EXPECT_FALSE(m.reply_to);
             EXPECT_TRUE(m.attachments.empty() && m.reactions.empty() && m.mentions.empty());
         }},
        {"texts at the inline edge", R"({"author":"123456","login":"1234567","display":"","content":"абв"})",
         [](const Message& m) {
             EXPECT_EQ(m.author, "123456");
             // Six bytes still fit inside the text object; the seven of "1234567" below need a
             // block.
             EXPECT_FALSE(m.author.in_block());
             EXPECT_EQ(m.login, "1234567");
             EXPECT_TRUE(m.login.in_block());
             EXPECT_TRUE(m.display.empty());
             EXPECT_EQ(m.content, "абв");  // six bytes
         }},
        {"zero times are times", R"({"id":1,"created_at":5,"edited_at":0,"pinned_at":0,"pinned_by":77})",
         [](const Message& m) {
             // Comparing the optional with 0 also fails when it is empty, so this tells a time of
             // zero from no time at all.
             EXPECT_EQ(m.edited_at, 0);
             EXPECT_EQ(m.pinned_at.value_or(-1), 0);
             EXPECT_EQ(m.pinned_by, "77");
         }},
        {"everything", R"({"id":9,"channel_id":3,"author":"104857600000000011","login":"alice",
            "display":"Алиса Петровна","avatar":"avatars/104857600000000011.png",
            "content":"длинный текст сообщения, много больше шести байт","created_at":1700000000000,
            "edited_at":1700000000500,"reply_to":{"id":8,"author":"100000000000000002","display":"Боб","content":"раньше"},
            "fwd":{"channel_id":4,"id":2,"login":"carol"},
            "attachments":[{"file":"f/a.PDF","name":"a.pdf","size":10},{"file":"f/b.png","size":3}],
            "reactions":[{"e":"👍","r":["1","2"]},{"e":"x","r":[]}],"mentions":["*","&5","17"]})",
         [](const Message& m) {
             EXPECT_EQ(m.display, "Алиса Петровна");
             EXPECT_EQ(*m.edited_at, 1700000000500);
             ASSERT_TRUE(m.reply_to);
             // A reference takes its name from "display"; the forward below has only a login, so
             // "carol" becomes the name.
             EXPECT_EQ(m.reply_to->name, "Боб");
             ASSERT_TRUE(m.fwd);
             EXPECT_EQ(m.fwd->name, "carol");
             ASSERT_EQ(m.attachments.size(), 2u);
             // The extension comes from the stored file, "f/a.PDF", in lower case. The second
             // attachment has no name, so its file path stands in.
             EXPECT_EQ(m.attachments[0].ext, "pdf");
             EXPECT_EQ(m.attachments[1].name, "f/b.png");
             ASSERT_EQ(m.reactions.size(), 2u);
             EXPECT_EQ(m.reactions[0].r, (std::vector<std::string>{"1", "2"}));
             EXPECT_EQ(m.mentions, (std::vector<std::string>{"*", "&5", "17"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto from_value = message_from_json(Json::parse(c.json));
        // The text reader takes whole pages, so the message is wrapped in a page of one.
        auto page = messages_page_from_text(R"({"messages":[)" + c.json + "]}");
        ASSERT_TRUE(from_value);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->messages.size(), 1u);
        const Message& m = page->messages[0];
        EXPECT_EQ(m, *from_value);
        c.check(m);

        Message copy = m;
        EXPECT_EQ(copy, m);
        // Only filled lists are compared by address, since two empty ones may well report the same
        // pointer.
        if (!m.attachments.empty()) {
            EXPECT_NE(copy.attachments.data(), m.attachments.data());
        }
        if (m.reply_to) {
            // Compares the addresses of the referenced objects, not their contents: equal
            // addresses would mean that both messages use one box.
            EXPECT_NE(&*copy.reply_to, &*m.reply_to);
        }
        Message moved = std::move(copy);
        EXPECT_EQ(moved, m);
        // Changing the copy leaves the source alone.
        moved.content = "другое";
        moved.reactions.clear();
        moved.reply_to.reset();
        moved.edited_at = 1;
        // from_value was read separately from m, so it still holds the expected contents if an
        // edit above leaked into the source.
        EXPECT_EQ(m, *from_value);
    }
}

TEST(MessageRecord, MessagesOfOnePageShareTheirAuthorsTexts) {
    const std::string one = R"({"author":"104857600000000011","display":"Алиса Петровна",)"
                            R"("avatar":"avatars/104857600000000011.png","content":"первое сообщение"})";
    auto page = messages_page_from_text("{\"messages\":[" + one + "," + one + "]}");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->messages.size(), 2u);
    const Message& a = page->messages[0];
    const Message& b = page->messages[1];
    // Equal addresses prove one shared block. The 18-byte author id is over the six-byte inline
    // limit, so it lives in a block; an inline text would sit in its own message and could not
    // match.
    EXPECT_EQ(a.author.data(), b.author.data());
    EXPECT_EQ(a.display.data(), b.display.data());
    EXPECT_EQ(a.avatar.data(), b.avatar.data());
    EXPECT_NE(a.content.data(), b.content.data()) << "message texts are their own";
    EXPECT_EQ(page->messages.capacity(), 2u) << "a kept page holds no spare room";
}

// The lowest integer is the packed optional's "none": such a time reads as none, any other stays.
TEST(MessageRecord, EditedTimesAtTheEdgesOfTheRange) {
    // One above the lowest integer, so still a real time.
    EXPECT_EQ(message_from_json(Json::parse(R"({"edited_at":-9223372036854775807})"))->edited_at,
              -9223372036854775807LL);
    EXPECT_EQ(message_from_json(Json::parse(R"({"edited_at":9223372036854775807})"))->edited_at,
              9223372036854775807LL);
    EXPECT_FALSE(message_from_json(Json::parse(R"({"edited_at":-9223372036854775808})"))->edited_at);
}

TEST(PackedList, GrowsKeepsOrderAndCopiesApart) {
    PackedList<std::string> list;
    std::vector<std::string> want;
    // Item i is i letters long, from the empty string up to 39. Comparing after each push catches
    // a growth step that loses, repeats or reorders items at the size where it happens.
    for (int i = 0; i < 40; ++i) {
        list.push_back(std::string(i, 'a' + i % 26));
        want.push_back(std::string(i, 'a' + i % 26));
        ASSERT_EQ(list, want);
    }
    PackedList<std::string> copy = list;
    // Writing through the copy must not reach the source.
    copy[3] = "changed";
    EXPECT_EQ(list, want);
    // Erasing from near the front makes 38 later items move down by one place.
    list.erase(list.begin() + 1);
    want.erase(want.begin() + 1);
    EXPECT_EQ(list, want);
    list = std::vector<std::string>{"x"};
    EXPECT_EQ(list.vec(), std::vector<std::string>{"x"});
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
}

// As a vector: an item of the list itself may be added, also when that makes the list grow.
TEST(PackedList, AddsACopyOfItsOwnItemWhileGrowing) {
    PackedList<std::string> list;
    list.push_back(std::string(40, 'q'));
    // list[0] refers into the list's own storage. When a push has to grow, the new item must be
    // built before the old storage is released, or it would copy from a dead string.
    for (int i = 0; i < 5; ++i) list.push_back(list[0]);
    // The same rule for emplace_back; with the first item and the five pushes this makes seven.
    list.emplace_back(list.back());
    ASSERT_EQ(list.size(), 7u);
    for (const std::string& s : list) EXPECT_EQ(s, std::string(40, 'q'));
}

}  // namespace
}  // namespace tamvex
