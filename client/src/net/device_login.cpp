/*
 * Signs a device in through a code that is approved in the browser. The start call obtains the
 * code and builds the approval address; the poll call then asks about that code until it is
 * confirmed or failed. Both build their HttpCall by hand and run it on the client's short agent,
 * and the token cell is never read. The code is checked on arrival and again before each poll.
 */
#include "net/device_login.h"

namespace tamvex {

namespace {

using Json = nlohmann::ordered_json;

// An empty body must be caught here: parse_reply_body would make it null, which a poll takes for a
// refusal instead of pending.
Json parse_or_discarded(const HttpOutcome& out) {
    if (out.failure || out.body.empty()) return Json(Json::value_t::discarded);
    return parse_reply_body(out.body);
}

std::string string_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool is_valid_login_code(std::string_view code) {
    if (code.empty() || code.size() > 64) return false;
    for (char c : code) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::expected<DeviceLoginStart, DeviceLoginError> start_device_login(const ApiClient& api) {
    HttpCall call;
    call.method = HttpMethod::Post;
    call.url = api.base_url() + "/api/vendrimoor/auth/device/start";
    call.send_body = true;
    call.body_cap = ApiClient::kReplyCap;
    HttpOutcome out = api.short_agent().perform(call);
    if (!out.status) return std::unexpected(DeviceLoginError{kLoginUnreachableText});
    // Any status will do: only the body counts.
    Json body = parse_or_discarded(out);
    if (body.is_discarded() || !body.is_object()) return std::unexpected(DeviceLoginError{kLoginGarbageText});
    auto code = body.find("code");
    // The type is tested first, since get_ref throws on a value that is not a string.
    if (code == body.end() || !code->is_string() || !is_valid_login_code(code->get_ref<const std::string&>()))
        return std::unexpected(DeviceLoginError{kLoginGarbageText});
    DeviceLoginStart start;
    start.code = code->get<std::string>();
    start.approve_url = api.base_url() + "/vendrimoor/approve.html?code=" + start.code;
    return start;
}

DevicePoll poll_device_login(const ApiClient& api, const std::string& code) {
    // A code that breaks the rule fails at once, with nothing sent.
    if (!is_valid_login_code(code)) return DevicePoll::failed();
    HttpCall call;
    call.method = HttpMethod::Get;
    call.url = api.base_url() + "/api/vendrimoor/auth/device/poll/" + code;
    call.body_cap = ApiClient::kReplyCap;
    HttpOutcome out = api.short_agent().perform(call);
    // No status means the server gave no answer about the code, so a lost connection does not end
    // the login.
    if (!out.status) return DevicePoll::pending();
    if (*out.status == 404) return DevicePoll::failed();
    Json body = parse_or_discarded(out);
    // A body that cannot be read leaves the login pending, while readable JSON of the wrong shape
    // fails it. A 502 with an HTML page is pending; a 502 with {"error":"x"} is failed.
    if (body.is_discarded()) return DevicePoll::pending();
    auto status = body.is_object() ? body.find("status") : body.end();
    if (!body.is_object() || status == body.end() || !status->is_string()) return DevicePoll::failed();
    const std::string& s = status->get_ref<const std::string&>();
    if (s == "pending") return DevicePoll::pending();
    if (s != "confirmed") return DevicePoll::failed();
    AuthSession session;
    session.access_token = string_member(body, "accessToken");
    // "confirmed" without a token would sign in nobody: take it as a refusal.
    if (session.access_token.empty()) return DevicePoll::failed();
    session.login = string_member(body, "login");
    // The id may come as a string or a number: 42 is kept as "42". Another type is passed over,
    // and the login still succeeds.
    if (auto tid = body.find("TID"); tid != body.end()) {
        if (tid->is_string())
            session.tid = tid->get<std::string>();
        else if (tid->is_number())
            session.tid = tid->dump();
    }
    return DevicePoll::confirmed(std::move(session));
}

}  // namespace tamvex
