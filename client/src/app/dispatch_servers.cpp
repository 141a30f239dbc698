// Server events about the own user, servers, channels, roles and members.
#include "app/app_view.h"
#include "app/rest.h"
#include "app/event_read.h"
#include "app/nav/commands.h"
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

// Matches by id alone within one list, so channels and categories are checked separately.
bool holds_id(const std::vector<Channel>& list, std::int64_t id) {
    return std::any_of(list.begin(), list.end(), [&](const Channel& c) { return c.id == id; });
}

}  // namespace

std::unordered_set<std::int64_t> role_id_set(const std::vector<Role>& roles) {
    std::unordered_set<std::int64_t> ids;
    for (const Role& r : roles) ids.insert(r.id);
    return ids;
}

void AppView::on_hello(const Json& event) {
    auto you = user_brief_from_json(field(event, "you"));
    // An unreadable user or one without a tid leaves the current identity in place, since other
    // code compares authors with me.tid.
    if (!you || you->tid.empty()) return;
    session.me = std::move(*you);
    notify();
}

void AppView::on_error(const Json& event) {
    if (const Json& m = field(event, "message"); m.is_string()) set_status_string(m.get<std::string>());
}

void AppView::on_channel_new(const Json& event) {
    Server* server = servers.find_server(json_id(field(event, "server_id")));
    auto channel = channel_from_json(field(event, "channel"));
    if (!server || !channel) return;
    // The kind picks the list, by reference, so the duplicate check and the insertion use the same
    // one.
    auto& list = channel->kind == "category" ? server->categories : server->channels;
    // A repeated event for a known id is ignored; it does not update the existing entry.
    if (holds_id(list, channel->id)) return;
    list.push_back(std::move(*channel));
    notify();
}

void AppView::on_channel_updated(const Json& event) {
    const std::int64_t id = json_id(field(event, "channel_id"));
    // Zero is what json_id gives for a value it cannot read as an id, so it is never searched for.
    if (id == 0) return;
    Channel* target = nullptr;
    for (Server& s : servers.servers) {
        // The event names no server that is used here, so both lists of each server are searched
        // until the id is found. The inner break leaves only the loop over the two lists, hence
        // the second check that stops the outer one.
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
    // Presence is tested separately from type: an absent topic keeps the old one, while null or
    // another non-string value clears it. The name above is different, as only a string changes
    // it.
    if (event.contains("topic")) {
        const Json& topic = field(event, "topic");
        target->topic = topic.is_string() ? topic.get<std::string>() : std::string();
    }
    // An absent parent keeps the current one; a present value is assigned even when it yields no
    // integer.
    if (event.contains("parent_id")) target->parent_id = integer_in_range(field(event, "parent_id"));
    if (event.contains("readonly")) {
        const Json& ro = field(event, "readonly");
        target->readonly = ro.is_boolean() && ro.get<bool>();
    }
    notify();
}

void AppView::on_channel_deleted(const Json& event) {
    remove_channel(*this, json_id(field(event, "channel_id")));
}

void AppView::on_channels_layout(const Json& event) {
    auto channels = channels_from_json(field(event, "channels"));
    auto categories = channels_from_json(field(event, "categories"));
    Server* server = servers.find_server(json_id(field(event, "server_id")));
    if (!server) return;
    // Each list is replaced whole and independently. One that does not read leaves the existing
    // list as it was, while the other still applies.
    if (channels) server->channels = std::move(*channels);
    if (categories) server->categories = std::move(*categories);
    notify();
}

void AppView::on_server_updated(const Json& event) {
    Server* server = servers.find_server(json_id(field(event, "server_id")));
    if (!server) return;
    if (const Json& name = field(event, "name"); name.is_string()) server->name = name.get<std::string>();
    if (const Json& icon = field(event, "icon"); icon.is_string()) server->icon = icon.get<std::string>();
    notify();
}

void AppView::on_server_deleted(const Json& event) {
    const std::int64_t id = json_id(field(event, "server_id"));
    // Erasing both tests and consumes the mark: it returns 1 if this server was in
    // servers_leaving, which makes the removal quiet, and 0 otherwise.
    const bool quiet = servers.servers_leaving.erase(id) > 0;
    remove_server(*this, id, quiet);
}

void AppView::on_roles_updated(const Json& event) {
    auto roles = roles_from_json(field(event, "roles"));
    if (!roles) return;
    Server* server = servers.find_server(json_id(field(event, "server_id")));
    if (!server) return;
    // Collected before the roles are moved into the server, because the moved-from list can no
    // longer be relied on.
    const auto ids = role_id_set(*roles);
    server->roles = std::move(*roles);
    // Members lose roles that no longer exist. If the new list holds roles 1 and 3, a member with
    // 2 and 3 keeps only 3.
    for (Member& m : server->members)
        m.roles.erase_if([&](std::int64_t r) { return !ids.contains(r); });
    // Base permissions change only when the event carries a readable integer; otherwise the
    // previous value stays.
    if (auto base = integer_in_range(field(event, "base_perms"))) server->base_perms = *base;
    notify();
}

void AppView::on_members_updated(const Json& event) {
    auto members = members_from_json(field(event, "members"));
    if (!members) return;
    Server* server = servers.find_server(json_id(field(event, "server_id")));
    if (!server) return;
    // The list replaces the old one entirely, so members absent from the event disappear. An
    // unreadable list has already returned above and changes nothing.
    server->members = std::move(*members);
    notify();
}

}  // namespace tamvex
