/*
 * Models a drag in the channel list as steps over a layout of ids. server_layout takes a snapshot
 * of the order, drop_position or end_zone_target turns the pointer's place into a DropTarget, and
 * move_layout_item works out the layout after the move. That layout can then go to
 * build_layout_payload for the request body and to apply_layout_positions for the local records.
 * Moves work on a copy, so a refused one leaves the caller's layout as it was.
 */
#include "srv/channel_layout.h"

#include <algorithm>

#include "srv/channel_groups.h"

namespace tamvex {

namespace {

// The uncategorised group never matches, since an absent category is unequal to every id.
std::optional<std::size_t> group_of_category(const ChannelLayout& layout, std::int64_t category) {
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (layout[i].category == category) return i;
    return std::nullopt;
}

std::optional<std::size_t> group_holding(const ChannelLayout& layout, std::int64_t channel) {
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (std::ranges::find(layout[i].channels, channel) != layout[i].channels.end()) return i;
    return std::nullopt;
}

// A category dropped below group i lands before the next category, or at the end.
DropTarget after_group(const ChannelLayout& layout, std::size_t i) {
    if (i + 1 < layout.size() && layout[i + 1].category) return drop::BeforeCategory{*layout[i + 1].category};
    return drop::CategoriesEnd{};
}

// Lifts the category out with all its channels, then finds the anchor in what remains, so the
// index needs no correction. With categories 1, 2, 3, dragging 1 before 3 leaves 2, 3; 3 is now at
// index 1, and the result is 2, 1, 3.
std::optional<ChannelLayout> move_category(ChannelLayout copy, std::int64_t dragged, const DropTarget& target) {
    auto from = group_of_category(copy, dragged);
    if (!from) return std::nullopt;
    LayoutGroup moved = std::move(copy[*from]);
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(*from));
    std::size_t at = 0;
    if (std::holds_alternative<drop::CategoriesEnd>(target)) {
        at = copy.size();
    } else if (auto* before = std::get_if<drop::BeforeCategory>(&target)) {
        // The dragged group has already left the copy, so it cannot serve as its own anchor.
        if (before->category == dragged || copy.empty()) return std::nullopt;
        auto idx = group_of_category(copy, before->category);
        if (!idx) return std::nullopt;
        at = *idx;
    } else {
        return std::nullopt;
    }
    // A category never moves above the uncategorised group.
    if (at == 0 && !copy.empty() && !copy.front().category) at = 1;
    copy.insert(copy.begin() + static_cast<std::ptrdiff_t>(std::min(at, copy.size())), std::move(moved));
    return copy;
}

// Checks the target, removes the dragged id, then finds the group and position in the shortened
// lists. Dragging 1 after 3 in [1, 2, 3] leaves [2, 3]; 3 is at index 1, so the position is 2 and
// the result [2, 3, 1].
std::optional<ChannelLayout> move_channel(ChannelLayout copy, std::int64_t dragged, const DropTarget& target) {
    if (std::holds_alternative<drop::BeforeCategory>(target) || std::holds_alternative<drop::CategoriesEnd>(target))
        return std::nullopt;
    // A channel dropped on itself is refused here, before the removal below takes the anchor away.
    if (auto* b = std::get_if<drop::BeforeChannel>(&target); b && b->channel == dragged) return std::nullopt;
    if (auto* a = std::get_if<drop::AfterChannel>(&target); a && a->channel == dragged) return std::nullopt;
    if (copy.empty() || !group_holding(copy, dragged)) return std::nullopt;
    // Must come before the position is computed: an index taken earlier would be one too high
    // whenever the dragged channel stood above the anchor in the same group.
    for (LayoutGroup& g : copy) std::erase(g.channels, dragged);

    std::size_t group = 0, pos = 0;
    if (auto* b = std::get_if<drop::BeforeChannel>(&target)) {
        auto g = group_holding(copy, b->channel);
        if (!g) return std::nullopt;
        group = *g;
        pos = static_cast<std::size_t>(std::ranges::find(copy[group].channels, b->channel) - copy[group].channels.begin());
    } else if (auto* a = std::get_if<drop::AfterChannel>(&target)) {
        auto g = group_holding(copy, a->channel);
        if (!g) return std::nullopt;
        group = *g;
        pos = static_cast<std::size_t>(std::ranges::find(copy[group].channels, a->channel) - copy[group].channels.begin()) + 1;
    } else if (auto* into = std::get_if<drop::IntoCategory>(&target)) {
        auto g = group_of_category(copy, into->category);
        if (!g) return std::nullopt;
        group = *g;
        // A drop into a category puts the channel first in it, while EndOfGroup puts it last.
        pos = 0;
    } else if (auto* end = std::get_if<drop::EndOfGroup>(&target)) {
        if (end->category) {
            auto g = group_of_category(copy, *end->category);
            if (!g) return std::nullopt;
            group = *g;
        } else {
            auto it = std::ranges::find_if(copy, [](const LayoutGroup& g) { return !g.category; });
            if (it == copy.end()) {
                // A layout made only of categories gets its uncategorised group here, in front,
                // where server_layout also keeps it.
                copy.insert(copy.begin(), LayoutGroup{});
                it = copy.begin();
            }
            group = static_cast<std::size_t>(it - copy.begin());
        }
        pos = copy[group].channels.size();
    }
    auto& list = copy[group].channels;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), dragged);
    return copy;
}

}  // namespace

