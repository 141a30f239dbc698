#include "app/app_view.h"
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

void AppView::apply_friends_presence(const Json& reply) {
    if (!reply.is_object()) return;
    if (auto it = reply.find("friends"); it != reply.end() && it->is_array()) {
        social.friends = read_user_brief_list(reply, "friends");
        social.incoming_requests = read_user_brief_list(reply, "incoming");
        social.outgoing_requests = read_user_brief_list(reply, "outgoing");
    }
    if (auto it = reply.find("presence"); it != reply.end() && it->is_object()) {
        for (const auto& [tid, value] : it->items()) {
            bool online = false;
            std::string status = "offline";
            if (value.is_object()) {
                auto o = value.find("online");
                online = o != value.end() && o->is_boolean() && o->get<bool>();
                auto s = value.find("status");
                if (online && s != value.end() && s->is_string()) status = s->get<std::string>();
            }
            social.friend_presence[tid] = std::move(status);
        }
    }
    if (auto it = reply.find("nicks"); it != reply.end() && it->is_object()) {
        std::unordered_map<std::string, std::string> aliases;
        collect_string_entries(aliases, *it);
        social.friend_aliases = std::move(aliases);
    }
}

void AppView::apply_activity_update(const std::string& tid, const Json& activities) {
    // Kept by copying, which recurses: a list nested past the readers' cap is not kept.
    if (!json_depth_at_most(activities, kMaxValueDepth)) return;
    if (!session.me.tid.empty() && tid == session.me.tid)
        social.activity_state.own = activities;
    else
        social.activity_state.by_user[tid] = activities;
}

void AppView::publish_own_activity() {
    if (session.my_status == "invisible") return;
    // Nothing detects games or media yet, so the list is what detection left (none).
    Json activities = social.activity_state.detected.is_array() ? social.activity_state.detected : Json::array();
    std::string text = activities.dump();
    if (social.activity_state.last_published == text) return;
    if (!session.connection) return;
    session.connection->send_json(Json{{"t", "activity"}, {"activities", std::move(activities)}});
    social.activity_state.last_published = std::move(text);
}

void AppView::reset_session_state() {
    social.activity_state.last_published.reset();
    social.activity_state.detected = nullptr;
    social.activity_state.own = Json::array();
    social.activity_state.by_user.clear();
    if (social.activity_state.presence_counter != std::numeric_limits<std::uint64_t>::max())
        ++social.activity_state.presence_counter;
}

}  // namespace tamvex
