/*
 * Checks that RecordText, PackedText and IdList behave as plain values although copies may point
 * at one block. Sharing comes about in two ways: by copying, and by calling shared() or a reply
 * reader that pools equal contents. The tests watch it through data() addresses and same_block(),
 * next to the contents. The last parts read replies both from text and from a parsed value and
 * expect the same sharing from either path.
 */
#include "records/record_text.h"
#include "records/state.h"
#include "records/user.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tamvex {
namespace {

// An empty fixture that only carries the type: each TYPED_TEST below runs once with RecordText and
// once with PackedText as TypeParam, so those bodies may use only what both types offer.
template <class T>
class BothTexts : public ::testing::Test {};
using TextTypes = ::testing::Types<RecordText, PackedText>;
TYPED_TEST_SUITE(BothTexts, TextTypes);

TYPED_TEST(BothTexts, HoldEveryLengthAcrossTheInlineEdge) {
    using T = TypeParam;
    // Sizes are bytes, not letters: the Cyrillic status is 43 bytes in UTF-8 (20 letters of two
    // bytes and 3 spaces). The last case passes its length, 3, because a plain literal would end
    // at the zero byte; it catches code that measures with strlen.
    const std::string cases[] = {"", "a", std::string(5, 'v'), std::string(6, 'w'), std::string(7, 'u'),
                                 std::string(14, 'x'), std::string(15, 'y'), std::string(16, 'z'),
                                 "не беспокоить до вечера", std::string(1000, 'q'), std::string("a\0b", 3)};
    for (const std::string& s : cases) {
        SCOPED_TRACE(s.size());
        T t(s);
        EXPECT_EQ(t.size(), s.size());
        EXPECT_EQ(t.empty(), s.empty());
        EXPECT_EQ(t.view(), s);
        // The terminator is looked up at size(), since a text may hold a zero byte earlier.
        EXPECT_EQ(t.c_str()[s.size()], '\0');
        // A text of exactly kInline bytes still lives inside the object; one byte more moves it to
        // a block. The limit is read from T, so one list of cases serves both types.
        EXPECT_EQ(t.in_block(), s.size() > T::kInline);
        EXPECT_EQ(std::string(t), s);

        T copy = t;
        EXPECT_EQ(copy, t);
        // Equal addresses are asked only of block texts; an inline text carries its bytes within
        // each object.
        if (t.in_block()) {
            EXPECT_EQ(copy.data(), t.data()) << "a copy shares the block";
        }
        T moved = std::move(copy);
        EXPECT_EQ(moved, s);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
        T assigned;
        assigned = moved;
        assigned = assigned;  // self-assignment keeps the text
        EXPECT_EQ(assigned, s);
        // By now assigned and moved hold the same text, in one block when it is long. Giving one
        // of them a new text must leave the other's bytes alone.
        assigned = "other";
        EXPECT_EQ(moved, s);
    }
}

TYPED_TEST(BothTexts, ShareOneBlockPerTextWhileAPoolIsOpen) {
    using T = TypeParam;
    // 37 bytes in UTF-8, long enough that sharing shows as one address.
    const std::string name = "Александра Петровна";
    TextPool pool;
    const T a = T::shared(name), b = T::shared(name);
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(a, name);
    // Five bytes fit inline, so an open pool makes no block for them.
    EXPECT_FALSE(T::shared("short").in_block());
}

TEST(RecordText, AssignmentsReleaseWhatWasHeld) {
    // Run under the address checker by the fuzz build too: a double release or a leak shows there.
    RecordText a(std::string(40, 'a'));
    // Both now hold the 40-byte block, so replacing a must drop one hold and not the bytes that b
    // still reads.
    RecordText b = a;
    a = "short";
    EXPECT_EQ(b, std::string(40, 'a'));
    b = b;  // self-assignment keeps the text
    EXPECT_EQ(b.size(), 40u);
    // b is the last holder of the 40-byte block here, so this assignment has to release it before
    // taking over "short".
    b = std::move(a);
    EXPECT_EQ(b, "short");
    // a was just moved from; it must still accept a new text.
    a = std::string(20, 'c');
    a.clear();
    EXPECT_TRUE(a.empty());
    // Lengths 30 and 31 differ so that the sizes alone prove the swap.
    RecordText c(std::string(30, 'c')), d(std::string(31, 'd'));
    c.swap(d);
    EXPECT_EQ(c.size(), 31u);
    EXPECT_EQ(d.size(), 30u);
}

TEST(RecordText, ReadsLikeAString) {
    const RecordText t("alice");
    const std::string s = "alice";
    const std::string_view v = "alice";
    // Each kind of string is compared from both sides, because the operand order can pick a
    // different overload.
    EXPECT_TRUE(t == s && s == t && t == v && v == t && t == "alice" && "alice" == t);
    EXPECT_TRUE(t != "bob" && t < "bob" && RecordText("bob") > t);
    EXPECT_EQ("@" + t, "@alice");
    EXPECT_EQ(t + "!", "alice!");
    EXPECT_EQ(std::string("x") + t, "xalice");
    std::string grown = "to ";
    grown += t;
    EXPECT_EQ(grown, "to alice");
    std::ostringstream out;
    out << t;
    EXPECT_EQ(out.str(), "alice");
    EXPECT_TRUE(t.starts_with("al") && t.ends_with("ce"));
    EXPECT_EQ(t.substr(1, 3), "lic");
}

TEST(RecordText, PoolSharesEqualLongTextsWhileOpen) {
    const std::string status = "не беспокоить до вечера";
    // With no pool open, shared() makes a separate block per call even for equal texts.
    RecordText outside1 = RecordText::shared(status), outside2 = RecordText::shared(status);
    EXPECT_NE(outside1.data(), outside2.data()) << "no pool, no sharing";
    RecordText kept;
    {
        // shared() takes no pool argument; it uses the innermost open one. Pools therefore nest by
        // scope, and closing one brings back the one around it.
        TextPool pool;
        RecordText a = RecordText::shared(status);
        RecordText b = RecordText::shared(status);
        EXPECT_EQ(a.data(), b.data());
        {
            TextPool inner;
            EXPECT_NE(RecordText::shared(status).data(), a.data()) << "the inner pool is its own";
        }
        EXPECT_EQ(RecordText::shared(status).data(), a.data()) << "the outer pool is back";
        EXPECT_FALSE(RecordText::shared("short").in_block());
        // This copy adds a holder outside the scope, which keeps the block alive once the pool
        // closes.
        kept = a;
    }
    EXPECT_EQ(kept, status) << "the text outlives its pool";
    // kept still holds the old block, so a new text cannot land at that address by chance and the
    // comparison means something.
    EXPECT_NE(RecordText::shared(status).data(), kept.data());
}

// Many more texts than the pool starts with room for: each still finds the one block it was
// given first, and every text keeps its own bytes.
TEST(RecordText, APoolOfManyTextsKeepsOneBlockEach) {
    TextPool pool;
    // Holding the first copies keeps their blocks alive, so the addresses stay comparable
    // throughout.
    std::vector<RecordText> first;
    auto text_of = [](int i) { return "участник номер " + std::to_string(i); };
    for (int i = 0; i < 20000; ++i) first.push_back(RecordText::shared(text_of(i)));
    // Lookups run backwards, so the text given first is asked for last.
    for (int i = 19999; i >= 0; --i) {
        const RecordText again = RecordText::shared(text_of(i));
        ASSERT_EQ(again.data(), first[i].data()) << i;
        ASSERT_EQ(again, text_of(i));
    }
    // Number 20000 was not given before, so it must get a block of its own rather than that of
    // 19999.
    EXPECT_NE(RecordText::shared(text_of(20000)).data(), first.back().data());
}

TEST(RecordText, MembersOfOneReplyShareTheirRepeatedTexts) {
    // No pool is opened in this test: the sharing has to come from the reader itself.
    const char* text =
        R"([{"tid":"100000000000000001","display":"Александра Петровна","custom_status":"не беспокоить до вечера"},
                           {"tid":"100000000000000002","display":"Александра Петровна","custom_status":"не беспокоить до вечера"}])";
    auto members = members_from_text(text);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[0].display, "Александра Петровна");
    EXPECT_EQ((*members)[0].display.data(), (*members)[1].display.data());
    EXPECT_EQ((*members)[0].custom_status.data(), (*members)[1].custom_status.data());
    EXPECT_EQ(*members, *members_from_json(Json::parse(text)));
}

