#pragma once

// What the user does to the messages: selection, deletion, forwarding, pins, reactions, the
// image menu, jumps, and the channel histories' page loads.

#include "records/message.h"

#include <QPointF>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct AppView;

// The forward dialog's search input.
tfw::TextInput& forward_search_input(AppView& view);

// Selection, deletion, forwarding.
void toggle_message_selection(AppView& view, std::int64_t channel_id, std::int64_t message_id);
void confirm_delete_messages(AppView& view, std::int64_t channel_id, std::vector<std::int64_t> ids);
void delete_messages(AppView& view, std::int64_t channel_id, std::vector<std::int64_t> ids);
void open_forward_dialog(AppView& view, std::int64_t source_channel, std::vector<std::int64_t> ids);
void send_forward(AppView& view, std::int64_t target_channel, std::string target_title);
void submit_forward_search(AppView& view);

// A click on a rich text's spoiler, mention or link (the id its span was tagged with).
void on_rich_text_click(AppView& view, std::int64_t message_id, std::string_view id, QPointF at = {});
// A link from rich text: our channel and message links, invites, else web addresses to the browser.
void open_internal_link(AppView& view, std::string_view link);

// Jump to a message, paging back through the history as far as needed.
void jump_to_message(AppView& view, std::int64_t channel_id, std::int64_t message_id);
bool reveal_loaded_message(AppView& view, std::int64_t channel_id, std::int64_t message_id);

// Pins.
void set_message_pinned(AppView& view, std::int64_t channel_id, std::int64_t message_id);
// An event showed the message pinned or not: a pin or unpin asking for just that takes no answer.
void note_pin_shown(AppView& view, std::int64_t message_id, bool pinned);
void load_pins(AppView& view, std::int64_t channel_id);

// The chat header's pins button.
void toggle_pins_panel(AppView& view);
void close_pins_panel(AppView& view, bool by_outside_click);

// A pin changed in a channel (own reply or server event): an open panel of it reloads.
void pins_changed(AppView& view, std::int64_t channel_id);

// The image menu's items.
void copy_image(AppView& view, std::string url);
void save_image(AppView& view, std::string url, std::string file_name);
// Shows a picture large in the lightbox; nothing while messages are selected.
void open_lightbox(AppView& view, std::string url);
// The picture goes to the system's viewer as a local copy the client downloaded: its address
// carries the session token, which never leaves the client.
void open_picture_externally(AppView& view, std::string url);
// Downloads a file card's file in the client and opens the local copy when it is there.
void open_file_attachment(AppView& view, std::string file_path, std::string name);
// How the status line begins when the local copy of a picture or a file does not open.
inline constexpr std::string_view kPictureNotOpenedText = "Картинка не открылась: ";
inline constexpr std::string_view kFileNotOpenedText = "Не удалось открыть файл: ";

// Reactions.
void toggle_reaction(AppView& view, std::int64_t message_id, std::string emoji, bool on);
void react_with_emoji(AppView& view, std::int64_t channel_id, std::int64_t message_id, std::string emoji);
// `pressed_ms`: the press's own time from the window system (0: none), which a stalled UI thread
// leaves as it was; the pair is timed by it when both presses have one.
void quick_react_on_double_click(AppView& view, std::int64_t channel_id, std::int64_t message_id,
                                 std::uint64_t pressed_ms = 0);

// Channel histories.
// `then_mark_read`: the channel's read mark goes out once the page is in, while the channel is still
// open; a load that fails posts none.
void load_channel_messages(AppView& view, std::int64_t channel_id, bool then_mark_read = false);
void load_older_messages(AppView& view, std::int64_t channel_id);

// The chat list reports its first visible row; near the top the next older page loads.
void on_history_first_visible(AppView& view, std::int64_t channel_id, std::size_t first_row);

// After a state reload: the newest page of the open channel, merged by id, and its open pins
// panel reloaded; the other held histories are marked to catch up likewise when opened next.
void refresh_open_channel(AppView& view);
// The newest page of a loaded history, merged by id.
void refresh_channel(AppView& view, std::int64_t channel_id);
void upsert_message(AppView& view, Message message);
// A send's own answer: it goes in unless its message is held already, as its event brings it first
// and later events (an edit, a reaction) change it, which the answer knows nothing of.
void add_sent_message(AppView& view, Message message);
// A message deleted, by its event or found missing when a history is refreshed: whatever still
// points at it (the reply, the edit, the selection, the confirmation, the forward, the picker, the
// pins panel) lets go. The history itself is the caller's.
void forget_deleted_message(AppView& view, std::int64_t id);

}  // namespace tamvex
