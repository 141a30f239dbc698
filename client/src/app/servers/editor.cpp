// The server settings editor's state and commands.
#include "app/servers/editor.h"

#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/event_read.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/rest.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/window.h"
#include "app/sfx/commands.h"
#include "app/social/prompts.h"
#include "images/decode.h"
#include "images/picture_file.h"
#include "net/upload.h"
#include "platform/system_errors/system_errors.h"
#include "records/permissions.h"
#include "records/read.h"
#include "tfw/input.h"
#include "util/bidi.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace tamvex {

namespace {

using event_read::field;
using Page = ServerEditorState::Page;

// Opens, edits, saves and closes the settings editor of one server, channel or category, whose
// state lives in the optional view.servers.editor. Opening closes other layers, records the stored
// values in the saved_ fields and builds the inputs; edits then stay local until a save compares
// both sides and sends what differs. Role edits bypass that comparison and go out as their own
// requests. Servers, channels and roles are looked up again by id at each step, since they can
// disappear while the editor is open. An icon upload runs as a coroutine tied to the session, so
// it can outlive the editor.
constexpr std::size_t kServerNameMax = 64;
constexpr std::size_t kChannelNameMax = 32;
constexpr std::size_t kRoleNameMax = 32;
// Room for a '#' and six hex digits, the form apply_custom_role_color accepts.
constexpr std::size_t kColorMax = 7;

// Cuts whitespace at the end only, so a topic keeps its leading indent. The pointer difference
// relies on trim_ws returning a view into s: for "  a b  " the kept part starts at 2 and is 3
// long, so the first 5 characters are returned.
std::string trimmed_end(std::string_view s) {
    std::string_view t = trim_ws(s);
    // trim_ws cuts both ends: keep what lay before the first kept character.
    if (t.empty()) return {};
    const std::size_t start = static_cast<std::size_t>(t.data() - s.data());
    return std::string(s.substr(0, start + t.size()));
}

// A missing input reads as the saved value, so an editor without inputs compares as unchanged.
std::string input_text(const std::shared_ptr<tfw::TextInput>& in, std::string_view fallback) {
    return in ? in->value() : std::string(fallback);
}

// The name as it would be saved. Both the change check and the save use it, so blanks typed around
// the name neither count as an edit nor reach the request.
std::string editor_name(const ServerEditorState& e) {
    return std::string(trim_ws(input_text(e.inputs.name, e.saved_name)));
}

bool manages(const AppView& view, const Server& s, std::uint64_t bit) {
    return member_permissions(s, view.session.me.tid, view.session.me.tid).has(bit);
}

// Bumps the shared counter before reading it, so successive calls give different keys. A changed
// key is what marks a new opening, tab, role pane or shake.
std::uint64_t next_key(AppView& view) {
    return ++view.servers.anim_counter;
}

// Null when no editor is open or it shows a channel. The pointer leads into the optional and dies
// when the editor is reset or replaced.
ServerEditorState* server_page(AppView& view) {
    auto& e = view.servers.editor;
    return e && e->page == Page::Server ? &*e : nullptr;
}

// The result points into s.roles, so don't hold it across anything that may change that vector.
const Role* find_role(const Server& s, std::int64_t role_id) {
    auto it = std::ranges::find_if(s.roles, [&](const Role& r) { return r.id == role_id; });
    return it == s.roles.end() ? nullptr : &*it;
}

// The server and role of the selected role's form on the server page.
std::pair<Server*, const Role*> selected_role_of(AppView& view) {
    ServerEditorState* e = server_page(view);
    if (!e || !e->selected_role) return {nullptr, nullptr};
    Server* s = view.servers.find_server(e->target_id);
    const Role* r = s ? find_role(*s, *e->selected_role) : nullptr;
    // Both pointers are set or both are null, so callers need to test just the role.
    return {r ? s : nullptr, r};
}

// The editor's five inputs; what they do with Enter and focus is the editor's.
EditorInputs make_inputs(AppView& view, std::string_view name, std::string_view topic, std::size_t name_max) {
    // The view owns the editor, which owns these inputs and their callbacks. A shared pointer
    // captured here would close that ring and keep the view alive, hence the weak one.
    std::weak_ptr<AppView> weak = view.weak_from_this();
    auto redraw = [weak](const std::string&) {
        if (auto v = weak.lock()) v->notify();
    };
    EditorInputs in;
    in.name = std::make_shared<tfw::TextInput>();
    in.name->set_max_length(name_max);
    in.name->set_value(name);
    in.name->on_change(redraw);
    // Only a member who may change the name can type in it.
    in.name->set_validator([weak](std::string_view) {
        // Rights are read at the moment of typing, so a member who loses them while the page is
        // open can't go on editing. The channel page passes because open_channel_editor checks its
        // own right before opening.
        auto v = weak.lock();
        if (!v || !v->servers.editor || v->servers.editor->page == Page::Channel) return true;
        const Server* s = v->servers.find_server(v->servers.editor->target_id);
        return s && manages(*v, *s, Permissions::MANAGE_SERVER);
    });
    in.name->on_enter([weak](tfw::EnterEvent&) {
        if (auto v = weak.lock()) save_server_editor(*v);
    });
    in.topic = std::make_shared<tfw::TextInput>(tfw::TextInput::Mode::MultiLine);
    in.topic->set_lines(4, 14);
    in.topic->set_placeholder("О чём этот канал? Тема видна в шапке чата. Ссылки кликабельны.");
    in.topic->set_value(topic);
    in.topic->on_change(redraw);
    in.role_name = std::make_shared<tfw::TextInput>();
    in.role_name->set_max_length(kRoleNameMax);
    in.role_name->set_placeholder("название роли");
    in.role_name->on_change(redraw);
    // With no role selected, selected_role_of gives a null role and typing is refused; the null
    // check also has to come before s is dereferenced.
    in.role_name->set_validator([weak](std::string_view) {
        auto v = weak.lock();
        if (!v) return false;
        auto [s, r] = selected_role_of(*v);
        return r && role_editable(*v, *s, r);
    });
    in.role_name->on_enter([weak](tfw::EnterEvent&) {
        if (auto v = weak.lock()) save_role_name(*v);
    });
    // Leaving the field saves like Enter does. Passing through without an edit sends nothing,
    // because save_role_name stops when the name equals the stored one.
    in.role_name->on_focus_change([weak](bool focused) {
        if (auto v = weak.lock(); v && !focused) save_role_name(*v);
    });
    in.role_color = std::make_shared<tfw::TextInput>();
    in.role_color->set_max_length(kColorMax);
    in.role_color->set_placeholder("#rrggbb");
    in.role_color->on_change(redraw);
    in.role_color->on_enter([weak](tfw::EnterEvent&) {
        if (auto v = weak.lock()) apply_custom_role_color(*v);
    });
    in.member_search = std::make_shared<tfw::TextInput>();
    in.member_search->set_placeholder("Поиск по имени или логину");
    in.member_search->on_change(redraw);
    return in;
}

}  // namespace

