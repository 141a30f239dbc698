#pragma once

// How the user is shown a person: the one label every list, header and confirmation uses.

#include "records/user.h"

#include <string>
#include <unordered_map>

namespace tamvex {

// The user's own alias for this user when set, else the display name when not blank, else the login.
std::string user_label(const std::unordered_map<std::string, std::string>& aliases, const UserBrief& user);
// The same for a server member.
std::string user_label(const std::unordered_map<std::string, std::string>& aliases, const Member& member);

}  // namespace tamvex
