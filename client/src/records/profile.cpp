/*
 * Reads profile records from JSON, either from a parsed value or straight from reply text. Tables
 * pair each JSON key with the code that stores its value, and the shared reader functions work
 * from those tables. The text path also collects activities, trims the profile with cap_profile
 * and drops the whole reply unless the cursor ends up finished. The functions that take a Json
 * value do not call cap_profile, so a caller that needs the limits must apply them.
 */
#include "records/profile.h"

#include "records/detail/reader.h"
#include "util/utf8.h"

namespace tamvex {

using namespace detail;

namespace {

using MS = MutualServer;
constexpr RecordDef<MS, 3> kMutual{{{
                                       field<MS>("id", integer<&MS::id>),
                                       field<MS>("name", text<&MS::name>),
                                       field<MS>("icon", text<&MS::icon>),
                                   }},
                                   "struct MutualServer"};

using PM = ProfileMember;
constexpr RecordDef<PM, 3> kMember{{{
                                       field<PM>("joined_at", integer<&PM::joined_at>),
                                       field<PM>("roles", ids<&PM::roles>),
                                       field<PM>("role", text<&PM::role>),
                                   }},
                                   "struct ProfileMember"};

using P = Profile;
// The number is the count of rows and has to grow with the table. Plain values use ready-made
// field readers; the lists and the member record need their own functions, which return false when
// reading fails.
constexpr RecordDef<P, 15> kProfile{
    {{
        field<P>("tid", id_text<&P::tid>),
        field<P>("login", text<&P::login>),
        field<P>("display", text<&P::display>),
        field<P>("avatar", text<&P::avatar>),
        field<P>("custom_status", text<&P::custom_status>),
        field<P>("bio", text<&P::bio>),
        field<P>("pronouns", text<&P::pronouns>),
        field<P>("banner", text<&P::banner>),
        field<P>("banner_color", text<&P::banner_color>),
        field<P>("accent", text<&P::accent>),
        field<P>("presence", text<&P::presence>),
        field<P>("friend", text<&P::friend_>),
        field<P>("mutual_servers",
                 [](auto& v, P& p, ReadError& e) {
                     return take(read_list_at_most<MutualServer>(v, record_of<kMutual>, "mutual server",
                                                                 kMaxProfileMutuals),
                                 p.mutual_servers, e);
                 }),
        field<P>("mutual_friends",
                 [](auto& v, P& p, ReadError& e) {
                     return take(
                         read_list_at_most<UserBrief>(v, user_brief_of, "mutual friend", kMaxProfileMutuals),
                         p.mutual_friends, e);
                 }),
        field<P>("member",
                 [](auto& v, P& p, ReadError& e) {
                     // An explicit null is consumed and clears the member instead of being read as
                     // a record.
                     if (v.kind() == Kind::Null) {
                         v.skip();
                         p.member.reset();
                         return true;
                     }
                     // Read into a local first, so a failed read leaves the profile's member as it
                     // was.
                     ProfileMember m;
                     if (!take(read_record(v, kMember), m, e)) return false;
                     p.member = std::move(m);
                     return true;
                 }),
    }},
    "struct Profile"};

}  // namespace

ReadResult<Profile> profile_from_json(const Json& v) {
    return value_record<kProfile>(v);
}

ProfileReply profile_reply_from_text(std::string_view text) {
    ProfileReply out;
    TextPool pool;
    Cursor c(text);
    StreamSrc src(c);
    // Anything but an object gives an empty reply.
    if (src.kind() != Kind::Object) return out;
    src.members([&](std::string_view key, StreamSrc& value) {
        if (key == "profile") {
            auto read = read_record(value, kProfile, [&](std::string_view name, StreamSrc& member) {
                // The kProfile table has no row for activities, so they are picked up here and
                // stored beside the profile in the reply. If the copy yields nothing, the reply's
                // activities stay as they were.
                if (name != "activities") return;
                if (auto kept = member.copy_within(kMaxValueDepth)) out.activities = std::move(*kept);
            });
            // A profile that fails to read is left unset, while activities already copied remain
            // in the reply.
            if (read) {
                cap_profile(*read);
                out.profile = std::move(*read);
            }
        }
        return true;
    });
    src.skip();
    // This can only be judged at the end: the profile may already be stored when the rest of the
    // text turns out to be broken, and then it is discarded too.
    if (!c.finished()) return ProfileReply{};
    return out;
}
// Shortens texts and lists in place to the kMaxProfile limits; values within them are left alone.
void cap_profile(Profile& p) {
    auto cut = [](std::string& text, std::size_t most) {
        // The limit is compared with the size in bytes, and utf8_first decides where the cut
        // falls, so the kept text may be shorter than the limit.
        if (text.size() > most) text.resize(utf8_first(text, most).size());
    };
    // The bio is absent from this list because it has a limit of its own.
    for (std::string* text : {&p.tid, &p.login, &p.display, &p.avatar, &p.custom_status, &p.pronouns,
                              &p.banner, &p.banner_color, &p.accent, &p.presence, &p.friend_})
        cut(*text, kMaxProfileText);
    cut(p.bio, kMaxProfileBio);
    // Lists are shortened before their texts are cut, so no work goes into entries that are
    // dropped.
    if (p.mutual_servers.size() > kMaxProfileMutuals) p.mutual_servers.resize(kMaxProfileMutuals);
    if (p.mutual_friends.size() > kMaxProfileMutuals) p.mutual_friends.resize(kMaxProfileMutuals);
    for (MutualServer& s : p.mutual_servers) {
        cut(s.name, kMaxProfileText);
        cut(s.icon, kMaxProfileText);
    }
    for (UserBrief& u : p.mutual_friends)
        for (std::string* text : {&u.tid, &u.login, &u.display, &u.avatar, &u.custom_status})
            cut(*text, kMaxProfileText);
    if (p.member) {
        if (p.member->roles.size() > kMaxProfileRoles) p.member->roles.resize(kMaxProfileRoles);
        cut(p.member->role, kMaxProfileText);
    }
    // Shrinking a vector with resize() keeps its old capacity; this asks for the spare memory to
    // be returned.
    p.mutual_servers.shrink_to_fit();
    p.mutual_friends.shrink_to_fit();
}

ReadResult<ProfileMember> profile_member_from_json(const Json& v) {
    return value_record<kMember>(v);
}
ReadResult<std::vector<MutualServer>> mutual_servers_field_from_json(const Json& v) {
    ValueSrc src(v);
    // No length limit is passed here, unlike in the mutual_servers row of kProfile.
    return read_list_or_null<MutualServer>(src, record_of<kMutual>, "mutual server");
}

}  // namespace tamvex
