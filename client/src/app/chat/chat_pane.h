#pragma once

// What the chat pane's commands share beside the view: paste entries, key modifiers, the count word.
// The commands themselves are free functions of app/chat/commands.h.

#include "actions/composer_keys.h"
#include "net/upload.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QMimeData;

namespace tamvex {

struct AnchorBox;

// One entry of a paste, in clipboard order.
struct ClipboardText {
    std::string text;
};
struct ClipboardPicture {
    std::string bytes;
    std::string format;  // "png", "jpeg", "webp", ...
};
struct ClipboardPaths {
    std::vector<std::string> paths;
};
using ClipboardEntry = std::variant<ClipboardText, ClipboardPicture, ClipboardPaths>;

// A paste's entries: its local file paths, one picture (its own bytes when the clipboard offers
// an encoded image, else a PNG of it) and its text.
std::vector<ClipboardEntry> clipboard_entries(const QMimeData& data);

// Key-down modifiers as the composer reports them.
struct KeyMods {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    bool plain() const { return !ctrl && !alt && !shift && !meta; }
};

// "сообщение", "сообщения" or "сообщений" for a count.
std::string_view message_count_word(std::uint64_t n);
// The delete confirmation's title for that many messages.
std::string delete_messages_title(std::size_t n);

// Where the quick-reaction popup opens for a double click at this point.
AnchorBox add_reaction_anchor(float click_x, float click_y);

}  // namespace tamvex
