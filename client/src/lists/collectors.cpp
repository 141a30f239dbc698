/*
 * Builds the filtered lists and short labels used for friends, members, roles, attachments and
 * channels. The filters keep the input order and change no input. Adding a role takes two steps:
 * collect_role_candidates finds the members who may get it, and collect_filtered_members turns the
 * chosen tids into full role lists. person_name supplies the name to both the search and those
 * results.
 */
#include "lists/collectors.h"

#include <algorithm>
#include <limits>

#include "records/permissions.h"
#include "records/read.h"

namespace tamvex {

std::vector<std::string> collect_json_strings(const Json& array) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const Json& v : array) {
        if (v.is_string()) {
            out.push_back(v.get<std::string>());
        } else if (v.is_number_unsigned()) {
            // Tested before is_number_integer, which is true for unsigned values too. Numbers
            // above the int64 range are dropped.
            const auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                out.push_back(std::to_string(u));
        } else if (v.is_number_integer()) {
            out.push_back(std::to_string(v.get<std::int64_t>()));
        }
    }
    return out;
}

std::vector<UserBrief> filter_invitable_friends(std::span<const UserBrief> friends,
                                                std::span<const Member> members) {
    std::vector<UserBrief> out;
    for (const UserBrief& f : friends) {
        const bool member =
            std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.tid == f.tid; });
        if (!member) out.push_back(f);
    }
    return out;
}

std::vector<UserBrief> filter_dnd_candidates(std::span<const UserBrief> friends,
                                             std::span<const std::string> bypass) {
    std::vector<UserBrief> out;
    for (const UserBrief& f : friends) {
        if (f.tid.empty() || std::find(bypass.begin(), bypass.end(), f.tid) != bypass.end()) continue;
        out.push_back(f);
    }
    return out;
}

std::vector<const MessageAttachment*> filter_picture_attachments(
    std::span<const MessageAttachment* const> attachments) {
    // The result holds the caller's pointers, so the attachments must outlive it. Extensions are
    // compared exactly, in lower case and without a dot; a sticker passes whatever its extension.
    std::vector<const MessageAttachment*> out;
    for (const MessageAttachment* a : attachments) {
        if (!a) continue;
        const std::string& e = a->ext;
        if (a->sticker || e == "png" || e == "jpg" || e == "gif" || e == "bmp" || e == "jpeg" || e == "webp")
            out.push_back(a);
    }
    return out;
}

// The view points into `member`, so it must not outlive it. A blank display name falls back to the
// login.
std::string_view person_name(const Member& member) {
    return is_blank(member.display) ? std::string_view(member.login) : std::string_view(member.display);
}

std::string_view person_name(const UserBrief& user) {
    return is_blank(user.display) ? std::string_view(user.login) : std::string_view(user.display);
}

// `query` must already be lower case, as only the names are lowered here. The login is searched as
// well, so a member is found by it even when person_name gives the display name.
bool user_matches_query(std::string_view query, const Member& member) {
    if (query.empty()) return true;
    if (to_lower_unicode(person_name(member)).find(query) != std::string::npos) return true;
    return to_lower_unicode(member.login).find(query) != std::string::npos;
}

std::vector<Member> collect_role_candidates(const Server& server, std::int64_t role_id,
                                            std::string_view search, std::string_view me) {
    const std::string query = to_lower_unicode(trim_ws(search));
    std::vector<Member> out;
    for (const Member& m : server.members) {
        if (std::find(m.roles.begin(), m.roles.end(), role_id) != m.roles.end()) continue;
        if (!can_assign_roles(server, me, m.tid)) continue;
        if (!user_matches_query(query, m)) continue;
        out.push_back(m);
    }
    return out;
}

std::vector<RoleAddition> collect_filtered_members(std::span<const std::string> selected,
                                                   const Server& server, std::int64_t role_id) {
    std::vector<RoleAddition> out;
    for (const std::string& tid : selected) {
        auto it = std::find_if(server.members.begin(), server.members.end(),
                               [&](const Member& m) { return m.tid == tid; });
        // A tid that is not among the members is skipped, so the result can be shorter than the
        // selection.
        if (it == server.members.end()) continue;
        RoleAddition add{tid, std::string(person_name(*it)), it->roles};
        // `roles` is the full list after the addition, not the difference: {3, 7} with role 9
        // becomes {3, 7, 9}, and a list that already has 9 stays as it is.
        if (std::find(add.roles.begin(), add.roles.end(), role_id) == add.roles.end())
            add.roles.push_back(role_id);
        out.push_back(std::move(add));
    }
    return out;
}

std::vector<RoleChoice> collect_missing_roles(std::span<const Role> roles, const Member& member) {
    std::vector<RoleChoice> out;
    for (const Role& r : roles) {
        if (std::find(member.roles.begin(), member.roles.end(), r.id) != member.roles.end()) continue;
        out.push_back({r.id, is_blank(r.icon) ? r.name : r.icon + " " + r.name});
    }
    return out;
}

// Appends to `out` without clearing it. "a\r\n\r\nb" adds "a" and "b": the blank line is dropped.
void collect_report_lines(std::string_view text, std::vector<std::string>& out) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool has_feed = end != std::string_view::npos;
        if (!has_feed) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // The "\r" goes only as part of a line end; in a last line without a feed it stays.
        if (has_feed && line.ends_with('\r')) line.remove_suffix(1);
        if (!is_blank(line)) out.emplace_back(line);
        pos = has_feed ? end + 1 : end;
    }
}

std::vector<Json> layout_channel_entries(std::span<const std::int64_t> channel_ids,
                                         std::optional<std::int64_t> category) {
    std::vector<Json> out;
    out.reserve(channel_ids.size());
    for (std::int64_t id : channel_ids) {
        Json entry = Json::object();
        entry["id"] = id;
        // The presence of a category is tested, not its value, so id 0 is written as 0; without
        // one the key is still there, as null.
        entry["parent_id"] = category ? Json(*category) : Json(nullptr);
        out.push_back(std::move(entry));
    }
    return out;
}

std::string_view presence_label(std::string_view presence) {
    if (presence == "dnd") return "Не беспокоить";
    if (presence == "idle") return "Неактивен";
    if (presence == "offline" || presence == "invisible") return "Не в сети";
    // Any other text, an empty one included, reads as online.
    return "В сети";
}

}  // namespace tamvex
