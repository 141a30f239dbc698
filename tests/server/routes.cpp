/*
 * Builds the test server's HTTP interface by registering handlers that work on one shared Model. A
 * handler usually refuses an empty tid, checks the path and body, then does its reading and
 * writing inside a with_model callback. Results leave the callback through locals captured by
 * reference, and the Response is built from them or assigned directly. Notices to other sessions
 * go out through the hub, in most handlers after the callback has returned. Sign-in depends on
 * order: a code is started, approved on the page, then exchanged for a token by polling, and that
 * token is also what file downloads present.
 */
#include "server/multipart.h"
#include "server/png.h"
#include "server/route_helpers.h"
#include "server/test_server.h"
#include "server/token_store.h"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>

namespace vdrm_test {

namespace {

// A member's rights as the service sends them: everything for an admin, else the base set with
// every role's rights added.
std::int64_t own_perms(const Json& srv, const Json& member) {
    // Rights are bits joined by OR, so roles can only add. With the base 0x180, a role worth 0x040
    // gives 0x1C0, while a role that has bit 0x001 lifts the result to the full 0x1FF.
    constexpr std::int64_t all = 0x1FF, administrator = 0x001, default_base = 0x180;
    if (member.value("role", "") == "admin") return all;
    // A record with no base_perms, or one that is not an integer, falls back to default_base.
    const auto base = srv.find("base_perms");
    std::int64_t bits = base != srv.end() && base->is_number_integer() ? base->get<std::int64_t>() : default_base;
    const auto ids = member.find("roles");
    const auto roles = srv.find("roles");
    // An id in the member's list that matches no role of the server adds nothing, and either list
    // being absent or not an array leaves the base as it is.
    if (ids != member.end() && ids->is_array() && roles != srv.end() && roles->is_array())
        for (const Json& id : *ids)
            for (const Json& r : *roles)
                if (r.value("id", std::int64_t{-1}) == id) bits |= r.value("perms", std::int64_t{0});
    // Tested only after every role is merged in, because the administrator bit may come from the
    // base or from any one of the roles.
    return bits & administrator ? all : bits;
}

// The result has two characters per byte, so random_hex(8) gives 16 digits.
std::string random_hex(int bytes) {
    std::string raw(static_cast<size_t>(bytes), '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        // High half first: the byte 0xAF becomes "af". The loop variable is unsigned so that bytes
        // above 0x7F do not turn into negative indexes.
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Goes by what follows the last dot, in any letter case: "a.tar.ZIP" is judged as "zip". A name
// without a dot yields an empty extension and so ends at the octet-stream default.
std::string content_type_of(std::string_view name) {
    std::string ext(
        name.substr(name.rfind('.') == std::string_view::npos ? name.size() : name.rfind('.') + 1));
    // tolower is undefined for negative values, hence the unsigned char parameter: names may hold
    // bytes outside ASCII.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "txt" || ext == "md" || ext == "log") return "text/plain; charset=utf-8";
    if (ext == "json") return "application/json";
    if (ext == "zip") return "application/zip";
    return "application/octet-stream";
}

// The avatar of everyone: a 64x64 picture of one colour, picked by the name, so each user looks
// different.
std::string avatar_png(std::string_view name) {
    // The colour depends on nothing but the name, so it is the same at each request. Seven bits of
    // the checksum feed each channel, which keeps it within 64 to 191: for h = 0x0012A37F the
    // channels are 64+127=191, 64+35=99 and 64+18=82.
    const std::uint32_t h = png_crc32(name);
    const char rgb[3] = {static_cast<char>(64 + (h & 0x7F)), static_cast<char>(64 + ((h >> 8) & 0x7F)),
                         static_cast<char>(64 + ((h >> 16) & 0x7F))};
    std::string raw;
    for (int y = 0; y < 64; ++y) {
        // In PNG data each row starts with a filter byte, zero meaning no filter. A row is thus 1
        // + 64*3 = 193 bytes, and leaving the byte out would shift all the pixels.
        raw += '\0';
        for (int x = 0; x < 64; ++x) raw.append(rgb, 3);
    }
    return png_stored(64, 64, '\x02', raw);
}

// Parsing runs with exceptions off, so malformed text comes back as a discarded value and becomes
// nullopt. Any well-formed JSON passes, a bare number or null included, which is why callers still
// test is_object before looking up keys.
std::optional<Json> json_body(const Request& req) {
    Json v = Json::parse(req.body, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// What a reply carries of the message it answers, as the client reads it; an id of no message in
// the channel is kept as it came.
// The message a forward copies, in whatever channel it lies.
const Json* find_message(const Model& m, const Json& id) {
    // Returns a pointer into the model's own lists, not a copy. It holds only while those lists
    // stay unchanged, so use it inside the same with_model callback and before appending a
    // message.
    if (!id.is_number_integer()) return nullptr;
    for (const auto& [channel, list] : m.messages)
        for (const Json& msg : list)
            if (msg.value("id", std::int64_t{0}) == id.get<std::int64_t>()) return &msg;
    return nullptr;
}

// The calls and shares in these channels: who sits in each (the members the model seats there
// without a socket of their own first), since when, and the live shares.
void put_calls(Json& rest, const Model& m, const WsCalls& calls, const std::set<std::int64_t>& channels) {
    // Fills three keys of `rest`: "voice" and "voice_since" are objects keyed by the channel id as
    // text, "streams" is a flat array. Only ids in `channels` are considered, so the caller
    // decides which calls the reader learns of.
    Json voice = Json::object(), since = Json::object(), streams = Json::array();
    for (const std::int64_t channel : channels) {
        const std::string key = std::to_string(channel);
        // Accounts the hub seats in this channel. The model's entry for the same tid is skipped
        // below, otherwise one person would be listed twice.
        std::set<std::string> seated;
        for (const WsVoiceSeat& seat : calls.seats)
            if (seat.channel == channel) seated.insert(seat.tid);
        Json members = Json::array();
        if (const auto kept = m.voice.find(key); kept != m.voice.end() && kept->is_array())
            for (const Json& member : *kept)
                if (!(member.is_object() && seated.contains(member.value("tid", ""))))
                    members.push_back(member);
        // The hub's seats follow the model's, and each carries its live stream id and mute state
        // on top of the account's brief.
        for (const WsVoiceSeat& seat : calls.seats) {
            if (seat.channel != channel) continue;
            Json member = m.user_brief(seat.tid);
            member["stream_id"] = seat.stream_id;
            member["muted"] = seat.muted;
            members.push_back(std::move(member));
        }
        // A channel with nobody in it gets no "voice" key, though its start time below is written
        // regardless of that.
        if (!members.empty()) voice[key] = std::move(members);
        // A start time kept in the model wins over the hub's. With neither, the channel has no
        // entry at all.
        if (const auto kept = m.voice_since.find(key); kept != m.voice_since.end())
            since[key] = *kept;
        else if (const auto began = calls.since.find(channel); began != calls.since.end())
            since[key] = began->second;
    }
    // The type is tested before the conversion, since get throws on a value that is not a number.
    // A stream without an integer channel_id is left out.
    for (const Json& stream : calls.streams)
        if (const auto channel = stream.find("channel_id"); channel != stream.end() &&
                                                            channel->is_number_integer() &&
                                                            channels.contains(channel->get<std::int64_t>()))
            streams.push_back(stream);
    rest["voice"] = std::move(voice);
    rest["voice_since"] = std::move(since);
    rest["streams"] = std::move(streams);
}

// Searches only the given channel. A value that is not an integer, a channel with no list or an id
// not found there gives back `reply_to` untouched, so the result is either an object or whatever
// the sender wrote.
Json reply_ref(const Model& m, std::int64_t channel, const Json& reply_to) {
    if (!reply_to.is_number_integer()) return reply_to;
    const auto list = m.messages.find(channel);
    if (list == m.messages.end()) return reply_to;
    for (const Json& msg : list->second) {
        if (msg.value("id", std::int64_t{0}) != reply_to.get<std::int64_t>()) continue;
        // The reference says only whether the answered message had attachments, as the boolean
        // "att"; the list itself is not copied.
        const Json atts = msg.value("attachments", Json::array());
        return Json{{"id", reply_to},
                    {"author", msg.value("author", Json())},
                    {"login", msg.value("login", Json())},
                    {"display", msg.value("display", Json())},
                    {"content", msg.value("content", Json(""))},
                    {"att", atts.is_array() && !atts.empty()}};
    }
    return reply_to;
}

// Device login, and the approval page the client opens in the browser.
void install_sign_in_routes(TestServer& server) {
    const std::string api(kApi);
    // The handlers capture this pointer by value and run long after the installer has returned, so
    // the server object must outlive its routes.
    TestServer* s = &server;

    // The code is the key of the whole sign-in: this stores an entry under it, the approval page
    // sets approved_tid on that entry, and the poll route turns the approval into a token.
    // last_device_code remembers the newest one.
    server.add_route("POST", api + "/auth/device/start", [s](const Request&) {
        std::string code = "dl_" + random_hex(8);
        s->with_model([&](Model& m) {
            m.device_logins[code] = DeviceLogin{code};
            m.last_device_code = code;
        });
        return Response::json({{"code", code}});
    });
    server.add_route("GET", api + "/auth/device/poll/{code}", [s](const Request& req) {
        // Each branch of the callback must set this, as it is dereferenced without a check at the
        // end.
        std::optional<Response> out;
        s->with_model([&](Model& m) {
            auto it = m.device_logins.find(req.params.at("code"));
            if (it == m.device_logins.end()) {
                out = Response::error(404, "unknown code");
                return;
            }
            DeviceLogin& d = it->second;
            // Refusal is looked at first, so it wins over an approval. The entry stays in place,
            // and later polls get the same "expired" answer.
            if (d.refused) {
                out = Response::json({{"status", "expired"}});
            } else if (d.approved_tid) {
                // This refers into the entry itself, so the erase has to stay last, after the
                // reply has been built from it.
                const std::string& tid = *d.approved_tid;
                // In seconds, not milliseconds: 30 * 24 * 3600 = 2,592,000 seconds from now, or 30
                // days.
                auto exp = now_ms() / 1000 + 30 * 24 * 3600;
                std::string token = make_jwt({{"sub", tid}, {"exp", exp}});
                m.tokens[token] = tid;
                // Without a state directory the token lives in the model alone.
                if (!s->state_dir().empty()) store_token(s->state_dir(), token, tid, exp, now_ms() / 1000);
                // Indexing creates the account if it is not there yet, and the next line then
                // gives it its tid.
                Account& a = m.accounts[tid];
                a.tid = tid;
                out = Response::json(
                    {{"status", "confirmed"}, {"accessToken", token}, {"login", a.login}, {"TID", tid}});
                // A code is good for one token: the next poll with it finds no entry and gets 404.
                m.device_logins.erase(it);
            } else {
                ++d.pending_answers;
                out = Response::json({{"status", "pending"}});
            }
        });
        return *out;
    });
    // The approval page the client opens in the browser: approves for the account whose login
    // "login" names, without it for the first account.
    server.add_route("GET", "/vendrimoor/approve.html", [s](const Request& req) {
        auto code = req.query.find("code");
        auto login = req.query.find("login");
        // Starts as a failure and is cleared only on the last line of the callback, so each early
        // return leaves a message to show. A null pointer afterwards means success and selects
        // status 200.
        const char* refusal = "Код не найден.";
        s->with_model([&](Model& m) {
            if (code == req.query.end() || m.accounts.empty()) return;
            auto it = m.device_logins.find(code->second);
            if (it == m.device_logins.end()) return;
            auto account = m.accounts.begin();
            if (login != req.query.end())
                account = std::find_if(m.accounts.begin(), m.accounts.end(),
                                       [&](const auto& a) { return a.second.login == login->second; });
            // The cast to void lets one statement both set the outcome and leave a callback that
            // returns nothing. The same form is used for the errors of the friend request route.
            if (account == m.accounts.end()) return void(refusal = "Пользователь не найден.");
            it->second.approved_tid = account->first;
            refusal = nullptr;
        });
        Response r;
        r.content_type = "text/html; charset=utf-8";
        r.status = refusal ? 404 : 200;
        r.body = std::string("<!doctype html><meta charset=utf-8><p>") +
                 (refusal ? refusal : "Вход подтверждён. Вернитесь в приложение.") + "</p>";
        return r;
    });
}

// The account's own state: the user, the state reply, direct messages, preferences and presence.
void install_account_routes(TestServer& server) {
    const std::string api(kApi);
    TestServer* s = &server;

    server.add_route("GET", api + "/me", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        Json me;
        s->with_model([&](Model& m) {
            me = m.user_brief(req.tid);
            // Users read their own status as stored, "invisible" included, whereas the friends
            // list shows that one to others as "offline".
            me["status"] = m.accounts[req.tid].status;
        });
        return Response::json({{"user", me}});
    });
    // The reply is put together from two pieces: the servers as text, dumped one by one, and
    // everything else in `rest`. They are joined at the very end.
    server.add_route("GET", api + "/state", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        // The servers are written straight from the model into the text: copied into a reply value
        // first, a big account's reply took seconds, most of it in copying and freeing the copy.
        std::string servers_text = "[";
        Json rest;
        // Taken before the model is entered, so that one snapshot of the calls serves the whole
        // reply.
        const WsCalls calls = s->hub().calls();
        std::set<std::int64_t> channels;  // those of the account's servers
        Json unread = Json::object(), mentions = Json::object();
        s->with_model([&](Model& m) {
            const Json* first = nullptr;
            for (Json& srv : m.servers) {
                const auto members = srv.find("members");
                if (members == srv.end() || !members->is_array()) continue;
                // Servers where the user is not among the members are passed over. An entry whose
                // tid is absent or not a string matches nobody instead of throwing.
                const auto member = std::find_if(members->begin(), members->end(), [&](const Json& mem) {
                    const auto tid = mem.find("tid");
                    return tid != mem.end() && tid->is_string() &&
                           tid->get_ref<const std::string&>() == req.tid;
                });
                if (member == members->end()) continue;
                if (const auto list = srv.find("channels"); list != srv.end() && list->is_array())
                    for (const Json& c : *list)
                        if (const auto id = c.find("id"); id != c.end() && id->is_number_integer()) {
                            // Collected here for put_calls, which then reports calls and streams
                            // in these channels alone. The same pass adds up what is unread in
                            // each.
                            channels.insert(id->get<std::int64_t>());
                            m.count_unread(req.tid, id->get<std::int64_t>(), &*member, unread, mentions);
                        }
                // `first` is still null while the first matching server is written, so the comma
                // goes before the second and later ones. That is why it is set only at the end of
                // the loop body.
                if (first) servers_text += ',';
                // The record keeps its creator's role word and rights; every other member reads
                // their own, put in just for the dump so that the reply stays copy-free.
                if (srv.value("owner", "") == req.tid) {
                    servers_text += srv.dump();
                } else {
                    // Both values are worked out before the record is touched. A member whose role
                    // is not a string reads an empty one.
                    Json role = (*member)["role"].is_string() ? (*member)["role"] : Json("");
                    Json perms = own_perms(srv, *member);
                    std::swap(srv["role"], role);
                    std::swap(srv["my_perms"], perms);
                    servers_text += srv.dump();
                    // The second pair of swaps returns the record's own values. Without it the
                    // next reader's reply would carry this member's role and rights.
                    std::swap(srv["role"], role);
                    std::swap(srv["my_perms"], perms);
                }
                if (!first) first = &srv;
            }
            // Direct messages have no member record, so null is passed where the server channels
            // pass one.
            for (const Json& d : m.dms)
                if (m.dm_as_seen_by(d, req.tid))
                    m.count_unread(req.tid, d.value("id", std::int64_t{0}), nullptr, unread, mentions);
            const Account& a = m.accounts[req.tid];
            rest["unread"] = std::move(unread);
            rest["mentions"] = std::move(mentions);
            rest["me_status"] = a.status;
            // The first server in the model's order that the user belongs to, or null when there
            // is none.
            rest["default_server"] = first ? (*first)["id"] : Json(nullptr);
            rest["prefs"] = a.prefs;
            rest["now"] = now_ms();
            put_calls(rest, m, calls, channels);
        });
        servers_text += ']';
        Response r;
        // substr(1) drops the opening brace of `rest` so that its keys continue the object begun
        // here: [{"id":1}] and {"now":5} join into {"servers":[{"id":1}],"now":5}. The comma is
        // right because `rest` always has keys by now.
        r.body = "{\"servers\":" + servers_text + "," + rest.dump().substr(1);
        return r;
    });
    server.add_route("GET", api + "/dms", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        Json dms = Json::array();
        s->with_model([&](Model& m) {
            for (const Json& d : m.dms)
                if (auto seen = m.dm_as_seen_by(d, req.tid)) dms.push_back(std::move(*seen));
        });
        return Response::json({{"dms", dms}});
    });
    server.add_route("GET", api + "/prefs", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        Json prefs;
        s->with_model([&](Model& m) { prefs = m.accounts[req.tid].prefs; });
        return Response::json({{"prefs", prefs}});
    });
    server.add_route("PUT", api + "/prefs", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        auto body = json_body(req);
        if (!body || !body->is_object() || !body->contains("prefs") || !(*body)["prefs"].is_object())
            return Response::error(400, "prefs must be an object");
        // Replaces the stored preferences whole, with no merging: a key the client leaves out is
        // gone.
        s->with_model([&](Model& m) { m.accounts[req.tid].prefs = (*body)["prefs"]; });
        return Response::json({{"ok", true}});
    });
    server.add_route("PUT", api + "/presence", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        auto body = json_body(req);
        // Indexing a missing key on this non-const object yields null, which fails the string test
        // and so gives 400. is_object has to come first, since indexing an array by name throws.
        // Any string is accepted as a status.
        if (!body || !body->is_object() || !(*body)["status"].is_string())
            return Response::error(400, "status required");
        s->with_model([&](Model& m) { m.accounts[req.tid].status = (*body)["status"].get<std::string>(); });
        // Sent after the status is stored, because the call is given only the tid and not the new
        // value.
        tell_presence_of(*s, req.tid);
        return Response::json({{"ok", true}});
    });
}

