#pragma once

// The order of a server's channel list as groups, where a dragged channel or category lands, the
// move itself and the body that tells the server the new order. Pure functions.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "records/json_values.h"
#include "records/user.h"

namespace tamvex {

struct LayoutGroup {
    std::optional<std::int64_t> category;  // absent: the channels outside any category
    std::vector<std::int64_t> channels;
    friend bool operator==(const LayoutGroup&, const LayoutGroup&) = default;
};
using ChannelLayout = std::vector<LayoutGroup>;

namespace drop {
struct BeforeChannel {
    std::int64_t channel = 0;
    friend bool operator==(const BeforeChannel&, const BeforeChannel&) = default;
};
struct AfterChannel {
    std::int64_t channel = 0;
    friend bool operator==(const AfterChannel&, const AfterChannel&) = default;
};
struct IntoCategory {
    std::int64_t category = 0;
    friend bool operator==(const IntoCategory&, const IntoCategory&) = default;
};
struct EndOfGroup {
    std::optional<std::int64_t> category;
    friend bool operator==(const EndOfGroup&, const EndOfGroup&) = default;
};
struct BeforeCategory {
    std::int64_t category = 0;
    friend bool operator==(const BeforeCategory&, const BeforeCategory&) = default;
};
struct CategoriesEnd {
    friend bool operator==(const CategoriesEnd&, const CategoriesEnd&) = default;
};
}  // namespace drop

using DropTarget = std::variant<drop::BeforeChannel, drop::AfterChannel, drop::IntoCategory, drop::EndOfGroup,
                                drop::BeforeCategory, drop::CategoriesEnd>;

// The server's channels in list order: the uncategorised group first (even when empty), then one
// group per category.
ChannelLayout server_layout(const Server& server);

// The target under the pointer; `fraction` is its height over the row, 0 at the top edge.
std::optional<DropTarget> drop_position(const ChannelLayout& layout, bool dragging_category, std::int64_t target_id,
                                        bool target_is_category, float fraction);
// The target of the end zone below the last row.
DropTarget end_zone_target(const ChannelLayout& layout, bool dragging_category);

// The layout after the move; none when the move is not allowed or changes nothing.
std::optional<ChannelLayout> move_layout_item(const ChannelLayout& layout, std::int64_t dragged_id,
                                              bool dragging_category, const DropTarget& target);

// {"categories": [...], "channels": [{"id", "parent_id"}, ...]} in layout order.
Json build_layout_payload(const ChannelLayout& layout);

// Writes the layout's order into the server's records: each category's position is its group index,
// each channel's its running index over all groups, and its parent the group's category.
void apply_layout_positions(Server& server, const ChannelLayout& layout);

}  // namespace tamvex
