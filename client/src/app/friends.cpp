#include "app/app_view.h"
#include "connection/connection.h"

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
        friends = read_user_brief_list(reply, "friends");
        incoming_requests = read_user_brief_list(reply, "incoming");
        outgoing_requests = read_user_brief_list(reply, "outgoing");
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
            friend_presence[tid] = std::move(status);
        }
    }
    if (auto it = reply.find("nicks"); it != reply.end() && it->is_object()) {
        std::unordered_map<std::string, std::string> aliases;
        for (const auto& [tid, value] : it->items())
            if (value.is_string()) aliases[tid] = value.get<std::string>();
        friend_aliases = std::move(aliases);
    }
}

void AppView::apply_activity_update(const std::string& tid, const Json& activities) {
    if (!me.tid.empty() && tid == me.tid)
        activity_state.own = activities;
    else
        activity_state.by_user[tid] = activities;
}

void AppView::publish_own_activity() {
    if (my_status == "invisible") return;
    // Nothing detects games or media yet, so the list is what detection left (none).
    Json activities = activity_state.detected.is_array() ? activity_state.detected : Json::array();
    std::string text = activities.dump();
    if (activity_state.last_published == text) return;
    if (!connection) return;
    connection->send_json(Json{{"t", "activity"}, {"activities", std::move(activities)}});
    activity_state.last_published = std::move(text);
}

void AppView::reset_session_state() {
    activity_state.last_published.reset();
    activity_state.detected = nullptr;
    activity_state.own = Json::array();
    activity_state.by_user.clear();
    if (activity_state.presence_counter != std::numeric_limits<std::uint64_t>::max())
        ++activity_state.presence_counter;
}

}  // namespace tamvex
