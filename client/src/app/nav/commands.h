#pragma once

// Where the user is: the server and channel shown, and the bookkeeping of channels and servers
// that come and go (unread marks, removals) that the events and the dialogs share.

#include <cstdint>
#include <optional>
#include <string>

namespace tamvex {

struct AppView;

// `open_server_view(view, nullopt)` shows the home view.
void open_server_view(AppView& view, std::optional<std::int64_t> server_id);
// Shows a channel; a voice channel is joined.
void open_channel(AppView& view, std::int64_t channel_id);
// A click on a status text that names a channel: the text goes and the channel opens.
void open_status_target(AppView& view, std::int64_t channel_id);
// A jump to a message or a linked channel: a voice channel shows its text, it is never joined.
void open_channel_for_jump(AppView& view, std::int64_t channel_id);
void open_voice_channel(AppView& view, std::int64_t channel_id, bool join);
// Clears the chat pane's per-channel state when the open channel changes.
void reset_channel_ui(AppView& view);
// The chat header's members button: shows or hides the member list.
void toggle_member_list(AppView& view);

// A category's collapse mode, and a mute of a server, channel or category for a while; both saved.
void set_collapsed(AppView& view, std::int64_t category_id, int mode);
void set_mute_for(AppView& view, const std::string& key, std::int64_t duration_ms);

void mark_channel_read(AppView& view, std::int64_t channel_id);
// `category_of`: the server of a category already gone from the list (a reload that lacks it).
void remove_channel(AppView& view, std::int64_t channel_id, std::optional<std::int64_t> category_of = std::nullopt);
void remove_server(AppView& view, std::int64_t server_id, bool quiet);
// What was opened on a server that is going (its editor, dialog and menus) closes; the record stays.
void close_server_layers(AppView& view, std::int64_t server_id);

}  // namespace tamvex
