#pragma once

// Direct messages, friends, presence and activities.

#include "app/view_types.h"
#include "records/state.h"
#include "records/user.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamvex {

struct ActivityState {
    std::optional<std::string> last_published;
    Json detected = nullptr;
    Json own = Json::array();
    std::unordered_map<std::string, Json> by_user;
    std::uint64_t presence_counter = 0;
};

struct SocialState {
    std::vector<Dm> dm_list;
    std::unordered_map<std::string, std::string> friend_presence;
    std::unordered_map<std::string, std::string> friend_aliases;
    std::unordered_map<std::int64_t, std::unordered_set<std::string>> online_by_server;
    std::unordered_map<std::string, std::string> user_statuses;
    ActivityState activity_state;
    std::vector<UserBrief> friends;
    std::vector<UserBrief> incoming_requests;
    std::vector<UserBrief> outgoing_requests;
};

}  // namespace tamvex
