#pragma once

#include <vector>

#include "records/channel_rows.h"
#include "records/user.h"

namespace tamvex {

// A server's channels in display order: first those outside any known category, then one group per
// category; each sorted by (position, id). Borrows from the server.
std::vector<ChannelGroup> server_channel_groups(const Server& server);

}  // namespace tamvex
