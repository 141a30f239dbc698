// The sticker packs as each account sees them (own, installed, the demo's for all), the pack and
// sticker edits, a sticker added from an uploaded file, and the virus scan of uploads.
#include "server/route_helpers.h"
#include "server/test_server.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace vdrm_test {

namespace {

// The whole text must be a number: "12" gives 12, while "12x", an empty text and a value too large
// for 64 bits all give nullopt, which the routes treat like an id that does not exist. The name
// must be a capture of the route's pattern, since at() throws for an absent one.
std::optional<std::int64_t> id_param(const Request& req, const char* name) {
    const std::string& t = req.params.at(name);
    std::int64_t v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

// A pack with no owner, or with one that is not a string, belongs to nobody, so own_pack and
// own_sticker answer 403 for it whoever asks.
bool owned(const Json& pack, const std::string& tid) {
    return pack.contains("owner") && pack["owner"].is_string() && pack["owner"].get<std::string>() == tid;
}

// The pack as `tid` sees it: "mine" is the caller's, when the pack has an owner.
Json seen_by(const Json& pack, const std::string& tid) {
    Json out = pack;
    // A pack made through the POST route is stored with "mine" true, so the value is worked out
    // again for each viewer. It is written to the copy and leaves the stored pack alone.
    if (pack.contains("owner")) out["mine"] = owned(pack, tid);
    return out;
}

// Ownerless packs are on everybody's list. An owned pack is listed for its owner, for those who
// installed it, and, if it is one of the packs for all, for those who have not uninstalled it.
bool listed(const Model& m, const Json& pack, const std::string& tid) {
    if (!pack.contains("owner")) return true;
    const std::int64_t id = pack.value("id", std::int64_t(0));
    if (owned(pack, tid)) return true;
    auto has = [&](const std::map<std::string, std::set<std::int64_t>>& sets) {
        auto it = sets.find(tid);
        return it != sets.end() && it->second.count(id);
    };
    if (has(m.sticker_installs)) return true;
    // An uninstall counts here alone: it hides a pack for all, but neither the caller's own pack
    // nor an ownerless one, both of which returned above.
    return m.sticker_packs_for_all.count(id) && !has(m.sticker_uninstalls);
}

// Every account whose list holds the pack: each hears when it changes.
std::vector<std::string> listers(const Model& m, const Json& pack) {
    // Reads accounts and install sets, so it must run inside with_model(). An edit that removes
    // the pack has to ask for the listers first.
    std::vector<std::string> out;
    for (const auto& [tid, account] : m.accounts)
        if (listed(m, pack, tid)) out.push_back(tid);
    return out;
}

// The pointer leads into the model's own container. It holds only under the model lock and until a
// pack is added or erased.
Json* find_pack(Model& m, std::int64_t id) {
    for (Json& p : m.sticker_packs)
        if (p.value("id", std::int64_t(0)) == id) return &p;
    return nullptr;
}

// The sticker and the pack that holds it.
std::pair<Json*, Json*> find_sticker(Model& m, std::int64_t id) {
    // The pack comes first in the pair, the sticker second. Both are null when no pack has the id,
    // and packs without a "stickers" array are passed over.
    for (Json& p : m.sticker_packs)
        if (p.contains("stickers") && p["stickers"].is_array())
            for (Json& s : p["stickers"])
                if (s.value("id", std::int64_t(0)) == id) return {&p, &s};
    return {nullptr, nullptr};
}

// Parses without exceptions: a malformed body gives a discarded value whose is_object() is false,
// so the routes' own checks answer 400 instead of an exception turning into a 500.
Json body_of(const Request& req) {
    return Json::parse(req.body, nullptr, false);
}

}  // namespace

void install_sticker_routes(TestServer& server) {
    const std::string api(kApi);
    TestServer* s = &server;
    // Callers use this after with_model() has returned. The hub's callbacks set in TestServer's
    // constructor take the model lock themselves, and that lock is not recursive.
    auto changed = [s](const std::string& tid, std::vector<std::string> others = {}) {
        others.push_back(tid);
        s->hub().send_to_each(others, Json{{"t", "stickers_changed"}});
    };

    server.add_route("GET", api + "/stickers", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        Json packs = Json::array();
        s->with_model([&](Model& m) {
            for (const Json& p : m.sticker_packs)
                if (listed(m, p, req.tid)) packs.push_back(seen_by(p, req.tid));
        });
        return Response::json({{"packs", packs}});
    });
    server.add_route("GET", api + "/stickers/packs/{id}", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        const auto id = id_param(req, "id");
        std::optional<Json> pack;
        s->with_model([&](Model& m) {
            // Being listed is not required here: a signed-in caller can read a pack by its id
            // before installing it. A malformed id ends in the same 404 as an unknown one.
            if (Json* p = id ? find_pack(m, *id) : nullptr) pack = seen_by(*p, req.tid);
        });
        return pack ? Response::json({{"pack", *pack}}) : Response::error(404, "Набор не найден");
    });
    server.add_route("POST", api + "/stickers/packs", [s, changed](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        const Json body = body_of(req);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
            return Response::error(400, "name required");
        std::optional<Response> out;
        s->with_model([&](Model& m) {
            // The count and the push below share one hold of the lock, so two requests at once
            // cannot both take the last place. With 29 own packs a new one is made, with 30 it is
            // refused.
            const auto own = std::count_if(m.sticker_packs.begin(), m.sticker_packs.end(),
                                           [&](const Json& p) { return owned(p, req.tid); });
            if (own >= 30) {
                out = Response::error(400, "Слишком много наборов");
                return;
            }
            const Account& a = m.accounts[req.tid];
            Json pack{{"id", m.next_pack_id++},   {"name", body["name"]},       {"owner", req.tid},
                      {"owner_login", a.login},   {"owner_display", a.display}, {"mine", true},
                      {"stickers", Json::array()}};
            // The model gets a copy, and the same value goes into the reply. "mine" is right for
            // the creator, and seen_by() replaces it for other viewers.
            m.sticker_packs.push_back(pack);
            out = Response::json({{"pack", pack}});
        });
        changed(req.tid);
        return *out;
    });
    // The owner's edits of a pack: its name, its deletion, its order. Those who list the pack
    // hear of the edit, the editor in any case.
    auto own_pack = [s, changed](const Request& req,
                                 const std::function<std::optional<Response>(Model&, Json&)>& edit) {
        if (req.tid.empty()) return unauthorized();
        const auto id = id_param(req, "id");
        std::optional<Response> out;
        std::vector<std::string> who;
        s->with_model([&](Model& m) {
            // A malformed id leaves the pointer null and so shares the 404 of an unknown pack. The
            // owner is checked before `edit` runs, so an edit's own 400 is seen by the owner
            // alone.
            Json* p = id ? find_pack(m, *id) : nullptr;
            if (!p) {
                out = Response::error(404, "Набор не найден");
            } else if (!owned(*p, req.tid)) {
                out = Response::error(403, "Это не твой набор");
            } else {
                // Collected before the edit, because DELETE takes the pack out of the model and
                // `p` no longer refers to it afterwards.
                who = listers(m, *p);
                // The edit runs under the model lock, so it must work on the Model it is given and
                // not call with_model() again.
                out = edit(m, *p);
            }
        });
        // After a 404 or 403 `who` is still empty, and the message goes to the caller alone.
        changed(req.tid, std::move(who));
        return *out;
    };
    server.add_route("PATCH", api + "/stickers/packs/{id}", [own_pack](const Request& req) {
        const Json body = body_of(req);
        return own_pack(req, [&](Model&, Json& p) -> std::optional<Response> {
            if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
                return Response::error(400, "name required");
            p["name"] = body["name"];
            return Response::json({{"pack", p}});
        });
    });
    server.add_route("DELETE", api + "/stickers/packs/{id}", [own_pack](const Request& req) {
        return own_pack(req, [&](Model& m, Json& p) -> std::optional<Response> {
            // A copy is needed: `p` refers to an element of the container being erased from, and
            // its contents shift while erase_if moves the later packs down. Ids come from a
            // counter, so comparing whole packs singles out this one.
            const Json gone = p;
            std::erase_if(m.sticker_packs, [&](const Json& q) { return q == gone; });
            return Response::json(Json::object());
        });
    });
    server.add_route("PUT", api + "/stickers/packs/{id}/order", [own_pack](const Request& req) {
        const Json body = body_of(req);
        return own_pack(req, [&](Model&, Json& p) -> std::optional<Response> {
            if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array())
                return Response::error(400, "ids required");
            Json sorted = Json::array();
            // The request's ids set the order: with stickers 1, 2, 3 and ids [3, 1, 2] the result
            // is 3, 1, 2. An id that no sticker of the pack has adds nothing.
            for (const Json& id : body["ids"])
                for (const Json& st : p["stickers"])
                    if (st["id"] == id) sorted.push_back(st);
            // Checked before the assignment, so a refused order leaves the pack as it was.
            if (sorted.size() != p["stickers"].size()) return Response::error(400, "ids do not match");
            p["stickers"] = sorted;
            return Response::json({{"pack", p}});
        });
    });
    for (const char* method : {"POST", "DELETE"}) {
        // Compared as a string_view, which looks at the characters, where == on two char pointers
        // would compare addresses. Each handler captures its own copy of the flag.
        const bool install = std::string_view(method) == "POST";
        server.add_route(method, api + "/stickers/packs/{id}/install",
                         [s, install, changed](const Request& req) {
                             if (req.tid.empty()) return unauthorized();
                             const auto id = id_param(req, "id");
                             bool found = false;
                             s->with_model([&](Model& m) {
                                 if (!id || !find_pack(m, *id)) return;
                                 found = true;
                                 if (install) {
                                     // Both sets change together, so a pack is not installed and
                                     // uninstalled at once for one account. listed() looks at
                                     // installs first, and a leftover entry there would outweigh
                                     // an uninstall.
                                     m.sticker_installs[req.tid].insert(*id);
                                     m.sticker_uninstalls[req.tid].erase(*id);
                                 } else {
                                     m.sticker_installs[req.tid].erase(*id);
                                     // Erasing the install is enough for a pack the account added
                                     // itself. A pack for all needs this entry as well, or it
                                     // would stay listed.
                                     m.sticker_uninstalls[req.tid].insert(*id);
                                 }
                             });
                             if (!found) return Response::error(404, "Набор не найден");
                             changed(req.tid);
                             return Response::json(Json::object());
                         });
    }
    // The owner's edits of one sticker.
    auto own_sticker = [s, changed](const Request& req,
                                    const std::function<Response(Json & pack, Json & sticker)>& edit) {
        if (req.tid.empty()) return unauthorized();
        const auto id = id_param(req, "id");
        std::optional<Response> out;
        std::vector<std::string> who;
        s->with_model([&](Model& m) {
            // A malformed id gives a pair of null pointers, so it falls into the 404 branch like
            // an unknown sticker.
            auto [p, st] = id ? find_sticker(m, *id) : std::pair<Json*, Json*>{};
            if (!st) {
                out = Response::error(404, "Стикер не найден");
            } else if (!owned(*p, req.tid)) {
                out = Response::error(403, "Это не твой набор");
            } else {
                // The audience is that of the whole pack, since a sticker has no list of its own.
                who = listers(m, *p);
                out = edit(*p, *st);
            }
        });
        changed(req.tid, std::move(who));
        return *out;
    };
    server.add_route("DELETE", api + "/stickers/{id}", [own_sticker](const Request& req) {
        return own_sticker(req, [](Json& p, Json& st) {
            // `st` lies inside p["stickers"], which is replaced below, so the comparison works on
            // a copy. Stickers carry ids from a counter, so equality finds this one alone.
            const Json gone = st;
            Json kept = Json::array();
            for (const Json& x : p["stickers"])
                if (x != gone) kept.push_back(x);
            p["stickers"] = kept;
            return Response::json(Json::object());
        });
    });
    server.add_route("PATCH", api + "/stickers/{id}", [own_sticker](const Request& req) {
        const Json body = body_of(req);
        return own_sticker(req, [&](Json&, Json& st) {
            // Runs after the lookup and the owner check, so a bad body sent for another's sticker
            // gives 403 and not 400.
            if (!body.is_object() || !body.contains("emoji") || !body["emoji"].is_string())
                return Response::error(400, "emoji required");
            st["emoji"] = body["emoji"];
            return Response::json({{"sticker", st}});
        });
    });
    server.add_route("POST", api + "/stickers/packs/{id}/stickers", [own_pack](const Request& req) {
        const Json body = body_of(req);
        return own_pack(req, [&](Model& m, Json& p) -> std::optional<Response> {
            if (!body.is_object() || !body.contains("file") || !body["file"].is_string())
                return Response::error(400, "file required");
            const std::string file = body["file"];
            if (!m.files.count(file)) return Response::error(400, "Файл не найден");
            // Files with scan polls left are refused until GET /scan/file has counted them down to
            // zero. A file without an entry counts as scanned.
            if (m.scan_polls_left.count(file) && m.scan_polls_left[file] > 0)
                return Response::error(409, "Файл ещё проверяется");
            if (p["stickers"].size() >= 120) return Response::error(400, "В наборе уже 120 стикеров");
            // The size is taken from the stored bytes, while emoji, width and height come from the
            // request, with "", 0 and 0 when absent. A value of the wrong type makes value()
            // throw, which dispatch() turns into a 500.
            Json sticker{
                {"id", m.next_sticker_id++},         {"pack", p["id"]},         {"file", file},
                {"emoji", body.value("emoji", "")},  {"w", body.value("w", 0)}, {"h", body.value("h", 0)},
                {"size", m.files[file].bytes.size()}};
            p["stickers"].push_back(sticker);
            return Response::json({{"sticker", sticker}});
        });
    });
    server.add_route("GET", api + "/scan/file/{id*}", [s](const Request& req) {
        if (req.tid.empty()) return unauthorized();
        // The "{id*}" pattern captures the rest of the path, so a file id may contain slashes.
        const std::string& file = req.params.at("id");
        std::optional<Json> scan;
        s->with_model([&](Model& m) {
            if (!m.files.count(file)) return;
            auto it = m.scan_polls_left.find(file);
            // Each poll uses up one count, and the one that reaches zero gets the verdict. With 3
            // left, the answers are pending (2 left), pending (1 left), then the verdict, which
            // later polls repeat.
            if (it != m.scan_polls_left.end() && it->second > 0 && --it->second > 0)
                scan = Json{{"s", "pending"}};
            else
                scan = Json{{"s", m.scan_verdict}};
        });
        return scan ? Response::json({{"file", file}, {"scan", *scan}})
                    : Response::error(404, "no such file");
    });
}

}  // namespace vdrm_test
