// Servers, channels, categories, roles, members, invites and read marks of the local test server.
#include "server/route_helpers.h"
#include "server/test_server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>

namespace vdrm_test {

namespace {

// Parses without exceptions; broken JSON and valid JSON of another kind, such as an array, both
// give nullopt.
std::optional<Json> body_object(const Request& req) {
    Json v = Json::parse(req.body, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    return v;
}

// The pointer leads into `m.servers`, so use it under the model lock and drop it once a server is
// added or removed.
Json* server_by_id(Model& m, std::int64_t id) {
    for (Json& s : m.servers)
        if (s.value("id", std::int64_t{0}) == id) return &s;
    return nullptr;
}

// Null stands both for an id that is not a number and for one that no server has, so callers
// answer the two alike. The route's pattern must contain {id}, since `at` throws on a missing
// parameter.
Json* server_of_param(Model& m, const Request& req) {
    auto id = to_int(req.params.at("id"));
    return id ? server_by_id(m, *id) : nullptr;
}

// A server without a member list has no members here, rather than raising an error.
bool is_member(const Json& server, const std::string& tid) {
    for (const Json& mem : server.value("members", Json::array()))
        if (mem.value("tid", "") == tid) return true;
    return false;
}

// A channel or category by id, with the server and the list holding it.
struct ChannelRef {
    // The three pointers are set together or all null, so testing `channel` is enough.
    Json* server = nullptr;
    // The array that holds the entry, either `channels` or `categories`, so that a delete can
    // erase from it without knowing the kind.
    Json* list = nullptr;
    Json* channel = nullptr;
};

// Channels and categories take their ids from one counter, so a single id can be looked up in both
// lists without saying which is meant.
ChannelRef find_channel(Model& m, std::int64_t id) {
    for (Json& s : m.servers)
        for (const char* key : {"channels", "categories"})
            for (Json& c : s[key])
                if (c.value("id", std::int64_t{0}) == id) return {&s, &s[key], &c};
    return {};
}

// Writes `server_out` on a match alone; on a null result it keeps what the caller put there.
Json* find_role(Model& m, std::int64_t id, Json** server_out) {
    for (Json& s : m.servers)
        for (Json& r : s["roles"])
            if (r.value("id", std::int64_t{0}) == id) {
                *server_out = &s;
                return &r;
            }
    return nullptr;
}

// Categories share this shape with channels, which lets the channel routes change and delete both.
// `parent` is a category's id, or null for an entry outside any category.
Json new_channel(std::int64_t id, std::int64_t server, const std::string& name, const std::string& kind,
                 std::int64_t position, Json parent) {
    return Json{{"id", id},         {"server_id", server}, {"name", name},   {"kind", kind},
                {"position", position}, {"parent_id", parent}, {"topic", ""}, {"readonly", false}};
}

// `role` is "owner" for the creator and empty for those who join; `roles` is a separate list of
// role ids and starts empty.
Json member_json(const Model& m, const std::string& tid, const char* role) {
    Json b = m.user_brief(tid);
    return Json{{"tid", tid},   {"login", b["login"]},     {"avatar", b["avatar"]}, {"role", role},
                {"display", b["display"]}, {"custom_status", ""}, {"roles", Json::array()}};
}

// Builds the code from the invite counter alone, without randomness, so the same counter value
// gives the same code in each run.
std::string new_code(Model& m) {
    // Holds 57 characters, leaving out the look-alikes l, I, O, 0 and 1. The modulus and the
    // divisor below must change together with its length.
    static const char* letters = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    // The cast comes before the product so that it is computed in 64 bits. Counter 1 gives
    // 2654448106.
    std::uint64_t n = static_cast<std::uint64_t>(m.next_invite_id++) * 2654435761u + 12345;
    for (int i = 0; i < 8; ++i) {
        // 2654448106 % 57 is 1, hence 'b'; the next round has 46569265 + 7919 = 46577184, whose
        // remainder 33 is 'J', so the code starts with "bJ".
        code.push_back(letters[n % 57]);
        // The added term keeps `n` from running down to zero. By division alone, the number for
        // counter 1 would be used up after six letters and the last two would both be 'a'.
        n = n / 57 + 7919 * (i + 1);
    }
    return code;
}

// Expired and used-up invites are found as well; whether one still works is for invite_refusal to
// say.
Json* find_invite(Model& m, const std::string& code) {
    for (Json& inv : m.invites)
        if (inv.value("code", "") == code) return &inv;
    return nullptr;
}

// Why an invite cannot be used now, or empty.
std::string invite_refusal(const Json& inv, std::int64_t now) {
    // An invite without an end stores null, which cannot be read as a number, so it is turned into
    // 0, meaning no expiry.
    const std::int64_t exp = inv.value("expires_at", Json(nullptr)).is_number() ? inv["expires_at"].get<std::int64_t>() : 0;
    // The end moment itself already counts as expired. Expiry is tested first, so an invite that
    // is both expired and used up reports the expiry.
    if (exp > 0 && exp <= now) return "Срок приглашения истёк";
    const std::int64_t max = inv.value("max_uses", std::int64_t{0});
    // A max_uses of 0 sets no limit. With max_uses 5 the fifth join passes at uses 4, and the
    // sixth is refused at uses 5.
    if (max > 0 && inv.value("uses", std::int64_t{0}) >= max) return "Приглашение исчерпано";
    return {};
}

// Every route wants a signed-in caller.
Handler signed_in(std::function<Response(const Request&)> route) {
    return [route = std::move(route)](const Request& req) { return req.tid.empty() ? unauthorized() : route(req); };
}

// ... and most of them a JSON object as the body.
Handler with_body(std::function<Response(const Request&, Json&)> route) {
    // Being built on signed_in, it answers 401 for a missing tid before the body is parsed. The
    // body is handed over mutable, so `body["name"]` on an absent key yields null, which the type
    // checks of the routes rely on.
    return signed_in([route = std::move(route)](const Request& req) {
        auto body = body_object(req);
        return body ? route(req, *body) : Response::error(400, "object expected");
    });
}

// Runs `change` on the server the path names (for `members_only`, one the caller is in) under the
// model lock: its reply, or 404 when there is no such server.
Response on_server(TestServer* s, const Request& req, bool members_only, const std::function<Json(Model&, Json&)>& change) {
    Json out;
    s->with_model([&](Model& m) {
        Json* srv = server_of_param(m, req);
        if (srv && (!members_only || is_member(*srv, req.tid))) out = change(m, *srv);
    });
    return out.is_null() ? Response::error(404, "no such server") : Response::json(out);
}

// Those still in the server hear of its new member list, and who of them is online.
void members_changed(TestServer* s, const Model& m, const Json& srv) {
    tell_members(*s, srv,
                 Json{{"t", "members_updated"}, {"server_id", srv["id"]}, {"members", srv["members"]}});
    tell_server_presence(*s, m, srv);
}

// The other members learn the server's new roles; the one who changed them has the reply.
void roles_changed(TestServer* s, const Json& srv, const std::string& actor) {
    std::vector<std::string> others;
    for (const Json& mem : srv["members"])
        if (const std::string tid = mem.value("tid", ""); !tid.empty() && tid != actor) others.push_back(tid);
    s->hub().send_to_each(others, Json{{"t", "roles_updated"},
                                       {"server_id", srv["id"]},
                                       {"roles", srv["roles"]},
                                       {"base_perms", srv.value("base_perms", Json(nullptr))}});
}

}  // namespace

void install_server_routes(TestServer& server) {
    const std::string api(kApi);
    TestServer* s = &server;

    // Creating a server: two categories, a text and a voice channel, the creator its owner.
    server.add_route("POST", api + "/servers", with_body([s](const Request& req, Json& body) {
        // Reading a missing name gives null, so the string test covers both an absent and a
        // wrongly typed name.
        if (!body["name"].is_string() || body["name"].get<std::string>().empty())
            return Response::error(400, "name required");
        std::int64_t id = 0;
        s->with_model([&](Model& m) {
            id = m.next_server_id++;
            // The category ids are drawn first because the channels below name them as parents.
            // With the counter at 10 the categories get 10 and 11, and the channels 12 and 13.
            const std::int64_t text_cat = m.next_channel_id++, voice_cat = m.next_channel_id++;
            Json srv{{"id", id}, {"name", body["name"]}, {"icon", ""}, {"owner", req.tid}, {"role", "owner"}};
            srv["categories"] = Json::array({new_channel(text_cat, id, "Текстовые каналы", "category", 0, nullptr),
                                             new_channel(voice_cat, id, "Голосовые каналы", "category", 1, nullptr)});
            srv["channels"] = Json::array({new_channel(m.next_channel_id++, id, "общий", "text", 0, text_cat),
                                           new_channel(m.next_channel_id++, id, "Общий голос", "voice", 0, voice_cat)});
            srv["members"] = Json::array({member_json(m, req.tid, "owner")});
            // Joining time is kept in the model beside the member entry; the join route fills the
            // same map.
            m.joined_at[id][req.tid] = now_ms();
            srv["roles"] = Json::array();
            srv["my_perms"] = 0x1FF;
            srv["base_perms"] = 0x180;
            // Comes last, as `srv` is moved away here. No push is needed: the creator is the sole
            // member and learns the id from the reply.
            m.servers.push_back(std::move(srv));
        });
        return Response::json({{"server_id", id}});
    }));
    server.add_route("PATCH", api + "/servers/{id}", with_body([s](const Request& req, Json& body) {
        return on_server(s, req, true, [&](Model&, Json& srv) {
            // A field that is absent or not a string leaves the stored value alone, so a request
            // may change the name or the icon by itself.
            if (body["name"].is_string()) srv["name"] = body["name"];
            if (body["icon"].is_string()) srv["icon"] = body["icon"];
            tell_members(*s, srv,
                         Json{{"t", "server_updated"},
                              {"server_id", srv["id"]},
                              {"name", srv["name"]},
                              {"icon", srv["icon"]}});
            return Json{{"name", srv["name"]}, {"icon", srv["icon"]}};
        });
    }));
    server.add_route("DELETE", api + "/servers/{id}", signed_in([s](const Request& req) {
        // on_server turns a null result into 404, so this flag carries the other reason out of the
        // callback and lets the route answer 403.
        bool refused = false;
        Response out = on_server(s, req, false, [&](Model& m, Json& srv) {
            if (srv.value("owner", "") != req.tid) {
                refused = true;
                return Json();
            }
            // The id is copied out because erasing the server ends the life of `srv`, and the
            // predicate still compares against it.
            const auto id = srv.value("id", std::int64_t{0});
            // Must precede the erase, since the members to be told are listed in the server
            // itself.
            tell_members(*s, srv, Json{{"t", "server_deleted"}, {"server_id", id}});
            std::erase_if(m.servers, [&](const Json& x) { return x.value("id", std::int64_t{0}) == id; });
            return Json{{"ok", true}};
        });
        return refused ? Response::error(403, "only the owner deletes a server") : out;
    }));
    server.add_route(
        "POST", api + "/servers/{id}/leave", signed_in([s](const Request& req) {
            return on_server(s, req, true, [&](Model& m, Json& srv) {
                Json& members = srv["members"];
                // `erase` returns the element after the removed one, so the loop steps forward
                // itself only when it keeps an entry.
                for (auto it = members.begin(); it != members.end();)
                    it = it->value("tid", "") == req.tid ? members.erase(it) : it + 1;
                // The caller is off the list by now and members_changed would miss them, so they
                // are told directly. To them, leaving looks like the server being deleted.
                s->hub().send_to(req.tid, Json{{"t", "server_deleted"}, {"server_id", srv["id"]}});
                members_changed(s, m, srv);
                return Json{{"ok", true}};
            });
        }));

    // Channels and categories.
    server.add_route("POST", api + "/servers/{id}/channels", with_body([s](const Request& req, Json& body) {
        if (!body["name"].is_string() || !body["kind"].is_string()) return Response::error(400, "name and kind required");
        const std::string kind = body["kind"].get<std::string>();
        // Checked before the lock, so an unknown kind neither uses up a channel id nor lands in
        // the channel list.
        if (kind != "text" && kind != "voice" && kind != "category") return Response::error(400, "bad kind");
        return on_server(s, req, true, [&](Model& m, Json& srv) {
            const auto sid = srv.value("id", std::int64_t{0});
            Json& list = srv[kind == "category" ? "categories" : "channels"];
            // Categories do not nest: a parent_id sent for one is ignored and null is stored.
            Json parent = kind == "category" ? Json(nullptr) : body.value("parent_id", Json(nullptr));
            // The new entry goes to the end of its own list: positions count from 0, so with two
            // channels present it gets position 2. Categories are counted separately.
            Json made = new_channel(m.next_channel_id++, sid, body["name"].get<std::string>(), kind,
                                    static_cast<std::int64_t>(list.size()), parent);
            list.push_back(made);
            tell_members(*s, srv, Json{{"t", "channel_new"}, {"server_id", sid}, {"channel", made}});
            return Json{{"channel", made}};
        });
    }));
    server.add_route("PATCH", api + "/channels/{id}", with_body([s](const Request& req, Json& body) {
        auto id = to_int(req.params.at("id"));
        if (!id) return Response::error(400, "object expected");
        // Stays null when the channel is not found, which is what the 404 after the lock goes by.
        Json out;
        s->with_model([&](Model& m) {
            ChannelRef ref = find_channel(m, *id);
            if (!ref.channel) return;
            // Only the keys present in the body are written. Thus a null parent_id takes the
            // channel out of its category, while leaving the key out keeps it there.
            for (const char* key : {"name", "topic", "readonly", "parent_id"})
                if (body.contains(key)) (*ref.channel)[key] = body[key];
            // Copied after the edit, so the push and the reply both show the new state, including
            // the fields the request did not mention.
            out = *ref.channel;
            tell_members(*s, *ref.server,
                         Json{{"t", "channel_updated"},
                              {"channel_id", out["id"]},
                              {"name", out["name"]},
                              {"topic", out["topic"]},
                              {"parent_id", out["parent_id"]},
                              {"readonly", out["readonly"]}});
        });
        return out.is_null() ? Response::error(404, "no such channel") : Response::json({{"channel", out}});
    }));
    server.add_route("DELETE", api + "/channels/{id}", signed_in([s](const Request& req) {
        auto id = to_int(req.params.at("id"));
        bool found = false;
        s->with_model([&](Model& m) {
            if (!id) return;
            ChannelRef ref = find_channel(m, *id);
            if (!ref.channel) return;
            found = true;
            // Once the entry is erased, `ref.channel` no longer points to it; the code after this
            // uses the server pointer and the id alone.
            for (auto it = ref.list->begin(); it != ref.list->end();)
                it = it->value("id", std::int64_t{0}) == *id ? ref.list->erase(it) : it + 1;
            // Channels of a deleted category are kept and moved to the top level, so none names a
            // parent that is gone. When a plain channel was deleted, nothing matches.
            for (Json& c : (*ref.server)["channels"])
                if (c["parent_id"] == *id) c["parent_id"] = nullptr;
            tell_members(*s, *ref.server, Json{{"t", "channel_deleted"}, {"channel_id", *id}});
        });
        return found ? Response::json({{"ok", true}}) : Response::error(404, "no such channel");
    }));
    server.add_route("POST", api + "/channels/{id}/read", signed_in([s](const Request& req) {
                         const auto id = to_int(req.params.at("id"));
                         // An id that is not a number is skipped without an error; the reply is
                         // the same ok either way.
                         if (id) s->with_model([&](Model& m) { m.mark_read(req.tid, *id); });
                         return Response::json({{"ok", true}});
                     }));

    // Roles and permissions.
    server.add_route("POST", api + "/servers/{id}/roles", with_body([s](const Request& req, Json& body) {
        return on_server(s, req, false, [&](Model& m, Json& srv) {
            // A new role starts with no permissions and the position after the existing count:
            // with two roles present it gets 3. Other properties are set later through PATCH.
            Json role{{"id", m.next_role_id++},
                      {"name", body.value("name", "новая роль")},
                      {"color", body.value("color", "")},
                      {"position", static_cast<std::int64_t>(srv["roles"].size()) + 1},
                      {"perms", 0},
                      {"hoist", false},
                      {"icon", ""},
                      {"mentionable", false}};
            // `role` is copied into the list, so the original is still there for the reply.
            srv["roles"].push_back(role);
            roles_changed(s, srv, req.tid);
            return Json{{"role", role}};
        });
    }));
    server.add_route("PATCH", api + "/roles/{id}", with_body([s](const Request& req, Json& body) {
        auto id = to_int(req.params.at("id"));
        if (!id) return Response::error(400, "object expected");
        Json out;
        s->with_model([&](Model& m) {
            Json* srv = nullptr;
            Json* role = find_role(m, *id, &srv);
            if (!role) return;
            // `position` is not among these keys, because the order route assigns it for the roles
            // together.
            for (const char* key : {"name", "color", "perms", "hoist", "icon", "mentionable"})
                if (body.contains(key)) (*role)[key] = body[key];
            out = *role;
            roles_changed(s, *srv, req.tid);
        });
        return out.is_null() ? Response::error(404, "no such role") : Response::json({{"role", out}});
    }));
    server.add_route("DELETE", api + "/roles/{id}", signed_in([s](const Request& req) {
        auto id = to_int(req.params.at("id"));
        bool found = false;
        s->with_model([&](Model& m) {
            Json* srv = nullptr;
            // The id is tested first, as find_role needs its value; `srv` is set once the role has
            // been found.
            if (!id || !find_role(m, *id, &srv)) return;
            found = true;
            Json& roles = (*srv)["roles"];
            for (auto it = roles.begin(); it != roles.end();)
                it = it->value("id", std::int64_t{0}) == *id ? roles.erase(it) : it + 1;
            // Members refer to roles by id, so the deleted one is taken out of each member's list
            // before the others are told. Otherwise those lists would name a role that no longer
            // exists.
            for (Json& mem : (*srv)["members"]) {
                Json kept = Json::array();
                for (const Json& r : mem["roles"])
                    if (r != *id) kept.push_back(r);
                mem["roles"] = kept;
            }
            roles_changed(s, *srv, req.tid);
        });
        return found ? Response::json({{"ok", true}}) : Response::error(404, "no such role");
    }));
    server.add_route("PUT", api + "/servers/{id}/roles/order", with_body([s](const Request& req, Json& body) {
        if (!body["ids"].is_array()) return Response::error(400, "ids required");
        return on_server(s, req, false, [&](Model&, Json& srv) {
            // The first id gets the highest position: ids [7, 3, 9] give role 7 position 3, role 3
            // position 2 and role 9 position 1. An id no role has uses up no place, and roles left
            // out of the request keep their old position.
            std::int64_t place = static_cast<std::int64_t>(body["ids"].size());
            for (const Json& rid : body["ids"])
                for (Json& r : srv["roles"])
                    if (r["id"] == rid) r["position"] = place--;
            roles_changed(s, srv, req.tid);
            return Json{{"ok", true}};
        });
    }));
    server.add_route("PUT", api + "/servers/{id}/perms", with_body([s](const Request& req, Json& body) {
        // Fractions and numeric strings are refused here, so the value stored is an integer.
        if (!body["perms"].is_number_integer()) return Response::error(400, "perms required");
        return on_server(s, req, false, [&](Model&, Json& srv) {
            srv["base_perms"] = body["perms"];
            roles_changed(s, srv, req.tid);
            return Json{{"base_perms", body["perms"]}};
        });
    }));

    // Members.
    server.add_route("PUT", api + "/servers/{id}/members/{uid}/roles", with_body([s](const Request& req, Json& body) {
        if (!body["roles"].is_array()) return Response::error(400, "roles required");
        return on_server(s, req, false, [&](Model& m, Json& srv) {
            for (Json& mem : srv["members"])
                if (mem.value("tid", "") == req.params.at("uid")) {
                    // Replaces the member's whole list, so the request must also name the roles to
                    // keep; an empty array takes them all away.
                    mem["roles"] = body["roles"];
                    members_changed(s, m, srv);
                    return Json{{"roles", mem["roles"]}};
                }
            // No member has this uid; the null makes on_server answer 404.
            return Json();
        });
    }));
    server.add_route("DELETE", api + "/servers/{id}/members/{uid}", signed_in([s](const Request& req) {
                         return on_server(s, req, false, [&](Model& m, Json& srv) {
                             const bool found =
                                 std::erase_if(srv["members"].get_ref<Json::array_t&>(),
                                               [&](const Json& mem) {
                                                   return mem.value("tid", "") == req.params.at("uid");
                                               }) > 0;
                             if (found) {
                                 // The removed member no longer gets the list update, so they are
                                 // sent the same message as on leaving.
                                 s->hub().send_to(req.params.at("uid"),
                                                  Json{{"t", "server_deleted"}, {"server_id", srv["id"]}});
                                 members_changed(s, m, srv);
                             }
                             return found ? Json{{"ok", true}} : Json();
                         });
                     }));

    // Invites.
    server.add_route("GET", api + "/servers/{id}/invites", signed_in([s](const Request& req) {
        return on_server(s, req, false, [&](Model& m, Json& srv) {
            const bool owner = srv.value("owner", "") == req.tid;
            const auto sid = srv.value("id", std::int64_t{0});
            Json list = Json::array();
            for (const Json& inv : m.invites) {
                if (inv.value("server_id", std::int64_t{0}) != sid) continue;
                // The owner sees all invites of the server, others just those they made; `all` in
                // the reply says which of the two lists it is.
                if (!owner && inv["inviter"].value("tid", "") != req.tid) continue;
                // Works on a copy, because validity depends on the current time and should not be
                // written back to the stored invite.
                Json shown = inv;
                const std::string why = invite_refusal(inv, now_ms());
                shown["valid"] = why.empty();
                if (!why.empty()) shown["reason"] = why;
                list.push_back(shown);
            }
            return Json{{"invites", list}, {"all", owner}};
        });
    }));
    server.add_route("POST", api + "/servers/{id}/invites", with_body([s](const Request& req, Json& body) {
        if (!body["max_age"].is_number_integer() || !body["max_uses"].is_number_integer())
            return Response::error(400, "max_age and max_uses required");
        return on_server(s, req, true, [&](Model& m, Json& srv) {
            // `max_age` is in seconds and the clock in milliseconds: 3600 sets the end at now +
            // 3600000. Zero or less stores null, an invite without an end.
            const std::int64_t age = body["max_age"].get<std::int64_t>();
            const std::int64_t now = now_ms();
            Json inv{{"code", new_code(m)},
                     {"server_id", srv.value("id", std::int64_t{0})},
                     {"uses", 0},
                     {"max_uses", body["max_uses"]},
                     {"expires_at", age > 0 ? Json(now + age * 1000) : Json(nullptr)},
                     {"valid", true},
                     {"created_at", now},
                     {"inviter", m.user_brief(req.tid)}};
            m.invites.push_back(inv);
            return Json{{"invite", inv}};
        });
    }));
    server.add_route("GET", api + "/invites/{code}", signed_in([s](const Request& req) {
        Json out;
        // A snapshot of the connected users from before the model is locked; the online count
        // below is worked out from it.
        const std::set<std::string> connected = s->hub().connected_tids();
        s->with_model([&](Model& m) {
            Json* inv = find_invite(m, req.params.at("code"));
            if (!inv) return;
            Json* srv = server_by_id(m, inv->value("server_id", std::int64_t{0}));
            // Deleting a server leaves its invites in the list, so an invite may point to a server
            // that is gone; it is then shown as not found.
            if (!srv) return;
            const std::string why = invite_refusal(*inv, now_ms());
            const auto members = static_cast<std::int64_t>((*srv)["members"].size());
            const auto online = static_cast<std::int64_t>(online_members(m, *srv, connected, req.tid).size());
            out = Json{
                {"code", (*inv)["code"]},
                {"valid", why.empty()},
                {"member", is_member(*srv, req.tid)},
                {"server",
                 {{"id", (*srv)["id"]}, {"name", (*srv)["name"]}, {"online", online}, {"members", members}}},
                {"inviter", (*inv)["inviter"]},
                {"expires_at", (*inv)["expires_at"]}};
            if (!why.empty()) out["reason"] = why;
        });
        // An unknown code is answered with an invite marked invalid and a reason, not with an
        // error status, so the client reads it like an expired one.
        if (out.is_null()) return Response::json({{"invite", {{"valid", false}, {"reason", "Приглашение не найдено"}}}});
        return Response::json({{"invite", out}});
    }));
    server.add_route("POST", api + "/invites/{code}/join", signed_in([s](const Request& req) {
        Json out;
        // Preset for the two early returns below; once invite and server are found, it is replaced
        // by the result of invite_refusal.
        std::string refusal = "Приглашение не найдено";
        s->with_model([&](Model& m) {
            Json* inv = find_invite(m, req.params.at("code"));
            if (!inv) return;
            Json* srv = server_by_id(m, inv->value("server_id", std::int64_t{0}));
            if (!srv) return;
            // Comes before the membership test, so even someone already in the server is refused
            // on an expired or used-up invite.
            refusal = invite_refusal(*inv, now_ms());
            if (!refusal.empty()) return;
            // Joining again as a member succeeds but changes nothing: no second entry, no use
            // counted and the first joining time kept.
            if (!is_member(*srv, req.tid)) {
                (*srv)["members"].push_back(member_json(m, req.tid, ""));
                m.joined_at[(*srv)["id"].get<std::int64_t>()][req.tid] = now_ms();
                (*inv)["uses"] = inv->value("uses", std::int64_t{0}) + 1;
                // Runs after the newcomer is added, so they are among those who get the new list.
                members_changed(s, m, *srv);
            }
            out = Json{{"server_id", (*srv)["id"]}};
        });
        return out.is_null() ? Response::error(404, refusal) : Response::json(out);
    }));
    server.add_route("DELETE", api + "/invites/{code}", signed_in([s](const Request& req) {
        bool found = false;
        s->with_model([&](Model& m) {
            // The number of erased entries decides between ok and 404. Members who joined through
            // the invite stay in the server.
            found = std::erase_if(m.invites, [&](const Json& inv) { return inv.value("code", "") == req.params.at("code"); }) > 0;
        });
        return found ? Response::json({{"ok", true}}) : Response::error(404, "no such invite");
    }));

    // A direct-message channel with a user, made on first use.
    server.add_route("POST", api + "/dms", with_body([s](const Request& req, Json& body) {
        if (!body["tid"].is_string()) return Response::error(400, "tid required");
        const std::string tid = body["tid"].get<std::string>();
        Json dm;
        s->with_model([&](Model& m) {
            // Each stored channel is first turned to the caller's side, so one opened by the other
            // user is found as well and no second channel is made for the pair.
            for (const Json& d : m.dms)
                if (auto seen = m.dm_as_seen_by(d, req.tid); seen && (*seen)["user"].value("tid", "") == tid)
                    dm = *seen;
            if (dm.is_null()) {
                dm = Json{{"id", m.next_dm_id++}, {"user", m.user_brief(tid)}, {"last_at", now_ms()}};
                Json stored = dm;
                // `user` names just the other side, so the stored copy also records who opened the
                // channel. The reply is made from `dm`, which lacks this field.
                stored["owner"] = req.tid;
                m.dms.push_back(std::move(stored));
            }
        });
        return Response::json({{"dm", dm}});
    }));
}

}  // namespace vdrm_test
