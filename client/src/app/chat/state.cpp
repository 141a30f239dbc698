/*
 * Finds loaded messages for the chat pane and forwards requests to forget a message's layouts to a
 * hook installed at run time. Until a hook is set, those requests do nothing.
 */
#include "app/chat/state.h"

#include "app/chat/message_layouts.h"
#include "tasks/scheduler.h"
#include "tfw/input.h"

namespace tamvex {

ChatState::ChatState() : last_typing_sent(ui_scheduler().now() - std::chrono::seconds(10)) {}

ChatState::~ChatState() = default;

// Scans the channel's messages in order; the returned pointer goes stale once that vector changes.
const Message* ChatState::find_message(std::int64_t channel_id, std::int64_t message_id) const {
    auto it = histories.find(channel_id);
    if (it == histories.end()) return nullptr;
    for (const auto& m : it->second.messages)
        if (m.id == message_id) return &m;
    return nullptr;
}

namespace {

MessageLayoutsForget g_forget_layouts = nullptr;  // UI thread only

}  // namespace

void set_message_layouts_forget(MessageLayoutsForget forget) {
    g_forget_layouts = forget;
}

void forget_message_layouts(std::int64_t message_id) {
    if (g_forget_layouts && message_id > 0) g_forget_layouts(message_id);
}

}  // namespace tamvex
