/*
 * Reads users, members, roles, channels and servers from JSON by means of constant tables, each
 * pairing a JSON key with the reader that fills one struct field. The same table serves a parsed
 * JSON value and a stream over JSON text, so both routes follow the same field rules. The server
 * table nests the channel, member and role tables and so has to come after them. The public
 * functions at the end only choose a table and a source.
 */
#include "records/user.h"

#include "records/detail/reader.h"

namespace tamvex {

using namespace detail;

namespace {

using U = UserBrief;
// The 5 is the number of fields listed; adding a field means raising it too. A struct field with
// no entry here is not filled from JSON.
constexpr RecordDef<U, 5> kUserBrief{{{
                                         field<U>("tid", id_text<&U::tid>),
                                         field<U>("login", text<&U::login>),
                                         field<U>("avatar", text<&U::avatar>),
                                         field<U>("display", text<&U::display>),
                                         field<U>("custom_status", text<&U::custom_status>),
                                     }},
                                     "struct UserBrief"};

using M = Member;
// Member keeps RecordText, PackedText and IdList instead of std::string and vectors, so its
// entries use the shared_ readers; the plain text readers serve the std::string fields of the
// other records.
constexpr RecordDef<M, 7> kMember{{{
                                      field<M>("tid", shared_id<&M::tid>),
                                      field<M>("login", shared_text<&M::login>),
                                      field<M>("avatar", shared_text<&M::avatar>),
                                      field<M>("role", shared_text<&M::role>),
                                      field<M>("display", shared_text<&M::display>),
                                      field<M>("custom_status", shared_text<&M::custom_status>),
                                      field<M>("roles", shared_ids<&M::roles>),
                                  }},
                                  "struct Member"};

using R = Role;
// A role's id goes through integer, while channels and servers use record_id, so the rule for one
// kind of id need not hold for the other.
constexpr RecordDef<R, 8> kRole{{{
                                    field<R>("id", integer<&R::id>),
                                    field<R>("name", text<&R::name>),
                                    field<R>("color", text<&R::color>),
                                    field<R>("position", integer<&R::position>),
                                    field<R>("perms", integer<&R::perms>),
                                    field<R>("hoist", flag<&R::hoist>),
                                    field<R>("icon", text<&R::icon>),
                                    field<R>("mentionable", flag<&R::mentionable>),
                                }},
                                "struct Role"};

using C = Channel;
// Serves both the "channels" and the "categories" of a server. parent_id is optional in the
// struct, so a channel without a parent stays distinct from one whose parent id is 0.
constexpr RecordDef<C, 8> kChannel{{{
                                       field<C>("id", record_id<&C::id>),
                                       field<C>("server_id", record_id<&C::server_id>),
                                       field<C>("name", text<&C::name>),
                                       field<C>("kind", text<&C::kind>),
                                       field<C>("position", integer<&C::position>),
                                       field<C>("parent_id", opt_integer<&C::parent_id>),
                                       field<C>("topic", text<&C::topic>),
                                       field<C>("readonly", flag<&C::readonly>),
                                   }},
                                   "struct Channel"};

using S = Server;
// The nested lists need lambdas because each one names its element type, target vector, element
// table and label. Their source parameter is auto&, which lets one table compile for both ValueSrc
// and StreamSrc; a concrete type there would tie the table to one of them.
constexpr RecordDef<S, 11> kServer{
    {{
        field<S>("id", record_id<&S::id>),
        field<S>("name", text<&S::name>),
        field<S>("icon", text<&S::icon>),
        field<S>("owner", id_text<&S::owner>),
        field<S>("role", text<&S::role>),
        field<S>("channels",
                 [](auto& v, S& s, ReadError& e) {
                     return read_list_field<Channel>(v, s.channels, e, record_of<kChannel>, "channel");
                 }),
        field<S>("categories",
                 [](auto& v, S& s, ReadError& e) {
                     // Same element type and table as "channels"; only the target vector and the
                     // label differ, so a field added to kChannel reaches both lists.
                     return read_list_field<Channel>(v, s.categories, e, record_of<kChannel>, "category");
                 }),
        field<S>("members",
                 [](auto& v, S& s, ReadError& e) {
                     // Members are read straight into the server's own vector, with no separate
                     // list to copy from, which matters for servers with very many of them.
                     return read_list_field<Member>(v, s.members, e, record_of<kMember>, "member");
                 }),
        field<S>("roles",
                 [](auto& v, S& s, ReadError& e) {
                     return read_list_field<Role>(v, s.roles, e, record_of<kRole>, "role");
                 }),
        field<S>("my_perms", integer<&S::my_perms>),
        field<S>("base_perms", opt_integer<&S::base_perms>),
    }},
    "struct Server"};

}  // namespace

// The single-record readers each bind one table to a parsed value; the field rules are in the
// table, so a change of rule belongs there and not here.
ReadResult<UserBrief> user_brief_from_json(const Json& v) {
    return value_record<kUserBrief>(v);
}
ReadResult<Member> member_from_json(const Json& v) {
    return value_record<kMember>(v);
}
ReadResult<Role> role_from_json(const Json& v) {
    return value_record<kRole>(v);
}
ReadResult<Channel> channel_from_json(const Json& v) {
    return value_record<kChannel>(v);
}
ReadResult<Server> server_from_json(const Json& v) {
    return value_record<kServer>(v);
}

// The list readers pass the element type, its table and a label for one element. With three users
// of which one fails to read, the result holds the other two in their order.
ReadResult<std::vector<UserBrief>> user_briefs_from_json(const Json& v) {
    return value_list<UserBrief, kUserBrief>(v, "user");
}
ReadResult<std::vector<Member>> members_from_json(const Json& v) {
    return value_list<Member, kMember>(v, "member");
}
ReadResult<std::vector<Role>> roles_from_json(const Json& v) {
    return value_list<Role, kRole>(v, "role");
}
ReadResult<std::vector<Channel>> channels_from_json(const Json& v) {
    return value_list<Channel, kChannel>(v, "channel");
}
ReadResult<std::vector<Server>> servers_from_json(const Json& v) {
    return value_list<Server, kServer>(v, "server");
}
// Ids are bare numbers and not records, so there is no table: the value is wrapped in a source by
// hand and each element goes through read_strict_id.
ReadResult<std::vector<std::int64_t>> ids_from_json(const Json& v) {
    ValueSrc src(v);
    return read_list<std::int64_t>(
        src, [](auto& x) { return read_strict_id(x); }, "id");
}

// Two levels of failure meet here. The list reader drops a single bad member, while
// read_text_value judges the text as a whole: an array of three members with one bad gives two,
// but the same array cut off halfway gives an error and no members.
ReadResult<std::vector<Member>> members_from_text(std::string_view text) {
    return read_text_value(text,
                           [](StreamSrc& v) { return read_list<Member>(v, record_of<kMember>, "member"); });
}
ReadResult<std::vector<Server>> servers_from_text(std::string_view text) {
    return read_text_value(text,
                           [](StreamSrc& v) { return read_list<Server>(v, record_of<kServer>, "server"); });
}

namespace detail {
// For callers that already hold an open source, such as one in the middle of a larger value.
// kServer has internal linkage, so these overloads are how other files reach it without a second
// table.
ReadResult<Server> read_server(StreamSrc& v) {
    return read_record(v, kServer);
}
ReadResult<Server> read_server(ValueSrc& v) {
    return read_record(v, kServer);
}
// Both overloads use kUserBrief, so a user reads alike from a value and from a stream.
ReadResult<UserBrief> read_user_brief(ValueSrc& v) {
    return read_record(v, kUserBrief);
}
ReadResult<UserBrief> read_user_brief(StreamSrc& v) {
    return read_record(v, kUserBrief);
}
}  // namespace detail

}  // namespace tamvex
