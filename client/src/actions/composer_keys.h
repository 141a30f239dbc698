#pragma once

// What a key in the composer does, decided from plain state so the view only applies it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "records/message.h"

namespace tamvex {

enum class ComposerKey : std::uint8_t { Up, Down, Tab, Enter, Escape, Other };

struct ComposerKeyState {
    bool popup_open = false;
    std::size_t popup_items = 0;
    std::size_t popup_selected = 0;
    bool editing = false;
    bool reply_set = false;
    bool picker_open = false;  // the expression picker: the arrow keys belong to it
    // Where the last Ctrl+Up left the reply cycle: 0 the newest message, unset before the first.
    std::optional<std::size_t> reply_cycle;
    std::string_view composer_text;  // raw: white space counts as text
    std::optional<std::int64_t> open_channel;
    std::span<const Message> history;  // the open channel's loaded messages, by id
    std::string_view own_tid;
};

struct ComposerKeyAction {
    enum class Kind : std::uint8_t {
        PassOn,            // the event goes on to the input
        Consume,           // nothing to do, and the input does not see the key
        SelectCompletion,  // `index` becomes the selection
        AcceptCompletion,  // accept `index`
        ClosePopup,
        EditMessage,  // begin editing `message_id` in the open channel
        CaretToStart,
        CaretToEnd,
        CancelEdit,
        ClearReply,
        ReplyTo,  // reply to `message_id`, the reply cycle moves to `index`
    };
    Kind kind = Kind::PassOn;
    std::size_t index = 0;
    std::int64_t message_id = 0;
};

// The newest message of `own_tid` with non-empty content.
const Message* find_last_own_message(std::span<const Message> history, std::string_view own_tid);

// What a key with its modifiers does: `plain` is no modifier at all.
struct ComposerMods {
    bool plain = true;
    bool ctrl = false;
    bool shift = false;
};

ComposerKeyAction decide_composer_key(ComposerKey key, ComposerMods mods, const ComposerKeyState& state);

}  // namespace tamvex
