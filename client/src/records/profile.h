#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/read.h"
#include "records/user.h"

namespace tamvex {

struct MutualServer {
    std::int64_t id = 0;
    std::string name;
    std::string icon;
    friend bool operator==(const MutualServer&, const MutualServer&) = default;
};

// The profiled user's membership in the server the profile was asked for.
struct ProfileMember {
    std::int64_t joined_at = 0;  // seconds below 100,000,000,000, else milliseconds; 0: no date
    std::vector<std::int64_t> roles;
    std::string role;
    friend bool operator==(const ProfileMember&, const ProfileMember&) = default;
};

struct Profile {
    std::string tid;
    std::string login;
    std::string display;
    std::string avatar;
    std::string custom_status;
    std::string bio;
    std::string pronouns;
    std::string banner;
    std::string banner_color;
    std::string accent;
    std::string presence;
    std::string friend_;  // "friend", "incoming", "outgoing" or empty (JSON key "friend")
    std::vector<MutualServer> mutual_servers;
    std::vector<UserBrief> mutual_friends;
    std::optional<ProfileMember> member;
    friend bool operator==(const Profile&, const Profile&) = default;
};

// Cuts what a server may send without end to what the profile card shows: each text to a few hundred
// characters (the about text to kMaxProfileBio), the mutual servers and friends to kMaxProfileMutuals,
// the member's roles to kMaxProfileRoles.
void cap_profile(Profile& profile);
inline constexpr std::size_t kMaxProfileText = 256;
inline constexpr std::size_t kMaxProfileBio = 1000;
inline constexpr std::size_t kMaxProfileMutuals = 200;
inline constexpr std::size_t kMaxProfileRoles = 250;
ReadResult<Profile> profile_from_json(const Json& v);
// A profile reply ({"profile": {...}}) read from its text straight into the record and cut while it
// is read (cap_profile's limits: the mutual lists past what the card shows are stepped over, never
// read), with the profile's "activities" as their value. No profile when it does not read.
struct ProfileReply {
    std::optional<Profile> profile;
    Json activities;
};
ProfileReply profile_reply_from_text(std::string_view text);
ReadResult<ProfileMember> profile_member_from_json(const Json& v);
ReadResult<std::vector<MutualServer>> mutual_servers_field_from_json(const Json& v);

}  // namespace tamvex
