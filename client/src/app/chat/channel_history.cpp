/*
 * Folds server pages and live events into one channel's held messages, which stay in ascending id
 * order so that lookups can use binary search. Pages are normalised and then replace, precede or
 * merge with the list; edits, deletions, pins and reactions change held messages, and edits and
 * deletions also reach the quotes in replies. Deleted ids are remembered for a while, so that a
 * late answer does not bring a message back through the upsert. Changes to the messages raise the
 * revision, which callers can compare.
 */
#include "app/chat/channel_history.h"

#include "records/permissions.h"
#include "util/utf8.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace tamvex {

namespace {

bool by_id(const Message& a, const Message& b) {
    return a.id < b.id;
}

// Puts a page (oldest first as sent, but trusted for nothing) into ascending id order without
// repeating an id; a later copy of an id wins.
void normalise(std::vector<Message>& messages) {
    // Stability matters here: copies of an id stay in arrival order, so overwriting the kept one
    // leaves the last copy. Ids 8, 7, 8 become 7, 8 with the content of the second 8.
    std::stable_sort(messages.begin(), messages.end(), by_id);
    auto out = messages.begin();
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (out != messages.begin() && std::prev(out)->id == it->id) {
            *std::prev(out) = std::move(*it);
        } else {
            // Until a repeat is found, out and it are the same element, and moving a message onto
            // itself could lose its contents.
            if (out != it) *out = std::move(*it);
            ++out;
        }
    }
    messages.erase(out, messages.end());
}

}  // namespace

MessagesPage read_messages_page(std::string_view reply) {
    return read_messages_page_if_readable(reply).value_or(MessagesPage{});
}

