#pragma once

// Server 1 as the view tests seed it: owned by someone else ("u9"), with the own user "demo" (u1)
// and "alice" (u2) as members.

#include "records/user.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tamvex::testing {

inline Server others_server(std::int64_t base_perms, std::vector<Channel> channels) {
    Server s;
    s.id = 1;
    s.owner = "u9";
    s.members = {Member{.tid = "u1", .login = "demo"}, Member{.tid = "u2", .login = "alice"}};
    s.base_perms = base_perms;
    s.channels = std::move(channels);
    return s;
}

}  // namespace tamvex::testing
