/*
 * Plans a jump to an old message by paging backwards, and filters each fetched page before it
 * joins the loaded history.
 */
#include "actions/history_jump.h"

#include <unordered_set>

#include "actions/text_join.h"

namespace tamvex {

JumpStep decide_jump_step(const JumpHistoryState& h, JumpState& jump, std::int64_t channel_id) {
    if (!h.exists || h.load_error) return JumpStop{};
    if (!h.loaded || h.loading) {
        // The first 150 waits are allowed; the next stops the jump without a status.
        if (++jump.waits > kMaxJumpWaits) return JumpStop{};
        return JumpWait{};
    }
    // If the oldest loaded id is already below the target, older pages cannot contain it.
    if (!h.has_more || !h.oldest_id || *h.oldest_id < jump.message_id || jump.pages >= kMaxJumpPages)
        return JumpStop{"Сообщение не найдено — возможно, его удалили"};
    const std::int64_t before = *h.oldest_id;
    JumpFetchBefore fetch{
        before,
        detail::join_text("/channels/", channel_id, "/messages?limit=", kJumpPageSize, "&before=", before),
        std::nullopt};
    // Tested before the increment, so only the first fetch carries the status.
    if (jump.pages == 0) fetch.status = "Ищу сообщение в истории…";
    ++jump.pages;
    return fetch;
}

std::vector<Message> jump_page_messages(const std::vector<Message>& loaded, std::int64_t before,
                                        std::vector<Message> page) {
    std::unordered_set<std::int64_t> held;
    held.reserve(loaded.size());
    for (const Message& m : loaded) held.insert(m.id);
    std::erase_if(page, [&](const Message& m) { return m.id >= before || held.contains(m.id); });
    return page;
}

}  // namespace tamvex
