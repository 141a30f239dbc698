// Server events about servers, channels, roles and members.
#include "app/app_view.h"
#include "app/event_read.h"
#include "app/event_routes.h"
#include "app/nav/commands.h"
#include "app/rest.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/state.h"

#include <algorithm>
#include <unordered_set>

namespace tamvex {

using event_read::field;
using event_read::integer_in_range;

namespace {

// Tells on_channel_new whether a channel or category is already listed, so an event that arrives
// twice adds no second entry.
bool holds_id(const std::vector<Channel>& list, std::int64_t id) {
    return std::any_of(list.begin(), list.end(), [&](const Channel& c) { return c.id == id; });
}

}  // namespace

// Sits outside the unnamed namespaces, so other files can link to it. on_roles_updated uses the
// set to check both the server's old roles and its members' roles against a new list.
std::unordered_set<std::int64_t> role_id_set(const std::vector<Role>& roles) {
    std::unordered_set<std::int64_t> ids;
    for (const Role& r : roles) ids.insert(r.id);
    return ids;
}

namespace {

void on_channel_new(AppView& view, const Json& event) {
    Server* server = view.servers.find_server(json_id(field(event, "server_id")));
    auto channel = channel_from_json(field(event, "channel"));
    // A record without an id names no channel.
    if (!server || !channel || channel->id == 0) return;
    // Only the kind "category" goes to the categories; every other kind lands in the channels. The
    // duplicate check below looks in the chosen list alone.
    auto& list = channel->kind == "category" ? server->categories : server->channels;
    // A repeated id leaves the stored record as it is; changed fields come through
    // on_channel_updated.
    if (holds_id(list, channel->id)) return;
    list.push_back(std::move(*channel));
    view.notify();
}

void on_channel_updated(AppView& view, const Json& event) {
    const std::int64_t id = json_id(field(event, "channel_id"));
    if (id == 0) return;
    Channel* target = nullptr;
    for (Server& s : view.servers.servers) {
        // No server id is read from this event, so every server is searched, its channels before
        // its categories. The inner break leaves only the loop over the two lists, and the check
        // after it ends the outer one.
        for (auto* list : {&s.channels, &s.categories}) {
            auto it = std::find_if(list->begin(), list->end(), [&](const Channel& c) { return c.id == id; });
            if (it != list->end()) {
                target = &*it;
                break;
            }
        }
        if (target) break;
    }
    if (!target) return;
    if (const Json& name = field(event, "name"); name.is_string()) target->name = name.get<std::string>();
    // An absent topic keeps the old one, while a topic that is present but not a string clears it:
    // {"topic": null} empties the text, {} changes nothing.
    if (event.contains("topic")) {
        const Json& topic = field(event, "topic");
        target->topic = topic.is_string() ? topic.get<std::string>() : std::string();
    }
    // Follows the same rule of presence: a parent_id that is there but gives no integer is stored
    // as no parent.
    if (event.contains("parent_id")) target->parent_id = integer_in_range(field(event, "parent_id"));
    if (event.contains("readonly")) {
        const Json& ro = field(event, "readonly");
        target->readonly = ro.is_boolean() && ro.get<bool>();
    }
    note_changes_shown(view);
    view.notify();
}

void on_channel_deleted(AppView& view, const Json& event) {
    remove_channel(view, json_id(field(event, "channel_id")));
}

void on_channels_layout(AppView& view, const Json& event) {
    auto channels = channels_from_json(field(event, "channels"));
    auto categories = channels_from_json(field(event, "categories"));
    Server* server = view.servers.find_server(json_id(field(event, "server_id")));
    if (!server) return;
    // Each list is replaced whole and on its own, so a reply with only one readable half leaves
    // the other as it was. Pointers into a replaced list are no longer valid.
    if (channels) server->channels = std::move(*channels);
    if (categories) server->categories = std::move(*categories);
    view.notify();
}

void on_server_updated(AppView& view, const Json& event) {
    Server* server = view.servers.find_server(json_id(field(event, "server_id")));
    if (!server) return;
    if (const Json& name = field(event, "name"); name.is_string()) server->name = name.get<std::string>();
    if (const Json& icon = field(event, "icon"); icon.is_string()) server->icon = icon.get<std::string>();
    note_changes_shown(view);
    view.notify();
}

void on_server_deleted(AppView& view, const Json& event) {
    const std::int64_t id = json_id(field(event, "server_id"));
    // Erasing uses up the mark: the deletion is quiet only when the id was in servers_leaving, and
    // a later one for the same id would not be.
    const bool quiet = view.servers.servers_leaving.erase(id) > 0;
    remove_server(view, id, quiet);
}

void on_roles_updated(AppView& view, const Json& event) {
    auto roles = roles_from_json(field(event, "roles"));
    if (!roles) return;
    Server* server = view.servers.find_server(json_id(field(event, "server_id")));
    if (!server) return;
    const auto ids = role_id_set(*roles);
    const auto base = integer_in_range(field(event, "base_perms"));
    // Only the server can tell whether this list or the answer taken before it is the newer.
    const bool unsure = view.servers.role_answers_unlisted.erase(server->id) > 0 &&
                        (*roles != server->roles || (base && *base != server->base_perms));
    // Has to run before the new list is moved in, because it needs the old one: with old roles 1,
    // 2, 3 and new ids 1, 3, role 2 is noted as gone.
    for (const Role& r : server->roles)
        if (!ids.contains(r.id)) view.servers.roles_gone.insert(r.id);
    // A list older than a role's creation leaves it out, and the next one has it: it never went.
    // One that names a role deleted here may be older than the deletion: the state tells.
    if (!unsure)
        for (std::int64_t id : ids) view.servers.roles_gone.erase(id);
    ++view.servers.role_lists_heard[server->id];
    server->roles = std::move(*roles);
    // Members keep only the role ids that the new list has, so none of them points at a role the
    // server no longer holds.
    for (Member& m : server->members) m.roles.erase_if([&](std::int64_t r) { return !ids.contains(r); });
    ++view.servers.member_list_changes;
    // Without a readable base_perms the stored value stays.
    if (base) server->base_perms = *base;
    note_changes_shown(view);
    // The list has been applied by now, so the screen follows the event while the state is asked
    // for to settle the doubt.
    if (unsure) refresh_state(view);
    view.notify();
}

void on_members_updated(AppView& view, const Json& event) {
    auto members = members_from_json(field(event, "members"));
    if (!members) return;
    Server* server = view.servers.find_server(json_id(field(event, "server_id")));
    if (!server) return;
    // The list is replaced, not merged: a member missing from the event is gone from the server's
    // list.
    server->members = std::move(*members);
    ++view.servers.member_list_changes;
    note_changes_shown(view);
    view.notify();
}

// The handlers are private to this file, so an event reaches one only through its entry here.
constexpr EventRoute kServersEvents[] = {
    {"channel_new", on_channel_new},         {"channel_updated", on_channel_updated},
    {"channel_deleted", on_channel_deleted}, {"channels_layout", on_channels_layout},
    {"server_updated", on_server_updated},   {"server_deleted", on_server_deleted},
    {"roles_updated", on_roles_updated},     {"members_updated", on_members_updated},
};

}  // namespace

// The table has static storage, so the routes handed out may refer to it for as long as the
// program runs.
EventRoutes servers_event_routes() {
    return kServersEvents;
}

}  // namespace tamvex
