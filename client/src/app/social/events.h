#pragma once

// The session events the own activity follows: the socket coming and going. app/session_events.cpp
// routes them here; the server's social events are routed by app/dispatch.cpp.

#include "events/session_event.h"

namespace tamvex {

struct AppView;

// A new socket knows nothing of what was published: the own activity goes out again.
void on_social_connected(AppView& view, const SessionEvent::Connected& event);
void on_social_connection_lost(AppView& view, const SessionEvent::ConnectionLost& event);

}  // namespace tamvex
