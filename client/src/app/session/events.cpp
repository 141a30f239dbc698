// Server events about the own session: the greeting with the own user and the server's errors.
#include "app/app_view.h"
#include "app/rest.h"
#include "app/event_read.h"
#include "app/event_routes.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "records/read.h"

namespace tamvex {

using event_read::field;

namespace {

void on_hello(AppView& view, const Json& event) {
    auto you = user_brief_from_json(field(event, "you"));
    if (!you || you->tid.empty()) return;
    view.session.me = std::move(*you);
    view.notify();
}

void on_error(AppView& view, const Json& event) {
    if (const Json& m = field(event, "message"); m.is_string()) view.set_status_string(m.get<std::string>());
}

constexpr EventRoute kSessionEvents[] = {
    {"hello", on_hello},
    {"error", on_error},
};

}  // namespace

EventRoutes session_event_routes() {
    return kSessionEvents;
}

}  // namespace tamvex
