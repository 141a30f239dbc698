#pragma once

// The session events of the signed-in session itself: the socket's handshake and loss, its round
// trips, its expiry and the server's events it carries. app/session_events.cpp routes them here.

#include "events/session_event.h"

namespace tamvex {

struct AppView;

void on_session_connected(AppView& view, const SessionEvent::Connected& event);
void on_session_connection_lost(AppView& view, const SessionEvent::ConnectionLost& event);
// Run after every feature has taken the loss: the session's first socket did not come up, and the
// state loads without it.
void load_without_first_socket(AppView& view, const SessionEvent::ConnectionLost& event);
void on_round_trip(AppView& view, const SessionEvent::RoundTrip& event);
void on_session_expired(AppView& view, const SessionEvent::SessionExpired& event);
void on_server_message(AppView& view, SessionEvent::ServerMessage& event);

}  // namespace tamvex
