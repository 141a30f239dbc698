#pragma once

// The one server dialog of the main window (add, create and join a server, create a channel or a
// category, invite people, a channel's topic, a member's roles, adding members to a role) and the
// invite and settings-editor state its requests change.

#include "app/view_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tfw {
class TextInput;
struct Bounds;
}  // namespace tfw

namespace tamvex {

// The form of a new invite link: lifetime in seconds (0: never expires) and use limit (0: none).
struct InviteSettings {
    std::int64_t max_age = 604800;
    std::int64_t max_uses = 0;
    friend bool operator==(const InviteSettings&, const InviteSettings&) = default;
};

struct InviteDialogState {
    std::optional<Json> invite;
    std::optional<Instant> copied_at;
    std::set<std::string> sent;
    std::set<std::string> sending;
    std::int64_t server_id = 0;
    InviteSettings settings;
    bool link_failed = false;
    bool settings_open = false;
    bool busy = false;
};

namespace dialog {
struct AddServer {};
struct CreateServer {};
struct JoinServer {
    std::string code;
    bool lookup_started = false;
};
struct CreateChannel {
    std::optional<std::int64_t> parent;
    std::string kind = "text";  // "text" or "voice"
    std::int64_t server_id = 0;
    bool category_fixed = false;  // picked by hand: a kind change keeps it
};
struct CreateCategory {
    std::int64_t server_id = 0;
};
struct InvitePeople {
    InviteDialogState state;
};
struct ChannelTopic {
    std::int64_t channel_id = 0;
};
struct MemberRoles {
    std::string member;
    std::int64_t server_id = 0;
};
struct AddRoleMembers {
    std::vector<std::string> selected;  // in the order chosen, no duplicates
    std::int64_t server_id = 0;
    std::int64_t role_id = 0;
};
}  // namespace dialog

using DialogKind = std::variant<dialog::AddServer, dialog::CreateServer, dialog::JoinServer, dialog::CreateChannel,
                                dialog::CreateCategory, dialog::InvitePeople, dialog::ChannelTopic,
                                dialog::MemberRoles, dialog::AddRoleMembers>;

// What the next frame does to the dialog's two inputs, once.
struct DialogInputSetup {
    std::optional<std::size_t> max_chars;
    std::optional<std::string> value;
    std::optional<std::string> placeholder;
    std::optional<std::string> search_placeholder;
    bool focus_main = false;
    bool focus_search = false;
};

// The server dialog layer ("dlg"). Its layer id is the dialog's serial: a reply acts only on the
// dialog it was started from.
struct ServerDialog {
    DialogKind kind;
    std::optional<DialogInputSetup> input_setup;
    bool busy = false;
};

// The invites tab of the settings editor: not loaded, failed with a text, or loaded.
struct InviteListState {
    enum class Phase : std::uint8_t { NotLoaded, Failed, Loaded };
    Phase phase = Phase::NotLoaded;
    std::string error;
    std::vector<Json> invites;  // newest first
    bool all = false;
};

// The server settings editor's five inputs, made when it opens and dropped with it.
struct EditorInputs {
    std::shared_ptr<tfw::TextInput> name;
    std::shared_ptr<tfw::TextInput> topic;
    std::shared_ptr<tfw::TextInput> role_name;
    std::shared_ptr<tfw::TextInput> role_color;
    std::shared_ptr<tfw::TextInput> member_search;
};

// The open server settings editor: which page and tab it shows, the saved values its inputs are
// held against, and the flags of its running requests. Empty `inputs` read as the saved values.
struct ServerEditorState {
    enum class Page : std::uint8_t { Server, Channel };
    Page page = Page::Server;
    std::int64_t target_id = 0;  // the server, or the channel or category of the page
    bool saving = false;
    std::string saved_name;
    std::string saved_topic;
    bool saved_readonly = false;
    bool readonly = false;
    std::optional<std::int64_t> saved_parent;
    std::optional<std::int64_t> parent;
    std::optional<std::int64_t> selected_role;
    std::uint8_t role_tab = 0;  // 0 the form, 1 the permissions, 2 the role's members
    std::uint64_t role_pane_key = 0;
    bool palette_open = false;      // the role form's custom colour row
    bool reload_role_form = false;  // the role inputs take the stored role at the next frame
    InviteListState invite_list;
    bool invites_loading = false;
    std::uint8_t tab = 0;  // 0 overview, 1 roles, 2 members, 3 invites
    std::uint64_t opened_key = 0;
    std::uint64_t tab_key = 0;
    std::uint64_t shake_key = 0;  // 0: never shaken
    bool icon_uploading = false;
    EditorInputs inputs;
    // Where the channel page's category select was last laid out: its menu opens there.
    std::shared_ptr<tfw::Bounds> category_anchor;

    bool shows_server(std::int64_t id) const { return page == Page::Server && target_id == id; }
};

// One invite preview of the cache, by code.
struct InvitePreviewEntry {
    std::optional<std::string> error;
    std::optional<Json> invite;
    Instant fetched_at;
    bool loading = false;
};

struct InvitePreview {
    std::optional<std::string> error;
    std::optional<Json> invite;
    bool loading = false;
};

}  // namespace tamvex
