#include "records/user.h"

#include "records/detail/reader.h"

namespace tamvex {

using namespace detail;

namespace {

template <class T, class F>
bool list_of(const Json& v, std::vector<T>& out, ReadError& e, F f, std::string_view what) {
    return read_list_field<T>(v, out, e, f, what);
}

using U = UserBrief;
constexpr std::array<Field<U>, 5> kUserBrief{{
    {"tid", id_text<U, &U::tid>},
    {"login", text<U, &U::login>},
    {"avatar", text<U, &U::avatar>},
    {"display", text<U, &U::display>},
    {"custom_status", text<U, &U::custom_status>},
}};

using M = Member;
constexpr std::array<Field<M>, 7> kMember{{
    {"tid", id_text<M, &M::tid>},
    {"login", text<M, &M::login>},
    {"avatar", text<M, &M::avatar>},
    {"role", text<M, &M::role>},
    {"display", text<M, &M::display>},
    {"custom_status", text<M, &M::custom_status>},
    {"roles", ids<M, &M::roles>},
}};

using R = Role;
constexpr std::array<Field<R>, 8> kRole{{
    {"id", integer<R, &R::id>},
    {"name", text<R, &R::name>},
    {"color", text<R, &R::color>},
    {"position", integer<R, &R::position>},
    {"perms", integer<R, &R::perms>},
    {"hoist", flag<R, &R::hoist>},
    {"icon", text<R, &R::icon>},
    {"mentionable", flag<R, &R::mentionable>},
}};

using C = Channel;
constexpr std::array<Field<C>, 8> kChannel{{
    {"id", integer<C, &C::id>},
    {"server_id", integer<C, &C::server_id>},
    {"name", text<C, &C::name>},
    {"kind", text<C, &C::kind>},
    {"position", integer<C, &C::position>},
    {"parent_id", opt_integer<C, &C::parent_id>},
    {"topic", text<C, &C::topic>},
    {"readonly", flag<C, &C::readonly>},
}};

using S = Server;
constexpr std::array<Field<S>, 11> kServer{{
    {"id", integer<S, &S::id>},
    {"name", text<S, &S::name>},
    {"icon", text<S, &S::icon>},
    {"owner", id_text<S, &S::owner>},
    {"role", text<S, &S::role>},
    {"channels", [](const Json& v, S& s,
                    ReadError& e) { return list_of(v, s.channels, e, channel_from_json, "channel"); }},
    {"categories", [](const Json& v, S& s,
                      ReadError& e) { return list_of(v, s.categories, e, channel_from_json, "category"); }},
    {"members",
     [](const Json& v, S& s, ReadError& e) { return list_of(v, s.members, e, member_from_json, "member"); }},
    {"roles",
     [](const Json& v, S& s, ReadError& e) { return list_of(v, s.roles, e, role_from_json, "role"); }},
    {"my_perms", integer<S, &S::my_perms>},
    {"base_perms", opt_integer<S, &S::base_perms>},
}};

}  // namespace

ReadResult<UserBrief> user_brief_from_json(const Json& v) {
    return read_record(v, kUserBrief, "struct UserBrief");
}
ReadResult<Member> member_from_json(const Json& v) {
    return read_record(v, kMember, "struct Member");
}
ReadResult<Role> role_from_json(const Json& v) {
    return read_record(v, kRole, "struct Role");
}
ReadResult<Channel> channel_from_json(const Json& v) {
    return read_record(v, kChannel, "struct Channel");
}
ReadResult<Server> server_from_json(const Json& v) {
    return read_record(v, kServer, "struct Server");
}

ReadResult<std::vector<UserBrief>> user_briefs_from_json(const Json& v) {
    return read_list<UserBrief>(v, user_brief_from_json, "user");
}
ReadResult<std::vector<Member>> members_from_json(const Json& v) {
    return read_list<Member>(v, member_from_json, "member");
}
ReadResult<std::vector<Role>> roles_from_json(const Json& v) {
    return read_list<Role>(v, role_from_json, "role");
}
ReadResult<std::vector<Channel>> channels_from_json(const Json& v) {
    return read_list<Channel>(v, channel_from_json, "channel");
}
ReadResult<std::vector<Server>> servers_from_json(const Json& v) {
    return read_list<Server>(v, server_from_json, "server");
}
ReadResult<std::vector<std::int64_t>> ids_from_json(const Json& v) {
    return read_list<std::int64_t>(v, read_strict_id, "id");
}

}  // namespace tamvex
