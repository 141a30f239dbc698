#pragma once

// The people pickers' searches and the entries a role assignment sends. Search texts arrive
// trimmed and lower-cased by the dialogs that own the field.

#include "app/social/names.h"  // user_label
#include "records/user.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// Role-add dialog: the shown name, then the login.
bool user_matches_query(std::string_view query, const Member& member);
// Invite dialog: the label, a space and the login, searched as one text.
bool invite_friend_matches(std::string_view query, const AppView& view, const UserBrief& friend_user);

struct RoleMemberEntry {
    std::string tid;
    std::string label;
    std::vector<std::int64_t> roles;  // the member's roles with the assigned one
    friend bool operator==(const RoleMemberEntry&, const RoleMemberEntry&) = default;
};
// None when the server no longer has a member with exactly this tid.
std::optional<RoleMemberEntry> role_member_entry(const Server& server, std::int64_t role_id, std::string_view tid);

}  // namespace tamvex::ui
