/*
 * Merges friends replies into the session's social state and publishes the user's own activity. A
 * ticket taken before each list request returns with its reply, so a late reply can be ordered
 * against newer lists and saved names. Activities are guarded in the same way by the presence
 * counter, compared with the moment each user was last heard of. The poll loop stores the helper's
 * answer as the detected activity, then publishing builds the list from it and sends it when it
 * differs from what was last sent. A session reset moves the counter on, which invalidates
 * activity replies still on their way.
 */
#include "app/social/friends.h"
#include "activity_client/activity_helper.h"
#include "activity_client/activity_list.h"
#include "app/app_view.h"
#include "app/prefs/state.h"
#include "app/rest.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "connection/connection.h"
#include "records/json_values.h"
#include "records/read.h"

#include <algorithm>
#include <limits>

namespace tamvex {

namespace {

// A missing key and an unreadable list both give an empty list, so the caller cannot tell them
// apart.
std::vector<UserBrief> read_user_brief_list(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    auto list = user_briefs_from_json(*it);
    return list ? std::move(*list) : std::vector<UserBrief>{};
}

// The open card and the cached profiles name the relation the new lists give, so that the other
// user's answer, request or removal shows on a card opened before it.
void follow_friend_lists(SocialOfSession& social) {
    auto listed = [](const std::vector<UserBrief>& list, std::string_view tid) {
        return std::any_of(list.begin(), list.end(), [&](const UserBrief& u) { return u.tid == tid; });
    };
    // The first match wins: a user in both the friends and the incoming list is a "friend". In
    // none of the three, the relation becomes empty.
    auto relation = [&](std::string_view tid) -> std::string {
        if (listed(social.friends, tid)) return "friend";
        if (listed(social.incoming_requests, tid)) return "incoming";
        if (listed(social.outgoing_requests, tid)) return "outgoing";
        return {};
    };
    if (auto& card = social.profile_card; card && card->profile) card->profile->friend_ = relation(card->user_id);
    // The user id is the part of the cache key before the first '|': "u1|7" gives "u1". Without a
    // '|', find gives npos and the whole key is the id.
    for (auto& [key, cached] : social.profile_cache)
        cached.profile.friend_ = relation(std::string_view(key).substr(0, key.find('|')));
}

}  // namespace

std::uint64_t friends_list_ticket(AppView& view) {
    return ++view.social.friends_lists_asked;
}

// Stores the newest ticket handed out. With 3 lists asked for so far, the names in reply 3 are
// ignored and those in reply 4 are taken.
void note_friend_name_saved(AppView& view) {
    view.social.friend_name_saved_at = view.social.friends_lists_asked;
}

void apply_friends_presence(AppView& view, const Json& reply, std::uint64_t ticket,
                            std::optional<std::uint64_t> presence_asked_at) {
    if (!reply.is_object()) return;
    // Two lists asked for one after the other may land the other way round.
    if (ticket <= view.social.friends_list_shown) return;
    view.social.friends_list_shown = ticket;
    // The three lists are replaced together, and only when "friends" is an array; an absent
    // "incoming" or "outgoing" then empties its list.
    if (auto it = reply.find("friends"); it != reply.end() && it->is_array()) {
        view.social.friends = read_user_brief_list(reply, "friends");
        view.social.incoming_requests = read_user_brief_list(reply, "incoming");
        view.social.outgoing_requests = read_user_brief_list(reply, "outgoing");
        follow_friend_lists(view.social);
    }
    // Presence is merged, not replaced: a friend the reply leaves out keeps the earlier status.
    if (auto it = reply.find("presence"); it != reply.end() && it->is_object()) {
        for (const auto& [tid, value] : it->items()) {
            bool online = false;
            std::string status = "offline";
            if (value.is_object()) {
                auto o = value.find("online");
                online = o != value.end() && o->is_boolean() && o->get<bool>();
                auto s = value.find("status");
                // The status counts only beside a true "online"; a malformed entry reads as
                // "offline".
                if (online && s != value.end() && s->is_string()) status = s->get<std::string>();
            }
            if (presence_asked_at)
                if (auto heard = view.social.friend_presence_heard.find(tid);
                    heard != view.social.friend_presence_heard.end() && heard->second > *presence_asked_at)
                    continue;
            view.social.friend_presence[tid] = std::move(status);
        }
    }
    if (auto it = reply.find("nicks");
        it != reply.end() && it->is_object() && ticket > view.social.friend_name_saved_at) {
        std::unordered_map<std::string, std::string> aliases;
        collect_string_entries(aliases, *it);
        view.social.friend_aliases = std::move(aliases);
    }
}

bool activities_unheard_since(const ActivityState& a, const std::string& tid, std::uint64_t asked_at) {
    // The reset raises the counter before storing it, so a reply asked for at 8 fails against a
    // reset at 9.
    if (asked_at < a.reset_at) return false;
    const auto heard = a.heard.find(tid);
    return heard == a.heard.end() || heard->second <= asked_at;
}

void apply_reply_activities(AppView& view, const Json& activities, std::uint64_t asked_at) {
    if (!activities.is_object()) return;
    for (const auto& [tid, list] : activities.items())
        if (activities_unheard_since(view.social.activity_state, tid, asked_at))
            apply_activity_update(view, tid, list);
}

// The own user is skipped because the own list is held separately in `own`. An empty, non-array or
// too deeply nested value removes the user's earlier entry.
void apply_activity_update(AppView& view, const std::string& tid, const Json& activities) {
    if (tid.empty() || tid == view.session.me.tid) return;
    // Kept by copying, which recurses: a list nested past the readers' cap is not kept.
    if (activities.is_array() && !activities.empty() && json_depth_at_most(activities, kMaxValueDepth))
        view.social.activity_state.by_user[tid] = activities;
    else
        view.social.activity_state.by_user.erase(tid);
}

void publish_own_activity(AppView& view) {
    ActivityState& a = view.social.activity_state;
    const bool allowed = view.session.phase == ClientPhase::Main && view.session.my_status != "invisible";
    Json list = build_activity_list(view.prefs.prefs, a.detected, allowed);
    const std::string signature = activity_signature(list);
    // Compared with the list shown locally, not the one last sent, so the view is notified of a
    // change even while disconnected.
    const bool changed = signature != activity_signature(a.own);
    // A seek, or a pause the helper still calls playing, moves the position away from where it
    // should be by now; more than 4 s of that is sent again.
    bool drift = false;
    const Json* before = first_timed_entry(a.published);
    const Json* now_entry = first_timed_entry(list);
    if (before && now_entry && a.published_at) {
        auto pos = [](const Json& e) {
            auto it = e.find("position");
            return it != e.end() && it->is_number_integer() ? it->get<std::int64_t>() : std::int64_t{0};
        };
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(view.now() - *a.published_at).count();
        // Positions count in milliseconds. Published at 10000 and read 6000 later, 16000 is
        // expected: 21000 is off by 5000 and sent again, 19000 is off by 3000 and is not.
        const std::int64_t expected = pos(*before) + elapsed;
        const std::int64_t gap = pos(*now_entry) - expected;
        drift = (gap < 0 ? -gap : gap) > 4000;
    }
    // The sent state is updated only here, so a list built while disconnected still counts as
    // unsent at the next call with a connection.
    if (view.session.connected && view.session.connection &&
        (!a.last_published || *a.last_published != signature || drift)) {
        view.session.connection->send_json(Json{{"t", "activity"}, {"activities", list}});
        a.last_published = signature;
        a.published = list;
        a.published_at = view.now();
    }
    a.own = std::move(list);
    if (changed) view.notify();
}

void reset_session_state(AppView& view) {
    ActivityState& a = view.social.activity_state;
    // Stops at the maximum instead of wrapping to 0, which would make later requests look older
    // than the reset.
    if (a.presence_counter != std::numeric_limits<std::uint64_t>::max()) ++a.presence_counter;
    a.reset_at = a.presence_counter;
    a.heard.clear();
    // Without a last signature, the next publish sends even an unchanged list.
    a.last_published.reset();
    a.detected = nullptr;
    a.own = Json::array();
    a.by_user.clear();
}

namespace {

bool sharing_on(const Json& prefs) {
    return activity_switch_on(prefs, "share") &&
           (activity_switch_on(prefs, "games") || activity_switch_on(prefs, "music"));
}

// Whether a helper query may start now, or its answer be taken.
bool activity_gate(const AppView& view) {
    // Unlike sharing turned off, a lost connection or "invisible" only skips the poll's turn; the
    // loop goes on.
    return view.session.phase == ClientPhase::Main && view.session.connected &&
           view.session.my_status != "invisible" && sharing_on(view.prefs.prefs);
}

UiTask activity_poll_loop(std::weak_ptr<AppView> weak) {
    for (;;) {
        co_await sleep_for(kActivityPollInterval);
        Json request;
        std::string user;
        {
            // The strong reference lives only in this block, so the loop does not keep the view
            // alive while it waits for the helper.
            auto view = weak.lock();
            if (!view) co_return;
            // With sharing off the loop ends (no timer wakes an idle client); turning it on starts it.
            if (!sharing_on(view->prefs.prefs)) co_return;
            if (!activity_gate(*view)) continue;
            request = activity_helper_request(view->prefs.prefs);
            user = view->session.me.tid;
        }
        auto call = io::ask_activity_helper(request);
        auto answer = co_await std::move(call);
        auto view = weak.lock();
        if (!view) co_return;
        // An answer to settings, a user or a state that changed meanwhile is dropped.
        if (!activity_gate(*view) || view->session.me.tid != user ||
            activity_helper_request(view->prefs.prefs) != request)
            continue;
        // No answer clears the detected activity, so the publish that follows does not repeat an
        // old one.
        view->social.activity_state.detected = answer && *answer ? std::move(**answer) : Json(nullptr);
        publish_own_activity(*view);
    }
}

}  // namespace

void start_activity_poller(AppView& view) {
    UiTask& poller = view.social.activity_state.poller;
    // Keeps a single loop running. Sharing turned off and on again within one interval leaves the
    // old loop in place, since it checks only after its sleep.
    if (poller.valid() && !poller.done()) return;
    if (view.session.phase != ClientPhase::Main || !sharing_on(view.prefs.prefs)) return;
    poller = activity_poll_loop(view.weak_from_this());
}

}  // namespace tamvex
