#pragma once

// The friends' presence and activities as the state reply and the events bring them, and the own
// activity the client publishes.

#include "app/view_types.h"

#include <chrono>
#include <string>

namespace tamvex {

struct AppView;

// `presence_current`: no presence event came since the reply was asked; otherwise a friend's
// presence already known here is newer than the reply's and stays.
void apply_friends_presence(AppView& view, const Json& reply, bool presence_current = true);
void apply_activity_update(AppView& view, const std::string& tid, const Json& activities);
void publish_own_activity(AppView& view);
// Asks the activity helper every 6 s while the user shares a game or media: started in the main
// phase once sharing is on, ended when it is turned off.
void start_activity_poller(AppView& view);
inline constexpr std::chrono::seconds kActivityPollInterval{6};
// The activities of an ended session: the next one publishes and asks anew.
void reset_session_state(AppView& view);

}  // namespace tamvex
