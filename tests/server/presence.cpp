// Who is online and what sessions tell each other: presence when a session comes or goes or a
// status changes, and typing relayed to those who see the channel.
#include "server/route_helpers.h"
#include "server/test_server.h"

#include <algorithm>

namespace vdrm_test {

namespace {

// The tids in the record's member list, in its order. A missing or malformed list gives an empty
// result, and a member without a string tid is skipped, so callers need no checks of their own.
std::vector<std::string> member_tids(const Json& srv) {
    std::vector<std::string> out;
    const auto members = srv.find("members");
    if (members == srv.end() || !members->is_array()) return out;
    for (const Json& mem : *members)
        if (mem.is_object() && mem.contains("tid") && mem["tid"].is_string()) out.push_back(mem["tid"]);
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& tid) {
    return std::find(list.begin(), list.end(), tid) != list.end();
}

// A tid without an account counts as "online", the same status a new Account starts with.
std::string status_of(const Model& m, const std::string& tid) {
    const auto a = m.accounts.find(tid);
    return a == m.accounts.end() ? "online" : a->second.status;
}

// Being connected is required in every case; "invisible" then hides the member from others but not
// from themselves. With A connected and invisible, viewer A gets true and viewer B gets false.
bool seen_online(const Model& m, const std::set<std::string>& connected, const std::string& tid,
                 const std::string& viewer) {
    return connected.contains(tid) && (tid == viewer || status_of(m, tid) != "invisible");
}

// The server's presence as `viewer` sees it: an invisible member is offline to everyone else.
Json presence_event(const Model& m, const Json& srv, const std::vector<std::string>& members,
                    const std::set<std::string>& connected, const std::string& viewer) {
    Json online = Json::array(), statuses = Json::object();
    for (const std::string& tid : members) {
        if (!seen_online(m, connected, tid, viewer)) continue;
        // Both fields are filled in the same step, so every tid in `online` has its entry in
        // `statuses`. The status "invisible" can appear only under the viewer's own tid.
        online.push_back(tid);
        statuses[tid] = status_of(m, tid);
    }
    return Json{{"t", "presence"},
                {"server_id", srv.value("id", Json(nullptr))},
                {"online", online},
                {"statuses", statuses}};
}

// Built for the connected viewers only: a big account's servers hold hundreds of thousands of
// members, and the model stays locked meanwhile.
void send_presence(TestServer& s, const Model& m, const Json& srv, const std::set<std::string>& connected,
                   const std::vector<std::string>& to) {
    // The member list is the same for every viewer and is read once; the event is built anew for
    // each, since what an invisible member sees differs from what the others see.
    const std::vector<std::string> members = member_tids(srv);
    for (const std::string& viewer : to)
        if (connected.contains(viewer))
            s.hub().send_to(viewer, presence_event(m, srv, members, connected, viewer));
}

// The presence of `tid`'s servers and, when it came, went or changed status, its friends' view of it;
// `only_session` set: to that new session only (the account was online already).
void tell_presence(TestServer& s, const std::string& tid, std::uint64_t only_session) {
    // One snapshot serves the whole call, so the events for all servers and for the friends agree
    // on who is connected.
    const std::set<std::string> connected = s.hub().connected_tids();
    s.with_model([&](Model& m) {
        for (const Json& srv : m.servers) {
            const auto members = member_tids(srv);
            if (!has(members, tid)) continue;
            // Zero means no particular session, and then every connected member of the server is
            // told. Otherwise the event is built with `tid` as the viewer, the session being its
            // own.
            if (only_session)
                s.hub().send_to_session(only_session, presence_event(m, srv, members, connected, tid));
            else
                send_presence(s, m, srv, connected, members);
        }
        // One more session of an account that was already connected changes nothing for its
        // friends.
        if (only_session) return;
        // To friends, invisible looks the same as disconnected: a connected account with status
        // "idle" goes out as online with "idle", an invisible one as not online with "offline".
        const bool online = connected.contains(tid) && m.accounts[tid].status != "invisible";
        std::vector<std::string> friends;
        // Looks for the accounts whose own friend list names `tid`, not the ones `tid` lists,
        // because they are the ones who show it.
        for (const auto& [who, list] : m.friends)
            if (has(list, tid)) friends.push_back(who);
        s.hub().send_to_each(friends, Json{{"t", "friend_presence"},
                                           {"tid", tid},
                                           {"online", online},
                                           {"status", online ? m.accounts[tid].status : "offline"}});
    });
}

// Passes a typing notice on to the others who see the channel. A notice whose channel_id is
// missing or not an integer is dropped without an answer.
void relay_typing(TestServer& s, const std::string& tid, const Json& j) {
    const auto channel = j.find("channel_id");
    if (channel == j.end() || !channel->is_number_integer()) return;
    const std::int64_t id = channel->get<std::int64_t>();
    s.with_model([&](Model& m) {
        std::vector<std::string> audience;
        // A server channel reaches the members of its server. An id that no server has is tried as
        // a conversation, and if that fails too the audience stays empty and nothing is sent.
        const auto sid = m.server_of_channel(id);
        if (sid) {
            for (const Json& srv : m.servers)
                if (srv.value("id", std::int64_t{0}) == *sid) audience = member_tids(srv);
        } else if (std::any_of(m.dms.begin(), m.dms.end(),
                               [&](const Json& d) { return d.value("id", std::int64_t{0}) == id; })) {
            // Every account sees every conversation in this model.
            for (const auto& [other, a] : m.accounts) audience.push_back(other);
        }
        // Removes the typist by account, so their other sessions do not get the notice either.
        std::erase(audience, tid);
        if (audience.empty()) return;
        const Json b = m.user_brief(tid);
        s.hub().send_to_each(audience, Json{{"t", "typing"},
                                            {"channel_id", id},
                                            {"tid", tid},
                                            {"display", b["display"]},
                                            {"login", b["login"]}});
    });
}

}  // namespace

// Applies the same visibility test as the presence events, so a list made here agrees with them
// for the same viewer and connected set. The order is that of the member list.
std::vector<std::string> online_members(const Model& m, const Json& server,
                                        const std::set<std::string>& connected, const std::string& viewer) {
    std::vector<std::string> out;
    for (std::string& tid : member_tids(server))
        if (seen_online(m, connected, tid, viewer)) out.push_back(std::move(tid));
    return out;
}

// Sends one identical event to all members, so it suits only content that does not depend on who
// is looking; presence goes through send_presence instead.
void tell_members(TestServer& s, const Json& server, const Json& event) {
    s.hub().send_to_each(member_tids(server), event);
}

// Works on the model the caller passes and does not enter with_model itself, unlike tell_presence,
// so it can be called from inside a with_model block.
void tell_server_presence(TestServer& s, const Model& m, const Json& server) {
    send_presence(s, m, server, s.hub().connected_tids(), member_tids(server));
}

// Tells everyone concerned, for example after a status change. For an account with no session it
// does nothing, as others already see it offline whatever its status.
void tell_presence_of(TestServer& s, const std::string& tid) {
    if (s.hub().connected(tid)) tell_presence(s, tid, 0);
}

// Hooks presence and typing into the hub. The callbacks keep a plain pointer to the server, so it
// must stay alive and in place for as long as the hub may call them.
void install_presence(TestServer& server) {
    TestServer* s = &server;
    server.hub().set_on_session(
        [s](const std::string& tid, std::uint64_t session, bool opened, bool first_or_last) {
            // The first session to open and the last to close change what others see, so all are
            // told. A second session opening gets the current picture for itself alone, and
            // closing one of two sends nothing.
            if (first_or_last)
                tell_presence(*s, tid, 0);
            else if (opened)
                tell_presence(*s, tid, session);
        });
    server.hub().set_on_text([s](const std::string& tid, std::uint64_t, const Json& j) {
        // Other message types, and JSON that is not an object, pass through here without effect.
        if (const auto t = j.find("t"); t != j.end() && *t == "typing") relay_typing(*s, tid, j);
    });
}

}  // namespace vdrm_test