// Categories are searched as well as channels, so one id lookup serves both kinds of page; callers
// tell them apart by the channel's kind.
std::optional<FoundChannel> lookup_channel(const std::vector<Server>& servers, std::int64_t channel_id) {
    for (const Server& s : servers)
        for (const auto* list : {&s.channels, &s.categories})
            for (const Channel& c : *list)
                if (c.id == channel_id) return FoundChannel{s.id, c};
    return std::nullopt;
}

bool owns_server(const AppView& view, const Server& server) {
    const std::string& me = view.session.me.tid;
    // Without the empty check, a session that has no id yet would count as owner of a server whose
    // owner field is empty too.
    return server.role == "owner" || (!me.empty() && server.owner == me);
}

// Owners may edit any role; others need MANAGE_ROLES and a rank strictly above the role. With rank
// 3, a role at position 2 is editable and one at position 3 is not. A null role has no position to
// compare, so the permission alone decides.
bool role_editable(const AppView& view, const Server& server, const Role* role) {
    if (owns_server(view, server)) return true;
    if (!manages(view, server, Permissions::MANAGE_ROLES)) return false;
    return !role || role->position < member_rank(server, view.session.me.tid, view.session.me.tid);
}

// Both open functions call this after their own checks have passed, so a refused opening leaves
// the current layers as they were.
void close_layers_for_editor(AppView& view) {
    LayerStack& l = view.layers;
    if (find_layer<ExpressionPicker>(l)) close_expression_picker(view, false);
    // A key capture ends with the window: left running, the program's global keys stay let go of.
    if (SettingsWindow* w = find_layer<SettingsWindow>(l); w && w->state) end_key_captures(*w->state);
    close_layer<SettingsWindow>(l);
    drop_context_menu(l);
    close_layer<MessageMenu>(l);
    close_layer<QuickReactions>(l);
    close_layer<StatusPopup>(l);
    close_layer<PinsPanel>(l);
    close_layer<Prompt>(l);
    if (open_server_dialog(view)) drop_dialog(view);
}

