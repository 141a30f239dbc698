#pragma once

// Server 1 as the view tests seed it: owned by someone else ("100000000000000009"), with the own user "demo"
// (100000000000000001) and "alice" (100000000000000002) as members.

#include "records/user.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tamvex::testing {

inline Server others_server(std::int64_t base_perms, std::vector<Channel> channels) {
    Server s;
    s.id = 1;
    s.owner = "100000000000000009";
    s.members = {Member{.tid = "100000000000000001", .login = "demo"},
                 Member{.tid = "100000000000000002", .login = "alice"}};
    s.base_perms = base_perms;
    s.channels = std::move(channels);
    return s;
}

}  // namespace tamvex::testing
