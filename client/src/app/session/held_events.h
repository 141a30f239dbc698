#pragma once

// The session's first state and its socket, started together: the server events the socket brings
// before the state is applied are held, and applied right after it in the order they came.

#include <nlohmann/json.hpp>

#include <cstddef>

namespace tamvex {

class AppView;

// Past this many held events the rest are dropped, and the state is asked once more after the first.
inline constexpr std::size_t kMaxHeldEvents = 5000;

// The session's first load has just been asked, beside the socket's first handshake.
void begin_first_load(AppView& view);
// True once per session: at the socket's first handshake, when the first load was asked beside it.
bool take_first_handshake(AppView& view);
// Keeps the event while the session has no state yet (true); false: it is to be applied now.
bool hold_server_event(AppView& view, nlohmann::ordered_json& event);
// Applies what was held, in order, once the first state is in.
void apply_held_events(AppView& view);
std::size_t held_event_count(AppView& view);

}  // namespace tamvex
