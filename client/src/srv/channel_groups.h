#pragma once

#include <vector>

#include "srv/channel_rows.h"
#include "records/user.h"

namespace tamvex {

// A server's channels in display order: first those outside any known category, then one group per
// category; each sorted by (position, id). Borrows from the server.
std::vector<ChannelGroup> server_channel_groups(const Server& server);

// A server channel by id and the server holding it; both null when no server has it.
struct ServerChannel {
    const Server* server = nullptr;
    const Channel* channel = nullptr;
};
ServerChannel find_server_channel(const std::vector<Server>& servers, std::int64_t channel_id);

}  // namespace tamvex
