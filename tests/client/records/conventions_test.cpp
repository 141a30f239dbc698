// The lenient and strict reading rules, checked through the records that use them.
#include <gtest/gtest.h>

#include <limits>

#include "client/records/record_json.h"
#include "records/message.h"
#include "records/state.h"
#include "records/user.h"

namespace tamvex {
namespace {

// {key: the value parsed from json}
Json with(const char* key, const char* json) {
    Json obj = Json::object();
    obj[key] = J(json);
    return obj;
}

// Numbers turn into their text and strings pass unchanged, spaces included. Booleans, null, arrays
// and objects give an empty id instead of failing the record. The last row exceeds the signed
// 64-bit range and still keeps every digit, because the id stays text.
TEST(LenientId, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"123", "123"},
        {"-7", "-7"},
        {"12.5", "12.5"},
        {"3.0", "3.0"},
        {"1e20", "1e20"},
        {R"("100000000000000001")", "100000000000000001"},
        {R"(" 42 ")", " 42 "},
        {"true", ""},
        {"null", ""},
        {"[]", ""},
        {"{}", ""},
        {"18446744073709551615", "18446744073709551615"},
    };
    // Each row is tried on the bare rule and then through a record field, so a record wired to
    // another rule is caught as well.
    for (const auto& [json, want] : cases) {
        EXPECT_EQ(lenient_id(J(json)), want) << json;
        auto u = user_brief_from_json(with("tid", json));
        ASSERT_TRUE(u) << json;
        EXPECT_EQ(u->tid, want) << json;
    }
}

// Text counts only when it is an optional sign and decimal digits, with white space allowed around
// them, the no-break and ideographic spaces included. Fractions are cut toward zero, so -3.9 gives
// -3. A JSON number out of range stops at the nearest limit, whereas text that is too long for 64
// bits gives 0.
TEST(LenientInt, Table) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {R"("42")", 42},
        {R"(" 42 ")", 42},
        {R"("+42")", 42},
        {R"("-42")", -42},
        {R"("4x")", 0},
        {R"("+")", 0},
        {R"("0x10")", 0},
        {R"("1e3")", 0},
        {R"("")", 0},
        {"3.9", 3},
        {"-3.9", -3},
        {"1e30", kMax},
        {"-1e30", kMin},
        {"9223372036854775808", kMax},
        {"true", 0},
        {"null", 0},
        {"[]", 0},
        {"{}", 0},
        {R"("\u00a042\u3000")", 42},
        {R"("- 4")", 0},
        {R"("+-4")", 0},
        {R"("99999999999999999999")", 0},
    };
    for (const auto& [json, want] : cases) {
        EXPECT_EQ(lenient_int(J(json)), want) << json;
        // The permissions of a role go through the same rule, so an unusable value means no
        // permission bits and the role is still read.
        auto r = role_from_json(with("perms", json));
        ASSERT_TRUE(r) << json;
        EXPECT_EQ(r->perms, want) << json;
    }
}

// The rule for integers above turns unusable input into 0. Here it has to stay apart from a real
// 0, so "abc" and false give no value while "0" gives 0.
TEST(OptionalLenientInt, NoneOnlyForWantOfANumber) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"null", std::nullopt},
        {R"("abc")", std::nullopt},
        {"false", std::nullopt},
        {R"("none")", std::nullopt},
        {"{}", std::nullopt},
        {"0", 0},
        {R"("0")", 0},
        {"-3", -3},
        {"1.5", 1},
    };
    for (const auto& [json, want] : cases) {
        auto c = channel_from_json(with("parent_id", json));
        ASSERT_TRUE(c) << json;
        EXPECT_EQ(c->parent_id, want) << json;
    }
    // A missing key reads the same as an explicit null.
    EXPECT_EQ(channel_from_json(J("{}"))->parent_id, std::nullopt);
}

// Null stands for the default, but a value of another kind fails the whole record. This is
// stricter than the id and integer rules, which fall back to an empty text or 0.
TEST(TextAndFlagRules, NullIsEmptyOtherKindsFail) {
    EXPECT_EQ(role_from_json(J(R"({"name": null})"))->name, "");
    EXPECT_EQ(role_from_json(J(R"({"name": "Мод"})"))->name, "Мод");
    for (const char* bad : {"5", "true", "[]", "{}"}) {
        EXPECT_FALSE(role_from_json(with("name", bad))) << bad;
    }
    EXPECT_FALSE(role_from_json(J(R"({"hoist": null})"))->hoist);
    EXPECT_TRUE(role_from_json(J(R"({"hoist": true})"))->hoist);
    // Flags are not converted: neither the number 1 nor the text "true" counts as true.
    for (const char* bad : {"1", R"("true")", R"("yes")", "[]", "{}"}) {
        EXPECT_FALSE(role_from_json(with("hoist", bad))) << bad;
    }
}

