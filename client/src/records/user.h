#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/read.h"
#include "records/record_text.h"

namespace tamvex {

struct UserBrief {
    std::string tid;
    std::string login;
    std::string avatar;
    std::string display;
    std::string custom_status;
    friend bool operator==(const UserBrief&, const UserBrief&) = default;
};

// Kept by the hundred thousand in a large account: compact texts, shared where they repeat.
struct Member {
    RecordText tid;
    RecordText login;
    RecordText avatar;
    PackedText role;  // role word in the server: "owner", "admin", "member" or empty
    RecordText display;
    RecordText custom_status;
    IdList roles;  // ids of the server roles held, in the order sent
    friend bool operator==(const Member&, const Member&) = default;
};
static_assert(sizeof(Member) == 96);

struct Role {
    std::int64_t id = 0;
    std::string name;
    std::string color;  // "#rrggbb" or empty
    std::int64_t position = 0;
    std::int64_t perms = 0;
    bool hoist = false;
    std::string icon;
    bool mentionable = false;
    friend bool operator==(const Role&, const Role&) = default;
};

// A text or voice channel, or a category ("kind" tells which).
struct Channel {
    std::int64_t id = 0;
    std::int64_t server_id = 0;
    std::string name;
    std::string kind;
    std::int64_t position = 0;
    std::optional<std::int64_t> parent_id;
    std::string topic;
    bool readonly = false;
    friend bool operator==(const Channel&, const Channel&) = default;
};

struct Server {
    std::int64_t id = 0;
    std::string name;
    std::string icon;
    std::string owner;
    std::string role;  // the signed-in user's own role word here
    std::vector<Channel> channels;
    std::vector<Channel> categories;
    std::vector<Member> members;
    std::vector<Role> roles;
    std::int64_t my_perms = 0;
    std::optional<std::int64_t> base_perms;
    friend bool operator==(const Server&, const Server&) = default;
};

ReadResult<UserBrief> user_brief_from_json(const Json& v);
ReadResult<Member> member_from_json(const Json& v);
ReadResult<Role> role_from_json(const Json& v);
ReadResult<Channel> channel_from_json(const Json& v);
ReadResult<Server> server_from_json(const Json& v);

// List readers: only an array is accepted; an element that fails to read is dropped, the rest stands.
ReadResult<std::vector<UserBrief>> user_briefs_from_json(const Json& v);
ReadResult<std::vector<Member>> members_from_json(const Json& v);
ReadResult<std::vector<Role>> roles_from_json(const Json& v);
ReadResult<std::vector<Channel>> channels_from_json(const Json& v);
ReadResult<std::vector<Server>> servers_from_json(const Json& v);
ReadResult<std::vector<std::int64_t>> ids_from_json(const Json& v);

// The same readers straight from JSON text, with no JSON value in between; text that is not one
// well-formed value fails whole.
ReadResult<std::vector<Member>> members_from_text(std::string_view text);
ReadResult<std::vector<Server>> servers_from_text(std::string_view text);

}  // namespace tamvex
