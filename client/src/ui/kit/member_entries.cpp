/*
 * Matches people against a typed query and prepares the role list to send for one member. Neither
 * changes the records it reads.
 */
#include "ui/kit/member_entries.h"

#include "app/app_view.h"
#include "app/social/state.h"
#include "records/read.h"
#include "ui/text/members.h"

#include <algorithm>

namespace tamvex::ui {

bool user_matches_query(std::string_view query, const Member& member) { return member_matches_query(query, member); }

bool invite_friend_matches(std::string_view query, const AppView& view, const UserBrief& friend_user) {
    if (query.empty()) return true;
    // Joining with a space lets a query span both: "n a" finds label "Ann" with login "ann7".
    const std::string text = user_label(view.social.friend_aliases, friend_user) + " " + friend_user.login;
    return to_lower_unicode(text).find(query) != std::string::npos;
}

std::optional<RoleMemberEntry> role_member_entry(const Server& server, std::int64_t role_id, std::string_view tid) {
    auto it = std::ranges::find_if(server.members, [&](const Member& m) { return m.tid == tid; });
    if (it == server.members.end()) return std::nullopt;
    RoleMemberEntry entry{it->tid, is_blank(it->display) ? it->login : it->display, it->roles};
    // The entry holds a copy, and the role is added once: 5 leaves {3, 5} as it is, 8 makes it {3,
    // 5, 8}.
    if (std::ranges::find(entry.roles, role_id) == entry.roles.end()) entry.roles.push_back(role_id);
    return entry;
}

}  // namespace tamvex::ui
