#pragma once

// The friends' presence and activities as the state reply and the events bring them, and the own
// activity the client publishes.

#include "app/view_types.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tamvex {

struct ActivityState;
struct AppView;

// The ticket of a friends list about to be asked for.
std::uint64_t friends_list_ticket(AppView& view);
// `ticket`: the list's, from when it was asked for; a list older than one shown already changes
// nothing, and one older than a friend's name saved since leaves the names as they are.
// `presence_asked_at`: the presence counter when the reply was asked for; a friend whose own
// presence event came since keeps what it said. Other presence events (a server's online set, sent
// at every reconnect) say nothing of a friend who went offline meanwhile.
void apply_friends_presence(AppView& view, const Json& reply, std::uint64_t ticket,
                            std::optional<std::uint64_t> presence_asked_at = std::nullopt);
// A friend's name saved or cleared here, by the reply to the change.
void note_friend_name_saved(AppView& view);
void apply_activity_update(AppView& view, const std::string& tid, const Json& activities);
void publish_own_activity(AppView& view);
// Asks the activity helper every 6 s while the user shares a game or media: started in the main
// phase once sharing is on, ended when it is turned off.
void start_activity_poller(AppView& view);
inline constexpr std::chrono::seconds kActivityPollInterval{6};
// The activities of an ended session: the next one publishes and asks anew.
void reset_session_state(AppView& view);
// Whether a reply asked for at `asked_at` (the presence counter then) may set `tid`'s activities.
bool activities_unheard_since(const ActivityState& a, const std::string& tid, std::uint64_t asked_at);
// A reply's activities object, for the users no event told of since it was asked.
void apply_reply_activities(AppView& view, const Json& activities, std::uint64_t asked_at);

}  // namespace tamvex
