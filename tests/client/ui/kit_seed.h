#pragma once

// A signed-in user "100000000000000001" and one server (id 1) with that user as its only member.

#include "app/app_view.h"
#include "app/session/state.h"

#include <string>

namespace tamvex::testing {

inline Server seed_single_member_server(AppView& app, std::string owner) {
    app.session.me.tid = "100000000000000001";
    Server s;
    s.id = 1;
    s.name = "s";
    s.owner = std::move(owner);
    s.members = {Member{.tid = "100000000000000001", .login = "demo"}};
    return s;
}

}  // namespace tamvex::testing
