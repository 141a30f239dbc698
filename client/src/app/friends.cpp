/*
 * Stores the friends, presence and activities the server reports in `view.social`, and sends this
 * client's own activities over the session's connection. A reply is applied part by part, and a
 * part that is missing or of the wrong type leaves the held data alone. The text last published is
 * remembered so that an unchanged list is not sent twice; the session reset forgets it, so the
 * next session publishes afresh.
 */
#include "app/app_view.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "records/read.h"
#include "connection/connection.h"
#include "records/json_values.h"

#include <limits>

namespace tamvex {

namespace {

std::vector<UserBrief> read_user_brief_list(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    auto list = user_briefs_from_json(*it);
    return list ? std::move(*list) : std::vector<UserBrief>{};
}

}  // namespace

void apply_friends_presence(AppView& view, const Json& reply) {
    if (!reply.is_object()) return;
    // The `friends` array decides for all three lists: without it none changes, and with it a
    // missing or unreadable `incoming` or `outgoing` empties its list.
    if (auto it = reply.find("friends"); it != reply.end() && it->is_array()) {
        view.social.friends = read_user_brief_list(reply, "friends");
        view.social.incoming_requests = read_user_brief_list(reply, "incoming");
        view.social.outgoing_requests = read_user_brief_list(reply, "outgoing");
    }
    if (auto it = reply.find("presence"); it != reply.end() && it->is_object()) {
        for (const auto& [tid, value] : it->items()) {
            bool online = false;
            std::string status = "offline";
            if (value.is_object()) {
                auto o = value.find("online");
                online = o != value.end() && o->is_boolean() && o->get<bool>();
                auto s = value.find("status");
                // A status counts only while online: `online` false with status "busy" is stored
                // as "offline".
                if (online && s != value.end() && s->is_string()) status = s->get<std::string>();
            }
            // Presence is merged by id, so friends the reply leaves out keep their last status,
            // whereas the nicks below are replaced as a whole.
            view.social.friend_presence[tid] = std::move(status);
        }
    }
    if (auto it = reply.find("nicks"); it != reply.end() && it->is_object()) {
        std::unordered_map<std::string, std::string> aliases;
        collect_string_entries(aliases, *it);
        view.social.friend_aliases = std::move(aliases);
    }
}

void apply_activity_update(AppView& view, const std::string& tid, const Json& activities) {
    // Kept by copying, which recurses: a list nested past the readers' cap is not kept.
    if (!json_depth_at_most(activities, kMaxValueDepth)) return;
    // While the own id is still empty, everything goes to `by_user`, even under an empty `tid`.
    if (!view.session.me.tid.empty() && tid == view.session.me.tid)
        view.social.activity_state.own = activities;
    else
        view.social.activity_state.by_user[tid] = activities;
}

void publish_own_activity(AppView& view) {
    if (view.session.my_status == "invisible") return;
    // Nothing detects games or media yet, so the list is what detection left (none).
    Json activities = view.social.activity_state.detected.is_array() ? view.social.activity_state.detected : Json::array();
    // Serialised before the list is moved into the message. Without a connection nothing is
    // remembered, so a later call still sends it.
    std::string text = activities.dump();
    if (view.social.activity_state.last_published == text) return;
    if (!view.session.connection) return;
    view.session.connection->send_json(Json{{"t", "activity"}, {"activities", std::move(activities)}});
    view.social.activity_state.last_published = std::move(text);
}

void reset_session_state(AppView& view) {
    view.social.activity_state.last_published.reset();
    // Null is not an array, so the next publish falls back to an empty list.
    view.social.activity_state.detected = nullptr;
    view.social.activity_state.own = Json::array();
    view.social.activity_state.by_user.clear();
    // Stops at the maximum instead of wrapping to 0.
    if (view.social.activity_state.presence_counter != std::numeric_limits<std::uint64_t>::max())
        ++view.social.activity_state.presence_counter;
}

}  // namespace tamvex
