/*
 * Builds the list of places to forward to, direct conversations first and then the channels open
 * to this user, in the order of the servers and their groups. Each target carries a search text
 * lowered once at this point. Filtering is a plain substring search in that text and does not
 * lower the query, so the caller passes it in lower case.
 */
#include "overlays/forward_targets.h"

#include "records/permissions.h"
#include "records/read.h"
#include "srv/channel_groups.h"

namespace tamvex {

namespace {

// Channels of other kinds are left out even for those who manage messages; the right only opens
// read-only text channels.
bool may_forward_into(const Server& server, const Channel& channel, std::string_view me) {
    if (channel.kind != "text") return false;
    return !channel.readonly || can_manage_messages(server, me);
}

}  // namespace

std::vector<ForwardTarget> forward_targets(const std::vector<Dm>& dms, const std::vector<Server>& servers,
                                           const std::unordered_map<std::string, std::string>& friend_aliases,
                                           std::string_view me) {
    std::vector<ForwardTarget> out;
    for (const Dm& dm : dms) {
        const UserBrief& u = dm.user;
        std::string name;
        // A blank alias counts as none; then the display name is used, and the login when that is
        // blank too.
        if (auto a = friend_aliases.find(u.tid); a != friend_aliases.end() && !is_blank(a->second)) {
            name = a->second;
        } else {
            name = is_blank(u.display) ? u.login : u.display;
        }
        ForwardTarget t;
        t.channel_id = dm.id;
        t.label = "@" + name;
        // The login is added so that a person shown under an alias can still be found by it.
        t.search = to_lower_unicode(name + " " + u.login);
        t.subtitle = "Личные сообщения";
        t.name = std::move(name);
        t.avatar = u.avatar;
        out.push_back(std::move(t));
    }
    for (const Server& s : servers) {
        for (const ChannelGroup& g : server_channel_groups(s)) {
            for (const Channel* c : g.channels) {
                if (!may_forward_into(s, *c, me)) continue;
                ForwardTarget t;
                t.channel_id = c->id;
                t.label = "#" + c->name;
                t.search = to_lower_unicode(c->name + " " + s.name);
                t.subtitle = s.name;
                t.name = c->name;
                out.push_back(std::move(t));
            }
        }
    }
    return out;
}

std::vector<ForwardTarget> filter_forward_targets(std::vector<ForwardTarget> targets,
                                                  std::string_view query) {
    if (query.empty()) return targets;
    std::erase_if(targets, [&](const ForwardTarget& t) { return t.search.find(query) == std::string::npos; });
    return targets;
}

}  // namespace tamvex
