// Account security of the local test server: the security record, the login, password, mail and
// second-factor changes with their password check, the mail confirmation by the letter's code and
// its state, the messenger link codes, the website sessions and the file-scanning configuration.
#include "server/test_server.h"

namespace vdrm_test {

// Returns the record of `tid`, making it with defaults on first request, so callers need no test
// for a missing one. Plain reads such as GET /account/info can therefore add a record. The login
// is copied from `accounts` at this moment alone, with the tid standing in when there is no such
// account; later changes have to write both places.
SecurityRecord& Model::security_of(const std::string& tid) {
    auto it = security.find(tid);
    if (it != security.end()) return it->second;
    SecurityRecord& r = security[tid];
    const auto a = accounts.find(tid);
    r.account = Json{{"login", a == accounts.end() ? tid : a->second.login},
                     {"loginChanges", 3},
                     {"prevLogins", Json::array()},
                     {"mail", ""},
                     {"has_password", false},
                     {"tfa", "none"},
                     {"tg", false},
                     {"ds", false},
                     {"sessions", Json::array()}};
    return r;
}

// Marks the request confirmed and makes its mail the account's mail; false means an unknown
// request id. The code and the caller are not looked at here, so a route must match them first.
// Repeating it for the same request writes the same mail again and still returns true.
bool Model::confirm_mail_change(const std::string& request) {
    auto it = mail_changes.find(request);
    if (it == mail_changes.end()) return false;
    it->second.confirmed = true;
    security_of(it->second.tid).account["mail"] = it->second.mail;
    return true;
}

namespace {

// Gives an empty string for a key that is absent or holds something other than a string, so
// callers test for empty instead of catching a type error.
std::string text_of(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The body as an object, and whether the password it carries (under `key`) opens the account.
struct Checked {
    // Holds an object only while `refusal` is empty; after a parse failure it is a discarded value
    // and must not be read.
    Json body;
    std::optional<Response> refusal;
};

// A null `password_key` skips the password check, and so does an account with no password yet.
// Callers must return `refusal` before they use the body.
Checked checked(const Request& req, Model& m, const char* password_key) {
    // With exceptions turned off, broken JSON comes back as a discarded value, which fails the
    // object test below just as an array or a number does.
    Checked c{Json::parse(req.body, nullptr, false), std::nullopt};
    if (!c.body.is_object()) {
        c.refusal = Response::error(400, "json object expected");
        return c;
    }
    const SecurityRecord& r = m.security_of(req.tid);
    if (password_key && r.account.value("has_password", false) && text_of(c.body, password_key) != r.password)
        c.refusal = Response::error(400, "Неверный пароль");
    return c;
}

}  // namespace

void install_security_routes(TestServer& server) {
    TestServer* s = &server;
    const std::string api(kApi);
    // Every route answers under the model's lock, the refusal or the reply.
    auto route = [s, &server, api](const char* method, const std::string& pattern,
                                   std::function<Response(const Request&, Model&)> body) {
        // The stored handler outlives this function, so it copies `s` and `body` instead of
        // referring to the local `route`. A caller without a tid is turned away before the model
        // is locked.
        server.add_route(method, api + pattern, [s, body](const Request& req) {
            if (req.tid.empty()) return Response::error(401, "unauthorized");
            Response out;
            s->with_model([&](Model& m) { out = body(req, m); });
            return out;
        });
    };
    route("GET", "/account/info", [](const Request& req, Model& m) {
        return Response::json({{"account", m.security_of(req.tid).account}});
    });
    route("GET", "/scan/config", [](const Request&, Model& m) { return Response::json(m.scan_config); });
    route("POST", "/account/login", [](const Request& req, Model& m) {
        Checked c = checked(req, m, "password");
        if (c.refusal) return *c.refusal;
        // The reference goes straight into the stored record, so the assignments below are the
        // change itself and need no write back.
        Json& a = m.security_of(req.tid).account;
        const std::string login = text_of(c.body, "login");
        if (login.empty()) return Response::error(400, "login expected");
        // Checked after the password and the empty login, so a refused request costs none of the
        // remaining changes.
        if (a.value("loginChanges", 0) <= 0) return Response::error(400, "Смены логина закончились");
        // The old login has to be saved before the next line overwrites it. With login "a", 3
        // changes left and a request for "b", the record ends with prevLogins ["a"], login "b" and
        // 2 changes left.
        a["prevLogins"].push_back(a["login"]);
        a["login"] = login;
        a["loginChanges"] = a.value("loginChanges", 0) - 1;
        // The account list keeps its own copy of the login, which must follow the record or the
        // two would disagree.
        if (auto acc = m.accounts.find(req.tid); acc != m.accounts.end()) acc->second.login = login;
        return Response::json({{"login", login}});
    });
    route("POST", "/account/password", [](const Request& req, Model& m) {
        // While has_password is false, "old" is not compared, which is how a first password is
        // set. Once the flag is true, the next change needs the password stored here.
        Checked c = checked(req, m, "old");
        if (c.refusal) return *c.refusal;
        SecurityRecord& r = m.security_of(req.tid);
        r.password = text_of(c.body, "new");
        r.account["has_password"] = true;
        return Response::json({{"ok", true}});
    });
    route("POST", "/account/mail", [](const Request& req, Model& m) {
        Checked c = checked(req, m, "password");
        if (c.refusal) return *c.refusal;
        const std::string mail = text_of(c.body, "mail");
        if (mail.find('@') == std::string::npos) return Response::error(400, "mail expected");
        // One number serves both strings: with the counter at 7 the request is "mc-7" and the
        // letter's code "letter7". The reply carries the request id but not the code.
        const std::string n = std::to_string(m.next_security_id++);
        const std::string id = "mc-" + n;
        // The account's mail stays as it was until confirm_mail_change runs; here the new address
        // is merely kept with its request.
        m.mail_changes[id] = MailChange{req.tid, mail, "letter" + n, false};
        return Response::json({{"request", id}, {"pending", mail}});
    });
    // The code alone, or the whole link of the letter that holds it.
    route("POST", "/account/mail/confirm", [](const Request& req, Model& m) {
        Checked c = checked(req, m, nullptr);
        if (c.refusal) return *c.refusal;
        const std::string code = text_of(c.body, "code");
        // Looks through the caller's own unconfirmed requests, so a code from another account's
        // letter does not match.
        for (auto& [id, change] : m.mail_changes)
            if (change.tid == req.tid && !change.confirmed && !code.empty() &&
                code.find(change.code) != std::string::npos) {
                // Confirming sets a flag and removes nothing from `mail_changes`, so `change` can
                // still be read for the reply.
                m.confirm_mail_change(id);
                return Response::json({{"ok", true}, {"mail", change.mail}});
            }
        return Response::error(400, "Код не подошёл");
    });
    route("GET", "/account/mail/{id}", [](const Request& req, Model& m) {
        auto it = m.mail_changes.find(req.params.at("id"));
        // A request of another account gets the same 404 as an unknown id, so the reply does not
        // reveal that it exists.
        if (it == m.mail_changes.end() || it->second.tid != req.tid) return Response::error(404, "no such request");
        return Response::json({{"state", it->second.confirmed ? "confirmed" : "pending"}});
    });
    route("POST", "/account/link", [](const Request& req, Model& m) {
        // No field of the body is read, but it must still be a JSON object, so an empty body gets
        // 400.
        Checked c = checked(req, m, nullptr);
        if (c.refusal) return *c.refusal;
        // Draws on the same counter as the mail requests; at 8 the code is "L8-bot". The map from
        // code to tid tells whose account the code links.
        const std::string code = "L" + std::to_string(m.next_security_id++) + "-bot";
        m.link_codes[code] = req.tid;
        return Response::json({{"code", code}});
    });
    // Switching on from none takes no password; changing or switching off a factor in use does.
    route("POST", "/account/tfa", [](const Request& req, Model& m) {
        Json& a = m.security_of(req.tid).account;
        // The factor in use now, not the one asked for, decides about the password: from "none" to
        // "TID" passes without it, from "TID" to "none" needs it.
        Checked c = checked(req, m, a.value("tfa", "none") == "none" ? nullptr : "password");
        if (c.refusal) return *c.refusal;
        const std::string tfa = text_of(c.body, "tfa");
        // "TID" depends on the `tg` flag and another factor on `ds`; "none" needs no linked
        // messenger.
        if (tfa != "none" && !a.value(tfa == "TID" ? "tg" : "ds", false))
            return Response::error(400, "Мессенджер не привязан");
        a["tfa"] = tfa;
        return Response::json({{"ok", true}});
    });
    route("DELETE", "/account/sessions/{id}", [](const Request& req, Model& m) {
        Json& list = m.security_of(req.tid).account["sessions"];
        for (auto it = list.begin(); it != list.end(); ++it) {
            const Json& id = (*it)["id"];
            // Session ids may be strings or numbers while the path holds text, so 42 is dumped to
            // "42" for the comparison. A string is taken as it is because its dump would add
            // quotes.
            if ((id.is_string() ? id.get<std::string>() : id.dump()) == req.params.at("id")) {
                // Erasing invalidates the iterator, so the handler returns at once instead of
                // going on with the loop.
                list.erase(it);
                return Response::json({{"ok", true}});
            }
        }
        return Response::error(404, "Сеанс не найден");
    });
    route("DELETE", "/account/sessions", [](const Request& req, Model& m) {
        Json& list = m.security_of(req.tid).account["sessions"];
        // Ends every session but the current one; an entry without the `current` flag counts as
        // not current and goes too.
        Json kept = Json::array();
        for (const Json& session : list)
            if (session.value("current", false)) kept.push_back(session);
        list = kept;
        return Response::json({{"ok", true}});
    });
    // A key or the upload switch; the key itself never comes back.
    route("PUT", "/scan/config", [](const Request& req, Model& m) {
        Checked c = checked(req, m, nullptr);
        if (c.refusal) return *c.refusal;
        // A config without `can_configure` counts as not configurable.
        if (!m.scan_config.value("can_configure", false)) return Response::error(403, "forbidden");
        if (c.body.contains("key") && c.body["key"].is_string()) {
            m.scan_key = c.body["key"].get<std::string>();
            // `vt` follows from whether a key is set, so it is recomputed with each new key. An
            // empty string removes the key and switches the upload off with it.
            m.scan_config["vt"] = !m.scan_key.empty();
            if (m.scan_key.empty()) m.scan_config["vt_upload"] = false;
        }
        if (c.body.contains("vt_upload") && c.body["vt_upload"].is_boolean())
            m.scan_config["vt_upload"] = c.body["vt_upload"];
        return Response::json(m.scan_config);
    });
}

// The demo account's record: a mail, a password, three website sessions and a key-less scanner.
void fill_demo_security(Model& m, std::int64_t now_ms) {
    // Starts from the defaults of security_of, so the fields not set below, such as `tfa`, `tg`
    // and `ds`, keep their default values.
    SecurityRecord& r = m.security_of("100000000000000001");
    r.password = "Demo-password-1";
    r.account["mail"] = "demo@tamvex.example";
    r.account["has_password"] = true;
    // Agrees with the single previous login below: one of the three default changes is used up.
    r.account["loginChanges"] = 2;
    r.account["prevLogins"] = Json::array({"olddemo"});
    // The entries differ in type on purpose of coverage: the second id is a number and the third
    // `created` is a string, so readers meet both forms. The times lie 3 days, 26 hours and 40
    // minutes before `now_ms`, all in milliseconds.
    r.account["sessions"] = Json::array(
        {Json{{"id", "s-1"},
              {"ua", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                     "Chrome/120.0 Safari/537.36"},
              {"current", true},
              {"created", now_ms - 3 * 86'400'000}},
         Json{{"id", 42},
              {"ua", "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"},
              {"current", false},
              {"created", now_ms - 26 * 3'600'000}},
         Json{{"id", "s-3"},
              {"ua", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
                     "Gecko) Version/17.1 Mobile/15E148 Safari/604.1"},
              {"current", false},
              {"created", std::to_string(now_ms - 40 * 60'000)}}});
}

}  // namespace vdrm_test
