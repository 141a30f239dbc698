/*
 * Keeps one channel's held messages in ascending id order without duplicates while server pages
 * and single messages are folded in. Pages are normalised first and then replace the list, go in
 * front of it or are merged into it; single messages find their place by binary search, which
 * relies on that order. Changes to the list raise the history's revision, so a caller can compare
 * it before and after to see whether to redraw.
 */
#include "app/channel_history.h"

#include <algorithm>
#include <unordered_set>

namespace tamvex {

namespace {

bool by_id(const Message& a, const Message& b) {
    return a.id < b.id;
}

// Puts a page (oldest first as sent, but trusted for nothing) into ascending id order without
// repeating an id; a later copy of an id wins.
void normalise(std::vector<Message>& messages) {
    // The stable sort keeps equal ids in the order they came, so the later copy is the one that
    // overwrites. Ids 5, 3, 5 sort to 3, 5, 5; the second 5 replaces the first and the erase drops
    // the tail, leaving two messages.
    std::stable_sort(messages.begin(), messages.end(), by_id);
    auto out = messages.begin();
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (out != messages.begin() && std::prev(out)->id == it->id) {
            *std::prev(out) = std::move(*it);
        } else {
            if (out != it) *out = std::move(*it);
            ++out;
        }
    }
    messages.erase(out, messages.end());
}

}  // namespace

MessagesPage read_messages_page(const nlohmann::ordered_json& reply) {
    auto page = messages_page_from_json(reply);
    if (!page) return {};
    return std::move(*page);
}

void apply_latest_page(ChannelHistory& history, MessagesPage page) {
    normalise(page.messages);
    history.messages = std::move(page.messages);
    history.has_more = page.has_more;
    history.loading = false;
    history.loaded = true;
    history.error.reset();
    history.rows.forget_heights();
    history.rows.scroll_to_bottom();
    ++history.revision;
}

void apply_latest_page_error(ChannelHistory& history, const ApiError& error) {
    history.loading = false;
    history.error = error.user_text();
}

std::size_t merge_older_page(ChannelHistory& history, MessagesPage page) {
    history.loading = false;
    history.has_more = page.has_more;
    std::unordered_set<std::int64_t> held;
    held.reserve(history.messages.size());
    for (const Message& m : history.messages) held.insert(m.id);
    std::erase_if(page.messages, [&](const Message& m) { return held.contains(m.id); });
    // Nothing new: the list and its revision stay as they are, but the loading flag and has_more
    // are already updated above.
    if (page.messages.empty()) return 0;
    const std::size_t n = page.messages.size();
    normalise(page.messages);
    // Usually all older than what is held; an overlap (a message inserted meanwhile) is merged by id.
    if (history.messages.empty() || page.messages.back().id < history.messages.front().id) {
        page.messages.insert(page.messages.end(), std::make_move_iterator(history.messages.begin()),
                             std::make_move_iterator(history.messages.end()));
        history.messages = std::move(page.messages);
    } else {
        std::vector<Message> merged;
        merged.reserve(history.messages.size() + page.messages.size());
        std::merge(std::make_move_iterator(page.messages.begin()),
                   std::make_move_iterator(page.messages.end()),
                   std::make_move_iterator(history.messages.begin()),
                   std::make_move_iterator(history.messages.end()), std::back_inserter(merged), by_id);
        history.messages = std::move(merged);
    }
    ++history.revision;
    return n;
}

void merge_refreshed_page(ChannelHistory& history, MessagesPage page) {
    if (page.messages.empty()) return;
    normalise(page.messages);
    const std::int64_t first = page.messages.front().id;
    const bool reaches =
        std::binary_search(history.messages.begin(), history.messages.end(), Message{.id = first}, by_id);
    // When the page's oldest id is not held, there may be messages in between that neither side
    // has. With 10 to 20 held, a page of 40 to 89 would leave such a gap, so the page replaces the
    // list; a page starting at a held 15 is merged instead.
    if (history.messages.empty() || !reaches) {
        history.messages = std::move(page.messages);
        history.has_more = page.has_more;
        history.rows.forget_heights();
        ++history.revision;
        return;
    }
    // Merged by id, not appended: a message the refresh brings may be older than one held.
    for (Message& m : page.messages) upsert_message(history, std::move(m));
}

UpsertOutcome upsert_message(ChannelHistory& history, Message message) {
    if (!history.loaded) return UpsertOutcome::Dropped;
    auto& list = history.messages;
    // New messages nearly always belong at the end; look there first.
    if (list.empty() || list.back().id < message.id) {
        list.push_back(std::move(message));
        ++history.revision;
        return UpsertOutcome::Inserted;
    }
    auto it = std::lower_bound(list.begin(), list.end(), message, by_id);
    // Both outcomes below count as a change, so a replaced message raises the revision even if its
    // content is the same.
    ++history.revision;
    if (it != list.end() && it->id == message.id) {
        *it = std::move(message);
        return UpsertOutcome::Replaced;
    }
    list.insert(it, std::move(message));
    return UpsertOutcome::Inserted;
}

std::optional<std::int64_t> oldest_message_id(const ChannelHistory& history) {
    if (history.messages.empty()) return std::nullopt;
    return history.messages.front().id;
}

}  // namespace tamvex
