#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "srv/invites.h"

namespace tamvex {
namespace {

Json J(const char* text) {
    return Json::parse(text);
}

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(InviteIsReusable, Table) {
    const std::int64_t now = 1'000'000'000'000;
    struct Case {
        Json invite;
        bool want;
    };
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
    auto both =
        select_own_reusable_invites({J(R"({"code": "a", "inviter": {"tid": 42}, "valid": true})"), J("null"),
                                     J(R"({"code": "b", "inviter": {"tid": 42}, "valid": true})")},
                                    "42", now);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1]["code"], "b");
}

}  // namespace
}  // namespace tamvex
