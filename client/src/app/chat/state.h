#pragma once

// The chat pane's state: channel histories, who is typing, the composer and the message selection.

#include "actions/attachment_send.h"
#include "actions/autocomplete.h"
#include "actions/picker_send.h"
#include "app/chat/channel_history.h"
#include "app/embeds/state.h"
#include "app/session/parts.h"
#include "app/view_types.h"
#include "lists/removals.h"
#include "platform/file_dialog/file_dialog.h"
#include "records/message.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct ReplyTarget {
    std::int64_t message_id = 0;
    std::string name;  // the quoted author as the reply bar shows it
};

struct EditTarget {
    std::int64_t message_id = 0;
    std::int64_t channel_id = 0;
};

struct PendingSend {
    std::string label;
    std::shared_ptr<bool> cancel;
    std::uint64_t id = 0;
    std::int64_t channel_id = 0;
    SendPhase phase = SendPhase::Uploading;
};

// A post of text, from its start until its answer or the own message_new that carries it settles
// it. A failed one stays a while: its message may still arrive (a reply later than the time-out).
struct TextSend {
    std::uint64_t id = 0;
    std::int64_t channel_id = 0;
    std::string content;  // as posted
    // The newest message id the channel held when the post started: only a newer own message of
    // the same text, found on a history page, is this post's.
    std::int64_t newest_known = 0;
    bool failed = false;
    // After a failure: the composer text that came back, what the composer held before it, and
    // the status line's serial with the failure text.
    std::optional<std::string> given_back;
    std::string composer_before;
    std::uint64_t failure_status_serial = 0;
};

struct MessageSelection {
    std::optional<std::int64_t> channel_id;
    std::vector<std::int64_t> ids;  // in the order they were selected
};

struct LastClick {
    std::int64_t message_id = 0;
    std::optional<Instant> at;
    std::uint64_t pressed_ms = 0;  // the window system's time of the press (0: none)
};

// File cards' downloads by the file's server path: progress 0..1, then the local file.
struct FileDownload {
    float progress = 0;
    std::uint64_t got = 0, total = 0;  // bytes so far and the announced length (0: none)
    std::optional<std::string> local_path;
    bool failed = false;
};

// A pin or unpin sent and not answered yet. `seen`, held by its answer, is set once an event shows
// the message as it asked: that event is no older than the request, and the answer, no newer,
// leaves what the events since made.
struct PinWatch {
    std::weak_ptr<bool> seen;
    bool on = false;
};

// The messages one signed-in account was shown and what it did with them; made anew for every
// session (begin_session).
struct ChatOfSession : SessionPart<ChatOfSession> {
    std::unordered_map<std::int64_t, ChannelHistory> histories;
    std::unordered_map<std::int64_t, std::vector<TypingEntry>> typing;
    // New messages of the open channel (their entry animation) and jump targets; dropped after 3 s.
    std::unordered_map<std::int64_t, Instant> highlights;
    std::optional<ReplyTarget> reply_to;
    std::optional<std::size_t> message_cursor;
    // Sends under way; a log-out cancels each before they go.
    std::vector<PendingSend> pending_sends;
    // Posts of text until their own message or reply settles them: the next account's messages
    // settle none of them.
    std::vector<TextSend> text_sends;
    // Spoilers shown by a click: (message id, the spoiler's first byte in the display text).
    std::set<std::pair<std::int64_t, std::uint32_t>> revealed_spoilers;
    // The chat search: open while the query is set.
    std::optional<std::string> chat_search_query;
    std::unordered_map<std::string, FileDownload> downloads;
    std::unordered_multimap<std::int64_t, PinWatch> pin_watches;  // by message
};

struct ChatState : ChatOfSession {
    ChatState();
    ~ChatState();
    ChatState(const ChatState&) = delete;
    ChatState& operator=(const ChatState&) = delete;

    // Video metadata and the video player.
    EmbedsState embeds;

    // Composer: multi-line, 1 to 12 rows, placeholder "Сообщение". Made on first use, since it
    // is a widget and needs the application object.
    SessionInput<ComposerInput, std::unique_ptr<tfw::TextInput>> composer;
    std::optional<EditTarget> edit_target;
    std::optional<std::string> edit_text;
    // Put into the composer by the next frame (the channel reset cannot write the input).
    std::optional<std::string> pending_composer_text;
    std::optional<AutocompleteState> autocomplete;
    // The servers' member lists as the open completion was made from them.
    std::uint64_t completion_member_changes = 0;
    MessageSelection selected_messages;
    // Ten seconds before construction, so the first keystroke may send at once.
    Instant last_typing_sent;
    // The program is putting a text into the composer (an edit begun or ended, a draft back): no
    // one is typing then.
    bool composer_set_by_program = false;
    LastClick last_click;
    std::uint64_t send_serial = 0;
    // The forward dialog's search, made on first use like the composer.
    SessionInput<ForwardSearchInput, std::unique_ptr<tfw::TextInput>> forward_search;
    // The open-file dialog of the attach button; the program entry sets the system's one, and the
    // hook that cancels those still open (a log-out: the account that asked is gone).
    FilePicker pick_files;
    std::function<void()> close_file_pickers;
    // Where the GIF pictures are fetched from (the demo's server stands in for the service).
    std::string gif_media_host{kGifMediaHost};

    // The chat search's input, made on first use.
    SessionInput<ChatSearchInput, std::unique_ptr<tfw::TextInput>> chat_search;

    // A loaded message of a channel's history, or null.
    const Message* find_message(std::int64_t channel_id, std::int64_t message_id) const;
};

struct MentionDirectory;
// "Имя: текст" for a new direct message: white space collapsed, at most 140 characters, mentions
// read by login.
std::string message_notification_text(const Message& message, const MentionDirectory& names);

}  // namespace tamvex
