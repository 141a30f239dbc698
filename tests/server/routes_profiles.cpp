// Profiles of the local test server: a user's card as one viewer sees it, the own custom status,
// and the bug reports it keeps for the tests.
#include "server/test_server.h"

#include <algorithm>
#include <charconv>

namespace vdrm_test {

namespace {

// Builds a user's profile as seen by a given viewer and lets users change their own. Reading
// starts from the model's user brief and adds account fields, then what the two users share, then
// the membership in one requested server. Writing changes the account, has the model spread the
// change, and broadcasts a fresh brief to the clients. Both work on the model inside with_model
// and use the hub outside it.
bool in_server(const Json& srv, const std::string& tid) {
    for (const Json& mem : srv.value("members", Json::array()))
        if (mem.value("tid", "") == tid) return true;
    return false;
}

// The account must exist, as at() throws otherwise; the route checks this first. An empty or
// unknown `server` is allowed and leaves "member" null.
Json profile_of(const Model& m, const std::string& viewer, const std::string& tid, const std::string& server,
                bool connected) {
    const Account& a = m.accounts.at(tid);
    Json p = m.user_brief(tid);
    p["bio"] = a.bio;
    p["pronouns"] = "";
    p["banner"] = a.banner;
    p["banner_color"] = a.banner_color;
    p["accent"] = a.accent;
    // An account with no connection open is away, whatever status it chose, as the member list has it.
    p["presence"] = connected ? a.status : "offline";
    // Uses find because the model is const here, and treats a user without an entry as one with no
    // friends.
    const auto friends_of = [&](const std::string& who) {
        auto it = m.friends.find(who);
        return it == m.friends.end() ? std::vector<std::string>{} : it->second;
    };
    const auto mine = friends_of(viewer), theirs = friends_of(tid);
    // Looks only at the viewer's own list, so the result does not depend on whether the other side
    // lists the viewer.
    p["friend"] = std::find(mine.begin(), mine.end(), tid) != mine.end() ? "friend" : "";
    Json mutual_servers = Json::array();
    // Viewing one's own profile gives no mutual servers, though each own server would match.
    for (const Json& srv : m.servers)
        if (viewer != tid && in_server(srv, viewer) && in_server(srv, tid))
            mutual_servers.push_back(
                {{"id", srv["id"]}, {"name", srv["name"]}, {"icon", srv.value("icon", "")}});
    p["mutual_servers"] = mutual_servers;
    Json mutual_friends = Json::array();
    // With the viewer's friends A, B, C and the other's B, C, D, the result is B and C. The
    // profile's own user is left out.
    for (const std::string& f : mine)
        if (f != tid && std::find(theirs.begin(), theirs.end(), f) != theirs.end())
            mutual_friends.push_back(m.user_brief(f));
    p["mutual_friends"] = mutual_friends;
    // Set beforehand so the key is present even when no server matches or the user is not a member
    // of it.
    p["member"] = nullptr;
    for (const Json& srv : m.servers) {
        const std::int64_t id = srv.value("id", std::int64_t{0});
        // Compared as text, so a query that is not a number needs no parsing and simply matches
        // nothing. "07" does not match server 7.
        if (std::to_string(id) != server) continue;
        // Join dates are kept apart from the members, and a member without one gets "joined_at" 0.
        const auto dates = m.joined_at.find(id);
        for (const Json& mem : srv.value("members", Json::array()))
            if (mem.value("tid", "") == tid)
                p["member"] = {{"joined_at", dates == m.joined_at.end() || !dates->second.contains(tid)
                                                 ? std::int64_t{0}
                                                 : dates->second.at(tid)},
                               {"roles", mem.value("roles", Json::array())},
                               {"role", mem["role"]}};
    }
    p["activities"] = a.activities;
    return p;
}

}  // namespace

void install_profile_routes(TestServer& server) {
    TestServer* s = &server;
    const std::string api(kApi);
    server.add_route("GET", api + "/users/{id}/profile", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const std::string& tid = req.params.at("id");
        auto q = req.query.find("server");
        const std::string srv = q == req.query.end() ? std::string() : q->second;
        // Asked before entering the model, so the hub is not called from inside the callback.
        const bool connected = s->hub().connected(tid);
        Json out;
        s->with_model([&](Model& m) {
            if (m.accounts.contains(tid)) out = profile_of(m, req.tid, tid, srv, connected);
        });
        return out.is_null() ? Response::error(404, "no such user") : Response::json({{"profile", out}});
    });
    // The own custom status, display name, about text and banner (each only when sent: the banner
    // and the avatar's notice send the one or none); every client hears of it through
    // "profile_updated".
    server.add_route("PUT", api + "/profile", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        Json body = Json::parse(req.body, nullptr, false);
        // Only "custom_status" is refused for a wrong type. The other fields are skipped when they
        // are not strings, and the rest of the request still applies.
        if (!body.is_object() || (body.contains("custom_status") && !body["custom_status"].is_string()))
            return Response::error(400, "custom_status expected");
        Json brief;
        std::string bio;
        s->with_model([&](Model& m) {
            // Creates the account if the user has none yet.
            Account& a = m.accounts[req.tid];
            if (body.contains("custom_status")) a.custom_status = body["custom_status"].get<std::string>();
            if (body.contains("banner") && body["banner"].is_string())
                a.banner = body["banner"].get<std::string>();
            if (body.contains("display_name") && body["display_name"].is_string())
                a.display = body["display_name"].get<std::string>();
            if (body.contains("bio") && body["bio"].is_string()) a.bio = body["bio"].get<std::string>();
            // Has to follow the assignments above and precede the brief, so that both work from
            // the new values.
            m.spread_profile(req.tid);
            brief = m.user_brief(req.tid);
            bio = a.bio;
        });
        Json event = brief;
        event["t"] = "profile_updated";
        s->hub().broadcast(event);
        // Added after the event was copied from the brief, so this line affects the reply alone.
        brief["bio"] = bio;
        return Response::json({{"profile", brief}});
    });
    server.add_route("POST", api + "/bugreport", [](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        Json body = Json::parse(req.body, nullptr, false);
        // The text only has to be present; its type and content are not examined.
        if (!body.is_object() || !body.contains("text")) return Response::error(400, "text expected");
        return Response::json({{"ok", true}});
    });
}

}  // namespace vdrm_test
