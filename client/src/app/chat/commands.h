#pragma once

// What the user does in the composer: its text, the sends and edits, the attached files, the
// completion list and its keys.

#include "actions/attachment_send.h"
#include "app/chat/chat_pane.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct AppView;
struct GifItem;
struct ReadFilesResult;

tfw::TextInput& composer_input(AppView& view);
// The chat search: open while the query is set; closing it gives the focus back to the composer.
tfw::TextInput& chat_search_input(AppView& view);
void toggle_chat_search(AppView& view);
// The search belongs to the channel it was opened in: a switch drops it, and its text with it.
void close_chat_search(AppView& view);
// The open channel shows a chat column (a text or direct-message channel, not a voice stage).
bool chat_column_open(const AppView& view);
// A dialog, the lightbox or the server editor stands over the chat: the chat's keys (Ctrl+F) wait.
bool chat_covered(const AppView& view);
// The chat pane's inputs, made by the frame step before the first frame draws them.
void make_chat_inputs(AppView& view);

// Composer text edits.
// Puts a text into the composer as the program, not as the user typing it.
void set_composer_value(AppView& view, std::string_view text);
void clear_composer(AppView& view);
void set_composer_text_at_end(AppView& view, std::string_view text);
void replace_composer_range(AppView& view, std::size_t start, std::size_t end, std::string_view text);
void replace_composer_range_and_focus(AppView& view, std::size_t start, std::size_t end, std::string_view text);
void wrap_composer_selection(AppView& view, std::string_view prefix, std::string_view suffix);

// Submission and typing.
void submit_composer(AppView& view);
std::string encode_mention_names(const AppView& view, std::string_view text);
void send_typing(AppView& view);
void begin_reply(AppView& view, std::int64_t message_id, std::string name);
// The reply bar's cancel button: the reply target goes and the bar with it.
void cancel_reply(AppView& view);
void cancel_pending_sends(AppView& view);
void send_message_body(AppView& view, nlohmann::ordered_json body);
// An own message arrived from the server: a post of the same text into that channel, pending or
// failed, is settled by it (a failure it showed goes, its text is not given back twice).
void settle_text_send(AppView& view, std::int64_t channel_id, std::string_view content);
// A page of a channel's history arrived: every own message on it that is newer than what the
// channel held when a post of the same text started settles that post, as its arrival would have.
void settle_text_sends_by_page(AppView& view, std::int64_t channel_id, const MessagesPage& page);

// Editing.
void begin_edit_message(AppView& view, std::int64_t channel_id, std::int64_t message_id);
void cancel_edit(AppView& view);

// Files.
void attach_files(AppView& view, std::int64_t channel_id, std::vector<UploadFile> files);
void set_send_phase(AppView& view, std::uint64_t id, SendPhase phase);
void show_scan_notices(AppView& view, const std::vector<std::string>& notices);
void finish_attachment_send(AppView& view, std::uint64_t id, std::optional<std::int64_t> reply_taken,
                            SendOutcome outcome);
void send_files_now(AppView& view, std::vector<std::string> paths);

// Reads the files off the UI thread, then sends them to that channel.
void read_and_send_files(AppView& view, std::int64_t channel_id, std::vector<std::string> paths);
void open_attach_dialog(AppView& view);

// The composer's paste hook: true when the paste carried pictures or paths (no text goes in).
bool save_pasted_image(AppView& view, std::vector<std::variant<ClipboardText, ClipboardPicture, ClipboardPaths>> entries);
// Shows the read's refusals in path order, then sends what was read (nothing after too many).
void apply_read_files(AppView& view, ReadFilesResult result, std::int64_t channel_id);

// Completion and keys.
void update_autocomplete(AppView& view);
// Before a frame: an open member list made again once the members changed (one left, one came),
// its highlight kept on the member it was on, else on the first.
void follow_members_in_completion(AppView& view);
void accept_autocomplete(AppView& view, std::size_t index);

// Whether the key was taken (the event stops).
bool handle_composer_key(AppView& view, ComposerKey key, KeyMods mods);

// Clears what belongs to the channel being left; the open-channel code calls it.
void reset_composer_for_channel(AppView& view);

// Picker tiles.
void send_gif(AppView& view, const GifItem& item);

}  // namespace tamvex