// Needs no permission to open: a member without MANAGE_SERVER can look at the page, while the name
// input's validator and editor_has_unsaved_changes keep the name from being edited or saved.
void open_server_editor(AppView& view, std::int64_t server_id, std::uint8_t tab) {
    const Server* s = view.servers.find_server(server_id);
    if (!s) return;
    // Copied before the layers close, so nothing below depends on s still pointing at a live
    // server.
    const std::string name = s->name;
    close_layers_for_editor(view);
    const std::uint64_t key = next_key(view);
    ServerEditorState e;
    e.page = Page::Server;
    e.target_id = server_id;
    e.saved_name = name;
    e.inputs = make_inputs(view, name, "", kServerNameMax);
    e.category_anchor = std::make_shared<tfw::Bounds>();
    e.opened_key = e.tab_key = e.role_pane_key = key;
    // Larger values land on the last tab: 7 becomes 3, the invites.
    e.tab = std::min<std::uint8_t>(tab, 3);
    view.servers.editor = std::move(e);
    // Opening straight on the invites must start their load here, since switch_editor_tab isn't
    // involved.
    if (view.servers.editor->tab == 3) load_server_invites(view, server_id);
    play_ui_sound(view, "open");
    view.notify();
}

// Unlike the server page, this one is refused outright without MANAGE_CHANNELS, with a status
// text. An unknown id does nothing.
void open_channel_editor(AppView& view, std::int64_t channel_id) {
    const std::optional<FoundChannel> found = lookup_channel(view.servers.servers, channel_id);
    if (!found) return;
    const Server* s = view.servers.find_server(found->server_id);
    if (!s || !manages(view, *s, Permissions::MANAGE_CHANNELS)) {
        view.set_status_text("Нужны права администратора сервера");
        return;
    }
    close_layers_for_editor(view);
    const Channel& ch = found->channel;
    const std::uint64_t key = next_key(view);
    ServerEditorState e;
    e.page = Page::Channel;
    e.target_id = channel_id;
    e.saved_name = ch.name;
    e.saved_topic = ch.topic;
    // The edited and saved copies start equal, here and for readonly below, so a fresh page has
    // nothing unsaved.
    e.saved_parent = e.parent = ch.parent_id;
    e.saved_readonly = e.readonly = ch.readonly;
    e.inputs = make_inputs(view, ch.name, ch.topic, kChannelNameMax);
    e.category_anchor = std::make_shared<tfw::Bounds>();
    e.opened_key = e.tab_key = e.role_pane_key = key;
    // The inputs are shared pointers, so focusing one before the move affects the same object the
    // stored editor will hold.
    e.inputs.name->focus();
    view.servers.editor = std::move(e);
    play_ui_sound(view, "open");
    view.notify();
}

