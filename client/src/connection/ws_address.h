#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/host.h"

namespace tamvex {

inline constexpr std::string_view kWsClientVersion = "0.2.44-alpha";

// The socket address for a REST base address and token: https -> wss, http -> ws, then the socket path
// with the token and the client version in the query.
std::string build_ws_address(std::string_view base, std::string_view token);

struct WsUrl {
    std::string scheme;  // lower case
    std::string host;    // without brackets
    std::string port;    // explicit or the scheme's default
    bool explicit_port = false;
    std::string target;       // path and query, at least "/"
    std::string host_header;  // host[:port] as the request carries it
};

std::expected<WsUrl, std::string> parse_ws_url(std::string_view address);


std::string percent_encode_query_value(std::string_view value);

}  // namespace tamvex
