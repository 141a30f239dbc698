// Where a dragged channel or category lands in the channel list, the move and the request body.
#include "srv/channel_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamvex {
namespace {

using namespace drop;

// (uncategorised: 5, 6), (category 10: 7, 8), (category 11: empty), (category 12: 9)
ChannelLayout sample() { return {{std::nullopt, {5, 6}}, {10, {7, 8}}, {11, {}}, {12, {9}}}; }
// No channel outside a category.
ChannelLayout only_categories() { return {{10, {7}}, {11, {8}}}; }

// Turns a target into a short word, so the tables below can list plain strings and a failure can
// be read at once. No target gives "none".
std::string describe(const std::optional<DropTarget>& t) {
    if (!t) return "none";
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // Each branch is compiled only for its own type, so the targets may have different
            // fields. A type not named here falls through to "categories-end", so a new kind of
            // target needs its own branch.
            if constexpr (std::is_same_v<T, BeforeChannel>) return "before-ch " + std::to_string(v.channel);
            if constexpr (std::is_same_v<T, AfterChannel>) return "after-ch " + std::to_string(v.channel);
            if constexpr (std::is_same_v<T, IntoCategory>) return "into " + std::to_string(v.category);
            if constexpr (std::is_same_v<T, EndOfGroup>)
                return "end-of " + (v.category ? std::to_string(*v.category) : std::string("uncat"));
            if constexpr (std::is_same_v<T, BeforeCategory>) return "before-cat " + std::to_string(v.category);
            return "categories-end";
        },
        *t);
}

// A channel row is split at its half. A header is split at 0.33 for a dragged channel (above it or
// into it) and at its half for a dragged category.
TEST(DropPosition, TargetsByRowAndFraction) {
    struct Case {
        const char* why;
        bool dragging_category;
        std::int64_t target;
        bool target_is_category;
        float fraction;
        const char* expect;
    };
    // A boundary value belongs to the lower part: 0.5 gives "after" and 0.33 gives "into". A
    // category can only land before another or at the end, so the lower half of 11 becomes "before
    // 12". Over a channel it goes below that channel's whole group, whatever the half: 5 is
    // uncategorised, so the target is before 10, while 9 is in the last group, so it is the end.
    const Case cases[] = {
        {"channel, upper half of a channel row", false, 7, false, 0.49f, "before-ch 7"},
        {"channel, exactly half of a channel row", false, 7, false, 0.5f, "after-ch 7"},
        {"channel, top third of a header: end of the group above", false, 12, true, 0.2f, "end-of 11"},
        {"channel, top third of the first header: uncategorised", false, 10, true, 0.0f, "end-of uncat"},
        {"channel, exactly a third of a header goes in", false, 10, true, 0.33f, "into 10"},
        {"category, upper half of a header", true, 11, true, 0.4f, "before-cat 11"},
        {"category, lower half of a header: before the next", true, 11, true, 0.5f, "before-cat 12"},
        {"category, lower half of the last header", true, 12, true, 0.9f, "categories-end"},
        {"category over an uncategorised channel: below that group", true, 5, false, 0.1f, "before-cat 10"},
        {"category over a channel of the last group", true, 9, false, 0.1f, "categories-end"},
        {"a target the layout does not hold", false, 99, false, 0.1f, "none"},
        {"a header the layout does not hold", true, 99, true, 0.1f, "none"},
    };
    const ChannelLayout layout = sample();
    for (const Case& c : cases)
        EXPECT_EQ(describe(drop_position(layout, c.dragging_category, c.target, c.target_is_category, c.fraction)),
                  c.expect)
            << c.why;
    // The target names the uncategorised group though this layout has none; move_layout_item()
    // makes the group when the channel is dropped.
    EXPECT_EQ(describe(drop_position(only_categories(), false, 10, true, 0.1f)), "end-of uncat")
        << "the first group is a category";
}

