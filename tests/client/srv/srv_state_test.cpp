/*
 * Covers the state behind the sidebar: grouping channels under categories, the collapse and mute
 * preferences kept in one JSON document, the wording of mute deadlines, and dropping deleted
 * servers and channels from the local list. The preference functions edit the document in place
 * and have to cope with null or oddly shaped input. Times are passed in as milliseconds, so expiry
 * can be tested right at its boundary.
 */
#include "srv/channel_groups.h"
#include "srv/removal.h"
#include "srv/sidebar_prefs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tamvex {
namespace {

// Categories and channels share the Channel type, so this builds both; the kind and the vector it
// is put in tell them apart.
Channel ch(std::int64_t id, std::int64_t position, std::optional<std::int64_t> parent = {},
           std::string kind = "text") {
    return Channel{.id = id,
                   .server_id = 1,
                   .name = "c" + std::to_string(id),
                   .kind = kind,
                   .position = position,
                   .parent_id = parent};
}

// Reads through the group's pointers, so the server they point into must still be alive.
std::vector<std::int64_t> ids(const ChannelGroup& g) {
    std::vector<std::int64_t> out;
    for (const Channel* c : g.channels) out.push_back(c->id);
    return out;
}

TEST(ServerChannelGroups, OrderByPositionThenId) {
    Server s;
    s.categories = {ch(50, 2, {}, "category"), ch(40, 1, {}, "category"), ch(60, 3, {}, "category")};
    // Order comes from position first and then id: 8 and 9 tie at position 0, 2 and 3 tie at
    // position 1, and the voice channel 1 goes ahead of them with position 0.
    s.channels = {ch(3, 1, 50), ch(2, 1, 50), ch(9, 0), ch(8, 0, 999), ch(7, 5, 40), ch(1, 0, 50, "voice")};
    const auto groups = server_channel_groups(s);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].category, nullptr);
    EXPECT_EQ(ids(groups[0]), (std::vector<std::int64_t>{8, 9}));  // a missing category counts as none
    EXPECT_EQ(groups[1].category->id, 40);
    EXPECT_EQ(ids(groups[1]), (std::vector<std::int64_t>{7}));
    EXPECT_EQ(ids(groups[2]), (std::vector<std::int64_t>{1, 2, 3}));
    // A category without channels still gets its group.
    EXPECT_TRUE(groups[3].channels.empty());
    // The group for channels without a category is there even when the server is empty.
    EXPECT_EQ(server_channel_groups(Server{}).size(), 1u);
}

TEST(SidebarPrefs, CollapsedCategories) {
    // Stored values count by truthiness: true, 2 and "x" mean collapsed, while 0, false, null and
    // a missing key (7) mean open.
    Json prefs = Json::parse(R"({"cats":{"1":true,"2":2,"3":"x","4":0,"5":false,"6":null}})");
    const bool expected[] = {true, true, true, false, false, false, false};
    for (int id = 1; id <= 7; ++id) EXPECT_EQ(is_category_collapsed(prefs, id), expected[id - 1]) << id;
    // Toggle returns the new state. Opening removes the key instead of storing false, and
    // collapsing writes 1.
    EXPECT_FALSE(set_category_collapsed(prefs, 1, CollapseMode::Toggle));
    EXPECT_FALSE(prefs["cats"].contains("1"));
    EXPECT_TRUE(set_category_collapsed(prefs, 1, CollapseMode::Toggle));
    EXPECT_EQ(prefs["cats"]["1"], 1);

    Server s;
    s.categories = {ch(1, 0), ch(2, 1), ch(3, 2)};
    set_all_categories_collapsed(prefs, s, false);
    for (int id = 1; id <= 3; ++id) EXPECT_FALSE(is_category_collapsed(prefs, id));
    // A null document is turned into an object on the first write.
    Json empty = nullptr;
    set_category_collapsed(empty, 9, CollapseMode::Collapse);
    EXPECT_EQ(empty.dump(), R"({"cats":{"9":1}})");
}

