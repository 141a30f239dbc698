// The server's presence, activity, friend and profile events, and the session events the own
// activity follows.
#include "app/social/events.h"
#include "app/app_view.h"
#include "app/event_read.h"
#include "app/event_routes.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "app/social/friend_requests.h"
#include "app/social/friends.h"
#include "app/social/state.h"
#include "records/read.h"
#include "records/user.h"
#include "util/bidi.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tamvex {

using event_read::field;

namespace {

// A display name of blanks alone counts as missing; the login comes next and the id last.
std::string name_of(const UserBrief& u) {
    if (!trim_ws(u.display).empty()) return u.display;
    if (!u.login.empty()) return u.login;
    return u.tid;
}

UserBrief brief_or_empty(const Json& v) {
    auto read = user_brief_from_json(v);
    return read ? std::move(*read) : UserBrief{};
}

// The friend switch and do-not-disturb govern the sound and the status text together.
// play_message_sound then asks the message switch as well, so the text can appear without a sound.
// The lists are reloaded in either case, because the friendship data changed even if the user is
// not told.
void on_friend_notice(AppView& view, const UserBrief& user, std::string_view suffix, bool prefix) {
    if (notify_sound_allowed(view, "friend", user.tid)) {
        play_message_sound(view, user.tid);
        view.set_status_string(prefix ? "Заявка в друзья от " + isolated(name_of(user))
                                      : isolated(name_of(user)) + std::string(suffix));
    }
    reload_friends_and_dms(view);
}

// The counter numbers the presence, activity and friend presence events, so that a reply can be
// compared with what was heard after its request. It stops at the maximum, because wrapping to 0
// would make new events look older than earlier ones.
void raise_presence_counter(SocialState& social) {
    auto& c = social.activity_state.presence_counter;
    if (c != std::numeric_limits<std::uint64_t>::max()) ++c;
}

std::string text_of(const Json& v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

// A presence event is newer than the profile an open card loaded: the card's fallback to the
// profile's presence would keep a user who went offline (or invisible) shown as online.
void follow_card_presence(AppView& view, const std::string& tid, const std::string& code) {
    if (auto& card = view.social.profile_card; card && card->user_id == tid && card->profile)
        card->profile->presence = code;
    // The separator ends the id, so "12|" does not match a key of user "123". What follows it is
    // the server, so the copies for all servers are updated.
    const std::string cached_as = tid + "|";
    for (auto& [key, cached] : view.social.profile_cache)
        if (key.starts_with(cached_as)) cached.profile.presence = code;
}

// Takes one server's online list along with the optional statuses and activities. The counter
// rises first, so that the marks set below carry this event's number. The open card is handled
// after the statuses, since it reads the result, and the online set is moved away only at the end.
void on_presence(AppView& view, const Json& event) {
    SocialState& social = view.social;
    const std::string& me = view.session.me.tid;
    raise_presence_counter(social);
    const std::int64_t server_id = json_id(field(event, "server_id"));
    std::unordered_set<std::string> online;
    if (const Json& list = field(event, "online"); list.is_array())
        for (const Json& t : list)
            if (t.is_string()) online.insert(t.get<std::string>());
    // A user online without a status loses the stored one, and its absence then reads as plain
    // online. With a and b online and statuses {a: "dnd"}, a becomes "dnd" and b is cleared. The
    // own status is never cleared here.
    if (const Json& statuses = field(event, "statuses"); statuses.is_object())
        for (const std::string& tid : online) {
            auto it = statuses.find(tid);
            if (it != statuses.end() && it->is_string())
                social.user_statuses[tid] = it->get<std::string>();
            else if (tid != me)
                social.user_statuses.erase(tid);
        }
    if (const Json& acts = field(event, "activities"); acts.is_object()) {
        ActivityState& a = social.activity_state;
        for (const std::string& tid : online) {
            // Users without an activity are marked as heard too; otherwise a profile reply asked
            // for earlier could bring back the list dropped here.
            a.heard[tid] = a.presence_counter;
            if (!acts.contains(tid)) a.by_user.erase(tid);
        }
        for (const auto& [tid, list] : acts.items()) {
            a.heard[tid] = a.presence_counter;
            apply_activity_update(view, tid, list);
        }
    }
    // The online list speaks only for this server's members. For a card of anyone else, absence
    // from the list would wrongly mean offline, so that card is left as it is.
    if (const auto& card = social.profile_card; card && card->profile)
        if (const Server* server = view.servers.find_server(server_id);
            server && std::ranges::any_of(server->members,
                                          [&](const Member& m) { return m.tid.view() == card->user_id; })) {
            const std::string tid = card->user_id;
            const auto status = social.user_statuses.find(tid);
            follow_card_presence(view, tid,
                                 !online.contains(tid)                  ? "offline"
                                 : status != social.user_statuses.end() ? status->second
                                                                        : "online");
        }
    social.online_by_server[server_id] = std::move(online);
    view.notify();
}

void on_activity(AppView& view, const Json& event) {
    raise_presence_counter(view.social);
    const std::string tid = text_of(field(event, "tid"));
    // The mark carries the number of this event. A profile load that noted a lower number when it
    // was sent can then tell that its own activities are older.
    view.social.activity_state.heard[tid] = view.social.activity_state.presence_counter;
    apply_activity_update(view, tid, field(event, "activities"));
    view.notify();
}

// The same news is kept in two forms: `friend_presence` always gets a word, "offline" included,
// while `user_statuses` holds no entry for plain "online". An online event without a status text
// counts as "online".
void on_friend_presence(AppView& view, const Json& event) {
    SocialState& social = view.social;
    raise_presence_counter(social);
    const std::string tid = text_of(field(event, "tid"));
    social.friend_presence_heard[tid] = social.activity_state.presence_counter;
    const Json& online = field(event, "online");
    if (online.is_boolean() && online.get<bool>()) {
        const Json& s = field(event, "status");
        const std::string status = s.is_string() ? s.get<std::string>() : "online";
        if (status == "online")
            social.user_statuses.erase(tid);
        else
            social.user_statuses[tid] = status;
        social.friend_presence[tid] = status;
    } else {
        // Someone offline shows no activity. The mark that follows keeps an older profile reply
        // from putting the list back.
        social.activity_state.by_user.erase(tid);
        social.activity_state.heard[tid] = social.activity_state.presence_counter;
        social.friend_presence[tid] = "offline";
    }
    follow_card_presence(view, tid, social.friend_presence[tid]);
    view.notify();
}

void on_friend_request(AppView& view, const Json& event) {
    // A request carries the sender under "from", whereas an accepted request is itself the user's
    // record.
    on_friend_notice(view, brief_or_empty(field(event, "from")), "", true);
    view.notify();
}

void on_friend_accepted(AppView& view, const Json& event) {
    on_friend_notice(view, brief_or_empty(event), " — теперь вы друзья", false);
    view.notify();
}

void on_profile_updated(AppView& view, const Json& event) {
    apply_profile_updated(view, event);
    view.notify();
}

void on_friends_changed(AppView& view, const Json&) {
    reload_friends_and_dms(view);
    view.notify();
}

// Counts the notice before the lists reload. save_friend_nick compares the count from before its
// request with the one at the reply, and a rise of two or more makes it ask for the friends list
// again.
void on_friend_nick(AppView& view, const Json& event) {
    if (const std::string tid = text_of(field(event, "tid")); !tid.empty())
        ++view.social.friend_name_notices[tid];
    on_friends_changed(view, event);
}

constexpr EventRoute kSocialEvents[] = {
    {"presence", on_presence},
    {"activity", on_activity},
    {"friend_presence", on_friend_presence},
    {"friend_request", on_friend_request},
    {"friend_accepted", on_friend_accepted},
    {"profile_updated", on_profile_updated},
    {"friend_removed", on_friends_changed},
    {"friend_nick", on_friend_nick},
};

}  // namespace

EventRoutes social_event_routes() {
    return kSocialEvents;
}

void on_social_connected(AppView& view, const SessionEvent::Connected&) {
    // Both fields are cleared before publishing, so that publish_own_activity does not start from
    // what was remembered for the previous socket.
    view.social.activity_state.last_published.reset();
    view.social.activity_state.detected = nullptr;
    publish_own_activity(view);
}

void on_social_connection_lost(AppView& view, const SessionEvent::ConnectionLost&) {
    reset_session_state(view);
}

}  // namespace tamvex
