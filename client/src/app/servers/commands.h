#pragma once

// What the user does to servers: the requests on servers, channels, roles, members and invites,
// and the server dialog they are started from. Every request goes through `run_rest`
// (app/rest.h); one started from a dialog names it, so a reply to a closed dialog is dropped.

#include "app/rest.h"
#include "app/servers/dialogs.h"
#include "net/http_agent.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct AppView;
struct Server;

inline constexpr const char* kNoConnectionText = "Нет связи с сервером";

// The layer id of the open server dialog (0 when none); `same_dialog` of it checks it is still open.
std::uint64_t server_dialog_id(const AppView& view);

// Servers and channels.
void leave_server(AppView& view, std::int64_t server_id);
void delete_server(AppView& view, std::int64_t server_id);
void remove_server_icon(AppView& view, std::int64_t server_id);
// `body` holds only the changed fields; the name and topic are those of the editor's inputs.
void patch_channel(AppView& view, std::int64_t channel_id, Json body, std::string sent_name, std::string sent_topic);
void save_server_name(AppView& view, std::int64_t server_id, std::string name);
void delete_channel(AppView& view, std::int64_t channel_id, bool is_category);
// `counts_copy`: `count_changes` when the state was asked for.
void apply_state_refresh(AppView& view, const Json& state, std::uint64_t counts_copy);
// Fetches the state once more and takes it as the server's word.
void refresh_state(AppView& view);
// The server's roles in their new order, already shown; a refusal fetches the state for the true order.
void put_role_order(AppView& view, std::int64_t server_id, std::vector<std::int64_t> role_ids);

// Roles and permissions.
void create_role(AppView& view, std::int64_t server_id);
void select_role_tab(AppView& view, std::uint8_t tab);
struct PermissionRow {
    std::optional<std::int64_t> role;  // none: @everyone
    std::int64_t server = 0;
    std::uint64_t bit = 0;
    bool enabled = false;
    bool on = false;
};
void toggle_role_permission(AppView& view, const PermissionRow& row);
void delete_role(AppView& view, std::int64_t role_id, std::int64_t server_id);
void patch_role(AppView& view, std::int64_t server_id, std::int64_t role_id, Json body);
// The role of a create's or a change's answer; a change's answer leaves a role deleted meanwhile out, and
// a create's answer leaves a role it finds held (an event of a later change brought it).
void apply_role_update(AppView& view, std::int64_t server_id, const Json& reply, bool created);
// After an event changed a server, its channels, roles or members: marks each change still waiting
// for its answer that the servers now show, so that the answer leaves what the events made.
void note_changes_shown(AppView& view);

// Members.
void put_member_roles(AppView& view, std::int64_t server_id, const std::string& tid, std::int64_t role_id, bool give);
void kick_member(AppView& view, const std::string& tid, std::int64_t server_id);
void toggle_role_add_selection(AppView& view, const std::string& tid);
void add_members_to_role(AppView& view);

// Invites.
void open_invite_dialog(AppView& view, std::int64_t server_id);
// An invite for the invite dialog `dialog_id` of `server_id`: it lands only there.
void apply_invite_link(AppView& view, std::uint64_t dialog_id, std::int64_t server_id, Json invite);
void create_invite_link(AppView& view);
void toggle_invite_settings(AppView& view);
void copy_invite_link(AppView& view);
void load_server_invites(AppView& view, std::int64_t server_id);
void revoke_invite(AppView& view, const std::string& code, std::int64_t server_id);
void invite_friend(AppView& view, const std::string& friend_tid, std::int64_t server_id);
std::string invite_link_of(const AppView& view, std::string_view code);

// Invite previews and joining.
InvitePreview fetch_invite_preview(AppView& view, const std::string& code, bool force);
// The reply to a preview request of `code`.
void apply_invite_preview(AppView& view, const ApiResult& result, const std::string& code);
void join_by_invite(AppView& view, const std::string& code);
void set_join_code(AppView& view, std::string_view text);

// The dialog slot.
tfw::TextInput& dialog_input(AppView& view);
tfw::TextInput& dialog_search_input(AppView& view);
ServerDialog* open_server_dialog(AppView& view);
// A newly opened dialog's inputs are put into shape once, before the frame that first draws it.
void apply_dialog_input_setup(AppView& view);
void open_dialog(AppView& view, DialogKind kind, std::optional<DialogInputSetup> setup);
void close_dialog(AppView& view);
// Closes it whatever its busy flag (a reply that succeeded, a target that is gone).
void drop_dialog(AppView& view);
// Whether the server, channel, member or role the dialog is about is gone.
bool server_dialog_target_gone(const AppView& view, const ServerDialog& d);
void open_add_server_dialog(AppView& view);
void toggle_add_server_dialog(AppView& view, bool open);
void open_create_server_dialog(AppView& view);
void parse_invite_link(AppView& view, std::optional<std::string> code);
void on_join_input_changed(AppView& view);
// `category`: none asks for the default of the kind; a value (itself none for no category) is kept.
void open_create_channel_dialog(AppView& view, std::int64_t server_id, std::string_view kind,
                                std::optional<std::optional<std::int64_t>> category);
void open_create_category_dialog(AppView& view, std::int64_t server_id);
void open_channel_topic_dialog(AppView& view, std::int64_t channel_id);
void open_member_roles_dialog(AppView& view, std::int64_t server_id, const std::string& tid);
void open_role_add_members_dialog(AppView& view, std::int64_t server_id, std::int64_t role_id);
std::optional<std::int64_t> default_category_for_kind(const AppView& view, std::int64_t server_id,
                                                      std::string_view kind);
void set_create_channel_kind(AppView& view, std::string_view kind);
void pick_dialog_category(AppView& view, std::optional<std::int64_t> category);
void pick_invite_lifetime(AppView& view, std::int64_t seconds);
void pick_invite_uses(AppView& view, std::int64_t count);
std::string default_server_name(const AppView& view);
void submit_server_dialog(AppView& view);

// Confirmations and removals.
void confirm_leave_server(AppView& view, std::int64_t server_id);
void confirm_delete_server(AppView& view, std::int64_t server_id);
void confirm_delete_channel(AppView& view, std::int64_t channel_id);
void confirm_kick_member(AppView& view, std::int64_t server_id, const std::string& tid);
// The confirmation's button: runs its action (or deletes its messages) once.
void accept_confirmation(AppView& view);
std::size_t mark_channels_read(AppView& view, std::vector<std::int64_t> channel_ids);

}  // namespace tamvex