// Decides both whether closing is refused and whether a save has work to do. A vanished target
// counts as unchanged, so it can't block closing.
bool editor_has_unsaved_changes(const AppView& view) {
    const auto& e = view.servers.editor;
    if (!e) return false;
    const std::string name = editor_name(*e);
    if (e->page == Page::Server) {
        const Server* s = view.servers.find_server(e->target_id);
        // A member who can't save the name must not be held in the editor by it.
        if (!s || !manages(view, *s, Permissions::MANAGE_SERVER)) return false;
        return name != e->saved_name;
    }
    const std::optional<FoundChannel> found = lookup_channel(view.servers.servers, e->target_id);
    if (!found) return false;
    const bool name_changed = name != e->saved_name;
    const std::string& kind = found->channel.kind;
    // A category has a name alone to edit; parent, topic and readonly don't apply to it.
    if (kind == "category") return name_changed;
    bool changed = name_changed || e->parent != e->saved_parent;
    // Text channels add topic and readonly to the comparison. Whitespace at the topic's end is
    // ignored on both sides: a saved "Hi" and a typed "Hi" with a trailing newline are equal.
    // Other kinds, such as voice, compare name and parent.
    if (kind == "text")
        changed = changed ||
                  trimmed_end(input_text(e->inputs.topic, e->saved_topic)) != trimmed_end(e->saved_topic) ||
                  e->readonly != e->saved_readonly;
    return changed;
}

// With unsaved changes the editor stays open and gets a new shake key instead; the user has to
// save or reset first. Otherwise the state goes away together with its inputs, so focus is handed
// to the composer.
void close_server_editor(AppView& view) {
    auto& e = view.servers.editor;
    if (!e) return;
    if (editor_has_unsaved_changes(view)) {
        e->shake_key = next_key(view);
        view.notify();
        return;
    }
    e.reset();
    composer_input(view).focus();
    view.notify();
}

// Reached from Enter in the name input too, so it must cope with having nothing to save and with a
// save already running.
void save_server_editor(AppView& view) {
    if (!editor_has_unsaved_changes(view)) return;
    auto& e = view.servers.editor;
    if (!e || e->saving) return;
    const std::string name = editor_name(*e);
    if (name.empty()) {
        view.set_status_text("Название не может быть пустым");
        return;
    }
    if (e->page == Page::Server) {
        // The server page has one field to save, so it leaves here; the patch body below is for
        // channels and categories.
        save_server_name(view, e->target_id, name);
        view.notify();
        return;
    }
    const std::optional<FoundChannel> found = lookup_channel(view.servers.servers, e->target_id);
    if (!found) return;
    // The body carries changed fields only. If just the topic was edited it holds "topic" and
    // nothing else, so a name changed elsewhere in the meantime isn't overwritten.
    Json body = Json::object();
    if (name != e->saved_name) body["name"] = name;
    const std::string& kind = found->channel.kind;
    std::string topic = trimmed_end(input_text(e->inputs.topic, e->saved_topic));
    if (kind != "category") {
        if (kind == "text") {
            if (topic != trimmed_end(e->saved_topic)) body["topic"] = topic;
            if (e->readonly != e->saved_readonly) body["readonly"] = e->readonly;
        }
        // An explicit null takes the channel out of its category; leaving the key out would mean
        // no change.
        if (e->parent != e->saved_parent) body["parent_id"] = e->parent ? Json(*e->parent) : Json(nullptr);
    }
    // Set before the request starts, so a second Enter stops at the check above instead of sending
    // the patch twice.
    e->saving = true;
    view.notify();
    patch_channel(view, e->target_id, std::move(body), name, std::move(topic));
}

