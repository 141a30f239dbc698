#pragma once

// The server settings editor: opening it on a server or on a channel or category, its unsaved
// changes, the save and the close, the tabs, the channel page's choices, the role pane's edits and
// the icon upload. Every request goes through the request road (app/rest.h); a reply that
// writes into the editor first checks that the same page is still open.

#include "app/servers/dialogs.h"
#include "records/user.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tamvex {

struct AppView;
struct UploadFile;

// A channel or category by id, channels first, in the servers' order; with its server's id.
struct FoundChannel {
    std::int64_t server_id = 0;
    Channel channel;
};
std::optional<FoundChannel> lookup_channel(const std::vector<Server>& servers, std::int64_t channel_id);

void open_server_editor(AppView& view, std::int64_t server_id, std::uint8_t tab);
// Refused with a status text without the right to manage channels.
void open_channel_editor(AppView& view, std::int64_t channel_id);
void close_layers_for_editor(AppView& view);
bool editor_has_unsaved_changes(const AppView& view);
// With unsaved changes the editor stays and its bar shakes.
void close_server_editor(AppView& view);
void save_server_editor(AppView& view);
// The inputs and choices go back to the saved values.
void reset_server_editor(AppView& view);
// True when the tab changed (the caller scrolls the page to its top).
bool switch_editor_tab(AppView& view, std::uint8_t tab);
// Delete or leave the server, delete the channel or category: each asks first.
void editor_danger_action(AppView& view, ServerEditorState::Page page, std::int64_t target_id);
void toggle_editor_readonly(AppView& view);
void set_editor_category_choice(AppView& view, std::optional<std::int64_t> category);
// Before the editor is drawn: it closes when its server or channel is gone, and the role inputs
// take the selected role's stored values when asked to.
void editor_frame_steps(AppView& view);
// Whether the signed-in user owns the server.
bool owns_server(const AppView& view, const Server& server);
// Whether the user may change the role (none: @everyone): the owner always, else with the right to
// manage roles and only a role below the user's own rank.
bool role_editable(const AppView& view, const Server& server, const Role* role);

// The role pane.
void select_role(AppView& view, std::int64_t role_id);
void select_everyone(AppView& view);
void save_role_name(AppView& view);
void apply_custom_role_color(AppView& view);
void move_role(AppView& view, std::int64_t server_id, std::int64_t role_id, bool up);
void toggle_role_custom_color(AppView& view);
void confirm_delete_role(AppView& view, std::int64_t server_id, std::int64_t role_id);
// The form's clicks: each does nothing on a role the user may not edit.
void set_role_color(AppView& view, std::int64_t server_id, std::int64_t role_id, std::string color,
                    bool editable);
void toggle_role_flag(AppView& view, std::int64_t server_id, std::int64_t role_id, const char* key,
                      bool shown, bool editable);

// The icon: a file chosen in the open-file dialog, made a square PNG of at most 256 px (a GIF goes
// as it is), uploaded and set on the server.
void upload_server_icon(AppView& view, std::int64_t server_id);
// The file at `path` as the icon to upload, or the status text of why not. Blocking.
std::expected<UploadFile, std::string> prepare_server_icon(const std::string& path);

}  // namespace tamvex
