#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/message.h"

namespace tamvex {

// Newest pin first; a message without "pinned_at" counts as 0, and ties keep the server's order.
void sort_pinned_messages(std::vector<Message>& messages);

// The "pinned_at" a pin reply gives the message: none after an unpin; after a pin the reply's own
// value when it is a whole number within the signed 64-bit range, else `now_ms`.
std::optional<std::int64_t> pinned_at_after_reply(const nlohmann::ordered_json& reply, bool on,
                                                  std::int64_t now_ms);

}  // namespace tamvex
