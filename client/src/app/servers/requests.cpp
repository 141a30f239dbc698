// The request road of the server features, and the requests on servers, channels, roles and members.
#include "actions/message_send.h"
#include "app/app_view.h"
#include "app/event_read.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "records/permissions.h"
#include "records/read.h"
#include "records/user.h"
#include "srv/invites.h"
#include "util/bidi.h"

#include <algorithm>
#include <array>
#include <memory>

namespace tamvex {

namespace {

using event_read::field;

std::string sid_path(std::int64_t server_id) {
    return "/servers/" + std::to_string(server_id);
}

// The pointer goes straight into the server's member list, so use it before anything adds or
// removes members. Null means the list holds no such member.
Member* find_member(Server& server, std::string_view tid) {
    auto it = std::ranges::find_if(server.members, [&](const Member& m) { return m.tid.view() == tid; });
    return it == server.members.end() ? nullptr : &*it;
}

}  // namespace

void refresh_state(AppView& view) {
    // The count is copied when the request goes out, not when the reply comes. If it is 7 at
    // sending and a channel is read meanwhile, the reply still carries 7, which is how the state's
    // reader can tell that its counts are older than that read.
    run_rest(view, io::get(view.session.api, "/state"),
             {.ok = [counts_copy = view.servers.count_changes](AppView& v, const Json& state) {
                 apply_state_refresh(v, state, counts_copy);
             }});
}

namespace {

using Shows = std::function<bool(const ServersState&)>;

// The flag the change's answer holds; an event that shows the change sets it.
std::shared_ptr<bool> watch_change(AppView& view, Shows shows) {
    // The list keeps only a weak pointer, so the watch lives as long as the caller holds the
    // returned flag, as a rule inside the answer's handler. Once the handlers are gone the watch
    // has expired, and the next call here or in note_changes_shown sweeps it out.
    auto seen = std::make_shared<bool>(false);
    auto& watches = view.servers.change_watches;
    std::erase_if(watches, [](const ChangeWatch& w) { return w.seen.expired(); });
    watches.push_back({seen, std::move(shows)});
    return seen;
}

// Each field the body sends, as the record has it; a field not known here never shows.
bool role_shows(const Role& r, const Json& body) {
    // The comparison covers just the keys being sent, so a body with only a color ignores a
    // differing name. An empty body counts as shown.
    for (const auto& [key, value] : body.items()) {
        const bool same = key == "name"          ? value == Json(r.name)
                          : key == "color"       ? value == Json(r.color)
                          : key == "icon"        ? value == Json(r.icon)
                          : key == "perms"       ? json_i64(value) == r.perms
                          : key == "hoist"       ? value == Json(r.hoist)
                          : key == "mentionable" ? value == Json(r.mentionable)
                                                 : false;
        if (!same) return false;
    }
    return true;
}

// Serves channels and categories alike. A null parent_id matches only a channel outside any
// category, and a number matches only a channel whose parent has that id: for {"name": "a",
// "parent_id": 12} both the name and parent 12 must be in place.
bool channel_shows(const Channel& c, const Json& body) {
    for (const auto& [key, value] : body.items()) {
        const bool same =
            key == "name"       ? value == Json(c.name)
            : key == "topic"    ? value == Json(c.topic)
            : key == "readonly" ? value == Json(c.readonly)
            : key == "parent_id"
                ? (value.is_null() ? !c.parent_id : c.parent_id && json_i64(value) == *c.parent_id)
                : false;
        if (!same) return false;
    }
    return true;
}

// The look keeps ids instead of pointers, because the lists may be rebuilt before it runs. With
// give false it waits for the role to be gone from the member; a missing server or member shows
// neither a grant nor a removal.
Shows member_has_role(std::int64_t server_id, std::string tid, std::int64_t role_id, bool give) {
    return [server_id, tid = std::move(tid), role_id, give](const ServersState& servers) {
        const Server* s = servers.find_server(server_id);
        if (!s) return false;
        auto m = std::ranges::find_if(s->members, [&](const Member& x) { return x.tid.view() == tid; });
        return m != s->members.end() && m->roles.contains(role_id) == give;
    };
}

}  // namespace

// A flag, once set, stays set: a later event that changes the value again does not clear it, since
// the answer is then older still. Expired watches go first, and those already set are not looked
// at again.
void note_changes_shown(AppView& view) {
    auto& watches = view.servers.change_watches;
    std::erase_if(watches, [](const ChangeWatch& w) { return w.seen.expired(); });
    for (ChangeWatch& w : watches)
        if (auto seen = w.seen.lock(); seen && !*seen) *seen = w.shows(view.servers);
}

std::uint64_t server_dialog_id(const AppView& view) {
    return layer_id<ServerDialog>(view.layers);
}

void apply_state_refresh(AppView& view, const Json& state, std::uint64_t counts_copy) {
    // Read before the state is applied, because applying may move or clear the open server and the
    // comparison below needs both values.
    const std::optional<std::int64_t> shown = view.servers.current_server;
    if (!apply_state_response(view, state, 0, 0, 0, counts_copy)) return;
    const std::optional<std::int64_t> now = view.servers.current_server;
    // The view is opened anew in three cases: the open server changed, the server stayed but no
    // channel is open in it, or no server is left and home takes its place. With the same server
    // and a channel still open, nothing is reopened, so the user keeps their place.
    if (now && now != shown)
        open_server_view(view, now);
    else if (now && !view.servers.current_channel)
        open_server_view(view, now);
    else if (!now && shown)
        open_server_view(view, std::nullopt);
    view.notify();
}

namespace {

// Leaving and deleting: the server goes quietly once the server agreed, then the state is fetched.
void send_removal(AppView& view, std::int64_t server_id, HttpMethod method, std::string path, const char* done_text) {
    // The mark is set before the request is sent, and a refusal takes it off again. The status
    // text is kept as a bare pointer until the answer comes, so callers must pass a string
    // literal, or null for no text.
    view.servers.servers_leaving.insert(server_id);
    run_rest(
        view, io::send(view.session.api, method, std::move(path), Json::object()),
        {.failed_text = "",
         .ok =
             [server_id, done_text](AppView& v, const Json&) {
                 remove_server(v, server_id, true);
                 if (done_text) v.set_status_text(done_text);
                 refresh_state(v);
             },
         .failed = [server_id](AppView& v, const ApiError&) { v.servers.servers_leaving.erase(server_id); }});
}

}  // namespace

void leave_server(AppView& view, std::int64_t server_id) {
    send_removal(view, server_id, HttpMethod::Post, sid_path(server_id) + "/leave", nullptr);
}

void delete_server(AppView& view, std::int64_t server_id) {
    send_removal(view, server_id, HttpMethod::Delete, sid_path(server_id), "Сервер удалён");
}

void remove_server_icon(AppView& view, std::int64_t server_id) {
    // If an event has already shown the icon empty, another admin may have set a new one since.
    // The flag then keeps the reply below from wiping that newer icon.
    auto seen = watch_change(view, [server_id](const ServersState& servers) {
        const Server* s = servers.find_server(server_id);
        return s && s->icon.empty();
    });
    run_rest(view, io::send(view.session.api, HttpMethod::Patch, sid_path(server_id), Json{{"icon", ""}}),
             {.failed_text = "", .ok = [server_id, seen](AppView& v, const Json&) {
                  if (Server* s = v.servers.find_server(server_id); s && !*seen) s->icon.clear();
                  v.set_status_text("Значок убран");
              }});
}

namespace {

// Only the editor's page that sent a save waits for its reply: the reply ends that page's wait and
// tells whether the page is still open; another server's or channel's page is left alone.
auto saving_page(ServerEditorState::Page page, std::int64_t target) {
    // The editor is looked up again when the reply comes, since the user may have closed it or
    // moved on. A reply for channel 5 that finds channel 8's page open returns false and leaves
    // that page's wait running. Success and failure must both call this, or the page would stay in
    // its saving state.
    return [page, target](AppView& v) {
        auto& editor = v.servers.editor;
        const bool here = editor && editor->page == page && editor->target_id == target;
        if (here) editor->saving = false;
        return here;
    };
}

// The channel's page takes the channel as it now stands for its saved values. A name or topic
// field still showing what the save went with takes it too: left as it was, it stood as a change
// of the user's after "saved" (a rename by another admin meanwhile) and the next save undid theirs.
void editor_saw_channel(AppView& view, std::int64_t channel_id, const std::string& sent_name,
                        const std::string& sent_topic) {
    auto& editor = view.servers.editor;
    // Only the presence of an editor is tested here. The caller must already know through
    // saving_page that the open page is this channel's, and must have brought the channel in the
    // state up to date, because the values are read from there.
    const auto found = lookup_channel(view.servers.servers, channel_id);
    if (!editor || !found) return;
    const Channel& ch = found->channel;
    auto& in = editor->inputs;
    // Both sides are trimmed, so a space typed at the end does not count as an edit. Say "chat"
    // was sent and the channel is now "lobby": a field with "chat" becomes "lobby", while one the
    // user has typed on to "chat2" is kept.
    const auto still_sent = [](const std::shared_ptr<tfw::TextInput>& field, const std::string& sent,
                               const std::string& now) {
        return field && trim_ws(field->value()) == trim_ws(sent) && field->value() != now;
    };
    if (still_sent(in.name, sent_name, ch.name)) in.name->set_value(ch.name);
    if (ch.kind == "text" && still_sent(in.topic, sent_topic, ch.topic)) in.topic->set_value(ch.topic);
    editor->saved_name = ch.name;
    editor->saved_topic = ch.topic;
    editor->saved_readonly = editor->readonly = ch.readonly;
    editor->saved_parent = editor->parent = ch.parent_id;
}

}  // namespace

void patch_channel(AppView& view, std::int64_t channel_id, Json body, std::string sent_name,
                   std::string sent_topic) {
    auto editor_of = saving_page(ServerEditorState::Page::Channel, channel_id);
    // The watch takes its own copy of the body, so it must be made before the body is moved into
    // the request. Registering it before sending also means that an event arriving ahead of the
    // answer is not missed.
    auto seen = watch_change(view, [channel_id, body](const ServersState& servers) {
        const auto found = lookup_channel(servers.servers, channel_id);
        return found && channel_shows(found->channel, body);
    });
    run_rest(view,
             io::send(view.session.api, HttpMethod::Patch, "/channels/" + std::to_string(channel_id),
                      std::move(body)),
             {.failed_text = "",
              .ok =
                  [channel_id, editor_of, seen, sent_name = std::move(sent_name),
                   sent_topic = std::move(sent_topic)](AppView& v, const Json& reply) {
                      const bool editor_here = editor_of(v);
                      // An event has already brought this change, and perhaps newer ones, into the
                      // state. The reply is therefore not written over it; the page just takes
                      // what the state holds.
                      if (*seen) {
                          if (editor_here) editor_saw_channel(v, channel_id, sent_name, sent_topic);
                          v.set_status_text("Изменения сохранены");
                          return;
                      }
                      std::optional<Channel> returned;
                      // The reply's channel counts only when it can be read and has the id that
                      // was asked for; otherwise the values sent stand in for it below.
                      if (auto ch = channel_from_json(field(reply, "channel")); ch && ch->id == channel_id)
                          returned = std::move(*ch);
                      for (Server& s : v.servers.servers) {
                          auto find = [&](std::vector<Channel>& list) -> Channel* {
                              auto it = std::ranges::find_if(
                                  list, [&](const Channel& c) { return c.id == channel_id; });
                              return it == list.end() ? nullptr : &*it;
                          };
                          // The id may belong to a category, which is kept in a list of its own,
                          // so both lists are searched.
                          Channel* entry = find(s.channels);
                          if (!entry) entry = find(s.categories);
                          if (!entry) continue;
                          if (returned) {
                              entry->name = returned->name;
                              entry->topic = returned->topic;
                              entry->parent_id = returned->parent_id;
                              entry->readonly = returned->readonly;
                          } else {
                              // Without a usable reply only the name and, for a text channel, the
                              // topic are known here. The parent and the readonly flag stay as
                              // they are.
                              entry->name = sent_name;
                              if (entry->kind == "text") entry->topic = sent_topic;
                          }
                      }
                      // Has to follow the loop, because the page reads its saved values from the
                      // entries the loop has just written.
                      if (editor_here) editor_saw_channel(v, channel_id, sent_name, sent_topic);
                      v.set_status_text("Изменения сохранены");
                  },
              .failed = [editor_of](AppView& v, const ApiError&) { editor_of(v); }});
}

void save_server_name(AppView& view, std::int64_t server_id, std::string name) {
    if (auto& editor = view.servers.editor) editor->saving = true;
    auto editor_of = saving_page(ServerEditorState::Page::Server, server_id);
    // The name is copied into the watch, the request and the answer's handler, so it must not be
    // moved into any of the earlier ones.
    auto seen = watch_change(view, [server_id, name](const ServersState& servers) {
        const Server* s = servers.find_server(server_id);
        return s && s->name == name;
    });
    run_rest(view, io::send(view.session.api, HttpMethod::Patch, sid_path(server_id), Json{{"name", name}}),
             {.failed_text = "",
              .ok =
                  [server_id, editor_of, seen, sent = name](AppView& v, const Json& reply) {
                      const bool editor_here = editor_of(v);
                      const Json& got = field(reply, "name");
                      // The name is chosen in this order: the state's own if an event has shown
                      // the change, then the reply's, then the one sent. If "Alpha" was sent, an
                      // event showed it and another admin then made it "Beta", the page takes
                      // "Beta" as saved although the reply says "Alpha".
                      std::string name = got.is_string() ? got.get<std::string>() : sent;
                      Server* s = v.servers.find_server(server_id);
                      if (s && *seen)
                          name = s->name;
                      else if (s)
                          s->name = name;
                      if (editor_here) v.servers.editor->saved_name = name;
                      v.set_status_text("Название сохранено");
                  },
              .failed = [editor_of](AppView& v, const ApiError&) { editor_of(v); }});
}

// The flag only picks the status text; a category is deleted by the same request and removed by
// the same call as a channel. Nothing leaves the state until the server has agreed.
void delete_channel(AppView& view, std::int64_t channel_id, bool is_category) {
    run_rest(view,
             io::send(view.session.api, HttpMethod::Delete, "/channels/" + std::to_string(channel_id),
                      Json::object()),
             {.failed_text = "", .ok = [channel_id, is_category](AppView& v, const Json&) {
                  remove_channel(v, channel_id);
                  v.set_status_text(is_category ? "Категория удалена" : "Канал удалён");
              }});
}

// Nothing is reordered in the state here. Success only notes that this server's roles were changed
// by an own answer, and failure fetches the whole state, which brings back the order the server
// holds.
void put_role_order(AppView& view, std::int64_t server_id, std::vector<std::int64_t> role_ids) {
    run_rest(view,
             io::send(view.session.api, HttpMethod::Put, sid_path(server_id) + "/roles/order",
                      Json{{"ids", std::move(role_ids)}}),
             {.failed_text = "",
              .ok = [server_id](AppView& v, const Json&) { v.servers.role_answers_unlisted.insert(server_id); },
              .failed = [](AppView& v, const ApiError&) { refresh_state(v); }});
}

// Roles.

namespace {

constexpr std::array<const char*, 18> kRoleColorPresets{
    "#1abc9c", "#2ecc71", "#3498db", "#9b59b6", "#e91e63", "#f1c40f", "#e67e22", "#e74c3c", "#95a5a6",
    "#11806a", "#1f8b4c", "#206694", "#71368a", "#ad1457", "#c27c0e", "#a84300", "#992d22", "#607d8b"};

}  // namespace

void apply_role_update(AppView& view, std::int64_t server_id, const Json& reply, bool created) {
    auto role = role_from_json(field(reply, "role"));
    // An unreadable role, one with id 0 and one already seen deleted are all dropped, so a late
    // answer cannot bring a deleted role back.
    if (!role || role->id == 0 || view.servers.roles_gone.contains(role->id)) return;
    Server* s = view.servers.find_server(server_id);
    if (!s) return;
    auto it = std::ranges::find_if(s->roles, [&](const Role& r) { return r.id == role->id; });
    if (created) {
        // Held already, the new role came with another admin's change of it, which is newer.
        if (it != s->roles.end()) return;
        s->roles.push_back(std::move(*role));
    } else if (it != s->roles.end()) {
        *it = std::move(*role);
    } else {
        // An update never adds a role: if the list no longer holds it, the answer is ignored.
        return;
    }
    // Reached only when a role was added or replaced. The member list's sections depend on the
    // roles, so they are made again only if this count goes up.
    ++view.servers.member_list_changes;
    view.servers.role_answers_unlisted.insert(server_id);
}

void create_role(AppView& view, std::int64_t server_id) {
    const Server* s = view.servers.find_server(server_id);
    // The colors are taken in turn by the number of roles: with 20 roles the index is 20 % 18 = 2,
    // which gives "#3498db". An unknown server starts at 0.
    const std::size_t index = s ? s->roles.size() % kRoleColorPresets.size() : 0;
    Json body{{"name", "новая роль"}, {"color", kRoleColorPresets[index]}};
    // The number of role lists heard so far, kept for the answer to compare. If it has grown by
    // then, a list came in while the request was under way.
    const std::uint64_t lists = view.servers.role_lists_heard[server_id];
    run_rest(
        view, io::send(view.session.api, HttpMethod::Post, sid_path(server_id) + "/roles", std::move(body)),
        {.failed_text = "", .ok = [server_id, lists](AppView& v, const Json& reply) {
             const std::optional<std::int64_t> id = json_i64(field(field(reply, "role"), "id"));
             // A list heard meanwhile without the role may be older than it, or say another
             // admin deleted it already: only the server can tell.
             const Server* now = v.servers.find_server(server_id);
             // Must be worked out before the role is added, since afterwards the list would always
             // hold it. Say the count went from 3 to 4 and role 42 is neither listed nor known as
             // gone: the role is added for now and the fetched state settles whether it stays.
             const bool unsure = now && id && v.servers.role_lists_heard[server_id] != lists &&
                                 !v.servers.roles_gone.contains(*id) &&
                                 std::ranges::none_of(now->roles, [&](const Role& r) { return r.id == *id; });
             apply_role_update(v, server_id, reply, true);
             if (unsure) refresh_state(v);
             ++v.servers.anim_counter;
             // The new role is selected only on the page of its server.
             if (auto& e = v.servers.editor; e && e->shows_server(server_id)) {
                 e->selected_role = id;
                 e->role_tab = 0;
                 e->role_pane_key = v.servers.anim_counter;
                 e->palette_open = false;
                 e->reload_role_form = true;
             }
             v.notify();
         }});
}

void select_role_tab(AppView& view, std::uint8_t tab) {
    // The counter is raised before the key is taken, so the pane gets a fresh key even when the
    // same tab is chosen again.
    ++view.servers.anim_counter;
    if (auto& e = view.servers.editor) {
        e->role_tab = tab;
        e->role_pane_key = view.servers.anim_counter;
    }
    view.notify();
}

void patch_role(AppView& view, std::int64_t server_id, std::int64_t role_id, Json body) {
    // The look holds only when the role has every value sent, so an event that changes something
    // else about the role does not count. The body is copied here before the request takes it.
    auto seen = watch_change(view, [server_id, role_id, body](const ServersState& servers) {
        const Server* s = servers.find_server(server_id);
        if (!s) return false;
        auto r = std::ranges::find_if(s->roles, [&](const Role& x) { return x.id == role_id; });
        return r != s->roles.end() && role_shows(*r, body);
    });
    run_rest(
        view,
        io::send(view.session.api, HttpMethod::Patch, "/roles/" + std::to_string(role_id), std::move(body)),
        {.failed_text = "",
         .ok =
             [server_id, role_id, seen](AppView& v, const Json& reply) {
                 if (!*seen) apply_role_update(v, server_id, reply, false);
                 // After a success the form is reloaded only if this role is still the selected
                 // one; a reply for role 7 must not reset the form while role 9 is being edited.
                 if (auto& e = v.servers.editor; e && e->selected_role == role_id) e->reload_role_form = true;
                 v.notify();
             },
         .failed =
             [](AppView& v, const ApiError&) {
                 if (auto& e = v.servers.editor) e->reload_role_form = true;
             }});
}

void toggle_role_permission(AppView& view, const PermissionRow& row) {
    if (!row.enabled) return;
    Server* s = view.servers.find_server(row.server);
    if (!s) return;
    // Sets or clears one bit and keeps the rest, because the request carries the whole mask. From
    // 5, a row that is on with bit 4 gives 1, and a row that is off with bit 2 gives 7.
    auto flip = [&](std::uint64_t old) { return row.on ? old & ~row.bit : old | row.bit; };
    if (row.role) {
        auto it = std::ranges::find_if(s->roles, [&](const Role& r) { return r.id == *row.role; });
        if (it == s->roles.end()) return;
        const auto next = flip(static_cast<std::uint64_t>(it->perms));
        // A role's permissions are not touched in the state until the server answers. The
        // server-wide ones below are written at once and put back if the request fails.
        patch_role(view, row.server, *row.role, Json{{"perms", next}});
        return;
    }
    const std::int64_t old = s->base_perms.value_or(static_cast<std::int64_t>(Permissions::DEFAULT_BASE));
    const auto next = static_cast<std::int64_t>(flip(static_cast<std::uint64_t>(old)));
    s->base_perms = next;
    // The map keeps only the newest serial of each server, so a second toggle takes the place of
    // the first one's entry and the first reply no longer finds its own number.
    const std::uint64_t serial = ++view.servers.toggle_serial;
    view.servers.base_perms_toggles[row.server] = serial;
    view.notify();
    const std::int64_t server_id = row.server;
    // While a later toggle of this server waits for its reply, that reply owns the value: this
    // one leaves it. The newest reply stores what the server says and ends the wait.
    auto ours = [server_id, serial](AppView& v) -> Server* {
        Server* s = v.servers.find_server(server_id);
        auto it = v.servers.base_perms_toggles.find(server_id);
        // With toggles 5 and 6 sent, the reply to 5 finds 6 here and gets null. The reply to 6
        // matches, removes the entry and gets the server. A match is used up by this, so each
        // answer may ask only once.
        if (it == v.servers.base_perms_toggles.end() || it->second != serial) return nullptr;
        v.servers.base_perms_toggles.erase(it);
        return s;
    };
    run_rest(
        view,
        io::send(view.session.api, HttpMethod::Put, sid_path(server_id) + "/perms", Json{{"perms", next}}),
        {.failed_text = "",
         .ok =
             [ours](AppView& v, const Json& reply) {
                 // Asked before the reply is read, so that the wait ends even if the reply holds
                 // no usable value. The value written at the toggle then stays.
                 Server* s = ours(v);
                 if (auto got = json_i64(field(reply, "base_perms")); got && s) {
                     s->base_perms = *got;
                     v.servers.role_answers_unlisted.insert(s->id);
                 }
                 v.notify();
             },
         .failed =
             [ours, old](AppView& v, const ApiError&) {
                 if (Server* s = ours(v)) s->base_perms = old;
             }});
}

void delete_role(AppView& view, std::int64_t role_id, std::int64_t server_id) {
    run_rest(
        view,
        io::send(view.session.api, HttpMethod::Delete, "/roles/" + std::to_string(role_id), Json::object()),
        {.failed_text = "", .ok = [server_id, role_id](AppView& v, const Json&) {
             // Noted even if the server has left the state meanwhile. apply_role_update and
             // take_member_roles check this set, so answers still on their way cannot restore the
             // role.
             v.servers.roles_gone.insert(role_id);
             v.servers.role_answers_unlisted.insert(server_id);
             if (Server* s = v.servers.find_server(server_id)) {
                 std::erase_if(s->roles, [&](const Role& r) { return r.id == role_id; });
                 // The members' own lists must lose the id too: put_member_roles and
                 // add_members_to_role build their requests from those lists and would otherwise
                 // send the deleted role again.
                 for (Member& m : s->members) m.roles.erase_if([&](std::int64_t r) { return r == role_id; });
                 ++v.servers.member_list_changes;
             }
             if (auto& e = v.servers.editor; e && e->shows_server(server_id) && e->selected_role == role_id) {
                 e->selected_role.reset();
                 e->role_tab = 1;
             }
             v.notify();
         }});
}

// Members.

namespace {

std::string member_roles_path(std::int64_t server_id, std::string_view tid) {
    return sid_path(server_id) + "/members/" + form_encode(tid) + "/roles";
}

// Puts the reply's role list on the member; anything unreadable changes nothing.
void take_member_roles(AppView& view, std::int64_t server_id, const std::string& tid, const Json& reply) {
    const Json& roles = field(reply, "roles");
    if (!roles.is_array()) return;
    auto ids = ids_from_json(roles);
    if (!ids) return;
    // The reply may have been made before a role was deleted, so ids known as gone are dropped
    // before the list replaces the member's own.
    std::erase_if(*ids, [&](std::int64_t id) { return view.servers.roles_gone.contains(id); });
    if (Server* s = view.servers.find_server(server_id))
        if (Member* m = find_member(*s, tid)) {
            m->roles = IdList(*ids);
            ++view.servers.member_list_changes;
        }
}

// One member's request in the batch. The roles are the full list to send, the new role included,
// copied when the batch starts; the name serves only the failure summary.
struct RoleJob {
    std::string tid;
    std::string name;
    std::vector<std::int64_t> roles;
};

// One request at a time, each reply applied before the next is sent; one summary at the end. Tied
// to the session and the server: closing the dialog does not stop the batch.
UiTask role_batch_task(CommandTie tie, ApiClient api, std::int64_t server_id, std::int64_t role_id,
                       std::uint64_t dialog_id, std::vector<RoleJob> jobs) {
    // The arguments are taken by value because the task outlives the call that starts it. The view
    // is reached only through the tie, which is locked anew for each stretch of work.
    std::vector<std::string> failed;
    std::string last_error;
    for (RoleJob& job : jobs) {
        std::shared_ptr<bool> seen;
        if (auto view = tie.lock()) {
            // A role deleted meanwhile is given to nobody: the batch's own ends it, another leaves
            // the lists it was in.
            const auto& gone = view->servers.roles_gone;
            // Leaves the loop instead of the task, so the dialog is still closed and earlier
            // failures are still reported.
            if (gone.contains(role_id)) break;
            std::erase_if(job.roles, [&](std::int64_t r) { return gone.contains(r); });
            seen = watch_change(*view, member_has_role(server_id, job.tid, role_id, true));
        }
        // No flag means the tie no longer leads to a view, so the task ends without a summary.
        if (!seen) co_return;
        Json body{{"roles", job.roles}};
        auto call = io::send(api, HttpMethod::Put, member_roles_path(server_id, job.tid), std::move(body));
        auto answer = co_await std::move(call);
        // The session or the server may have gone during the wait, so both are checked again
        // before the answer is used.
        auto view = tie.lock();
        if (!view || !view->servers.find_server(server_id)) co_return;
        // The answer has two layers: the outer one is empty when nothing came back, and the inner
        // one holds either the reply or the server's error.
        if (!answer || !answer->has_value()) {
            // A request that gave nothing back failed as much as one that was refused.
            failed.push_back(job.name);
            last_error = answer ? answer->error().user_text() : std::string(kNoConnectionText);
            continue;
        }
        if (!*seen) take_member_roles(*view, server_id, job.tid, **answer);
        view->notify();
    }
    auto view = tie.lock();
    if (!view) co_return;
    // The id taken at the start tells this dialog from another of the same kind opened while the
    // batch ran; that one is left open. The dialog closes even if some members failed, as the
    // status text names them.
    if (auto* d = open_server_dialog(*view); d && std::holds_alternative<dialog::AddRoleMembers>(d->kind) &&
                                             server_dialog_id(*view) == dialog_id)
        drop_dialog(*view);
    if (!failed.empty()) {
        std::string names;
        // Every failed name is listed but only the last error is given: if A and C failed, the
        // text names both with C's reason. Each name is isolated so that right-to-left text in it
        // does not reorder its surroundings.
        for (const std::string& n : failed) names += (names.empty() ? "" : ", ") + isolated(n);
        view->set_status_string("Не удалось добавить в роль: " + names + " (" + last_error + ")");
    }
    view->notify();
}

}  // namespace

void put_member_roles(AppView& view, std::int64_t server_id, const std::string& tid, std::int64_t role_id, bool give) {
    Server* s = view.servers.find_server(server_id);
    if (!s) return;
    // A member the list does not hold yet gets the granted role alone, or none.
    std::vector<std::int64_t> roles;
    // The request replaces the member's whole role list, so the other roles must go along. The
    // role itself is left out first and added once for a grant: from {3, 7}, giving 7 sends {3, 7}
    // and taking it sends {3}.
    if (const Member* m = find_member(*s, tid))
        for (std::int64_t r : m->roles)
            if (r != role_id) roles.push_back(r);
    if (give) roles.push_back(role_id);
    auto role = std::ranges::find_if(s->roles, [&](const Role& r) { return r.id == role_id; });
    // Copied now, because the role may be gone from the state when the answer comes. A role not
    // found leaves the name empty.
    std::string role_name = role == s->roles.end() ? std::string() : role->name;
    auto seen = watch_change(view, member_has_role(server_id, tid, role_id, give));
    run_rest(
        view,
        io::send(view.session.api, HttpMethod::Put, member_roles_path(server_id, tid),
                 Json{{"roles", roles}}),
        {.failed_text = "",
         .ok = [server_id, tid, seen, role_name = std::move(role_name), give](AppView& v, const Json& reply) {
             if (!*seen) take_member_roles(v, server_id, tid, reply);
             v.set_status_string("Роль «" + isolated(role_name) + (give ? "» выдана" : "» снята"));
         }});
}

void kick_member(AppView& view, const std::string& tid, std::int64_t server_id) {
    run_rest(view,
             io::send(view.session.api, HttpMethod::Delete,
                      sid_path(server_id) + "/members/" + form_encode(tid), Json::object()),
             {.failed_text = "", .ok = [tid, server_id](AppView& v, const Json&) {
                  if (Server* s = v.servers.find_server(server_id)) {
                      std::erase_if(s->members, [&](const Member& m) { return m.tid.view() == tid; });
                      ++v.servers.member_list_changes;
                  }
                  // The roles dialog of the removed member has nothing left to show, so it is
                  // closed; one for another member or another server stays.
                  if (auto* d = open_server_dialog(v)) {
                      auto* mr = std::get_if<dialog::MemberRoles>(&d->kind);
                      if (mr && mr->member == tid && mr->server_id == server_id) drop_dialog(v);
                  }
                  v.notify();
              }});
}

void toggle_role_add_selection(AppView& view, const std::string& tid) {
    if (auto* d = open_server_dialog(view)) {
        if (auto* add = std::get_if<dialog::AddRoleMembers>(&d->kind)) {
            // A second click takes the member out again, so a tid is not listed twice. The batch
            // follows the order in which members were picked.
            auto it = std::ranges::find(add->selected, tid);
            if (it != add->selected.end())
                add->selected.erase(it);
            else
                add->selected.push_back(tid);
        }
    }
    view.notify();
}

void add_members_to_role(AppView& view) {
    ServerDialog* d = open_server_dialog(view);
    auto* add = d ? std::get_if<dialog::AddRoleMembers>(&d->kind) : nullptr;
    // The busy flag keeps a second click from starting another batch while the first one runs.
    if (!add || add->selected.empty() || d->busy) return;
    Server* s = view.servers.find_server(add->server_id);
    if (!s) return;
    std::vector<RoleJob> jobs;
    for (const std::string& tid : add->selected) {
        const Member* m = find_member(*s, tid);
        // A picked member who has since left the list is skipped. If that leaves no jobs at all,
        // the task still runs and simply closes the dialog.
        if (!m) continue;
        RoleJob job{tid, {}, {}};
        // A name that is empty or made only of spaces and the control characters from tab to
        // carriage return counts as blank, and the login is used in its place.
        const bool blank = std::ranges::all_of(m->display.view(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
        job.name = std::string(blank ? m->login.view() : m->display.view());
        job.roles.assign(m->roles.begin(), m->roles.end());
        // A member who already has the role is still sent, but with the role listed once.
        if (std::ranges::find(job.roles, add->role_id) == job.roles.end()) job.roles.push_back(add->role_id);
        jobs.push_back(std::move(job));
    }
    d->busy = true;
    view.notify();
    const std::uint64_t dialog_id = server_dialog_id(view);
    run_steps(view, role_batch_task(CommandTie(view), view.session.api, add->server_id, add->role_id,
                                    dialog_id, std::move(jobs)));
}

}  // namespace tamvex
