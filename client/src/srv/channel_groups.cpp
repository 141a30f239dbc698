/*
 * Sorts a server's channels into display groups and looks up a channel across servers. Group 0 is
 * created first for the channels without a known category, and the category groups follow it in
 * sorted order. Both functions hand out pointers into the caller's records, so the results last
 * only while those vectors stay unchanged.
 */
#include "srv/channel_groups.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tamvex {

std::vector<ChannelGroup> server_channel_groups(const Server& server) {
    auto by_key = [](const Channel* a, const Channel* b) {
        return a->position != b->position ? a->position < b->position : a->id < b->id;
    };
    std::unordered_set<std::int64_t> category_ids;
    for (const Channel& c : server.categories) category_ids.insert(c.id);

    std::vector<ChannelGroup> groups(1);
    // A parent id that names no listed category counts as no parent, so such a channel still
    // appears.
    for (const Channel& c : server.channels)
        if (!c.parent_id || !category_ids.contains(*c.parent_id)) groups[0].channels.push_back(&c);
    std::stable_sort(groups[0].channels.begin(), groups[0].channels.end(), by_key);

    std::vector<const Channel*> categories;
    for (const Channel& c : server.categories) categories.push_back(&c);
    std::stable_sort(categories.begin(), categories.end(), by_key);
    // One pass over the channels, each into its category's groups: a scan per category costs a
    // large server's list its frame.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> groups_of;
    for (const Channel* cat : categories) {
        ChannelGroup g;
        g.category = cat;
        // Keeps a list of indices because two category records may share an id; each of their
        // groups then receives the channels.
        groups_of[cat->id].push_back(groups.size());
        groups.push_back(std::move(g));
    }
    for (const Channel& c : server.channels)
        if (c.parent_id)
            if (auto it = groups_of.find(*c.parent_id); it != groups_of.end())
                for (std::size_t g : it->second) groups[g].channels.push_back(&c);
    // Starts at 1, as group 0 was sorted above.
    for (std::size_t g = 1; g < groups.size(); ++g)
        std::stable_sort(groups[g].channels.begin(), groups[g].channels.end(), by_key);
    return groups;
}

ServerChannel find_server_channel(const std::vector<Server>& servers, std::int64_t channel_id) {
    for (const Server& s : servers)
        for (const Channel& c : s.channels)
            if (c.id == channel_id) return {&s, &c};
    return {};
}

}  // namespace tamvex
