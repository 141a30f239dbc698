#pragma once

// Filters and collectors: new lists in the order of their source.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/message.h"
#include "records/user.h"

namespace tamvex {

using Json = nlohmann::ordered_json;

struct RoleChoice {
    std::int64_t role_id = 0;
    std::string label;
    friend bool operator==(const RoleChoice&, const RoleChoice&) = default;
};

struct RoleAddition {
    std::string tid;
    std::string name;
    std::vector<std::int64_t> roles;
    friend bool operator==(const RoleAddition&, const RoleAddition&) = default;
};

// Texts as they are, integers of the signed range in decimal; everything else is skipped.
std::vector<std::string> collect_json_strings(const Json& array);
// Friends who are not members of the server.
std::vector<UserBrief> filter_invitable_friends(std::span<const UserBrief> friends,
                                                std::span<const Member> members);
// Friends with an id that are not on the bypass list yet.
std::vector<UserBrief> filter_dnd_candidates(std::span<const UserBrief> friends,
                                             std::span<const std::string> bypass);
// Stickers and attachments with a picture extension (lower case only).
std::vector<const MessageAttachment*> filter_picture_attachments(
    std::span<const MessageAttachment* const> attachments);
// Members the signed-in user `me` may give the role, matching the (trimmed, lower-cased) search text.
std::vector<Member> collect_role_candidates(const Server& server, std::int64_t role_id,
                                            std::string_view search, std::string_view me);
// The changes that add the selected members to the role; ids that are no members are skipped.
std::vector<RoleAddition> collect_filtered_members(std::span<const std::string> selected,
                                                   const Server& server, std::int64_t role_id);
std::vector<RoleChoice> collect_missing_roles(std::span<const Role> roles, const Member& member);
// The non-blank lines of one incident-log file, appended to `out` unchanged.
void collect_report_lines(std::string_view text, std::vector<std::string>& out);
// {"id", "parent_id"} per channel of one layout group.
std::vector<Json> layout_channel_entries(std::span<const std::int64_t> channel_ids,
                                         std::optional<std::int64_t> category);

// The name a person is listed under: the display name when it holds more than white space, else the login.
std::string_view person_name(const Member& member);
std::string_view person_name(const UserBrief& user);
// True for an empty query, or when the person's name or login, lower-cased, contains it.
bool user_matches_query(std::string_view query, const Member& member);

// The Russian label of a presence value.
std::string_view presence_label(std::string_view presence);

}  // namespace tamvex