TEST(RecordText, OneUserInManyServersOfAStateIsHeldOnce) {
    const char* text = R"({"servers":[
        {"id":1,"members":[{"tid":"u-0123456789abcdef","login":"a-rather-long-login","roles":[5, 6]}]},
        {"id":2,"members":[{"tid":"u-0123456789abcdef","login":"a-rather-long-login","roles":[7]}]}]})";
    // Both readers must share across servers, not just within one member list. The text reader's
    // result wraps the same record in resp.
    for (bool from_text : {true, false}) {
        SCOPED_TRACE(from_text);
        auto st = from_text ? state_reply_from_text(text)->resp : state_resp_from_json(Json::parse(text));
        ASSERT_TRUE(st);
        ASSERT_EQ(st->servers.size(), 2u);
        const Member& a = st->servers[0].members.at(0);
        const Member& b = st->servers[1].members.at(0);
        EXPECT_EQ(a.login, "a-rather-long-login");
        EXPECT_EQ(a.login.data(), b.login.data());
        EXPECT_EQ(a.tid.data(), b.tid.data());
        // Only the repeated texts are shared; the roles differ by server and stay apart.
        EXPECT_EQ(a.roles, (std::vector<std::int64_t>{5, 6}));
        EXPECT_EQ(b.roles, (std::vector<std::int64_t>{7}));
    }
}

