#pragma once

// The servers the user is in, their unread counts and what is open.

#include "app/servers/dialogs.h"
#include "app/servers/layout_state.h"
#include "app/session/parts.h"
#include "records/user.h"
#include "srv/channel_groups.h"
#include "tasks/ui_task.h"
#include "tfw/element.h"
#include "tfw/input.h"
#include "tfw/virtual_list.h"
#include "util/text_limits.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamvex {

// Direct-message channels are numbered from here on; server channels lie below.
inline constexpr std::int64_t kFirstDmChannel = 1'000'000'000;

struct ServersState;

// A change of a server, channel, role or member sent and not answered yet, with the look that
// shows it. `seen`, held by the change's answer, is set once an event shows the change: that event
// is no older than the change, and the answer, no newer, leaves what the events since made.
struct ChangeWatch {
    std::weak_ptr<bool> seen;
    std::function<bool(const ServersState&)> shows;
};

// The servers of one signed-in account, what it has open and what it cached; made anew for every
// session (begin_session).
struct ServersOfSession : SessionPart<ServersOfSession> {
    std::vector<Server> servers;
    std::unordered_map<std::int64_t, std::int64_t> unread;
    std::unordered_map<std::int64_t, std::int64_t> mentions;
    // When this client last changed a channel's counts (a message's event added to them, a read
    // emptied them), in `count_changes`: a state reply asked for before then does not undo it.
    struct CountChange {
        std::uint64_t added = 0;
        std::uint64_t read = 0;
    };
    std::uint64_t count_changes = 0;
    std::unordered_map<std::int64_t, CountChange> counts_changed;
    std::unordered_map<std::int64_t, std::int64_t> last_channel_by_server;
    std::unordered_set<std::int64_t> servers_leaving;
    std::optional<std::int64_t> current_server;  // absent: home
    std::optional<std::int64_t> current_channel;
    // The last invite a creation request returned, by server.
    std::unordered_map<std::int64_t, Json> invite_cache;
    // Invite codes whose join is under way.
    std::unordered_set<std::string> joining_invites;
    std::unordered_map<std::string, InvitePreviewEntry> invite_previews;
    // The join dialog's look-up, waiting out the typing pause; dropping it cancels it.
    std::optional<UiTask> join_lookup;
    // The open server settings editor's page and saved values; none while it is closed.
    std::optional<ServerEditorState> editor;
    // The serial of the newest @everyone toggle per server while its reply is awaited: an older
    // toggle's reply leaves the value to it.
    std::map<std::int64_t, std::uint64_t> base_perms_toggles;
    std::vector<ChangeWatch> change_watches;
    // Roles this session saw leave their server's list: a late answer naming one brings it back
    // neither to the server nor to a member.
    std::unordered_set<std::int64_t> roles_gone;
    // Channels and categories this session saw go: a creation answered after the deletion leaves
    // them gone.
    std::unordered_set<std::int64_t> channels_gone;
    // The role lists the server sent, by server: a creation answered after one came cannot tell
    // whether that list is older or newer than itself.
    std::unordered_map<std::int64_t, std::uint64_t> role_lists_heard;
    // Servers whose roles an answer here changed since the last role list came: the server sends
    // this client no list of its own changes, so the next list that differs may be older than the
    // answer, or newer.
    std::unordered_set<std::int64_t> role_answers_unlisted;
};

struct ServersState : ServersOfSession {
    bool member_list_visible = true;
    // The member list's rows and scroll, for the server they were last built for.
    tfw::VirtualList member_rows;
    std::int64_t member_rows_server = 0;
    // Raised by each change of the members, their names and roles, or the roles (an event, an own
    // edit's reply, a reload): with a presence event, only such a change makes the list's sections
    // and the members tab's order again. A writer of those that does not raise it leaves both stale.
    std::uint64_t member_list_changes = 0;
    std::optional<NavDropState> nav_drop;
    // The channel row under the pointer (for members who may manage channels): it shows its gear.
    std::optional<std::int64_t> hovered_channel;
    LayoutRequests layout_requests;
    std::uint64_t toggle_serial = 0;
    // The server dialogs' two inputs: the name or link field, and the search field.
    SessionInput<ServerDialogInput, std::unique_ptr<tfw::TextInput>> dialog_input;
    // The dialog input's length limit in characters; each dialog's input setup writes its own.
    LimitCell dialog_input_limit = std::make_shared<std::size_t>(100);
    SessionInput<ServerDialogSearchInput, std::unique_ptr<tfw::TextInput>> dialog_search;
    // Where each dialog select was last laid out ("dlg-cat", "inv-age", "inv-uses", unused): its menu opens
    // there.
    std::array<std::shared_ptr<tfw::Bounds>, 4> select_bounds{
        std::make_shared<tfw::Bounds>(), std::make_shared<tfw::Bounds>(), std::make_shared<tfw::Bounds>(),
        std::make_shared<tfw::Bounds>()};
    // The entrance-animation key a pane takes when it opens anew.
    std::uint64_t anim_counter = 0;

    // A server by id; null for 0 and for one the user is not in.
    const Server* find_server(std::int64_t id) const {
        auto it = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.id == id; });
        return id != 0 && it != servers.end() ? &*it : nullptr;
    }
    Server* find_server(std::int64_t id) {
        return const_cast<Server*>(static_cast<const ServersState&>(*this).find_server(id));
    }
    // The member list stands beside an open channel of a server unless the user hid it.
    bool member_list_shown() const {
        return current_server && current_channel && *current_channel < kFirstDmChannel && member_list_visible;
    }
    // A server channel and the server holding it; both null when no server has it.
    ServerChannel find_channel(std::int64_t channel_id) const {
        return find_server_channel(servers, channel_id);
    }
};

// The ids of a role list.
std::unordered_set<std::int64_t> role_id_set(const std::vector<Role>& roles);

}  // namespace tamvex
