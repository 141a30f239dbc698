/*
 * Chooses the name shown for a user or a server member: the alias stored under the tid, else the
 * display name, else the login. A blank alias or display name counts as missing.
 */
#include "app/social/names.h"

#include "records/read.h"

namespace tamvex {

std::string user_label(const std::unordered_map<std::string, std::string>& aliases, const UserBrief& user) {
    if (auto it = aliases.find(user.tid); it != aliases.end() && !is_blank(it->second)) return it->second;
    return is_blank(user.display) ? user.login : user.display;
}

std::string user_label(const std::unordered_map<std::string, std::string>& aliases, const Member& member) {
    if (auto it = aliases.find(member.tid.str()); it != aliases.end() && !is_blank(it->second))
        return it->second;
    return is_blank(member.display.view()) ? member.login.str() : member.display.str();
}

}  // namespace tamvex
