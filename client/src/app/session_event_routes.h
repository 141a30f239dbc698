#pragma once

// The session events by kind: each feature's handlers (app/<feature>/events.h), listed in one
// table by app/session_events.cpp, as the server events are by app/dispatch.cpp.

#include "events/session_event.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace tamvex {

struct AppView;

struct SessionEventRoute {
    // The index of the kind in SessionEvent::Kind.
    std::size_t kind;
    // Named for logs and tests.
    std::string_view feature;
    void (*handle)(AppView& view, SessionEvent::Kind& event);
};

// Every route, in the order a kind's handlers run.
std::span<const SessionEventRoute> session_event_table();

}  // namespace tamvex
