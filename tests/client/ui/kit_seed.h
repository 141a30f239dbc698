#pragma once

// A signed-in user "u1" and one server (id 1) with that user as its only member.

#include "app/app_view.h"
#include "app/session/state.h"

#include <string>

namespace tamvex::testing {

inline Server seed_single_member_server(AppView& app, std::string owner) {
    app.session.me.tid = "u1";
    Server s;
    s.id = 1;
    s.name = "s";
    s.owner = std::move(owner);
    s.members = {Member{.tid = "u1", .login = "demo"}};
    return s;
}

}  // namespace tamvex::testing
