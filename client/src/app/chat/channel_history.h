#pragma once

// The loaded messages of one channel and the merges that keep them in id order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/api_error.h"
#include "records/message.h"
#include "records/user.h"
#include "tfw/virtual_list.h"

namespace tamvex {

struct ChannelHistory {
    std::vector<Message> messages;  // ascending id, no id twice
    std::optional<std::string> error;
    // The chat list's state; rows are keyed by message id, so merges need not move them.
    tfw::VirtualList rows{true};
    bool has_more = true;
    bool loading = false;
    bool loaded = false;
    // Held from before the link came back: what came and went meanwhile had no events, so the
    // next opening merges the newest page in.
    bool stale = false;
    // Rises with every change of `messages`; the chat view re-measures rows when it moves.
    std::uint64_t revision = 0;
    // The newest ids deleted while it was held: a send's answer that comes after the deletion
    // must not bring its message back.
    std::vector<std::int64_t> deleted;
};

// Reads a page reply from its text; anything that is not a page is an empty one without more.
MessagesPage read_messages_page(std::string_view reply);
// The same, but a reply that is not a page is none, told apart from an empty page.
std::optional<MessagesPage> read_messages_page_if_readable(std::string_view reply);

// The newest page replaces what is held.
void apply_latest_page(ChannelHistory& history, MessagesPage page);
void apply_latest_page_error(ChannelHistory& history, const ApiError& error);
// An older page goes in front; messages held already are skipped. Returns how many went in.
std::size_t merge_older_page(ChannelHistory& history, MessagesPage page);
// The newest page after a reconnect: replaces the history when it does not reach what is held,
// else it replaces the held messages of its id range (those it lacks were deleted) and the list
// stays in id order, its rows keyed by id. An empty page empties the history (all was deleted).
// Returns the ids it found deleted.
std::vector<std::int64_t> merge_refreshed_page(ChannelHistory& history, MessagesPage page);

enum class UpsertOutcome : std::uint8_t { Dropped, Replaced, Inserted };
// A new or changed message: replaces the one with its id in place, else goes in at its id's place.
// Only loaded histories take messages, and none deleted while held.
UpsertOutcome upsert_message(ChannelHistory& history, Message message);

// The message events on a loaded history. Each returns whether anything changed.
// An edit replaces the held message and refreshes the quotes of replies to it; it never inserts.
bool apply_message_edit(ChannelHistory& history, Message message);
// Removes the message and turns the replies' quotes of it into deleted ones.
bool apply_message_delete(ChannelHistory& history, std::int64_t message_id);
bool apply_message_pin(ChannelHistory& history, std::int64_t message_id,
                       std::optional<std::int64_t> pinned_at);
bool apply_message_reactions(ChannelHistory& history, std::int64_t message_id,
                             std::vector<Reaction> reactions);

// Whether a message mentions the user: by id, "*" or "+", or a role ("&<id>") the user holds in
// the server (none for a direct message).
bool message_mentions_user(std::string_view user, const Message& message, const Server* server);

// The oldest id held, the `before` of the next older page.
std::optional<std::int64_t> oldest_message_id(const ChannelHistory& history);

}  // namespace tamvex