TEST(IdList, EditsLeaveEveryCopyAsItWas) {
    IdList ids;
    std::vector<std::int64_t> want;
    std::vector<std::pair<IdList, std::vector<std::int64_t>>> copies;
    for (std::int64_t i = 0; i < 9; ++i) {
        ids.push_back(i * 10);
        want.push_back(i * 10);
        ASSERT_EQ(ids, want);
        // A copy is taken after each push, so the next push_back meets a list that is still
        // shared. The plain vector beside it records what the copy must go on holding.
        copies.emplace_back(ids, want);
        EXPECT_TRUE(ids.contains(i * 10));
        EXPECT_FALSE(ids.contains(-1));
    }
    IdList moved = std::move(ids);
    EXPECT_TRUE(ids.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.size(), 9u);
    // Of 0, 10, ... 80 the multiples of 20 are 0, 20, 40, 60 and 80: five go, and 10, 30, 50, 70
    // stay in order.
    EXPECT_EQ(moved.erase_if([](std::int64_t v) { return v % 20 == 0; }), 5u);
    EXPECT_EQ(moved, (std::vector<std::int64_t>{10, 30, 50, 70}));
    EXPECT_EQ(moved.erase_if([](std::int64_t v) { return v < 0; }), 0u);
    moved.erase_if([](std::int64_t v) { return v != 50; });
    EXPECT_EQ(moved, (std::vector<std::int64_t>{50}));
    // Checked only after the pushes, the move and the erasures, so a late edit that leaked into a
    // copy shows too.
    for (const auto& [copy, held] : copies)
        EXPECT_EQ(copy, held) << "an edit of a shared list reached a copy";
    moved = IdList{1, 2, 3};
    moved = moved;  // self-assignment keeps the ids
    EXPECT_EQ(moved.vec(), (std::vector<std::int64_t>{1, 2, 3}));
    // Erasing the last id must leave a list that can be filled again.
    moved.erase_if([](std::int64_t) { return true; });
    EXPECT_TRUE(moved.empty());
    moved.push_back(7);
    EXPECT_EQ(moved.front(), 7);
    moved.clear();
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_EQ(moved.begin(), moved.end());
}

TEST(IdList, EqualListsOfOneReplyShareOneBlock) {
    const char* text = R"({"servers":[{"id":1,"members":[
        {"tid":"100000000000000001","roles":[5, 6]}, {"tid":"100000000000000002","roles":[5, 6]}, {"tid":"100000000000000003","roles":[6, 5]},
        {"tid":"100000000000000004","roles":[]}, {"tid":"100000000000000005","roles":null}]}]})";
    for (bool from_text : {true, false}) {
        SCOPED_TRACE(from_text);
        auto st = from_text ? state_reply_from_text(text)->resp : state_resp_from_json(Json::parse(text));
        ASSERT_TRUE(st);
        const std::vector<Member>& m = st->servers.at(0).members;
        ASSERT_EQ(m.size(), 5u);
        // Sharing needs the same ids in the same order: [5, 6] twice is one block, [6, 5] is
        // another.
        EXPECT_TRUE(m[0].roles.same_block(m[1].roles));
        EXPECT_FALSE(m[0].roles.same_block(m[2].roles)) << "the order is kept";
        EXPECT_EQ(m[2].roles, (std::vector<std::int64_t>{6, 5}));
        EXPECT_TRUE(m[3].roles.empty() && m[4].roles.empty());
        // An edit of one member's roles is that member's alone.
        Member edited = m[1];
        edited.roles.push_back(9);
        EXPECT_EQ(m[0].roles, (std::vector<std::int64_t>{5, 6}));
        EXPECT_EQ(m[1].roles, (std::vector<std::int64_t>{5, 6}));
    }
}

}  // namespace
}  // namespace tamvex
