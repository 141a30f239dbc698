#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/host.h"

namespace tamvex {

// The host of an "scheme://[user@]host[:port]/..." address; empty when there is none.
std::string url_host(std::string_view url);
// The port of an address: the one given, else 80 for http and ws, 443 for https and wss; 0 when
// neither.
unsigned url_port(std::string_view url);
// https and wss go anywhere; http and ws only to loopback hosts. Anything else is refused.
bool is_allowed_server_url(std::string_view url);

// A server file path made safe for an address: each "/"-separated segment percent-encoded
// (RFC 3986 unreserved characters stay). None for a path with a ".." segment.
std::optional<std::string> encode_file_path(std::string_view path);
std::string percent_encode(std::string_view text);
// A server id as one path segment: all but ASCII letters, digits, "-" and "_" percent-encoded, so
// no id ("." and ".." among them) can step out of its segment.
std::string encode_id_segment(std::string_view id);
// Whether a request path (up to its "?" or "#") has a "." or ".." segment, written plainly or with
// "%2e": the transport or the server would resolve it, and the request would reach another route.
bool has_dot_segment(std::string_view path);

}  // namespace tamvex