// Friends: the lists, requests and their answers, and the names the user gives them.
void install_friend_routes(TestServer& server) {
    const std::string api(kApi);
    TestServer* s = &server;

    server.add_route("GET", api + "/friends", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        Json friends = Json::array(), incoming = Json::array(), outgoing = Json::array(),
             nicks = Json::object(), presence = Json::object();
        const std::set<std::string> connected = s->hub().connected_tids();
        s->with_model([&](Model& m) {
            for (const auto& f : m.friends[req.tid]) {
                friends.push_back(m.user_brief(f));
                // A friend with a session open is in the status they chose, as their profile says.
                const bool online = connected.contains(f) && m.accounts[f].status != "invisible";
                // An invisible friend and one with no session give the same answer, online false
                // and status "offline", so the reader cannot tell them apart.
                presence[f] = {{"online", online}, {"status", online ? m.accounts[f].status : "offline"}};
            }
            for (const auto& [tid, nick] : m.friend_nicks[req.tid]) nicks[tid] = nick;
            // Requests are kept under the asker, with the set of those asked. If A asked B, the
            // entry A -> {B} is outgoing when A reads the list and incoming when B does.
            for (const auto& [from, asked] : m.friend_requests) {
                if (from == req.tid)
                    for (const auto& to : asked) outgoing.push_back(m.user_brief(to));
                else if (asked.contains(req.tid))
                    incoming.push_back(m.user_brief(from));
            }
        });
        return Response::json({{"friends", friends},
                               {"incoming", incoming},
                               {"outgoing", outgoing},
                               {"presence", presence},
                               {"nicks", nicks}});
    });
    // A name of the user's own for a friend, seen only by that user: on every device, so the
    // user's other sessions hear of it.
    const auto set_nick = [s](const Request& req, std::string nick) {
        // An empty nick erases the entry instead of storing an empty name. The DELETE route relies
        // on this, and a PUT with "" has the same effect.
        const std::string other = req.params.at("id");
        s->with_model([&](Model& m) {
            if (nick.empty())
                m.friend_nicks[req.tid].erase(other);
            else
                m.friend_nicks[req.tid][other] = nick;
        });
        // The notice tells which friend is concerned but not the new name.
        s->hub().send_to(req.tid, Json{{"t", "friend_nick"}, {"tid", other}});
        return Response::json(nick.empty() ? Json::object() : Json{{"nick", nick}});
    };
    // The helper is captured by copy, as the local one is gone once the installer returns.
    server.add_route("PUT", api + "/friends/{id}/nick", [set_nick](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        const std::optional<Json> body = json_body(req);
        if (!body || !body->is_object() || !body->contains("nick") || !(*body)["nick"].is_string())
            return Response::error(400, "Нужно имя");
        return set_nick(req, (*body)["nick"]);
    });
    server.add_route("DELETE", api + "/friends/{id}/nick", [set_nick](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        return set_nick(req, "");
    });
    // A request by login: taken at once when the other side had already asked.
    server.add_route("POST", api + "/friends", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        const std::optional<Json> body = json_body(req);
        if (!body || !body->is_object() || !body->contains("login") || !(*body)["login"].is_string() ||
            (*body)["login"].get_ref<const std::string&>().empty())
            return Response::error(400, "Нужен логин");
        const std::string login = (*body)["login"];
        std::optional<Response> out;
        std::string other;
        bool accepted = false;
        Json me;
        s->with_model([&](Model& m) {
            me = m.user_brief(req.tid);
            const auto account = std::find_if(m.accounts.begin(), m.accounts.end(),
                                              [&](const auto& a) { return a.second.login == login; });
            if (account == m.accounts.end())
                return void(out = Response::error(404, "Пользователь не найден"));
            other = account->first;
            if (other == req.tid) return void(out = Response::error(400, "Нельзя добавить себя"));
            auto& mine = m.friends[req.tid];
            if (std::find(mine.begin(), mine.end(), other) != mine.end())
                return void(out = Response::error(409, "Уже в друзьях"));
            // erase returns how many entries it removed, so a positive count means the other side
            // had asked first. That request is used up and the friendship is written on both
            // sides; the two lists must stay mirror images, since each user's list is read alone.
            if (m.friend_requests[other].erase(req.tid) > 0) {
                mine.push_back(other);
                m.friends[other].push_back(req.tid);
                accepted = true;
                out = Response::json({{"outcome", "accepted"}});
                return;
            }
            // The set keeps one entry however often the same request is made, but each repeat
            // still answers "sent" and notifies the other side.
            m.friend_requests[req.tid].insert(other);
            out = Response::json({{"outcome", "sent"}});
        });
        // Relies on the refusals above having other statuses, so a failed request notifies nobody.
        if (out->status == 200) {
            // "friend_request" names its sender under "from"; "friend_accepted" is the user itself.
            Json event = accepted ? me : Json{{"from", me}};
            event["t"] = accepted ? "friend_accepted" : "friend_request";
            s->hub().send_to(other, event);
        }
        return *out;
    });
    server.add_route("POST", api + "/friends/{id}/accept", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        const std::string other = req.params.at("id");
        bool asked = false;
        s->with_model([&](Model& m) {
            // Looks under the other user, who must be the asker: nobody can accept a request they
            // sent themselves. With nothing to erase, neither friends list changes and the answer
            // is 404.
            asked = m.friend_requests[other].erase(req.tid) > 0;
            if (!asked) return;
            m.friends[req.tid].push_back(other);
            m.friends[other].push_back(req.tid);
        });
        if (!asked) return Response::error(404, "Заявки нет");
        Json event;
        s->with_model([&](Model& m) { event = m.user_brief(req.tid); });
        event["t"] = "friend_accepted";
        s->hub().send_to(other, event);
        return Response::json(Json::object());
    });
    // Declining, cancelling and removing are the same call: whatever tie there was goes.
    server.add_route("DELETE", api + "/friends/{id}", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        const std::string other = req.params.at("id");
        s->with_model([&](Model& m) {
            // Covers requests in both directions and both halves of a friendship. Removing what is
            // not there does nothing, so the call can be repeated, and the notice is sent even if
            // there was no tie.
            m.friend_requests[other].erase(req.tid);
            m.friend_requests[req.tid].erase(other);
            std::erase(m.friends[req.tid], other);
            std::erase(m.friends[other], req.tid);
        });
        s->hub().send_to(other, Json{{"t", "friend_removed"}, {"tid", req.tid}});
        return Response::json(Json::object());
    });
}