// Puts the saved values back into the edited fields and inputs without a request. Role inputs
// aren't touched, as role edits are sent separately.
void reset_server_editor(AppView& view) {
    auto& e = view.servers.editor;
    if (!e) return;
    e->parent = e->saved_parent;
    e->readonly = e->saved_readonly;
    if (e->inputs.name) e->inputs.name->set_value(e->saved_name);
    if (e->inputs.topic) e->inputs.topic->set_value(e->saved_topic);
    view.notify();
}

// Returns true only if the tab really changed. Choosing the current tab plays no sound and starts
// no load, while each switch to tab 3 loads the invites afresh.
bool switch_editor_tab(AppView& view, std::uint8_t tab) {
    const std::uint64_t key = next_key(view);
    auto& e = view.servers.editor;
    if (!e || e->tab == tab) return false;
    e->tab = tab;
    e->tab_key = key;
    play_ui_sound(view, "tab");
    if (tab == 3) load_server_invites(view, e->target_id);
    view.notify();
    return true;
}

void editor_danger_action(AppView& view, Page page, std::int64_t target_id) {
    if (page == Page::Channel) return confirm_delete_channel(view, target_id);
    const Server* s = view.servers.find_server(target_id);
    // Someone who doesn't own the server is offered to leave it rather than delete it. A server
    // that is no longer found takes the same branch.
    if (!s || !owns_server(view, *s)) return confirm_leave_server(view, target_id);
    next_key(view);
    confirm_delete_server(view, target_id);
}

// Changes the edited copy; the server hears of it when save_server_editor compares it with
// saved_readonly.
void toggle_editor_readonly(AppView& view) {
    if (auto& e = view.servers.editor) e->readonly = !e->readonly;
    view.notify();
}

void set_editor_category_choice(AppView& view, std::optional<std::int64_t> category) {
    if (auto& e = view.servers.editor) e->parent = category;
    view.notify();
}

// Drops the editor once its server or channel is gone, along with any unsaved edits, since there
// is nothing left to save them to. Then it carries out a pending refill of the role inputs.
void editor_frame_steps(AppView& view) {
    auto& e = view.servers.editor;
    if (!e) return;
    std::int64_t server_id = e->target_id;
    if (e->page == Page::Server) {
        if (!view.servers.find_server(e->target_id)) return e.reset();
    } else {
        const std::optional<FoundChannel> found = lookup_channel(view.servers.servers, e->target_id);
        if (!found) return e.reset();
        // On a channel page target_id is the channel, so the owning server's id has to come from
        // the lookup.
        server_id = found->server_id;
    }
    if (!e->reload_role_form) return;
    // Cleared before the role is looked up, so the request is used up even if no role is selected
    // or it has gone; the inputs then keep their text.
    e->reload_role_form = false;
    const Server* s = view.servers.find_server(server_id);
    const Role* r = s && e->selected_role ? find_role(*s, *e->selected_role) : nullptr;
    if (!r) return;
    if (e->inputs.role_name) e->inputs.role_name->set_value(r->name);
    if (e->inputs.role_color) e->inputs.role_color->set_value(r->color);
}

// The role pane.

void select_role(AppView& view, std::int64_t role_id) {
    const std::uint64_t key = next_key(view);
    auto& e = view.servers.editor;
    if (!e || e->selected_role == role_id) return;
    e->selected_role = role_id;
    e->role_tab = 0;
    e->role_pane_key = key;
    e->palette_open = false;
    e->reload_role_form = true;
    view.notify();
}

// Everyone is represented by an empty selected_role. The pane opens on the permissions tab because
// the form tab works on a selected role, which selected_role_of would not find here.
void select_everyone(AppView& view) {
    const std::uint64_t key = next_key(view);
    auto& e = view.servers.editor;
    if (!e || !e->selected_role) return;
    e->selected_role.reset();
    e->role_tab = 1;
    e->role_pane_key = key;
    e->palette_open = false;
    e->reload_role_form = true;
    view.notify();
}

