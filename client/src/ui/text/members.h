#pragma once
// The server editor's member search, the role entries of the member menus and the length limits
// of text inputs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/user.h"
#include "util/text_limits.h"

namespace tamvex::ui {

// `query` comes trimmed and lower-cased; an empty one matches everyone. The shown name (display
// name, or the login when it is blank) is tried first, then the login.
bool member_matches_query(std::string_view query, const Member& member);

// One role row of a member menu: what the menu shows and which change a click asks for.
struct RoleMenuEntry {
    std::int64_t role_id = 0;
    std::string_view icon;  // a built-in icon name: "check", "box" or "shield"
    std::string label;
    bool add = true;  // give the role (true) or take it away
    friend bool operator==(const RoleMenuEntry&, const RoleMenuEntry&) = default;
};
// One entry per role in order: held roles show "check" and take the role away, the others "box".
std::vector<RoleMenuEntry> role_toggle_entries(std::span<const Role* const> roles,
                                               std::span<const std::int64_t> held);
// The add-role menu: every (role id, name) with "shield", each giving the role.
std::vector<RoleMenuEntry> add_role_entries(std::span<const std::pair<std::int64_t, std::string>> roles);

// The length limits of the inputs that use them (util/text_limits.h).
using tamvex::LengthUnit;
using tamvex::LimitCell;
using tamvex::text_length_validator;
using tamvex::TextValidator;
using tamvex::utf16_length;

inline constexpr std::size_t kServerNameMax = 64;
inline constexpr std::size_t kChannelNameMax = 32;  // channels and categories
inline constexpr std::size_t kRoleNameMax = 32;
inline constexpr std::size_t kDisplayNameMax = 32;
inline constexpr std::size_t kColourTextMax = 7;  // "#rrggbb"
inline constexpr std::size_t kCustomStatusMax = 64;
inline constexpr std::size_t kFriendNameMax = 32;
inline constexpr std::size_t kPasswordMaxUtf16 = 128;
inline constexpr std::size_t kAccountActionMax = 4096;

}  // namespace tamvex::ui
