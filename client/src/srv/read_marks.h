#pragma once

#include <cstdint>
#include <unordered_map>

#include "net/api_client.h"

namespace tamvex {

// Clears the channel's unread and mention counts and, outside background mode, tells the server
// from the background I/O lane; the answer is not looked at. While a mark of the channel is on its way,
// further ones fold into one sent after it. False when no thread could be started.
bool mark_channel_read(std::unordered_map<std::int64_t, std::int64_t>& unread,
                       std::unordered_map<std::int64_t, std::int64_t>& mentions, std::int64_t channel_id,
                       const ApiClient& api);

}  // namespace tamvex
