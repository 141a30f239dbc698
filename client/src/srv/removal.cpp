/*
 * Deletes records by id from the in-memory server list, going through the whole list instead of
 * stopping at the first match.
 */
#include "srv/removal.h"

#include <algorithm>

namespace tamvex {

bool remove_server_record(std::vector<Server>& servers, std::int64_t server_id) {
    return std::erase_if(servers, [&](const Server& s) { return s.id == server_id; }) > 0;
}

bool remove_channel_record(std::vector<Server>& servers, std::int64_t channel_id) {
    bool found = false;
    for (Server& s : servers) {
        found |= std::erase_if(s.channels, [&](const Channel& c) { return c.id == channel_id; }) > 0;
        if (std::erase_if(s.categories, [&](const Channel& c) { return c.id == channel_id; }) > 0) {
            found = true;
            // Without this, channels of this server would keep the id of a category that is gone.
            for (Channel& c : s.channels)
                if (c.parent_id == channel_id) c.parent_id.reset();
        }
    }
    return found;
}

}  // namespace tamvex
