#include "app/chat/state.h"

#include "tasks/scheduler.h"
#include "tfw/input.h"

namespace tamvex {

ChatState::ChatState() : last_typing_sent(ui_scheduler().now() - std::chrono::seconds(10)) {}

ChatState::~ChatState() = default;

const Message* ChatState::find_message(std::int64_t channel_id, std::int64_t message_id) const {
    auto it = histories.find(channel_id);
    if (it == histories.end()) return nullptr;
    for (const auto& m : it->second.messages)
        if (m.id == message_id) return &m;
    return nullptr;
}

}  // namespace tamvex
