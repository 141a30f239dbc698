#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/packed.h"
#include "records/read.h"
#include "records/record_text.h"

namespace tamvex {

struct MessageAttachment {
    std::string file;  // the server's path of the stored file
    std::string name;
    std::string ext;  // lower case
    std::uint64_t size = 0;
    bool gone = false;  // removed by the virus check
    bool sticker = false;
    friend bool operator==(const MessageAttachment&, const MessageAttachment&) = default;
};

// The brief of the message a message answers ("reply_to").
struct MessageRef {
    std::int64_t id = 0;
    std::string author;
    std::string name;  // the display name, or the login when the display name is blank
    std::string content;
    bool deleted = false;
    bool att = false;
    friend bool operator==(const MessageRef&, const MessageRef&) = default;
};

// Where a forwarded message came from ("fwd").
struct ForwardRef {
    std::optional<std::int64_t> channel_id;
    std::optional<std::int64_t> id;
    std::string name;
    friend bool operator==(const ForwardRef&, const ForwardRef&) = default;
};

struct Reaction {
    std::string e;               // the emoji
    std::vector<std::string> r;  // ids of the users who reacted
    friend bool operator==(const Reaction&, const Reaction&) = default;
};

// Held by the ten thousand in a long channel: one word per text and per rarely set field, author
// texts shared within a page, so the record takes no more than its JSON text.
struct Message {
    std::int64_t id = 0;
    std::int64_t channel_id = 0;
    PackedText author;
    PackedText login;
    PackedText display;
    PackedText avatar;
    PackedText content;
    PackedList<MessageAttachment> attachments;
    std::int64_t created_at = 0;
    PackedOptionalInt edited_at;
    PackedOptional<MessageRef> reply_to;
    PackedOptional<ForwardRef> fwd;
    PackedOptionalInt pinned_at;
    PackedText pinned_by;
    PackedList<Reaction> reactions;
    // User ids, "*" or "+" for everyone, "&<role id>" for a role.
    PackedList<std::string> mentions;
    friend bool operator==(const Message&, const Message&) = default;
};
static_assert(sizeof(Message) == 128);

struct MessagesPage {
    std::vector<Message> messages;
    bool has_more = false;
    friend bool operator==(const MessagesPage&, const MessagesPage&) = default;
};

ReadResult<Message> message_from_json(const Json& v);
ReadResult<MessagesPage> messages_page_from_json(const Json& v);
// The page straight from its JSON text; text that is not one well-formed value fails whole.
ReadResult<MessagesPage> messages_page_from_text(std::string_view text);

// List fields: null reads as empty; an element that fails is dropped, the rest stands.
ReadResult<std::vector<Message>> messages_field_from_json(const Json& v);
ReadResult<std::vector<Reaction>> reactions_field_from_json(const Json& v);
ReadResult<std::vector<std::string>> texts_field_from_json(const Json& v);
// The list reader of reactions: only an array.
ReadResult<std::vector<Reaction>> reactions_from_json(const Json& v);

// These never fail: what they cannot use gives their fallback.
std::vector<MessageAttachment> attachments_from_json(const Json& v);
std::optional<MessageRef> message_ref_from_json(const Json& v);
std::optional<ForwardRef> forward_ref_from_json(const Json& v);

}  // namespace tamvex
