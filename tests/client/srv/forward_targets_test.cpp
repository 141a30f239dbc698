/*
 * Checks the list of places a message can be forwarded to and the search over it. forward_targets
 * puts conversations first, in the order given, then goes through the servers in turn and adds the
 * text channels the user may write in, sorted by position. The search text it builds for a target
 * is lower case, and filter_forward_targets looks for the typed text in that field.
 */
#include "overlays/forward_targets.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

TEST(ForwardTargets, ConversationsThenWritableTextChannels) {
    std::vector<Dm> dms = {
        {1'000'000'001, UserBrief{"7", "ivan", "a.png", "Иван", ""}, 0},
        {1'000'000'002, UserBrief{"8", "olga", "", "  ", ""}, 0},
    };
    const std::unordered_map<std::string, std::string> aliases = {{"7", "   "}, {"8", "Оля"}};

    Server a;
    a.id = 1;
    a.name = "Клуб";
    a.owner = "someone";
    a.members = {{.tid = "me", .login = "me", .role = "member"}};
    a.channels = {
        {.id = 11, .name = "Общий", .kind = "text", .position = 1},
        {.id = 12, .name = "Новости", .kind = "text", .position = 0, .readonly = true},
        {.id = 13, .name = "Голос", .kind = "voice", .position = 2},
    };
    a.categories = {{.id = 14, .name = "Кат", .kind = "category"}};
    // b keeps the member entry that says "member"; the role set on the server itself is what opens
    // the read-only channel there.
    Server b = a;
    b.id = 2;
    b.name = "Дом";
    b.role = "admin";

    const auto targets = forward_targets(dms, {a, b}, aliases, "me");
    // Two conversations, one channel from a and two from b; the voice channel and the category are
    // left out of both.
    ASSERT_EQ(targets.size(), 5u);
    EXPECT_EQ(targets[0].label, "@Иван");  // an alias of spaces does not count
    EXPECT_EQ(targets[0].search, "иван ivan");
    EXPECT_EQ(targets[0].subtitle, "Личные сообщения");
    EXPECT_EQ(targets[0].avatar, std::optional<std::string>("a.png"));
    EXPECT_EQ(targets[1].label, "@Оля");
    EXPECT_EQ(targets[2].label, "#Общий");  // the read-only channel is not offered to a plain member
    EXPECT_EQ(targets[2].search, "общий клуб");
    EXPECT_EQ(targets[2].subtitle, "Клуб");
    EXPECT_FALSE(targets[2].avatar);
    // In the second server the user is an admin: the read-only channel comes first by position.
    EXPECT_EQ(targets[3].label, "#Новости");
    EXPECT_EQ(targets[4].channel_id, 11);
    EXPECT_EQ(targets[4].search, "общий дом");

    EXPECT_TRUE(forward_targets({}, {}, {}, "me").empty());
}

TEST(ForwardTargets, FilterBySearchText) {
    const std::vector<ForwardTarget> t = {{1, "a", "общий чат"}, {2, "b", "об щий"}, {3, "c", "о"}};
    EXPECT_EQ(filter_forward_targets(t, "").size(), 3u);
    auto hit = filter_forward_targets(t, "об");
    ASSERT_EQ(hit.size(), 2u);
    // Matching is by plain substring, spaces included: "об щий" has a space between the two
    // letters, so it is no hit here.
    EXPECT_EQ(filter_forward_targets(t, "бщ").size(), 1u);
    EXPECT_EQ(filter_forward_targets(t, "об щий чат!").size(), 0u);
}

}  // namespace
}  // namespace tamvex
