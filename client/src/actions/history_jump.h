#pragma once

// Jumping to a message far back in a channel: which page to fetch next and how a page joins.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/api_client.h"
#include "records/message.h"

namespace tamvex {

struct JumpHistory {
    std::vector<Message> messages;  // ascending by id
    bool loaded = false;
    bool loading = false;
    bool has_more = true;
    bool load_error = false;
};

struct JumpState {
    std::int64_t message_id = 0;
    int pages = 0;
    int waits = 0;
};

struct JumpFound {};
struct JumpWait {};
struct JumpFetchBefore {
    std::int64_t before;
    std::string path;  // "/channels/<id>/messages?before=<id>"
};
struct JumpStop {
    std::optional<std::string> status;
};
using JumpStep = std::variant<JumpFound, JumpWait, JumpFetchBefore, JumpStop>;

inline constexpr int kMaxJumpPages = 30;
inline constexpr int kMaxJumpWaits = 150;

// Marks `loading` when it asks for a page; `status` receives "Ищу сообщение в истории…" at the first.
JumpStep decide_jump_step(JumpHistory& history, JumpState& jump, std::int64_t channel_id,
                          std::optional<std::string>& status);

// Joins a fetched page in front of the loaded messages; whether the jump goes on.
bool apply_jump_page(JumpHistory& history, std::int64_t before, const std::optional<ApiResult>& reply,
                     std::optional<std::string>& status);

}  // namespace tamvex
