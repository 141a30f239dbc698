#include "srv/channel_groups.h"

#include <algorithm>
#include <unordered_set>

namespace tamvex {

std::vector<ChannelGroup> server_channel_groups(const Server& server) {
    auto by_key = [](const Channel* a, const Channel* b) {
        return a->position != b->position ? a->position < b->position : a->id < b->id;
    };
    std::unordered_set<std::int64_t> category_ids;
    for (const Channel& c : server.categories) category_ids.insert(c.id);

    std::vector<ChannelGroup> groups(1);
    for (const Channel& c : server.channels)
        if (!c.parent_id || !category_ids.contains(*c.parent_id)) groups[0].channels.push_back(&c);
    std::stable_sort(groups[0].channels.begin(), groups[0].channels.end(), by_key);

    std::vector<const Channel*> categories;
    for (const Channel& c : server.categories) categories.push_back(&c);
    std::stable_sort(categories.begin(), categories.end(), by_key);
    for (const Channel* cat : categories) {
        ChannelGroup g;
        g.category = cat;
        for (const Channel& c : server.channels)
            if (c.parent_id && *c.parent_id == cat->id) g.channels.push_back(&c);
        std::stable_sort(g.channels.begin(), g.channels.end(), by_key);
        groups.push_back(std::move(g));
    }
    return groups;
}

ServerChannel find_server_channel(const std::vector<Server>& servers, std::int64_t channel_id) {
    for (const Server& s : servers)
        for (const Channel& c : s.channels)
            if (c.id == channel_id) return {&s, &c};
    return {};
}

}  // namespace tamvex
