#pragma once

// The session's life: signing in (a saved session, the device code), the state reload and the
// replies it applies, the lists the events reload, and the log-out every expired reply ends in.

#include "app/view_types.h"
#include "net/api_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tamvex {

struct AppView;
struct AuthSession;
struct StateReply;
class UiTask;

// Starts the session's socket; its first handshake loads the state (or its failure, when the socket
// cannot come up), so that no event between the state and the socket is missed.
void resume_session(AppView& view, const AuthSession& session);
void reload_state(AppView& view);
// The session's one connection (an older one is stopped first).
void start_session_connection(AppView& view);
void log_out(AppView& view);
// The one place a session's state is made: the session's own client with this token (the ended
// session's copies fail unsent from now on), its pictures, and every feature's part of the session
// (the list `SessionParts` of session/parts.h) made anew. Sign-in and log-out both go through it; a
// new cache of the session goes into one of those parts.
void begin_session(AppView& view, std::string token);
void expire_session(AppView& view);

// Device-code login.
void begin_device_login(AppView& view);
void cancel_device_login(AppView& view);

// State reply steps.
using Reply = std::optional<ApiResult>;
using StateReplyResult = std::optional<std::expected<StateReply, ApiError>>;
// The update step of a reload, once all four replies are in.
void apply_reload(AppView& view, Reply me_reply, StateReplyResult state_reply, Reply dms_reply, Reply friends_reply,
                  std::uint64_t voice_copy, std::uint64_t stream_copy, std::uint64_t presence_copy);
// Drops a task slot; a task that is running right now (it logged out itself) ends on its own.
void drop_task(std::optional<UiTask>& slot);
// False, changing nothing, when the reply's records cannot be read.
// With `counts_copy` (`count_changes` when the reply was asked for), the counts this client changed
// since stay as it has them.
bool apply_state_response(AppView& view, StateReply state, std::uint64_t voice_generation_copy,
                          std::uint64_t stream_generation_copy, std::uint64_t presence_copy,
                          std::optional<std::uint64_t> counts_copy = std::nullopt);
bool apply_state_response(AppView& view, const Json& state, std::uint64_t voice_generation_copy,
                          std::uint64_t stream_generation_copy, std::uint64_t presence_copy,
                          std::optional<std::uint64_t> counts_copy = std::nullopt);
void apply_dm_list(AppView& view, const Json& reply);
void set_presence_status(AppView& view, std::string status);

// Reloads started by events; a failed request is dropped.
void reload_dm_list(AppView& view);
void reload_friends_and_dms(AppView& view);

}  // namespace tamvex
