/*
 * Prepares channel-list data for display: it turns borrowed channel groups into rows that own
 * their data and carry mute state, and it orders invite and stream replies. Both sorts are stable
 * and read their keys through helpers that turn missing or malformed fields into 0.
 */
#include "srv/channel_rows.h"

#include <algorithm>

#include "records/json_values.h"
#include "srv/mutes.h"

namespace tamvex {

namespace {

// Invites without a readable time get 0 and so sort below those with a positive one.
std::int64_t created_at(const Json& inv) {
    if (!inv.is_object()) return 0;
    auto it = inv.find("created_at");
    return it == inv.end() ? 0 : json_i64(*it).value_or(0);
}

std::uint64_t stream_id(const Json& s) {
    if (!s.is_object()) return 0;
    auto it = s.find("id");
    if (it == s.end()) return 0;
    // nlohmann::json stores parsed non-negative integers as unsigned, so ids above the signed
    // 64-bit range still compare exactly.
    if (const auto* u = it->get_ptr<const Json::number_unsigned_t*>()) return *u;
    return 0;  // negative, fractional or not a number
}

}  // namespace

std::vector<ChannelGroupRow> channel_group_rows(const Server& server, const Json& mutes, std::int64_t now_ms,
                                                const std::vector<ChannelGroup>& groups) {
    std::vector<ChannelGroupRow> out;
    out.reserve(groups.size());
    for (const ChannelGroup& g : groups) {
        ChannelGroupRow row;
        if (g.category) {
            // Category mutes are keyed by "k" and the id: category 42 is looked up as "k42".
            row.category =
                CategoryRow{g.category->name, g.category->id,
                            mute_deadline(mutes, "k" + std::to_string(g.category->id), now_ms).muted};
        }
        row.channels.reserve(g.channels.size());
        for (const Channel* c : g.channels) {
            if (!c) continue;
            // The row copies the channel, so it doesn't depend on the server's records afterwards.
            row.channels.push_back({*c, channel_or_parent_muted(mutes, now_ms, server, *c)});
        }
        out.push_back(std::move(row));
    }
    return out;
}

void sort_invites_newest_first(std::vector<Json>& invites) {
    // Keys are read once: a plain comparator would re-read them on every comparison.
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    keys.reserve(invites.size());
    for (std::size_t i = 0; i < invites.size(); ++i) keys.emplace_back(created_at(invites[i]), i);
    // Compares times only, leaving ties in index order: times 5, 9, 5 give indices 1, 0, 2.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Json> sorted;
    sorted.reserve(invites.size());
    // Each index occurs once, so no invite is moved from twice.
    for (const auto& k : keys) sorted.push_back(std::move(invites[k.second]));
    invites = std::move(sorted);
}

void sort_streams_by_id(std::vector<Json>& streams) {
    std::stable_sort(streams.begin(), streams.end(),
                     [](const Json& a, const Json& b) { return stream_id(a) < stream_id(b); });
}

}  // namespace tamvex