// A server's channel order and its channels' messages.
void install_channel_routes(TestServer& server) {
    const std::string api(kApi);
    TestServer* s = &server;

    // A new channel order: categories by their place in the list, channels by their running place
    // and their new category.
    server.add_route("PUT", api + "/servers/{id}/layout", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        auto body = json_body(req);
        if (!body || !body->is_object() || !(*body)["categories"].is_array() ||
            !(*body)["channels"].is_array())
            return Response::error(400, "categories and channels required");
        const std::string sid = req.params.at("id");
        bool found = false;
        s->with_model([&](Model& m) {
            for (Json& srv : m.servers) {
                // Compared as text, so the path has to spell the id exactly: "07" does not match
                // 7.
                if (std::to_string(srv.value("id", std::int64_t{0})) != sid) continue;
                found = true;
                std::int64_t place = 0;
                // Only a match uses up a place. For the list [9, 4] where 9 is unknown, category 4
                // gets position 0.
                for (const Json& cat_id : (*body)["categories"])
                    for (Json& cat : srv["categories"])
                        if (cat["id"] == cat_id) cat["position"] = place++;
                place = 0;
                // Here the place moves on for each entry, matched or not: for [9, 4] with 9
                // unknown, channel 4 gets position 1. The stored arrays keep their order, and only
                // the position and parent_id fields change.
                for (const Json& entry : (*body)["channels"]) {
                    for (Json& ch : srv["channels"]) {
                        if (ch["id"] != entry["id"]) continue;
                        ch["position"] = place;
                        ch["parent_id"] = entry["parent_id"];
                    }
                    ++place;
                }
                // Sent from inside the callback, because `srv` refers into the model, and after
                // the renumbering, so that the event carries the new positions.
                tell_members(*s, srv,
                             Json{{"t", "channels_layout"},
                                  {"server_id", srv["id"]},
                                  {"channels", srv["channels"]},
                                  {"categories", srv["categories"]}});
            }
        });
        if (!found) return Response::error(404, "no such server");
        return Response::json({{"ok", true}});
    });

    server.add_route("GET", api + "/channels/{id}/messages", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        auto id = to_int(req.params.at("id"));
        if (!id) return Response::error(400, "bad channel id");
        std::int64_t limit = 50;
        if (auto l = req.query.find("limit"); l != req.query.end()) limit = to_int(l->second).value_or(50);
        // Any request ends up between 1 and 100: "abc" gives 50, 0 gives 1 and 500 gives 100.
        limit = std::clamp<std::int64_t>(limit, 1, 100);
        std::optional<std::int64_t> before;
        // A `before` that is not a number is dropped, which gives the latest page.
        if (auto b = req.query.find("before"); b != req.query.end()) before = to_int(b->second);
        Json page;
        s->with_model([&](Model& m) {
            // Indexing makes an empty list for a channel with no messages, so an unknown id yields
            // an empty page rather than 404.
            const auto& all = m.messages[*id];
            auto end = all.end();
            if (before) {
                // Stops at the first id not below `before`, which works only while the list is in
                // rising id order. The POST route keeps it so by appending with a growing counter.
                end = std::find_if(all.begin(), all.end(), [&](const Json& msg) {
                    return msg.value("id", std::int64_t{0}) >= *before;
                });
            }
            // min keeps the start from running past the beginning of the list. With ids 1 to 120,
            // limit 50 and before 71, `end` is at index 70 and `begin` at 20: the page holds 21 to
            // 70, oldest first, and has_more is true.
            auto begin = end - std::min<std::int64_t>(limit, end - all.begin());
            page["messages"] = Json(std::vector<Json>(begin, end));
            page["has_more"] = begin != all.begin();
        });
        return Response::json(page);
    });
    server.add_route("POST", api + "/channels/{id}/messages", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        auto id = to_int(req.params.at("id"));
        auto body = json_body(req);
        if (!id) return Response::error(400, "bad channel id");
        if (!body || !body->is_object()) return Response::error(400, "body must be an object");
        // Text may be left out, as for a message of attachments alone, but if present it must be a
        // string: an explicit null is refused.
        Json content = body->value("content", Json(""));
        if (!content.is_string()) return Response::error(400, "content must be a string");
        Json event;
        Json msg;
        bool missing_source = false;
        s->with_model([&](Model& m) {
            const Json* source = nullptr;
            // Looked up before anything is changed, so a forward of an unknown message uses up no
            // id and stores nothing.
            if (body->contains("fwd_from") && !(source = find_message(m, (*body)["fwd_from"]))) {
                missing_source = true;
                return;
            }
            Json b = m.user_brief(req.tid);
            Json atts = Json::array();
            // An attachment may be a bare path or an object with the path under "file". Other
            // shapes and empty paths are skipped without an error.
            for (const Json& a : body->value("attachments", Json::array())) {
                std::string file = a.is_string()   ? a.get<std::string>()
                                   : a.is_object() ? a.value("file", "")
                                                   : "";
                if (file.empty()) continue;
                auto f = m.files.find(file);
                // The shown name is the part after the last slash: "uploads/3/cat.png" gives
                // "cat.png". The size comes from the stored file, or is 0 when no such file is
                // kept.
                atts.push_back(
                    {{"file", file},
                     {"name", file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1)},
                     {"size", f == m.files.end() ? 0 : f->second.bytes.size()}});
            }
            // The author's login, display name and avatar are copied in, so the stored message
            // keeps them as they were at sending.
            msg = Json{{"id", m.next_message_id++}, {"channel_id", *id},       {"author", req.tid},
                       {"login", b["login"]},       {"display", b["display"]}, {"avatar", b["avatar"]},
                       {"content", content},        {"attachments", atts},     {"created_at", now_ms()}};
            if (body->contains("reply_to")) msg["reply_to"] = reply_ref(m, *id, (*body)["reply_to"]);
            // The source's text and attachments replace whatever the request itself brought.
            if (source) {
                // A forward carries the source's body; a copy of a copy still names the first author.
                msg["content"] = source->value("content", Json(""));
                msg["attachments"] = source->value("attachments", Json::array());
                msg["fwd"] = source->contains("fwd")
                                 ? (*source)["fwd"]
                                 : Json{{"channel_id", source->value("channel_id", Json())},
                                        {"id", source->value("id", Json())},
                                        {"login", source->value("login", Json())},
                                        {"display", source->value("display", Json())}};
            }
            // Must come after the last use of `source`: when the forward goes to the source's own
            // channel, growing the list may move its messages and leave that pointer dangling.
            m.messages[*id].push_back(msg);
            // A conversation's list entry carries the time of its latest message.
            for (Json& d : m.dms)
                if (d.value("id", std::int64_t(0)) == *id) d["last_at"] = msg["created_at"];
            // A channel that belongs to no server is sent with a null server_id.
            auto sid = m.server_of_channel(*id);
            event =
                Json{{"t", "message_new"}, {"message", msg}, {"server_id", sid ? Json(*sid) : Json(nullptr)}};
        });
        if (missing_source) return Response::error(404, "no such message to forward");
        s->hub().broadcast(event);
        return Response::json({{"message", msg}});
    });
}

