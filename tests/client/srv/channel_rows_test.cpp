/*
 * Checks how mute marks and sort orders reach the channel list. A server is parsed from JSON, its
 * channels are grouped by hand, and channel_group_rows turns the groups and the mute map into rows
 * in group order. The second test sorts raw invite and stream records whose fields may be missing
 * or of the wrong type.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/records/record_json.h"
#include "srv/channel_rows.h"

namespace tamvex {
namespace {

TEST(ChannelRows, MuteMarks) {
    auto server = server_from_json(J(R"({"id": 9,
        "categories": [{"id": 3, "name": "Голос", "kind": "category"}, {"id": 4, "name": "Old"}],
        "channels": [{"id": 5, "parent_id": 3}, {"id": 6}, {"id": 7, "parent_id": 4}, {"id": 8}]})"));
    ASSERT_TRUE(server);
    const auto& cats = server->categories;
    const auto& chs = server->channels;
    const std::int64_t now = 1'700'000'000'000;
    // Keys are a letter and an id: k for a category, c for a channel, s for a server. -1 has no
    // end; k4 lapsed a millisecond ago and c8 still has a second to run.
    const Json mutes = Json{{"k3", -1}, {"k4", now - 1}, {"c8", now + 1000}};
    // The groups point into the server's own vectors, so those must not change while the groups
    // are in use.
    const std::vector<ChannelGroup> groups = {
        {&cats[0], {&chs[0]}},
        {nullptr, {&chs[1], &chs[3]}},
        {&cats[1], {&chs[2]}},
    };
    auto rows = channel_group_rows(*server, mutes, now, groups);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_TRUE(rows[0].category);
    EXPECT_EQ(rows[0].category->name, "Голос");
    EXPECT_TRUE(rows[0].category->muted);
    EXPECT_TRUE(rows[0].channels[0].muted);  // muted through its category
    EXPECT_FALSE(rows[1].category);
    EXPECT_FALSE(rows[1].channels[0].muted);
    EXPECT_TRUE(rows[1].channels[1].muted);
    EXPECT_EQ(rows[1].channels[1].channel.id, 8);
    EXPECT_FALSE(rows[2].category->muted);  // the deadline has passed
    EXPECT_FALSE(rows[2].channels[0].muted);
    // a server mute reaches every channel
    auto all = channel_group_rows(*server, Json{{"s9", -1}}, now, groups);
    EXPECT_TRUE(all[1].channels[0].muted);
    EXPECT_FALSE(all[0].category->muted);
}

TEST(ListOrders, InvitesAndStreams) {
    std::vector<Json> inv = {J(R"({"code": "a", "created_at": 1})"), J(R"({"code": "b"})"),
                             J(R"({"code": "c", "created_at": "2"})"), J(R"({"code": "d", "created_at": 1})"),
                             J(R"({"code": "e", "created_at": "x"})")};
    sort_invites_newest_first(inv);
    std::string order;
    for (const auto& i : inv) order += i["code"].get<std::string>();
    // The text "2" is read as a number, so c leads; a and d tie at 1 and keep their input order,
    // and so do b and e, whose times are missing or unreadable.
    EXPECT_EQ(order, "cadbe");

    std::vector<Json> streams = {J(R"({"id": 5})"),
                                 J(R"({"id": -3})"),
                                 J(R"({"id": 1.5})"),
                                 J(R"({"id": "2"})"),
                                 J(R"({"id": 18446744073709551615})"),
                                 J(R"({"id": 1})")};
    sort_streams_by_id(streams);
    std::vector<std::string> got;
    for (const auto& s : streams) got.push_back(s["id"].dump());
    // 1.5 and "2" sort as if they were 0, between -3 and 1. The largest unsigned id stays last
    // instead of wrapping round to -1.
    EXPECT_EQ(got, (std::vector<std::string>{"-3", "1.5", "\"2\"", "1", "5", "18446744073709551615"}));
}

}  // namespace
}  // namespace tamvex