void save_role_name(AppView& view) {
    auto [s, r] = selected_role_of(view);
    if (!r) return;
    // A non-null role implies an open editor, so the optional can be dereferenced without another
    // check.
    ServerEditorState& e = *view.servers.editor;
    const std::string name(trim_ws(input_text(e.inputs.role_name, r->name)));
    // A blank name is undone rather than reported: the flag makes the next editor_frame_steps
    // write the stored name back.
    if (name.empty()) {
        e.reload_role_form = true;
        view.notify();
        return;
    }
    if (name == r->name) return;
    patch_role(view, s->id, r->id, Json{{"name", name}});
}

void apply_custom_role_color(AppView& view) {
    auto [s, r] = selected_role_of(view);
    if (!r) return;
    std::string color(trim_ws(input_text(view.servers.editor->inputs.role_color, "")));
    // The '#' may be left out: "1a2b3c" becomes "#1a2b3c" and passes the check below. Empty input
    // becomes "#" and "#fff" has 4 characters, so both fail on length. The empty test must come
    // first, as front() needs a character.
    if (color.empty() || color.front() != '#') color.insert(color.begin(), '#');
    const bool ok = color.size() == 7 && std::all_of(color.begin() + 1, color.end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                    });
    if (!ok) return view.set_status_text("Цвет — в виде #rrggbb");
    patch_role(view, s->id, r->id, Json{{"color", color}});
}

// Swaps the role with its neighbour, renumbers the local roles at once so the list doesn't wait
// for the answer, then sends the whole order.
void move_role(AppView& view, std::int64_t server_id, std::int64_t role_id, bool up) {
    Server* s = view.servers.find_server(server_id);
    if (!s) return;
    std::vector<std::int64_t> ids;
    for (const Role* r : roles_by_position(*s)) ids.push_back(r->id);
    auto it = std::ranges::find(ids, role_id);
    if (it == ids.end()) return;
    const std::size_t i = static_cast<std::size_t>(it - ids.begin());
    // The first role can't move up nor the last one down; this also keeps the swap's index in
    // range.
    if (up ? i == 0 : i + 1 >= ids.size()) return;
    std::swap(ids[i], up ? ids[i - 1] : ids[i + 1]);
    const auto n = static_cast<std::int64_t>(ids.size());
    for (std::int64_t k = 0; k < n; ++k)
        for (Role& r : s->roles)
            if (r.id == ids[static_cast<std::size_t>(k)]) r.position = n - k;
    ++view.servers.member_list_changes;
    view.notify();
    // Comes last because the ids are moved away here and the renumbering above still needs them.
    put_role_order(view, server_id, std::move(ids));
}

void toggle_role_custom_color(AppView& view) {
    if (auto& e = view.servers.editor) e->palette_open = !e->palette_open;
    view.notify();
}

void confirm_delete_role(AppView& view, std::int64_t server_id, std::int64_t role_id) {
    const Server* s = view.servers.find_server(server_id);
    const Role* r = s ? find_role(*s, role_id) : nullptr;
    if (!r) return;
    next_key(view);
    open_confirmation(
        view, "Удалить роль", "Роль «" + isolated(r->name) + "» исчезнет у всех участников.", "Удалить",
        [server_id, role_id](AppView& v) { delete_role(v, role_id, server_id); },
        [server_id, role_id](const AppView& v) {
            const Server* s = v.servers.find_server(server_id);
            return s && find_role(*s, role_id);
        });
    view.notify();
}

// The caller has already worked out whether the role may be edited; when it may not, the click is
// ignored without a message.
void set_role_color(AppView& view, std::int64_t server_id, std::int64_t role_id, std::string color,
                    bool editable) {
    if (editable) patch_role(view, server_id, role_id, Json{{"color", std::move(color)}});
}