// The flag tells whether a category is dragged. A channel goes to the end of the last group, which
// is 12 in the sample; an empty layout has no last group and falls back to the uncategorised one.
TEST(DropPosition, EndZone) {
    EXPECT_EQ(describe(end_zone_target(sample(), true)), "categories-end");
    EXPECT_EQ(describe(end_zone_target(sample(), false)), "end-of 12");
    EXPECT_EQ(describe(end_zone_target({{std::nullopt, {1}}}, false)), "end-of uncat");
    EXPECT_EQ(describe(end_zone_target({}, false)), "end-of uncat");
}

// An empty result means that nothing is to be done, either because an id or the kind of target
// doesn't fit or because the order would stay the same.
TEST(MoveLayoutItem, MovesAndRefusals) {
    struct Case {
        const char* why;
        ChannelLayout layout;
        std::int64_t dragged;
        bool is_category;
        DropTarget target;
        // Empty where the move must be refused.
        std::optional<ChannelLayout> expect;
    };
    // The dragged item is taken out first and then put in: 5 after 7 turns {7, 8} into {7, 5, 8}.
    // So 8 after 7, or category 10 before 11, ends where it began and is refused. A category takes
    // its channels along, and one that loses its last channel stays as an empty group. The
    // uncategorised group keeps the front: 12 before 10 lands below it, and a missing one is made
    // there.
    const Case cases[] = {
        {"channel before another in its own group", sample(), 6, false, BeforeChannel{5},
         ChannelLayout{{std::nullopt, {6, 5}}, {10, {7, 8}}, {11, {}}, {12, {9}}}},
        {"channel after one of another group", sample(), 5, false, AfterChannel{7},
         ChannelLayout{{std::nullopt, {6}}, {10, {7, 5, 8}}, {11, {}}, {12, {9}}}},
        {"into an empty category; the old one keeps its group", sample(), 9, false, IntoCategory{11},
         ChannelLayout{{std::nullopt, {5, 6}}, {10, {7, 8}}, {11, {9}}, {12, {}}}},
        {"end of the uncategorised group", sample(), 9, false, EndOfGroup{std::nullopt},
         ChannelLayout{{std::nullopt, {5, 6, 9}}, {10, {7, 8}}, {11, {}}, {12, {}}}},
        {"no uncategorised group yet: made at the front", only_categories(), 8, false, EndOfGroup{std::nullopt},
         ChannelLayout{{std::nullopt, {8}}, {10, {7}}, {11, {}}}},
        {"its own row", sample(), 7, false, BeforeChannel{7}, std::nullopt},
        {"just below where it is", sample(), 8, false, AfterChannel{7}, std::nullopt},
        {"a channel with a category target", sample(), 7, false, BeforeCategory{11}, std::nullopt},
        {"a dragged id the list no longer holds", sample(), 42, false, BeforeChannel{5}, std::nullopt},
        {"a target channel the list no longer holds", sample(), 5, false, AfterChannel{42}, std::nullopt},
        {"into a category that is gone", sample(), 5, false, IntoCategory{42}, std::nullopt},
        {"empty layout", ChannelLayout{}, 5, false, EndOfGroup{std::nullopt}, std::nullopt},
        {"category to the end", sample(), 10, true, CategoriesEnd{},
         ChannelLayout{{std::nullopt, {5, 6}}, {11, {}}, {12, {9}}, {10, {7, 8}}}},
        {"category before the first: stays under the uncategorised group", sample(), 12, true, BeforeCategory{10},
         ChannelLayout{{std::nullopt, {5, 6}}, {12, {9}}, {10, {7, 8}}, {11, {}}}},
        {"already right under the uncategorised group", sample(), 10, true, BeforeCategory{10}, std::nullopt},
        {"the first category before itself, by way of the next", sample(), 10, true, BeforeCategory{11},
         std::nullopt},
        {"already last", sample(), 12, true, CategoriesEnd{}, std::nullopt},
        {"category with a channel target", sample(), 10, true, IntoCategory{11}, std::nullopt},
        {"category that is gone", sample(), 42, true, CategoriesEnd{}, std::nullopt},
        {"category before one that is gone", sample(), 10, true, BeforeCategory{42}, std::nullopt},
        {"first of two categories without an uncategorised group", only_categories(), 11, true,
         BeforeCategory{10}, ChannelLayout{{11, {8}}, {10, {7}}}},
    };
    for (const Case& c : cases) {
        const ChannelLayout before = c.layout;
        EXPECT_EQ(move_layout_item(c.layout, c.dragged, c.is_category, c.target), c.expect) << c.why;
        EXPECT_EQ(c.layout, before) << c.why << ": the input is never changed";
    }
}

