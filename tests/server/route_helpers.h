#pragma once

// What the route files of the test server share.

#include "server/test_server.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vdrm_test {

inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A whole decimal number, or none.
inline std::optional<std::int64_t> to_int(std::string_view s) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

inline Response unauthorized() {
    return Response::error(401, "unauthorized");
}

// Events to the members of a server who have a session open: any event, or the server's presence.
void tell_members(TestServer& s, const Json& server, const Json& event);
void tell_server_presence(TestServer& s, const Model& m, const Json& server);
// The members of `server` that `viewer` sees online: those with a session open, less the invisible
// ones (but the viewer).
std::vector<std::string> online_members(const Model& m, const Json& server,
                                        const std::set<std::string>& connected, const std::string& viewer);
// The presence of an account with a session open, to those who share a server with it and to its friends.
void tell_presence_of(TestServer& s, const std::string& tid);

}  // namespace vdrm_test
