#pragma once

// Friend requests, the direct-message opener and the profile card's requests (their events:
// social/events.cpp). Every reply is tied to what it was asked for: a reply whose card, user or input
// text has changed since is dropped instead of acting on what is open now.

#include "app/view_types.h"
#include "records/user.h"
#include "srv/invites.h"  // form_encode, for the ids in paths

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct AppView;

// "accept" posts the acceptance; "decline", "cancel" and "remove" delete the friendship or request.
void friend_action(AppView& view, std::string user_id, std::string word);
// Asks before the "remove": a friend is dropped only by the confirmation's button.
void confirm_remove_friend(AppView& view, const UserBrief& user);
// GET /friends, then GET /dms; a failed one is dropped silently, the other still applies.
void refresh_friends(AppView& view);
// The friends page's login field; Enter sends.
tfw::TextInput& friend_add_input(AppView& view);
// The login from the field, trimmed and without leading "@"; empty: nothing to send.
std::string friend_login_from_input(std::string_view text);
void send_friend_request(AppView& view);

// Opens the existing channel with the user, or asks the server for one.
void open_dm(AppView& view, std::string user_id);

// The profile card: opening it (a cached profile younger than 60 s is used), its load and its
// friend button. The box is what it was opened from; the card shows the open server's context
// while a server channel is open. The same user's card toggles closed; a card closed by an
// outside press does not open again for that user within 350 ms.
void open_profile_card(AppView& view, UserBrief user, float x, float y, float w, float h);
void close_profile_card(AppView& view);
// The card's own menu opens or closes; the card stays.
void toggle_profile_card_menu(AppView& view);
void close_profile_card_menu(AppView& view);
// The card closed by a press outside it: the close mark its opener's guard reads.
void close_profile_card_by_press(AppView& view);
// The id a card's close mark carries: FNV-1a of the user id's bytes, shifted right by one.
std::uint64_t profile_card_guard_id(std::string_view user_id);
void load_profile(AppView& view, std::string user_id, std::optional<std::int64_t> server);
void profile_friend_action(AppView& view, std::string word);
std::string profile_cache_key(std::string_view user_id, std::optional<std::int64_t> server);
void drop_cached_profiles(AppView& view, std::string_view user_id);

// The best record known for a bare id: the own user, a member of the open server, a direct
// message's user, any server's member, else the id alone.
UserBrief user_brief_by_id(const AppView& view, std::string_view user_id);
UserBrief user_brief_from_member(const Member& m);
// A user's new names, status and picture in every record that shows them.
void apply_profile_updated(AppView& view, const Json& event);
// The flag an own profile save's answer holds: set once the server's word of the own profile shows
// the name (any, when none is given) and the status it sent.
std::shared_ptr<bool> watch_own_profile(AppView& view, std::optional<std::string> display,
                                        std::string status);

}  // namespace tamvex