TEST(MoveLayoutItem, OverItsOwnHeaderACategoryNeverMoves) {
    const ChannelLayout layout = sample();
    // Below 0.5 the target is before 11, the dragged category itself; from 0.5 on it is before 12,
    // where 11 already stands. Neither half may count as a move.
    for (float f : {0.f, 0.3f, 0.49f, 0.5f, 0.8f, 1.f}) {
        auto target = drop_position(layout, true, 11, true, f);
        // A fatal check, because the target is dereferenced on the next line.
        ASSERT_TRUE(target);
        EXPECT_FALSE(move_layout_item(layout, 11, true, *target)) << f;
    }
}

// Compares the exact text, which fixes the order of the keys as well. Channels are listed flat,
// group by group, each with its category as parent_id or null. The ids in the last case lie above
// 2 to the power of 53, where a double can't hold each integer, so a detour through floating point
// would change their digits.
TEST(LayoutPayload, KeysInOrderAndNullParents) {
    const ChannelLayout layout{{std::nullopt, {5, 6}}, {10, {7}}, {11, {}}};
    EXPECT_EQ(build_layout_payload(layout).dump(),
              R"({"categories":[10,11],"channels":[{"id":5,"parent_id":null},{"id":6,"parent_id":null},)"
              R"({"id":7,"parent_id":10}]})");
    EXPECT_EQ(build_layout_payload({{std::nullopt, {1, 2}}}).dump(),
              R"({"categories":[],"channels":[{"id":1,"parent_id":null},{"id":2,"parent_id":null}]})");
    // An empty uncategorised group adds nothing to the body, while an empty category is still
    // listed, since its place in the order has to be kept.
    EXPECT_EQ(build_layout_payload({{std::nullopt, {}}, {3, {}}}).dump(), R"({"categories":[3],"channels":[]})");
    // Ids past 32 bits stay integers.
    EXPECT_EQ(build_layout_payload({{9007199254740993, {9007199254740995}}}).dump(),
              R"({"categories":[9007199254740993],"channels":[{"id":9007199254740995,"parent_id":9007199254740993}]})");
}

// Goes the whole way round: records to layout, a move, the positions written back, and the layout
// read again.
TEST(LayoutPositions, WrittenBackIntoTheRecords) {
    Server server;
    server.categories = {{.id = 10, .server_id = 1, .name = "a", .kind = "category", .position = 0},
                         {.id = 11, .server_id = 1, .name = "b", .kind = "category", .position = 1}};
    // All three stand at position 0, which is no clash because each has a different parent:
    // positions only count within a group.
    server.channels = {{.id = 5, .server_id = 1, .name = "x", .kind = "text", .position = 0},
                       {.id = 7, .server_id = 1, .name = "y", .kind = "text", .position = 0, .parent_id = 10},
                       {.id = 8, .server_id = 1, .name = "z", .kind = "voice", .position = 0, .parent_id = 11}};
    const ChannelLayout layout = server_layout(server);
    EXPECT_EQ(layout, (ChannelLayout{{std::nullopt, {5}}, {10, {7}}, {11, {8}}}));
    auto moved = move_layout_item(layout, 5, false, IntoCategory{11});
    ASSERT_TRUE(moved);
    apply_layout_positions(server, *moved);
    // 5 and 8 both began at position 0 and now share category 11, so their order has to come from
    // the positions just written. The move also empties the uncategorised group, so both sides
    // must treat that empty group alike.
    EXPECT_EQ(server_layout(server), *moved) << "the records sort into the new order";
    // Channel 5 had no parent before. The new parent must be written along with the position, or
    // the channel would sort back into its old group.
    EXPECT_EQ(server.channels[0].parent_id, std::optional<std::int64_t>(11));
}

}  // namespace
}  // namespace tamvex
