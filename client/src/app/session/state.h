#pragma once

// The session: who is signed in, the server access and the live connection.

#include "app/client_phase.h"
#include "app/session/parts.h"
#include "app/view_types.h"
#include "net/api_client.h"
#include "records/user.h"
#include "tasks/ui_task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamvex {

class Connection;

// Who is signed in and how the live link stands; made anew for every session (begin_session).
struct SignedIn : SessionPart<SignedIn> {
    UserBrief me;
    std::string my_status = "online";
    bool connected = false;
    // The live link whose events count; an ended link's still queued ones are dropped (0: none).
    std::uint64_t connection_link = 0;
    std::optional<std::uint64_t> last_rtt_ms;
    std::int64_t server_clock_offset = 0;
    // The server's "now" behind that offset, the monotonic instant it came at and the machine's
    // time suspended by then (`suspended_ms`): call times count on from it, so a step of the wall
    // clock does not shift them and a suspend is not lost from them.
    struct ServerClockSample {
        std::int64_t server_ms = 0;
        Instant at{};
        std::int64_t suspended_ms = 0;
    };
    std::optional<ServerClockSample> server_clock_at;
};

// What the session is loading: the state and its retry, the page loads, refreshes and event reloads
// (finished ones are let go when the next starts), and how the state load stands. The log-out lets
// the tasks go (one of them may be running it) and nothing of them comes back.
struct LoadsOfSession : SessionPart<LoadsOfSession> {
    std::optional<UiTask> reload_task;
    std::optional<UiTask> retry_task;
    std::vector<UiTask> side_tasks;
    std::optional<std::string> loading_error;
    // The load failed in a way asking again cannot mend (a state reply over the body cap): no retry.
    bool loading_stopped = false;
};

struct SessionState : SignedIn, LoadsOfSession {
    // Made and ended where the connection's own header is read (app_view.cpp): the few files that
    // talk to the connection include connection/connection.h.
    explicit SessionState(ApiClient client);
    ~SessionState();

    // The session's own client (`ApiClient::for_session`), given by begin_session.
    ApiClient api;
    LoginState login_state;
    // The log-out could neither remove nor empty the saved session: the sign-in card says so.
    bool session_file_stays = false;
    std::unique_ptr<Connection> connection;
    std::string connection_lost_reason;
    std::optional<UiTask> login_task;
    ClientPhase phase = ClientPhase::Login;
    // Server events dropped for nesting past the readers' cap (the first few are logged).
    std::uint64_t deep_events_dropped = 0;
    // Session-event kinds this view has no handler for yet; each is logged the first time only.
    std::uint32_t unhandled_kinds_logged = 0;
    // Advanced by every log-out; a task of an older session drops what it brings back.
    std::uint64_t session_serial = 0;
};

}  // namespace tamvex