// Tells an unreadable reply from an empty page. merge_refreshed_page takes an empty page to mean
// that the held messages are gone, so a caller that refreshes needs the difference.
std::optional<MessagesPage> read_messages_page_if_readable(std::string_view reply) {
    auto page = messages_page_from_text(reply);
    if (!page) return std::nullopt;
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
    // With the held ids removed, the merge below cannot produce a duplicate, and the held copy
    // wins over the page's.
    std::erase_if(page.messages, [&](const Message& m) { return held.contains(m.id); });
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

// Returns the held ids that the page shows to be deleted. With 10, 11, 12 and 15 held, a page of
// 11 and 14 covers 11 to 14, so 12 is gone. As 11 is held, the two are merged into 10, 11, 14 and
// 15; 15 is newer than the page and stays.
std::vector<std::int64_t> merge_refreshed_page(ChannelHistory& history, MessagesPage page) {
    if (page.messages.empty() && history.messages.empty()) return {};
    normalise(page.messages);
    // The page is all the server holds between its first and last id: a held message in that
    // range that the page lacks was deleted meanwhile. Newer ones may have come live since.
    std::vector<std::int64_t> gone;
    if (page.messages.empty()) {
        for (const Message& m : history.messages) gone.push_back(m.id);
    } else {
        const std::int64_t first = page.messages.front().id, last = page.messages.back().id;
        for (auto it = std::lower_bound(history.messages.begin(), history.messages.end(),
                                        Message{.id = first}, by_id);
             it != history.messages.end() && it->id <= last; ++it)
            if (!std::binary_search(page.messages.begin(), page.messages.end(), *it, by_id))
                gone.push_back(it->id);
    }
    const bool reaches =
        !page.messages.empty() && std::binary_search(history.messages.begin(), history.messages.end(),
                                                     Message{.id = page.messages.front().id}, by_id);
    // If the page's oldest message is not held, there may be a gap between list and page, so the
    // page replaces the list. An empty page takes this path too and leaves the list empty.
    if (history.messages.empty() || !reaches) {
        history.messages = std::move(page.messages);
        history.has_more = page.has_more;
        history.rows.forget_heights();
        ++history.revision;
        return gone;
    }
    // Going through apply_message_delete also marks the replies to these messages and remembers
    // their ids.
    for (std::int64_t id : gone) apply_message_delete(history, id);
    // Merged by id, not appended: a message the refresh brings may be older than one held.
    for (Message& m : page.messages) upsert_message(history, std::move(m));
    return gone;
}

UpsertOutcome upsert_message(ChannelHistory& history, Message message) {
    // A remembered deleted id is refused because an answer requested before the deletion may still
    // carry the message.
    if (!history.loaded || std::ranges::find(history.deleted, message.id) != history.deleted.end())
        return UpsertOutcome::Dropped;
    auto& list = history.messages;
    // New messages nearly always belong at the end; look there first.
    if (list.empty() || list.back().id < message.id) {
        list.push_back(std::move(message));
        ++history.revision;
        return UpsertOutcome::Inserted;
    }
    auto it = std::lower_bound(list.begin(), list.end(), message, by_id);
    ++history.revision;
    if (it != list.end() && it->id == message.id) {
        *it = std::move(message);
        return UpsertOutcome::Replaced;
    }
    list.insert(it, std::move(message));
    return UpsertOutcome::Inserted;
}

namespace {

// The result points into the list, so it must not be used after messages are inserted or removed.
Message* find_held(ChannelHistory& history, std::int64_t id) {
    if (!history.loaded) return nullptr;
    auto it = std::lower_bound(history.messages.begin(), history.messages.end(), Message{.id = id}, by_id);
    return it != history.messages.end() && it->id == id ? &*it : nullptr;
}

// The first n code points of a UTF-8 text.
std::string first_code_points(const std::string& s, std::size_t n) {
    return s.substr(0, utf8_offset_of(s, n));
}

// Reads an optional sign and 1 to 19 digits; other text gives no value and so matches no role.
std::optional<std::int64_t> signed_decimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // Checked before multiplying, so v cannot overflow. With v at 922337203685477580 the digit
        // 7 still fits and 8 is refused, which also rules out the lowest signed 64-bit value.
        if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

}  // namespace

bool apply_message_edit(ChannelHistory& history, Message message) {
    if (!history.loaded) return false;
    const std::int64_t id = message.id;
    // Copied first because the message may be moved into the list below, while replies still need
    // the start of its new text.
    const std::string quote = first_code_points(message.content, 180);
    bool changed = false;
    if (Message* held = find_held(history, id)) {
        *held = std::move(message);
        changed = true;
    }
    for (Message& m : history.messages) {
        // A quote already marked deleted keeps that mark and gets no text back.
        if (m.reply_to && m.reply_to->id == id && !m.reply_to->deleted) {
            m.reply_to->content = quote;
            changed = true;
        }
    }
    if (changed) ++history.revision;
    return changed;
}

bool apply_message_delete(ChannelHistory& history, std::int64_t message_id) {
    if (!history.loaded) return false;
    // A few dozen answers at most are on their way at any time.
    constexpr std::size_t kDeletedKept = 64;
    // The id is remembered even if the message is not held, since it may still arrive. At 64 ids
    // the oldest makes room for the new one, and a repeated deletion takes no second place.
    if (std::ranges::find(history.deleted, message_id) == history.deleted.end()) {
        if (history.deleted.size() == kDeletedKept) history.deleted.erase(history.deleted.begin());
        history.deleted.push_back(message_id);
    }
    bool changed = std::erase_if(history.messages, [&](const Message& m) { return m.id == message_id; }) > 0;
    for (Message& m : history.messages) {
        if (m.reply_to && m.reply_to->id == message_id) {
            // The whole reference is replaced, so the quoted content goes and the id and the
            // deleted mark remain.
            m.reply_to = MessageRef{.id = message_id, .deleted = true};
            changed = true;
        }
    }
    if (changed) ++history.revision;
    return changed;
}

bool apply_message_pin(ChannelHistory& history, std::int64_t message_id,
                       std::optional<std::int64_t> pinned_at) {
    Message* held = find_held(history, message_id);
    if (!held) return false;
    held->pinned_at = pinned_at;
    ++history.revision;
    return true;
}

bool apply_message_reactions(ChannelHistory& history, std::int64_t message_id,
                             std::vector<Reaction> reactions) {
    Message* held = find_held(history, message_id);
    if (!held) return false;
    held->reactions = std::move(reactions);
    ++history.revision;
    return true;
}

// A user's own messages do not count. The entries * and + match whoever else asks and need no
// server; an entry such as &42 matches members who hold role 42, so without a server it gives
// false.
bool message_mentions_user(std::string_view user, const Message& message, const Server* server) {
    if (message.author == user) return false;
    for (const std::string& m : message.mentions)
        if (m == user || m == "*" || m == "+") return true;
    if (!server) return false;
    // Rows ask this on every frame: the member is looked up only for a message that names a role.
    if (std::none_of(message.mentions.begin(), message.mentions.end(),
                     [](const std::string& m) { return m.size() >= 2 && m.front() == '&'; }))
        return false;
    const Member* member = find_member(*server, user);
    if (!member) return false;
    for (const std::string& m : message.mentions) {
        if (m.size() < 2 || m.front() != '&') continue;
        const auto role = signed_decimal(std::string_view(m).substr(1));
        if (role && std::find(member->roles.begin(), member->roles.end(), *role) != member->roles.end())
            return true;
    }
    return false;
}

std::optional<std::int64_t> oldest_message_id(const ChannelHistory& history) {
    if (history.messages.empty()) return std::nullopt;
    return history.messages.front().id;
}

}  // namespace tamvex
