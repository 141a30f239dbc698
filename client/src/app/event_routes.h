#pragma once

// The server events by name: each feature lists the events it handles; app/dispatch.cpp walks the
// features' lists in one order.

#include "app/view_types.h"

#include <span>
#include <string_view>

namespace tamvex {

struct AppView;

struct EventRoute {
    std::string_view name;
    void (*handle)(AppView& view, const Json& event);
};

using EventRoutes = std::span<const EventRoute>;

// One feature's list, named for logs and tests.
struct EventDispatcher {
    std::string_view feature;
    EventRoutes (*routes)();
};

// Each feature's list, beside its handlers in app/<feature>/events.cpp.
EventRoutes chat_event_routes();
EventRoutes session_event_routes();
EventRoutes servers_event_routes();
EventRoutes voice_event_routes();
EventRoutes streams_event_routes();
EventRoutes social_event_routes();
EventRoutes picker_event_routes();

// The features in the order the dispatch asks them.
std::span<const EventDispatcher> event_dispatchers();
// The route of an event name, null for a name no feature handles.
const EventRoute* find_event_route(std::string_view name);

}  // namespace tamvex
