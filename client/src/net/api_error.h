#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

// The error of every REST call.
struct ApiError {
    enum class Kind : std::uint8_t { SessionExpired, ServerError, Network };

    Kind kind = Kind::Network;
    std::uint16_t status = 0;         // ServerError
    std::string message;              // ServerError: the server's text; Network: the transport failure
    std::optional<std::string> code;  // ServerError: the "code" string, when one came
    // Network: the reply came but its body is over the cap; asking again brings the same.
    bool too_large = false;
    // Network: nothing went out, for what failed is on this machine (a file the upload cannot open).
    bool local = false;

    static ApiError session_expired() { return {Kind::SessionExpired, 0, {}, std::nullopt}; }
    static ApiError reply_too_large(std::string failure) {
        return {Kind::Network, 0, std::move(failure), std::nullopt, true};
    }
    static ApiError server_error(std::uint16_t status, std::string message,
                                 std::optional<std::string> code = {}) {
        return {Kind::ServerError, status, std::move(message), std::move(code)};
    }
    // A success reply whose body the caller cannot read.
    static ApiError unreadable_reply(std::uint16_t status) {
        return server_error(status, "Не удалось прочитать ответ сервера");
    }
    static ApiError network(std::string failure) {
        return {Kind::Network, 0, std::move(failure), std::nullopt};
    }
    static ApiError local_failure(std::string failure) {
        return {Kind::Network, 0, std::move(failure), std::nullopt, false, true};
    }

    bool is_session_expired() const { return kind == Kind::SessionExpired; }
    bool is_server_error() const { return kind == Kind::ServerError; }
    bool is_network() const { return kind == Kind::Network; }

    // The Russian text of the status line.
    std::string user_text() const;

    friend bool operator==(const ApiError&, const ApiError&) = default;
};

using ApiResult = std::expected<nlohmann::ordered_json, ApiError>;

// The outcome of one HTTP exchange as the transport saw it.
struct HttpOutcome {
    std::optional<std::uint16_t> status;  // none: no reply status arrived
    std::string body;
    // The transfer failed (before the status, or while the body was read: cut off, timed out, over
    // the cap). Already free of secrets.
    std::optional<std::string> failure;
    bool over_cap = false;  // the failure is a body longer than the call's cap
};

// A reply body as a JSON value: null when empty, discarded when it is not JSON or nests deeper than
// the readers go (refused, and logged, before any value is built).
nlohmann::ordered_json parse_reply_body(std::string_view body);

// Turns one HTTP outcome into the JSON reply or an ApiError.
ApiResult parse_api_response(const HttpOutcome& outcome);

}  // namespace tamvex
