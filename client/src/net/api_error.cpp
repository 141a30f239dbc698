/*
 * Turns the outcome of one HTTP exchange into either a JSON value or an ApiError, and an ApiError
 * into the text the user reads. Transport failures are settled first, then the body is parsed, and
 * only then does the status choose between an expired session, a success and a server error. The
 * functions keep no state between calls.
 */
#include "net/api_error.h"

#include "util/json_text.h"

namespace tamvex {

std::string ApiError::user_text() const {
    switch (kind) {
        case Kind::SessionExpired:
            return "сессия истекла";
        case Kind::Network:
            // A local failure is no lost connection: its own text says it all.
            if (local) return message;
            // No transport text: the request got no reply at all.
            return message.empty() ? std::string("Нет связи с сервером") : "нет связи: " + message;
        case Kind::ServerError:
            break;
    }
    const std::string st = std::to_string(status);
    // With a code and a message, the message stands alone; the code shows only when there is no
    // message. Without a code, status 502 and the message "x" give "x (502)".
    if (code) return message.empty() ? "ошибка сервера " + st + " (" + *code + ")" : message;
    return message.empty() ? "ошибка сервера " + st : message + " (" + st + ")";
}

namespace {

using Json = nlohmann::ordered_json;

const Json* member(const Json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

}  // namespace

nlohmann::ordered_json parse_reply_body(std::string_view body) {
    if (body.empty()) return nullptr;
    if (!json_text_depth_at_most(body)) {
        note_deep_json_dropped("REST reply", body.size());
        return Json(Json::value_t::discarded);
    }
    return Json::parse(body, nullptr, false);
}

ApiResult parse_api_response(const HttpOutcome& outcome) {
    // A reply that broke off is not a reply: a cut or oversized body must not pass for "null".
    if (outcome.failure && outcome.over_cap)
        return std::unexpected(ApiError::reply_too_large(*outcome.failure));
    // A failure outranks a status: a 200 whose body was cut off still ends here.
    if (outcome.failure) return std::unexpected(ApiError::network(*outcome.failure));
    if (!outcome.status) return std::unexpected(ApiError::network("no reply"));
    const std::uint16_t status = *outcome.status;
    Json body = parse_reply_body(outcome.body);
    // An unreadable body counts as null, so an HTML page sent with a 502 still yields a server
    // error with its status.
    if (body.is_discarded()) body = nullptr;

    if (status == 401) return std::unexpected(ApiError::session_expired());
    if (status == 403) {
        const Json* m = member(body, "message");
        // Only a 403 whose message contains "token", in lower case, ends the session; another 403
        // goes on as a server error.
        if (m && m->is_string() && m->get_ref<const std::string&>().find("token") != std::string::npos)
            return std::unexpected(ApiError::session_expired());
    } else if (status < 400) {
        return body;
    }
    std::string message;
    // The first key holding a string wins, even an empty one.
    for (const char* key : {"message", "desc", "error"}) {
        const Json* m = member(body, key);
        if (m && m->is_string()) {
            message = m->get<std::string>();
            break;
        }
    }
    std::optional<std::string> code;
    if (const Json* c = member(body, "code"); c && c->is_string()) code = c->get<std::string>();
    return std::unexpected(ApiError::server_error(status, std::move(message), std::move(code)));
}

}  // namespace tamvex
