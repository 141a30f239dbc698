/*
 * Covers the invite helpers: which invites can be handed out again, how their remaining time and
 * uses are worded, and how codes and links convert into each other. Invites arrive as loose JSON,
 * so the tables mix proper values with missing fields, numbers sent as text and records that are
 * no objects. select_own_reusable_invites applies the same use and expiry limits as
 * invite_is_reusable, but is stricter about the valid flag and also checks the inviter. The
 * current time is passed in, which keeps the boundary cases exact.
 */
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "client/records/record_json.h"
#include "srv/invites.h"

namespace tamvex {
namespace {

TEST(InviteIsReusable, Table) {
    const std::int64_t now = 1'000'000'000'000;
    struct Case {
        Json invite;
        bool want;
    };
    // Only a boolean false in valid rules an invite out here. A use limit above 0 does too, even
    // when sent as text, while " 5" is not read as a number and so sets no limit. An expiry must
    // lie more than 24 hours ahead: 86,400,000 ms is too little and one more is enough. Zero and
    // negative expiries mean no end.
    const Case cases[] = {
        {J("{}"), true},
        {J("5"), true},
        {J(R"({"valid": false})"), false},
        {J(R"({"valid": "false"})"), true},
        {J(R"({"max_uses": 0})"), true},
        {J(R"({"max_uses": 5})"), false},
        {J(R"({"max_uses": "5"})"), false},
        {J(R"({"max_uses": " 5"})"), true},
        {Json{{"expires_at", now + 86'400'000}}, false},
        {Json{{"expires_at", now + 86'400'001}}, true},
        {Json{{"expires_at", now - 5}}, false},
        {J(R"({"expires_at": 0})"), true},
        {J(R"({"expires_at": -1})"), true},
        {J(R"({"expires_at": 9223372036854775807})"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(invite_is_reusable(c.invite, now), c.want) << c.invite.dump();
    // The distance between far-apart times must not wrap around into "expires soon".
    EXPECT_TRUE(invite_is_reusable(J(R"({"expires_at": 9223372036854775807})"), kMin));
}

TEST(SelectOwnReusableInvites, Table) {
    const std::int64_t now = 1'000'000'000'000;
    struct Case {
        Json invite;
        bool kept;
    };
    // The inviter's tid may be a number or text, but valid has to be a boolean true: a missing
    // flag or a 1 is refused, though invite_is_reusable accepts a missing one.
    const Case cases[] = {
        {J(R"({"inviter": {"tid": 42}, "valid": true})"), true},
        {J(R"({"inviter": {"tid": "42"}, "valid": true, "max_uses": 0})"), true},
        {J(R"({"inviter": {"tid": "42"}})"), false},
        {J(R"({"inviter": {"tid": "42"}, "valid": 1})"), false},
        {J(R"({"inviter": {"tid": "43"}, "valid": true})"), false},
        {J(R"({"inviter": "42", "valid": true})"), false},
        {J(R"({"inviter": {"tid": "42"}, "valid": true, "max_uses": 5})"), false},
        {J(R"({"inviter": {"tid": "42"}, "valid": true, "max_uses": "5"})"), false},
        {Json{{"inviter", {{"tid", "42"}}}, {"valid", true}, {"expires_at", now + 86'400'000}}, false},
        {Json{{"inviter", {{"tid", "42"}}}, {"valid", true}, {"expires_at", now + 86'400'001}}, true},
        {J(R"({"inviter": {"tid": "42"}, "valid": true, "expires_at": -1})"), true},
        {J("7"), false},
    };
    for (const auto& c : cases) {
        auto kept = select_own_reusable_invites({c.invite}, "42", now);
        EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.invite.dump();
    }
    EXPECT_TRUE(select_own_reusable_invites({}, "42", now).empty());
    // The null record in the middle is skipped without ending the scan, and the two kept invites
    // stay in input order.
    auto both =
        select_own_reusable_invites({J(R"({"code": "a", "inviter": {"tid": 42}, "valid": true})"), J("null"),
                                     J(R"({"code": "b", "inviter": {"tid": 42}, "valid": true})")},
                                    "42", now);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1]["code"], "b");
}

TEST(FormatTimeLeft, Table) {
    const std::int64_t min = 60'000, hour = 60 * min, day = 24 * hour;
    // Rounding goes in stages, from minutes to hours to days, with one minute as the least. 89.5
    // minutes first becomes 90, then 1.5 hours, then 2 hours; rounding straight to hours would
    // give 1. In the same way 47.5 hours becomes 48 and so 2 days. The largest value shows that
    // rounding must not add to the input before dividing, since that would overflow.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "истекло"},          {-5, "истекло"},          {1, "1 мин"},
        {29'999, "1 мин"},       {90'000, "2 мин"},        {3'570'000, "1 ч"},
        {89 * min + 30'000, "2 ч"}, {47 * hour, "47 ч"},   {47 * hour + 30 * min, "2 дня"},
        {60 * hour, "3 дня"},    {11 * day, "11 дней"},    {21 * day, "21 день"},
        {5 * day, "5 дней"},     {std::numeric_limits<std::int64_t>::max(), "106751991167 дней"},
    };
    for (const auto& [ms, want] : cases) EXPECT_EQ(format_time_left(ms), want) << ms;
}

TEST(InviteStatusText, Table) {
    const std::int64_t now = 1'000'000'000'000;
    const std::int64_t day = 86'400'000;
    // The uses left are max_uses minus uses and stop at 0, as with 9 of 5. The noun agrees with
    // the total, not with what is left: 21 takes the singular form, while 11 takes the plural even
    // with 10 left. A limit of 0 leaves the uses part out.
    const std::pair<Json, const char*> cases[] = {
        {J("{}"), "бессрочная"},
        {J(R"({"expires_at": 0, "max_uses": 0})"), "бессрочная"},
        {J(R"({"max_uses": 1, "uses": 1})"), "бессрочная · осталось 0 из 1 входа"},
        {J(R"({"max_uses": 5, "uses": 9})"), "бессрочная · осталось 0 из 5 входов"},
        {J(R"({"max_uses": 21})"), "бессрочная · осталось 21 из 21 входа"},
        {J(R"({"max_uses": 11, "uses": "1"})"), "бессрочная · осталось 10 из 11 входов"},
        {J(R"({"max_uses": 2})"), "бессрочная · осталось 2 из 2 входов"},
        {Json{{"expires_at", now + 7 * day}, {"max_uses", 5}, {"uses", 2}},
         "действует ещё 7 дней · осталось 3 из 5 входов"},
        {Json{{"expires_at", now - 1}}, "действует ещё истекло"},
        {J("[1]"), "бессрочная"},
    };
    for (const auto& [invite, want] : cases) EXPECT_EQ(invite_status_text(invite, now), want) << invite.dump();
}

TEST(InviteCodeFromLink, Table) {
    // The query or fragment is cut off before the last path segment is taken, so "a?b/c/CODE"
    // gives "a" and not "CODE". Trailing slashes are dropped first as well. Of the segment, ASCII
    // letters and digits stay and the result ends at 32 characters: 26 small letters and A to F in
    // the last case.
    const std::pair<const char*, const char*> cases[] = {
        {"https://chat.example/vendrimoor/invite/Rvbqgon", "Rvbqgon"},
        {"https://chat.example/vendrimoor/invite/Rvbqgon?x=1", "Rvbqgon"},
        {"https://chat.example/vendrimoor/invite/Rvbqgon#top", "Rvbqgon"},
        {"https://chat.example/vendrimoor/invite/Rvbqgon///", "Rvbqgon"},
        {"  Rvbqgon \t\n", "Rvbqgon"},
        {"\u00a0Ab-c_d\u00a0", "Abcd"},
        {"/", ""},
        {"   ", ""},
        {"", ""},
        {"https://x/a?b/c/CODE", "a"},
        {"https://x/a#/CODE", "a"},
        {"код-Ab12", "Ab12"},
        {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", "abcdefghijklmnopqrstuvwxyzABCDEF"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(invite_code_from_link(in), want) << in;
}

TEST(InviteLink, BaseAndEncoding) {
    EXPECT_EQ(invite_link("https://chat.example", "Ab1"), "https://chat.example/vendrimoor/invite/Ab1");
    EXPECT_EQ(invite_link("https://chat.example/", "Ab1"), "https://chat.example/vendrimoor/invite/Ab1");
    // Form encoding turns a space into a plus and escapes the tilde, unlike ordinary URL encoding;
    // ä goes out as its two UTF-8 bytes.
    EXPECT_EQ(form_encode("a b/c*-._~ä"), "a+b%2Fc*-._%7E%C3%A4");
    // The last digit picks the form, except that 11 and 12 take the third one. The sign is
    // ignored, so -22 reads like 22.
    EXPECT_EQ(plural_ru(21, "участник", "участника", "участников"), "участник");
    EXPECT_EQ(plural_ru(3, "участник", "участника", "участников"), "участника");
    EXPECT_EQ(plural_ru(11, "участник", "участника", "участников"), "участников");
    EXPECT_EQ(plural_ru(12, "участник", "участника", "участников"), "участников");
    EXPECT_EQ(plural_ru(-22, "участник", "участника", "участников"), "участника");
}

}  // namespace
}  // namespace tamvex