// Uploads, stored files and avatars.
void install_file_routes(TestServer& server) {
    const std::string api(kApi);
    TestServer* s = &server;

    server.add_route("POST", api + "/upload", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        auto boundary = multipart_boundary(req.content_type);
        if (!boundary) return Response::error(400, "multipart body expected");
        auto parts = parse_multipart(req.body, *boundary);
        if (!parts) return Response::error(400, "malformed multipart body");
        Json files = Json::array();
        s->with_model([&](Model& m) {
            for (FormPart& p : *parts) {
                // The counter gives each upload its own folder, so two files called cat.png
                // become, say, uploads/1/cat.png and uploads/2/cat.png and neither overwrites the
                // other.
                std::string path = "uploads/" + std::to_string(m.next_upload_id++) + "/" + p.filename;
                Json entry{{"file", path}, {"name", p.filename}, {"size", p.data.size()}};
                // With a non-zero setting the file is announced as still being scanned, and its
                // path gets its own countdown starting from that setting.
                if (m.scan_pending_polls > 0) {
                    entry["scan"] = {{"s", "pending"}};
                    m.scan_polls_left[path] = m.scan_pending_polls;
                }
                files.push_back(std::move(entry));
                // The bytes are copied here and moved on the next line. Swapping the two would
                // store an empty file, and the size above is likewise read before the move.
                m.files[path] = {p.data, p.content_type};
                m.uploads.push_back({p.name, p.filename, p.content_type, std::move(p.data), path});
            }
        });
        return Response::json({{"files", files}});
    });
    // The token comes in the query as "t" and is resolved here, instead of going by req.tid as the
    // other routes do.
    server.add_route("GET", api + "/files/{path*}", [s](const Request& req) {
        auto t = req.query.find("t");
        if (t == req.query.end() || s->tid_of_token(t->second).empty()) return unauthorized();
        const std::string& path = req.params.at("path");
        // Refuses ".." as a whole path segment, with one test each for alone, at the start, in the
        // middle and at the end. Dots inside a name, as in "a..b/c", pass.
        if (path == ".." || path.starts_with("../") || path.find("/../") != std::string::npos ||
            path.ends_with("/.."))
            return Response::error(400, "bad path");
        Response r;
        bool found = false;
        s->with_model([&](Model& m) {
            auto f = m.files.find(path);
            if (f == m.files.end()) return;
            found = true;
            r.body = f->second.bytes;
            // The type given at upload is preferred, and the extension is consulted only when none
            // was stored.
            r.content_type = f->second.content_type.empty() ? content_type_of(path) : f->second.content_type;
        });
        return found ? r : Response::error(404, "no such file");
    });
    // A new own avatar: the picture is kept under a name of its own, so that every client asks
    // for the new one, and everyone hears of it through the profile's notice the client sends.
    server.add_route("POST", api + "/account/avatar", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        auto boundary = multipart_boundary(req.content_type);
        if (!boundary) return Response::error(400, "multipart body expected");
        auto parts = parse_multipart(req.body, *boundary);
        if (!parts) return Response::error(400, "malformed multipart body");
        const auto part =
            std::find_if(parts->begin(), parts->end(), [](const FormPart& p) { return p.name == "avatar"; });
        if (part == parts->end()) return Response::error(400, "avatar part expected");
        // These are the eight bytes each PNG file begins with. Only they are checked here, not the
        // rest of the picture.
        if (!part->data.starts_with("\x89PNG\r\n\x1a\n")) return Response::error(400, "PNG expected");
        std::string name;
        s->with_model([&](Model& m) {
            // Shares its counter with the uploads, so the number is new each time. The account and
            // the reply hold the bare name, such as "u1-7.png", while the file is kept as
            // "avatars/u1-7.png"; the avatar route adds that prefix back.
            name = req.tid + "-" + std::to_string(m.next_upload_id++) + ".png";
            m.files["avatars/" + name] = {part->data, "image/png"};
            m.uploads.push_back(
                {part->name, part->filename, part->content_type, part->data, "avatars/" + name});
            m.accounts[req.tid].avatar = name;
        });
        return Response::json({{"avatar", name}});
    });
    // Needs no sign-in and never answers 404: a name with no stored picture, or an empty one, gets
    // the drawn avatar, which is why that is decided by the empty body.
    server.add_route("GET", "/api/avatars/{name}", [s](const Request& req) {
        Response r;
        r.content_type = "image/png";
        s->with_model([&](Model& m) {
            if (auto f = m.files.find("avatars/" + req.params.at("name")); f != m.files.end())
                r.body = f->second.bytes;
        });
        if (r.body.empty()) r.body = avatar_png(req.params.at("name"));
        return r;
    });
}

}  // namespace

// The only function here visible to other source files. A new group of routes has to be called
// from it to take effect.
void install_builtin_routes(TestServer& server) {
    install_sign_in_routes(server);
    install_account_routes(server);
    install_friend_routes(server);
    install_channel_routes(server);
    install_file_routes(server);
}

}  // namespace vdrm_test
