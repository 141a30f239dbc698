#pragma once

#include <vector>

#include "records/message.h"

namespace tamvex {

// Newest pin first; a message without "pinned_at" counts as 0, and ties keep the server's order.
void sort_pinned_messages(std::vector<Message>& messages);

}  // namespace tamvex
