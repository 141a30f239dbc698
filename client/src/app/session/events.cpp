// Server events about the own session: the greeting with the own user and the server's errors, and
// the lists that events reload.
#include "app/app_view.h"
#include "app/commands.h"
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

void reload_dm_list(AppView& view) {
    run_rest(view, io::get(view.session.api, "/dms"), {.ok = [](AppView& view, const Json& reply) {
                 apply_dm_list(view, reply);
                 view.notify();
             }});
}

void reload_friends_and_dms(AppView& view) {
    run_rest(view, io::get(view.session.api, "/friends"),
             {.ok = [presence_copy = view.social.activity_state.presence_counter](AppView& view,
                                                                                  const Json& reply) {
                 if (view.social.activity_state.presence_counter == presence_copy)
                     if (const Json& a = field(reply, "activities"); a.is_object())
                         for (const auto& [tid, list] : a.items()) apply_activity_update(view, tid, list);
                 apply_friends_presence(view, reply);
                 view.notify();
             }});
    reload_dm_list(view);
}

}  // namespace tamvex
