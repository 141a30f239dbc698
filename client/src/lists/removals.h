#pragma once

// Stable removals in place: the entries that stay keep their order.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/message.h"
#include "records/sticker.h"
#include "records/user.h"

namespace tamvex {

using Json = nlohmann::ordered_json;

// Someone typing in a channel, shown until the deadline.
struct TypingEntry {
    std::string tid;
    std::string name;
    std::chrono::steady_clock::time_point deadline{};
    friend bool operator==(const TypingEntry&, const TypingEntry&) = default;
};

// Drops the typing entries that have expired by now.
void prune_before_stamp(std::vector<TypingEntry>& entries, std::chrono::steady_clock::time_point now);
void remove_entry_by_id(std::vector<TypingEntry>& entries, std::string_view tid);
// Drops the JSON objects whose "code" is that text; other values stay.
void remove_invite_by_code(std::vector<Json>& invites, std::string_view code);
void remove_channel_by_id(std::vector<Channel>& channels, std::int64_t channel_id);
void remove_gif_by_id(std::vector<GifItem>& gifs, std::string_view id);
void remove_selected_id(std::vector<std::int64_t>& ids, std::int64_t message_id);
// Keeps only the role ids in the set; an empty set empties the list.
void retain_in_set(std::vector<std::int64_t>& role_ids, const std::unordered_set<std::int64_t>& ids);

}  // namespace tamvex
