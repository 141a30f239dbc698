#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/user.h"

namespace tamvex {

struct ChannelRow {
    Channel channel;
    bool muted = false;
};

struct CategoryRow {
    std::string name;
    std::int64_t id = 0;
    bool muted = false;
};

struct ChannelGroupRow {
    std::optional<CategoryRow> category;
    std::vector<ChannelRow> channels;
};

// One drawn group of the channel list: an optional category and its channels, in drawing order.
struct ChannelGroup {
    const Channel* category = nullptr;
    std::vector<const Channel*> channels;
};

// `mutes` is the preferences' "mutes" object; `now_ms` the current time.
std::vector<ChannelGroupRow> channel_group_rows(const Server& server, const Json& mutes, std::int64_t now_ms,
                                                const std::vector<ChannelGroup>& groups);

// Newest "created_at" first; equal keys keep the reply's order.
void sort_invites_newest_first(std::vector<Json>& invites);
// Smallest "id" first; an id that is not a non-negative integer counts as 0.
void sort_streams_by_id(std::vector<Json>& streams);

}  // namespace tamvex
