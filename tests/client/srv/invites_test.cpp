#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "srv/invites.h"

namespace tamvex {
namespace {

Json J(const char* text) {
    return Json::parse(text);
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
