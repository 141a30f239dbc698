// The own session's events: the socket's handshake and loss, and the server's greeting with the own
// user and its errors.
#include "app/session/events.h"
#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/event_read.h"
#include "app/event_routes.h"
#include "app/rest.h"
#include "app/session/commands.h"
#include "app/session/held_events.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "diagnostics/diagnostics.h"
#include "records/read.h"
#include "util/redact.h"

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

namespace {

// Every handshake reloads the state, but the session's first: its load was asked beside it (and a
// failed one has its retry). When that load landed first, the open channel takes what came between.
void after_handshake(AppView& view) {
    if (!take_first_handshake(view))
        reload_state(view);
    else if (view.session.phase == ClientPhase::Main)
        refresh_open_channel(view);
}

}  // namespace

void on_session_connected(AppView& view, const SessionEvent::Connected&) {
    view.session.last_rtt_ms.reset();
    view.session.connected = true;
    view.session.connection_lost_reason.clear();
    after_handshake(view);
}

void on_session_connection_lost(AppView& view, const SessionEvent::ConnectionLost& lost) {
    journal_event("ws_closed");
    view.session.connected = false;
    view.session.last_rtt_ms.reset();
    // Reasons can quote the socket address, which carries the token.
    view.session.connection_lost_reason = redact_secrets(lost.reason);
}

void load_without_first_socket(AppView& view, const SessionEvent::ConnectionLost&) {
    if (view.session.phase == ClientPhase::Loading && !view.session.reload_task && !view.session.retry_task)
        reload_state(view);
}

void on_round_trip(AppView& view, const SessionEvent::RoundTrip& rtt) {
    view.session.last_rtt_ms = rtt.ms;
}

void on_session_expired(AppView& view, const SessionEvent::SessionExpired&) {
    expire_session(view);
}

void on_server_message(AppView& view, SessionEvent::ServerMessage& server) {
    if (!hold_server_event(view, server.value)) view.dispatch_server_event(server.value);
}

}  // namespace tamvex
