/*
 * Works out who a user is in a server, what they may do and who outranks whom, and picks the
 * names, colours and avatar addresses to show. find_member gives the record, role_word turns it
 * into a role word, and the word together with the member's role ids gives permission bits in
 * member_permissions and a rank in rank_of. The checks for kicking and assigning roles combine
 * bits and rank. The server is only read; the state kept between calls is find_member's per-thread
 * index. Returned Member and Role pointers point into the server's own lists and last only while
 * those stay in place.
 */
#include "records/permissions.h"

#include "util/host.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

namespace tamvex {

const Member* find_member(const Server& s, std::string_view tid) {
    // Chat rows look their authors up on every frame: a scan of a hundred thousand members each
    // costs more than the frame. The index (by the id's hash) is made again when the list moves or
    // resizes; a hit is checked against the record and a miss scans, so an edit in place never
    // gives a wrong answer.
    struct Index {
        // Together with the size this identifies the indexed list; the pointer is only compared,
        // never followed.
        const Member* data = nullptr;
        std::size_t size = 0;
        // Zero until the slot is first used, so unused slots are taken before any index is thrown
        // away.
        std::uint64_t used = 0;
        std::unordered_map<std::size_t, std::uint32_t> at;
    };
    // A few lists at once: the editor may show another server than the chat beside it.
    thread_local std::array<Index, 4> indexes;
    thread_local std::uint64_t uses = 0;
    const std::vector<Member>& list = s.members;
    // Short lists are scanned directly and take up no index slot.
    if (list.size() < 64) {
        for (const Member& m : list)
            if (m.tid == tid) return &m;
        return nullptr;
    }
    const auto hash = [](std::string_view v) { return std::hash<std::string_view>{}(v); };
    // Ends on the slot made for this list or, failing that, on the least recently used one. With
    // use counts 5, 2, 7, 3 and no match, the second slot is taken.
    Index* index = &indexes[0];
    for (Index& i : indexes) {
        if (i.data == list.data() && i.size == list.size()) {
            index = &i;
            break;
        }
        if (i.used < index->used) index = &i;
    }
    index->used = ++uses;
    auto rebuild = [&] {
        // An index of this list at another size is stale: its records have moved.
        for (Index& i : indexes)
            if (i.data == list.data()) i.data = nullptr;
        index->data = list.data();
        index->size = list.size();
        index->at.clear();
        index->at.reserve(list.size());
        // When two ids share a hash, the first keeps the entry and the other is found by the scan
        // below.
        for (std::uint32_t i = 0; i < list.size(); ++i) index->at.try_emplace(hash(list[i].tid.view()), i);
    };
    if (index->data != list.data() || index->size != list.size()) rebuild();
    // The stored position is in range because the index was made at this same size; only the id
    // itself has to be compared.
    if (auto it = index->at.find(hash(tid)); it != index->at.end() && list[it->second].tid == tid)
        return &list[it->second];
    for (const Member& m : list)
        if (m.tid == tid) {
            // The id was changed in place since the index was made. Rebuilding lets the next
            // lookup hit; an id of no member costs a full scan on each call.
            rebuild();
            return &m;
        }
    return nullptr;
}

namespace {

// The two highest values, so ordinary role positions rank below an admin and an admin below the
// owner.
constexpr std::int64_t kOwnerRank = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kAdminRank = kOwnerRank - 1;

const Role* find_role(const Server& s, std::int64_t id) {
    for (const Role& r : s.roles)
        if (r.id == id) return &r;
    return nullptr;
}

bool role_before(const Role* a, const Role* b) {
    if (a->position != b->position) return a->position > b->position;
    return a->id < b->id;
}

bool owner_by_role(const Server& s, std::string_view user, std::string_view role) {
    // An empty owner field must match nobody, hence the test before the comparison.
    return role == "owner" || (!s.owner.empty() && s.owner == user);
}

bool ascii_starts_with(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}

// The host of "http://host[:port]/...", without any user part.
std::string_view http_host(std::string_view url) {
    std::string_view rest = url.substr(7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // URL parsers disagree on user parts and backslashes; such an address is never taken as loopback.
    if (authority.find_first_of("@\\") != std::string_view::npos) return {};
    // A bracketed IPv6 host contains colons, so it is cut at the bracket and not at the first
    // colon: "[::1]:80" gives "[::1]". Anything but a port after the bracket gives an empty host.
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return {};
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return {};
        return authority.substr(0, close + 1);
    }
    if (auto colon = authority.find(':'); colon != std::string_view::npos)
        authority = authority.substr(0, colon);
    return authority;
}

// The role word of `user`, whose record is `m` (null for a non-member); empty for none.
std::string_view role_word(const Server& server, const Member* m, std::string_view user,
                           std::string_view me) {
    if (user.empty()) return {};
    // The record's own word wins. The server's role field speaks only for the signed-in user, and
    // can give them a word even without a record; a record with no word counts as "member".
    if (m && !m->role.empty()) return m->role.view();
    if (user == me && !server.role.empty()) return server.role;
    if (m) return "member";
    return {};
}

std::int64_t rank_of(const Server& server, const Member* m, std::string_view user, std::string_view me) {
    const std::string_view role = role_word(server, m, user, me);
    if (role.empty()) return -1;
    if (owner_by_role(server, user, role)) return kOwnerRank;
    if (role == "admin") return kAdminRank;
    // Starts at 0, so a member without roles still ranks above a non-member's -1. Roles at
    // positions 3 and 7 give 7, and role ids the server does not list are ignored.
    std::int64_t best = 0;
    if (m)
        for (std::int64_t id : m->roles)
            if (const Role* r = find_role(server, id)) best = std::max(best, r->position);
    return best;
}

}  // namespace

std::optional<std::string> member_role(const Server& server, std::string_view user, std::string_view me) {
    const std::string_view role = role_word(server, find_member(server, user), user, me);
    if (role.empty()) return std::nullopt;
    return std::string(role);
}

bool is_owner(const Server& server, std::string_view user, std::string_view me) {
    if (user.empty()) return false;
    // The owner field is enough by itself here, even if the user has no member record.
    if (!server.owner.empty() && server.owner == user) return true;
    const auto role = member_role(server, user, me);
    return role && *role == "owner";
}

Permissions member_permissions(const Server& server, std::string_view user, std::string_view me) {
    const auto role = member_role(server, user, me);
    if (!role) return {};
    if (owner_by_role(server, user, *role)) return {Permissions::ALL};
    // Rights only add up from here: base set, admin word, then each role. No role can take a right
    // away.
    std::uint64_t bits =
        server.base_perms ? static_cast<std::uint64_t>(*server.base_perms) : Permissions::DEFAULT_BASE;
    if (*role == "admin") bits |= Permissions::ADMINISTRATOR;
    if (const Member* m = find_member(server, user)) {
        for (std::int64_t id : m->roles)
            if (const Role* r = find_role(server, id)) bits |= static_cast<std::uint64_t>(r->perms);
    }
    if (bits & Permissions::ADMINISTRATOR) return {Permissions::ALL};
    // Keeps the known bits other than administrator, which was handled just above. The default
    // base 0x180 with a role's 0x208 makes 0x388, and 0x188 remains.
    return {bits & 0x1FE};
}

std::int64_t member_rank(const Server& server, std::string_view user, std::string_view me) {
    return rank_of(server, find_member(server, user), user, me);
}

std::int64_t member_rank(const Server& server, const Member& member, std::string_view me) {
    return rank_of(server, &member, member.tid.view(), me);
}

std::vector<const Role*> roles_by_position(const Server& server) {
    std::vector<const Role*> out;
    out.reserve(server.roles.size());
    for (const Role& r : server.roles) out.push_back(&r);
    std::stable_sort(out.begin(), out.end(), role_before);
    return out;
}

std::vector<const Role*> member_roles_by_position(const Server& server, std::string_view user) {
    const Member* m = find_member(server, user);
    if (!m || m->roles.empty()) return {};
    // Only the member's few roles are sorted: a row asks this on every frame.
    std::vector<const Role*> out;
    // Walking the server's roles drops ids that no longer exist and lists a role once even if the
    // member's ids repeat it.
    for (const Role& r : server.roles)
        if (std::find(m->roles.begin(), m->roles.end(), r.id) != m->roles.end()) out.push_back(&r);
    std::stable_sort(out.begin(), out.end(), role_before);
    return out;
}

std::optional<std::string> top_role_color(const Server& server, std::string_view user) {
    // Roles without a colour are passed over, so a lower role can supply it.
    for (const Role* r : member_roles_by_position(server, user))
        if (!is_blank(r->color)) return r->color;
    return std::nullopt;
}

// The actor is also passed as `me`, so the server's role field is read as theirs; the actor must
// be the signed-in user.
bool can_assign_roles(const Server& server, std::string_view actor, std::string_view target) {
    if (!find_member(server, target)) return false;
    if (!member_permissions(server, actor, actor).has(Permissions::MANAGE_ROLES)) return false;
    // Must come before the rank comparison, since nobody ranks below themselves.
    if (target == actor) return true;
    return member_rank(server, target, actor) < member_rank(server, actor, actor);
}

std::vector<const Role*> assignable_roles(const Server& server, std::string_view me) {
    const bool all = server.role == "owner" || (!me.empty() && server.owner == me);
    const bool manages = member_permissions(server, me, me).has(Permissions::MANAGE_ROLES);
    const std::int64_t rank = member_rank(server, me, me);
    std::vector<const Role*> out;
    // The comparison is strict: with rank 5 and roles at 7, 5 and 2, only the one at 2 is offered.
    // An owner gets all of them.
    for (const Role* r : roles_by_position(server))
        if (all || (manages && r->position < rank)) out.push_back(r);
    return out;
}

bool can_manage_messages(const Server& server, std::string_view me) {
    if (is_owner(server, me, me) || server.role == "admin") return true;
    const Permissions p = member_permissions(server, me, me);
    return p.has(Permissions::ADMINISTRATOR) || p.has(Permissions::MANAGE_MESSAGES);
}

bool can_kick_member(const Server& server, std::string_view actor, std::string_view target) {
    if (target == actor || target == server.owner) return false;
    const Member* m = find_member(server, target);
    // Catches an owner known only by the role word, after the owner field was tested above.
    if (!m || m->role == "owner") return false;
    if (!member_permissions(server, actor, actor).has(Permissions::KICK_MEMBERS)) return false;
    // Equal ranks are refused, so one admin cannot kick another.
    return member_rank(server, actor, actor) > member_rank(server, target, actor);
}

// The result refers into the given user and must not outlive it.
const std::string& display_name_or_login(const UserBrief& user) {
    return is_blank(user.display) ? user.login : user.display;
}

bool is_image_ext(const MessageAttachment& a) {
    static constexpr std::string_view kExts[] = {"png", "jpg", "gif", "bmp", "jpeg", "webp"};
    return std::find(std::begin(kExts), std::end(kExts), a.ext) != std::end(kExts);
}

std::string avatar_url(std::string_view base, std::string_view stored) {
    std::string_view v = trim_ws(stored);
    const auto fallback = [&] { return std::string(base) + "/api/avatars/default.jpg"; };
    if (v.empty()) return fallback();
    if (ascii_starts_with(v, "https://")) return std::string(v);
    if (ascii_starts_with(v, "http://")) return is_loopback_host(http_host(v)) ? std::string(v) : fallback();
    while (v.starts_with('/')) v.remove_prefix(1);
    // Stored paths come in several forms: "/api/avatars/a.png", "avatars/a.png" and "a.png" all
    // end up as the base plus "/api/avatars/a.png".
    if (v.starts_with("api/avatars/")) v.remove_prefix(12);
    if (v.starts_with("avatars/")) v.remove_prefix(8);
    return std::string(base) + "/api/avatars/" + std::string(v);
}

}  // namespace tamvex
