#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/message.h"
#include "records/user.h"

namespace tamvex {

struct Permissions {
    static constexpr std::uint64_t ADMINISTRATOR = 0x001;
    static constexpr std::uint64_t MANAGE_SERVER = 0x002;
    static constexpr std::uint64_t MANAGE_CHANNELS = 0x004;
    static constexpr std::uint64_t MANAGE_ROLES = 0x008;
    static constexpr std::uint64_t KICK_MEMBERS = 0x010;
    static constexpr std::uint64_t MANAGE_MESSAGES = 0x020;
    static constexpr std::uint64_t MENTION_EVERYONE = 0x040;
    static constexpr std::uint64_t CREATE_INVITES = 0x080;
    static constexpr std::uint64_t PIN_MESSAGES = 0x100;
    static constexpr std::uint64_t ALL = 0x1FF;
    // What every member has when the server sends no base set.
    static constexpr std::uint64_t DEFAULT_BASE = CREATE_INVITES | PIN_MESSAGES;

    std::uint64_t bits = 0;

    constexpr bool has(std::uint64_t bit) const { return (bits & bit) == bit; }
    friend constexpr bool operator==(Permissions, Permissions) = default;
};

struct PermissionDef {
    std::string_view name;
    std::uint64_t bit;
    std::string_view description;
};

inline constexpr std::array<PermissionDef, 9> PERMISSION_TABLE{{
    {"Администратор", Permissions::ADMINISTRATOR,
     "Все права сразу, включая те, что появятся позже. Выдавай только тем, кому доверяешь как себе."},
    {"Управлять сервером", Permissions::MANAGE_SERVER,
     "Название и значок сервера, просмотр и отзыв всех приглашений"},
    {"Управлять каналами", Permissions::MANAGE_CHANNELS,
     "Создавать, переименовывать, двигать и удалять каналы и категории"},
    {"Управлять ролями", Permissions::MANAGE_ROLES,
     "Создавать и править роли ниже своей и выдавать их участникам"},
    {"Исключать участников", Permissions::KICK_MEMBERS, "Выгонять с сервера тех, чья роль ниже твоей"},
    {"Управлять сообщениями", Permissions::MANAGE_MESSAGES, "Удалять чужие сообщения и закреплять любые"},
    {"Упоминать @everyone, @here и все роли", Permissions::MENTION_EVERYONE,
     "Пинговать весь сервер и роли, которые закрыты для упоминаний"},
    {"Создавать приглашения", Permissions::CREATE_INVITES, "Делать ссылки-приглашения на сервер"},
    {"Закреплять сообщения", Permissions::PIN_MESSAGES, "Закреплять и откреплять сообщения в каналах"},
}};

// The member record of `tid` in the server; null for a non-member.
const Member* find_member(const Server& server, std::string_view tid);

// `me` is the signed-in user's tid throughout.
std::optional<std::string> member_role(const Server& server, std::string_view user, std::string_view me);
// The one owner rule: the server names the user as its owner, or the user's role word is "owner".
bool is_owner(const Server& server, std::string_view user, std::string_view me);
Permissions member_permissions(const Server& server, std::string_view user, std::string_view me);
// -1 for a non-member; the owner ranks highest, then admins, then by the highest role position.
std::int64_t member_rank(const Server& server, std::string_view user, std::string_view me);
// The same for a member's own record, without looking it up.
std::int64_t member_rank(const Server& server, const Member& member, std::string_view me);

// Highest position first, equal positions by ascending id.
std::vector<const Role*> roles_by_position(const Server& server);
std::vector<const Role*> member_roles_by_position(const Server& server, std::string_view user);
std::optional<std::string> top_role_color(const Server& server, std::string_view user);

bool can_assign_roles(const Server& server, std::string_view actor, std::string_view target);
std::vector<const Role*> assignable_roles(const Server& server, std::string_view me);
bool can_manage_messages(const Server& server, std::string_view me);
bool can_kick_member(const Server& server, std::string_view actor, std::string_view target);

// The display name when it is not blank, else the login.
const std::string& display_name_or_login(const UserBrief& user);
bool is_image_ext(const MessageAttachment& attachment);
// The address of an avatar picture. Absolute addresses are taken only over https (plain http for
// loopback hosts); any other absolute address gives the default avatar, so another user's profile
// cannot make the client fetch an arbitrary host in clear.
std::string avatar_url(std::string_view base, std::string_view stored);

}  // namespace tamvex
