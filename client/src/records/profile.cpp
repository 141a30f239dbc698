#include "records/profile.h"

#include "records/detail/reader.h"

namespace tamvex {

using namespace detail;

namespace {

using MS = MutualServer;
constexpr std::array<Field<MS>, 3> kMutual{{
    {"id", integer<MS, &MS::id>},
    {"name", text<MS, &MS::name>},
    {"icon", text<MS, &MS::icon>},
}};

using PM = ProfileMember;
constexpr std::array<Field<PM>, 3> kMember{{
    {"joined_at", integer<PM, &PM::joined_at>},
    {"roles", ids<PM, &PM::roles>},
    {"role", text<PM, &PM::role>},
}};

using P = Profile;
constexpr std::array<Field<P>, 15> kProfile{{
    {"tid", id_text<P, &P::tid>},
    {"login", text<P, &P::login>},
    {"display", text<P, &P::display>},
    {"avatar", text<P, &P::avatar>},
    {"custom_status", text<P, &P::custom_status>},
    {"bio", text<P, &P::bio>},
    {"pronouns", text<P, &P::pronouns>},
    {"banner", text<P, &P::banner>},
    {"banner_color", text<P, &P::banner_color>},
    {"accent", text<P, &P::accent>},
    {"presence", text<P, &P::presence>},
    {"friend", text<P, &P::friend_>},
    {"mutual_servers",
     [](const Json& v, P& p, ReadError& e) {
         return read_list_field<MutualServer>(v, p.mutual_servers, e, mutual_server_from_json,
                                              "mutual server");
     }},
    {"mutual_friends",
     [](const Json& v, P& p, ReadError& e) {
         return read_list_field<UserBrief>(v, p.mutual_friends, e, user_brief_from_json, "mutual friend");
     }},
    {"member",
     [](const Json& v, P& p, ReadError& e) {
         if (v.is_null()) {
             p.member.reset();
             return true;
         }
         ProfileMember m;
         if (!take(profile_member_from_json(v), m, e)) return false;
         p.member = std::move(m);
         return true;
     }},
}};

}  // namespace

ReadResult<Profile> profile_from_json(const Json& v) {
    return read_record(v, kProfile, "struct Profile");
}
ReadResult<ProfileMember> profile_member_from_json(const Json& v) {
    return read_record(v, kMember, "struct ProfileMember");
}
ReadResult<MutualServer> mutual_server_from_json(const Json& v) {
    return read_record(v, kMutual, "struct MutualServer");
}
ReadResult<std::vector<MutualServer>> mutual_servers_field_from_json(const Json& v) {
    return read_list_or_null<MutualServer>(v, mutual_server_from_json, "mutual server");
}

}  // namespace tamvex
