/*
 * Checks how mute entries are read and how they pass down. mute_deadline turns one entry of the
 * map into a state for a given time, and channel_or_parent_muted looks at the channel, its
 * category and its server, where one active entry is enough. A map or entry of the wrong shape
 * counts as not muted.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/user.h"
#include "srv/mutes.h"

namespace tamvex {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(MuteDeadline, Table) {
    const Json mutes = Json::parse(R"({"c1": -1, "c2": 1800000000000, "c3": 1600000000000, "c4": "x",
        "c5": null, "c6": -0.5, "c7": 1e30, "c8": 18446744073709551615, "c9": 1700000000000})");
    struct Case {
        const char* key;
        MuteState want;
    };
    // Negative values all come back as -1, even -0.5. Values too large for 64 signed bits are held
    // at the maximum; wrapped, c8 would become -1 and read as a mute without end.
    const Case cases[] = {
        {"c1", {true, -1}},
        {"c2", {true, 1'800'000'000'000}},
        {"c3", {}},
        {"c4", {}},
        {"c5", {}},
        {"c6", {true, -1}},
        {"c7", {true, std::numeric_limits<std::int64_t>::max()}},
        {"c8", {true, std::numeric_limits<std::int64_t>::max()}},
        {"c9", {}},  // a deadline of exactly now is over
        {"missing", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(mute_deadline(mutes, c.key, kNow), c.want) << c.key;
    EXPECT_EQ(mute_deadline(Json(), "c1", kNow), MuteState{});
    EXPECT_EQ(mute_deadline(Json::array({-1}), "c1", kNow), MuteState{});
}

TEST(ChannelOrParentMuted, ChannelThenCategoryThenServer) {
    Server s;
    s.id = 9;
    Channel in_cat;
    in_cat.id = 5;
    in_cat.parent_id = 3;
    Channel top;
    top.id = 6;

    EXPECT_FALSE(channel_or_parent_muted(Json::object(), kNow, s, in_cat));
    EXPECT_TRUE(channel_or_parent_muted(Json{{"c5", -1}}, kNow, s, in_cat));
    EXPECT_TRUE(channel_or_parent_muted(Json{{"k3", -1}}, kNow, s, in_cat));
    // The same category mark does nothing for a channel outside that category.
    EXPECT_FALSE(channel_or_parent_muted(Json{{"k3", -1}}, kNow, s, top));
    EXPECT_TRUE(channel_or_parent_muted(Json{{"s9", -1}}, kNow, s, top));
    EXPECT_FALSE(channel_or_parent_muted(Json{{"k3", kNow - 1}}, kNow, s, in_cat));
}

}  // namespace
}  // namespace tamvex