void toggle_role_flag(AppView& view, std::int64_t server_id, std::int64_t role_id, const char* key,
                      bool shown, bool editable) {
    // Sends the opposite of the value on display, so a flag shown as on is sent as false.
    if (editable) patch_role(view, server_id, role_id, Json{{key, !shown}});
}

// The icon.

namespace {

// 2 and 20 MiB in bytes: 2 shifted left by 20 is 2097152.
constexpr std::uintmax_t kGifMax = 2ull << 20;
constexpr std::uintmax_t kPictureMax = 20ull << 20;
constexpr int kIconSide = 256;

}  // namespace

// Turns a picked file into an upload: a GIF goes through unchanged, while anything else must
// decode and is rewritten as a square PNG. It uses nothing but the path, so read_icon can run it
// on an I/O thread.
std::expected<UploadFile, std::string> prepare_server_icon(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // errno is read straight away, before another call can overwrite it.
    if (!in) return std::unexpected(system_error_text(errno));
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // tellg gives -1 when the position can't be read; cast to unsigned, that would look like a
    // huge size.
    if (end < 0) return std::unexpected(std::string("Не удалось прочитать файл"));
    const auto n = static_cast<std::uintmax_t>(end);
    in.seekg(0);
    char head[4] = {};
    // The content decides, not the file extension. "GIF8" is the common start of GIF87a and
    // GIF89a; files under 4 bytes are never taken for GIFs.
    const bool gif = n >= 4 && in.read(head, 4) && std::memcmp(head, "GIF8", 4) == 0;
    // The limits hold before the file is read whole.
    if (gif && n > kGifMax) return std::unexpected(std::string("GIF больше 2 МБ"));
    if (!gif && n > kPictureMax) return std::unexpected(std::string("Картинка слишком большая"));
    // A failed header read leaves the stream in an error state in which seekg and later reads
    // would fail too, so the state is cleared before rewinding.
    in.clear();
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    if (n > 0 && !in.read(bytes.data(), static_cast<std::streamsize>(n)))
        return std::unexpected(std::string("Не удалось прочитать файл"));
    // Sent as it is, because re-encoding to PNG would keep a single still picture and lose the
    // animation.
    if (gif) return UploadFile{"icon.gif", std::move(bytes), {}};

    auto decoded = decode_square_picture(bytes, kIconSide);
    if (!decoded) return std::unexpected(std::string("Не удалось прочитать картинку"));
    QImage square = decoded->convertToFormat(QImage::Format_RGBA8888);
    QByteArray png;
    QBuffer out(&png);
    // QImage::save writes to a device that is already open for writing.
    out.open(QIODevice::WriteOnly);
    if (!square.save(&out, "PNG")) return std::unexpected(std::string("Не удалось сохранить картинку"));
    return UploadFile{"icon.png", png.toStdString(), {}};
}

