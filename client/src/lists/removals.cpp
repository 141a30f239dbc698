/*
 * Each removal is one pass of std::erase or std::erase_if over the caller's own vector, so
 * duplicates of a key go together and a key that is not found changes nothing. A removal
 * invalidates pointers and iterators from the first erased entry onwards.
 */
#include "lists/removals.h"

#include <algorithm>

namespace tamvex {

// A deadline equal to `now` has already expired: with `now` at 100, entries at 99 and 100 go and
// 101 stays.
void prune_before_stamp(std::vector<TypingEntry>& entries, std::chrono::steady_clock::time_point now) {
    std::erase_if(entries, [&](const TypingEntry& e) { return e.deadline <= now; });
}

void remove_entry_by_id(std::vector<TypingEntry>& entries, std::string_view tid) {
    std::erase_if(entries, [&](const TypingEntry& e) { return e.tid == tid; });
}

void remove_invite_by_code(std::vector<Json>& invites, std::string_view code) {
    std::erase_if(invites, [&](const Json& v) {
        if (!v.is_object()) return false;
        auto it = v.find("code");
        // The type is tested first because get_ref throws on a value that is no string.
        return it != v.end() && it->is_string() && it->get_ref<const std::string&>() == code;
    });
}

void remove_channel_by_id(std::vector<Channel>& channels, std::int64_t channel_id) {
    std::erase_if(channels, [&](const Channel& c) { return c.id == channel_id; });
}

void remove_gif_by_id(std::vector<GifItem>& gifs, std::string_view id) {
    std::erase_if(gifs, [&](const GifItem& g) { return g.id == id; });
}

void remove_selected_id(std::vector<std::int64_t>& ids, std::int64_t message_id) {
    std::erase(ids, message_id);
}

void retain_in_set(std::vector<std::int64_t>& role_ids, const std::unordered_set<std::int64_t>& ids) {
    std::erase_if(role_ids, [&](std::int64_t id) { return !ids.contains(id); });
}

}  // namespace tamvex