TEST(SidebarPrefs, MutesAndExpiry) {
    const std::int64_t now = 1'700'000'000'000;
    Json prefs = Json::parse(R"({"mutes":{"s1":-1,"c2":5,"k3":"x"}})");
    // The third argument is a duration, stored as now plus that value; -1 mutes without end and 0
    // removes the entry. Each of these writes a different key shape into the same map, so the
    // checks below build on one another.
    set_mute(prefs, "c5", 3'600'000, now);
    // Lapsed and unreadable entries went; the one until turned back on stays.
    EXPECT_EQ(prefs["mutes"].dump(), R"({"s1":-1,"c5":)" + std::to_string(now + 3'600'000) + "}");
    EXPECT_EQ(mute_expiry(prefs), (MuteExpiry{true, now + 3'600'000}));
    set_mute(prefs, "c6", -1, now);
    EXPECT_EQ(prefs["mutes"]["c6"], -1);
    EXPECT_EQ(mute_until_label(prefs, "c6", now), "пока не включишь");
    EXPECT_EQ(mute_until_label(prefs, "c7", now), "");
    EXPECT_EQ(mute_until_label(prefs, "c5", now + 3'600'000), "");  // equal to now: over
    set_mute(prefs, "c5", 0, now);
    EXPECT_FALSE(prefs["mutes"].contains("c5"));
    // The mutes left, s1 and c6, have no end, so there is no moment at which the list would need
    // another look.
    EXPECT_FALSE(mute_expiry(prefs).has_deadline);
    drop_lapsed_mutes(prefs, now);
    EXPECT_EQ(prefs["mutes"].dump(), R"({"s1":-1,"c6":-1})");
}

TEST(SidebarPrefs, LapsedMutesGoAndTheRestStay) {
    // With now at 1000, b ends exactly now and goes, while c has one millisecond left. The
    // negative f stays as written, and 0, text and null are dropped.
    Json prefs = Json::parse(
        R"({"mutes":{"a":-1,"b":1000,"c":1001,"d":"x","e":0,"f":-7.5,"g":2000.5,"h":null},"cats":[1]})");
    drop_lapsed_mutes(prefs, 1000);
    EXPECT_EQ(prefs.dump(), R"({"mutes":{"a":-1,"c":1001,"f":-7.5,"g":2000.5},"cats":[1]})");
    // Documents without a usable mutes object must come through unchanged.
    for (const char* doc : {"5", R"({"mutes":5})", R"({"mutes":[1,2]})", "null"}) {
        Json other = Json::parse(doc);
        drop_lapsed_mutes(other, 1);
        EXPECT_EQ(other, Json::parse(doc)) << doc;
    }
}

TEST(SidebarPrefs, UntilTimeLabels) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2026-12-31 23:59:00 UTC
    const std::int64_t eve = 1798761540000;
    // Labels follow local time, which is why the zone is pinned to UTC above. Eleven minutes after
    // 23:59 is already the next day and the next year, yet it still reads as tomorrow.
    EXPECT_EQ(format_until_time(eve + 60'000 * 11, eve), "завтра 00:10");
    EXPECT_EQ(format_until_time(eve - 60'000 * 54, eve), "23:05");
    EXPECT_EQ(format_until_time(eve + 2 * 86'400'000LL, eve), "2 янв. 23:59");
    // 2026-05-03 14:05 UTC, seen from two days before
    const std::int64_t may = 1777817100000;
    EXPECT_EQ(format_until_time(may, may - 2 * 86'400'000LL), "3 мая 14:05");
    Json prefs = Json::object();
    set_mute(prefs, "c1", 3'600'000, may);
    // One hour from 14:05 falls on the same day, so the label carries the time alone.
    EXPECT_EQ(mute_until_label(prefs, "c1", may), "до 15:05");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(Removal, ServersAndChannels) {
    // Two records share id 1: one call removes both, leaving the server with id 2, and a second
    // call finds nothing.
    std::vector<Server> servers(3);
    servers[0].id = 1;
    servers[1].id = 2;
    servers[2].id = 1;
    EXPECT_TRUE(remove_server_record(servers, 1));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_FALSE(remove_server_record(servers, 1));

    servers[0].categories = {ch(10, 0, {}, "category")};
    servers[0].channels = {ch(11, 0, 10), ch(12, 1, 10), ch(13, 2)};
    // Removing a category keeps its channels: 11 and 12 lose their parent and would otherwise
    // point at an id that is gone.
    EXPECT_TRUE(remove_channel_record(servers, 10));
    EXPECT_TRUE(servers[0].categories.empty());
    for (const auto& c : servers[0].channels) EXPECT_FALSE(c.parent_id) << c.id;
    EXPECT_TRUE(remove_channel_record(servers, 12));
    EXPECT_EQ(servers[0].channels.size(), 2u);
    EXPECT_FALSE(remove_channel_record(servers, 99));
}

}  // namespace
}  // namespace tamvex
