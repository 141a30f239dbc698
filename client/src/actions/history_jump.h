#pragma once

// Jumping to a message far back in a channel: which page to fetch next and what a page brings.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/message.h"

namespace tamvex {

// What the decision reads of the channel's history.
struct JumpHistoryState {
    bool exists = false;
    bool load_error = false;
    bool loaded = false;
    bool loading = false;
    bool has_more = true;
    std::optional<std::int64_t> oldest_id;
};

struct JumpState {
    std::int64_t message_id = 0;
    int pages = 0;
    int waits = 0;  // over the whole jump, never reset
};

struct JumpWait {};
struct JumpFetchBefore {
    std::int64_t before;
    std::string path;                   // "/channels/<id>/messages?limit=100&before=<id>"
    std::optional<std::string> status;  // "Ищу сообщение в истории…" with the first page
};
struct JumpStop {
    std::optional<std::string> status;
};
using JumpStep = std::variant<JumpWait, JumpFetchBefore, JumpStop>;

inline constexpr int kMaxJumpPages = 30;
inline constexpr int kMaxJumpWaits = 150;
inline constexpr int kJumpPageSize = 100;

// The next step once the target is known not to be loaded. A fetch counts as a page; the caller
// marks the history as loading before it sends the request.
JumpStep decide_jump_step(const JumpHistoryState& history, JumpState& jump, std::int64_t channel_id);

// The messages of a fetched page that may go in front of the loaded ones: older than `before` and
// not held yet, in the order of the reply.
std::vector<Message> jump_page_messages(const std::vector<Message>& loaded, std::int64_t before,
                                        std::vector<Message> page);

}  // namespace tamvex