TEST(IdLists, StrictIntegers) {
    EXPECT_EQ(ids_from_json(J("[1, 2]")).value(), (std::vector<std::int64_t>{1, 2}));
    // The upper limit itself is still accepted. One more, as in the lists below, is out of range
    // and that element is dropped.
    EXPECT_EQ(ids_from_json(J("[-5, 9223372036854775807]")).value(), (std::vector<std::int64_t>{-5, kMax}));
    // Only a value that is not an array fails the list as a whole.
    EXPECT_FALSE(ids_from_json(J("null")));
    EXPECT_FALSE(ids_from_json(J("{}")));
    // An element that is not an integer is dropped; the rest of the list stands.
    for (const char* list : {R"([1, "2", 3])", "[1, 2.0, 3]", "[1, null, 3]", "[1, 9223372036854775808, 3]"})
        EXPECT_EQ(ids_from_json(J(list)).value(), (std::vector<std::int64_t>{1, 3})) << list;
}

TEST(RecordShapes, EmptyObjectAndArrayGiveDefaults) {
    // The empty array is the positional form with no place filled, so it must equal a
    // default-built record just as the empty object does.
    for (const char* empty : {"{}", "[]"}) {
        EXPECT_EQ(user_brief_from_json(J(empty)).value(), UserBrief{}) << empty;
        EXPECT_EQ(member_from_json(J(empty)).value(), Member{}) << empty;
        EXPECT_EQ(role_from_json(J(empty)).value(), Role{}) << empty;
        EXPECT_EQ(channel_from_json(J(empty)).value(), Channel{}) << empty;
        EXPECT_EQ(server_from_json(J(empty)).value(), Server{}) << empty;
        EXPECT_EQ(message_from_json(J(empty)).value(), Message{}) << empty;
        EXPECT_EQ(dm_from_json(J(empty)).value(), Dm{}) << empty;
        EXPECT_TRUE(state_resp_from_json(J(empty)).value().servers.empty()) << empty;
    }
    for (const char* bad : {"null", "7", R"("x")", "true"}) {
        EXPECT_FALSE(user_brief_from_json(J(bad))) << bad;
        EXPECT_FALSE(server_from_json(J(bad))) << bad;
        EXPECT_FALSE(message_from_json(J(bad))) << bad;
    }
}

TEST(RecordShapes, KeysAreExactAndLastRepeatWins) {
    // Keys are matched with their case, so "Name" and "ID" are unknown keys here and both fields
    // keep their defaults.
    auto r = role_from_json(J(R"({"Name": "x", "ID": 5, "extra": {"deep": [1, {}]}})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->id, 0);
    EXPECT_EQ(role_from_json(J(R"({"name": "a", "name": "b"})"))->name, "b");
    // an unknown key's value is not looked at, whatever it holds
    EXPECT_TRUE(role_from_json(J(R"({"nam": 5, "names": [1]})")));
}

TEST(RecordShapes, ArrayFormByPosition) {
    auto u = user_brief_from_json(J(R"(["100000000000000001", "bob"])"));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->tid, "100000000000000001");
    EXPECT_EQ(u->login, "bob");
    // A sixth element is more than this record has places for, and the read fails instead of
    // ignoring it.
    EXPECT_FALSE(user_brief_from_json(J(R"(["100000000000000001", "bob", "", "", "", "x"])")));
    // Member has "role" in fourth place, unlike UserBrief
    auto m = member_from_json(J(R"([7, "bob", "a.png", "admin", "Боб", "", [3]])"));
    ASSERT_TRUE(m);
    // The id is given as a number and still goes through the id rule, which turns 7 into "7".
    EXPECT_EQ(m->tid, "7");
    EXPECT_EQ(m->role, "admin");
    EXPECT_EQ(m->display, "Боб");
    EXPECT_EQ(m->roles, std::vector<std::int64_t>{3});
    auto c = channel_from_json(J(R"([1, 2, "general", "text", 3])"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->position, 3);
    // The array stops after the fifth place, and the fields after it keep their defaults.
    EXPECT_EQ(c->parent_id, std::nullopt);
    EXPECT_FALSE(channel_from_json(J("[1,2,3,4,5,6,7,8,9]")));
    // A text given as a number fails in the array form too.
    EXPECT_FALSE(role_from_json(J(R"([1, 5])")));
}

}  // namespace
}  // namespace tamvex
