/*
 * Matches members against a search query and builds the rows of the role menus. The rows own their
 * labels, while their icon names point to string literals.
 */
#include "ui/text/members.h"

#include <algorithm>

#include "records/read.h"
#include "util/utf8.h"

namespace tamvex::ui {

bool member_matches_query(std::string_view query, const Member& member) {
    if (query.empty()) return true;
    const std::string& name = is_blank(member.display) ? member.login : member.display;
    // Only the names are lower-cased here, so a query with capitals would not match them.
    if (to_lower_unicode(name).find(query) != std::string::npos) return true;
    return to_lower_unicode(member.login).find(query) != std::string::npos;
}

std::vector<RoleMenuEntry> role_toggle_entries(std::span<const Role* const> roles,
                                               std::span<const std::int64_t> held) {
    std::vector<RoleMenuEntry> out;
    out.reserve(roles.size());
    for (const Role* role : roles) {
        // The pointers are not checked; none may be null.
        const Role& r = *role;
        const bool has = std::find(held.begin(), held.end(), r.id) != held.end();
        std::string label = is_blank(r.icon) ? r.name : r.icon + " " + r.name;
        // The click reverses the present state: a held role gets add = false.
        out.push_back({r.id, has ? "check" : "box", std::move(label), !has});
    }
    return out;
}

std::vector<RoleMenuEntry> add_role_entries(std::span<const std::pair<std::int64_t, std::string>> roles) {
    std::vector<RoleMenuEntry> out;
    out.reserve(roles.size());
    for (const auto& [id, name] : roles) out.push_back({id, "shield", name, true});
    return out;
}

}  // namespace tamvex::ui
