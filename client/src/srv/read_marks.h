#pragma once

#include <cstdint>
#include <unordered_map>

#include "net/api_client.h"

namespace tamvex {

// TAMVEX_NATIVE_BG present: the client runs in the background and sends no read marks or typing.
// Read once per process.
bool is_background_mode();

// Clears the channel's unread and mention counts and, outside background mode, tells the server
// on a thread of its own; the answer is not looked at. False when no thread could be started.
bool mark_channel_read(std::unordered_map<std::int64_t, std::int64_t>& unread,
                       std::unordered_map<std::int64_t, std::int64_t>& mentions, std::int64_t channel_id,
                       const ApiClient& api);

}  // namespace tamvex