namespace {

// Touches the flag only while the editor still shows this server, so an upload that ends late
// can't clear the mark of another server's page.
void mark_icon_upload(AppView& view, std::int64_t server_id, bool on) {
    if (auto& e = view.servers.editor; e && e->shows_server(server_id)) e->icon_uploading = on;
    view.notify();
}

// Reading and decoding up to 20 MiB would stall the interface, so both happen on the I/O thread.
IoCall<std::expected<UploadFile, std::string>> read_icon(std::string path) {
    return run_on_io_thread(IoLane::Waiting, [path = std::move(path)] { return prepare_server_icon(path); });
}

// The steps of one upload, tied to the session and the server: closing the editor meanwhile
// drops only its busy mark; the icon is still set and the outcome shown.
UiTask server_icon_task(CommandTie session, ApiClient api, std::int64_t server_id, std::string path) {
    // The view while the session holds and the server is still there; else the task ends.
    auto target = [&]() -> std::shared_ptr<AppView> {
        auto v = session.lock();
        if (v && !v->servers.find_server(server_id)) {
            // The server is gone but an editor for it may still be stored, so its busy mark is
            // cleared before the task ends.
            mark_icon_upload(*v, server_id, false);
            return nullptr;
        }
        return v;
    };
    // An empty answer means no reply arrived and gets the connection text; a reply holding an
    // error goes to report_failure. Both release the busy mark first.
    auto failed = [&](AppView& v, const std::optional<ApiResult>& answer) {
        mark_icon_upload(v, server_id, false);
        if (!answer)
            v.set_status_text(kNoConnectionText);
        else
            report_failure(v, answer->error(), "");
    };
    auto read = read_icon(std::move(path));
    auto prepared = co_await std::move(read);
    auto view = target();
    if (!view) co_return;
    // Two layers can fail: an empty outer value has no message to show, while an inner error
    // carries the text from prepare_server_icon.
    if (!prepared || !*prepared) {
        mark_icon_upload(*view, server_id, false);
        if (prepared) view->set_status_string(prepared->error());
        co_return;
    }
    auto files = std::make_shared<std::vector<UploadFile>>();
    files->push_back(std::move(**prepared));
    // Let go before waiting, so the task doesn't keep the view alive during the upload; target()
    // fetches it again afterwards.
    view.reset();
    auto call = io::upload(api, std::move(files));
    auto uploaded = co_await std::move(call);
    view = target();
    if (!view) co_return;
    if (!uploaded || !uploaded->has_value()) co_return failed(*view, uploaded);
    const Json& files_json = field(**uploaded, "files");
    // The conditional yields a temporary Json, and binding it to a const reference extends its
    // life to the end of the scope. A missing or empty list gives a null value, which then fails
    // the string check on the name.
    const Json& first = files_json.is_array() && !files_json.empty() ? files_json[0] : Json();
    const Json& name = field(first, "file");
    if (!name.is_string()) {
        mark_icon_upload(*view, server_id, false);
        view->set_status_text("Загрузка не удалась");
        co_return;
    }
    view.reset();
    // The upload merely stores the file; this second request makes it the server's icon, using the
    // file name from the first answer.
    auto patch = io::send(api, HttpMethod::Patch, "/servers/" + std::to_string(server_id),
                          Json{{"icon", name.get<std::string>()}});
    auto patched = co_await std::move(patch);
    // Locks the session directly instead of calling target(), so the outcome is still reported if
    // the server left the list meanwhile. The lookup below covers that case.
    view = session.lock();
    if (!view) co_return;
    if (!patched || !patched->has_value()) co_return failed(*view, patched);
    mark_icon_upload(*view, server_id, false);
    const Json& icon = field(**patched, "icon");
    if (Server* s = view->servers.find_server(server_id); s && icon.is_string())
        s->icon = icon.get<std::string>();
    view->set_status_text("Значок обновлён");
}

}  // namespace

// Does nothing off the server page, during a running upload or without a file picker. Two ties
// with different reach are used: the picked file counts only while this server's page is open, but
// the upload then needs just the session.
void upload_server_icon(AppView& view, std::int64_t server_id) {
    ServerEditorState* e = server_page(view);
    if (!e || e->icon_uploading || !view.chat.pick_files) return;
    auto page_open = [server_id](const AppView& a) {
        auto& ed = a.servers.editor;
        return ed && ed->shows_server(server_id);
    };
    view.chat.pick_files(
        OpenFilesRequest{.accept_label = "Значок сервера", .multiple = false},
        [tie = CommandTie(view, page_open),
         server_id](std::expected<std::vector<std::string>, std::string> picked) {
            auto v = tie.lock();
            // Covers a closed page, a picker error and a choice of no file. The busy mark is set
            // after this point, so backing out of the picker leaves none behind.
            if (!v || !picked || picked->empty()) return;
            mark_icon_upload(*v, server_id, true);
            run_steps(*v, server_icon_task(CommandTie(*v), v->session.api, server_id, picked->front()));
        });
}

}  // namespace tamvex