// Copies ids only, so unlike the groups it is built from, the layout holds no pointers into the
// server.
ChannelLayout server_layout(const Server& server) {
    ChannelLayout layout;
    for (const ChannelGroup& g : server_channel_groups(server)) {
        LayoutGroup out;
        if (g.category) out.category = g.category->id;
        for (const Channel* c : g.channels) out.channels.push_back(c->id);
        layout.push_back(std::move(out));
    }
    return layout;
}

std::optional<DropTarget> drop_position(const ChannelLayout& layout, bool dragging_category, std::int64_t target_id,
                                        bool target_is_category, float fraction) {
    if (target_is_category) {
        auto i = group_of_category(layout, target_id);
        if (!i) return std::nullopt;
        if (!dragging_category) {
            // The top third of a category header belongs to the group above it. For the first
            // group there is none above, and the absent category stands for the uncategorised
            // group, which move_channel creates if needed.
            if (fraction < 0.33f) return drop::EndOfGroup{*i == 0 ? std::nullopt : layout[*i - 1].category};
            return drop::IntoCategory{target_id};
        }
        if (fraction < 0.5f) return drop::BeforeCategory{target_id};
        return after_group(layout, *i);
    }
    auto i = group_holding(layout, target_id);
    if (!i) return std::nullopt;
    // A dragged category cannot split a group, so any height over a channel row means below that
    // channel's whole group.
    if (dragging_category) return after_group(layout, *i);
    if (fraction < 0.5f) return drop::BeforeChannel{target_id};
    return drop::AfterChannel{target_id};
}

DropTarget end_zone_target(const ChannelLayout& layout, bool dragging_category) {
    if (dragging_category) return drop::CategoriesEnd{};
    return drop::EndOfGroup{layout.empty() ? std::nullopt : layout.back().category};
}

std::optional<ChannelLayout> move_layout_item(const ChannelLayout& layout, std::int64_t dragged_id,
                                              bool dragging_category, const DropTarget& target) {
    auto moved = dragging_category ? move_category(layout, dragged_id, target) : move_channel(layout, dragged_id, target);
    // Dropping channel 2 after channel 1 in [1, 2] rebuilds the same list; the comparison turns
    // that into no result.
    if (!moved || *moved == layout) return std::nullopt;
    return moved;
}

Json build_layout_payload(const ChannelLayout& layout) {
    Json categories = Json::array();
    Json channels = Json::array();
    for (const LayoutGroup& g : layout) {
        // Category order is carried by the array order alone; the uncategorised group adds no
        // entry here and shows up only as null parents below.
        if (g.category) categories.push_back(*g.category);
        for (std::int64_t id : g.channels) {
            Json entry = Json::object();
            entry["id"] = id;
            entry["parent_id"] = g.category ? Json(*g.category) : Json(nullptr);
            channels.push_back(std::move(entry));
        }
    }
    Json body = Json::object();
    body["categories"] = std::move(categories);
    body["channels"] = std::move(channels);
    return body;
}

// With an uncategorised group [5] followed by category 9 holding [7, 8], category 9 gets position
// 1 and channels 5, 7 and 8 get 0, 1 and 2. Records that the layout doesn't name keep their old
// position and parent.
void apply_layout_positions(Server& server, const ChannelLayout& layout) {
    std::int64_t running = 0;
    for (std::size_t g = 0; g < layout.size(); ++g) {
        const LayoutGroup& group = layout[g];
        if (group.category) {
            auto it = std::ranges::find_if(server.categories, [&](const Channel& c) { return c.id == *group.category; });
            if (it != server.categories.end()) it->position = static_cast<std::int64_t>(g);
        }
        for (std::int64_t id : group.channels) {
            auto it = std::ranges::find_if(server.channels, [&](const Channel& c) { return c.id == id; });
            if (it != server.channels.end()) {
                it->position = running;
                it->parent_id = group.category;
            }
            // Advances even for an id the server no longer has, so the other positions still match
            // their places in the layout.
            ++running;
        }
    }
}

}  // namespace tamvex
