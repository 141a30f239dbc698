#include "actions/history_jump.h"

#include <algorithm>
#include <unordered_set>

#include "actions/text_join.h"

namespace tamvex {

JumpStep decide_jump_step(JumpHistory& h, JumpState& jump, std::int64_t channel_id,
                          std::optional<std::string>& status) {
    const auto found = std::find_if(h.messages.begin(), h.messages.end(),
                                    [&](const Message& m) { return m.id == jump.message_id; });
    if (found != h.messages.end()) return JumpFound{};
    if (h.load_error) return JumpStop{};
    if (!h.loaded || h.loading) {
        if (++jump.waits > kMaxJumpWaits) return JumpStop{};
        return JumpWait{};
    }
    if (!h.has_more || h.messages.empty() || h.messages.front().id < jump.message_id ||
        jump.pages >= kMaxJumpPages) {
        status = "Сообщение не найдено — возможно, его удалили";
        return JumpStop{status};
    }
    h.loading = true;
    const std::int64_t before = h.messages.front().id;
    if (jump.pages == 0) status = "Ищу сообщение в истории…";
    ++jump.pages;
    return JumpFetchBefore{before, detail::join_text("/channels/", channel_id, "/messages?before=", before)};
}

bool apply_jump_page(JumpHistory& h, std::int64_t before, const std::optional<ApiResult>& reply,
                     std::optional<std::string>& status) {
    h.loading = false;
    if (!reply) return false;
    if (!*reply) {
        status = "Не получилось: " + reply->error().user_text();
        return false;
    }
    auto page = messages_page_from_json(**reply);
    if (!page) page = MessagesPage{};
    h.has_more = page->has_more;
    std::unordered_set<std::int64_t> loaded;
    for (const Message& m : h.messages) loaded.insert(m.id);
    std::vector<Message> kept;
    for (Message& m : page->messages)
        if (m.id < before && !loaded.contains(m.id)) kept.push_back(std::move(m));
    if (kept.empty()) {
        h.has_more = false;
        return true;
    }
    h.messages.insert(h.messages.begin(), std::make_move_iterator(kept.begin()),
                      std::make_move_iterator(kept.end()));
    return true;
}

}  // namespace tamvex
