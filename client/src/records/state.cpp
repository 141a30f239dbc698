/*
 * Turns the state reply and direct-message lists into records, using one table per record type
 * that pairs each JSON key with the code reading it. The state table and read_count_map are
 * generic over their source, so the same rules serve a parsed Json value and a reply streamed from
 * its text. A text reply is read in one pass: members the table names fill the record, the others
 * go into a side object.
 */
#include "records/state.h"

#include "records/detail/reader.h"

namespace tamvex {

using namespace detail;

namespace {

template <class Src>
ReadResult<CountMap> read_count_map(Src& v) {
    CountMap out;
    const Kind kind = v.kind();
    if (kind == Kind::Null) {
        v.skip();
        return out;
    }
    if (kind != Kind::Object) {
        v.skip();
        return std::unexpected(type_error(kind, "a map"));
    }
    // The kind is noted before strict_id reads the value, because the drop message needs it
    // afterwards. A channel met twice keeps its first count, as emplace does not overwrite.
    v.members([&](std::string_view key, Src& value) {
        std::string channel(key);
        const Kind found = value.kind();
        if (auto n = strict_id(value))
            out.emplace(std::move(channel), *n);
        else
            note_dropped("count", type_error(found, "i64"));
        return true;
    });
    return out;
}

constexpr std::size_t kMaxKeptDepth = kMaxValueDepth;

using S = StateResp;
constexpr RecordDef<S, 5> kState{
    {{
        field<S>("servers",
                 [](auto& v, S& s, ReadError& e) {
                     return read_list_field<Server>(v, s.servers, e, server_of, "server");
                 }),
        field<S>("unread", [](auto& v, S& s, ReadError& e) { return take(read_count_map(v), s.unread, e); }),
        field<S>("mentions",
                 [](auto& v, S& s, ReadError& e) { return take(read_count_map(v), s.mentions, e); }),
        field<S>("me_status",
                 [](auto& v, S& s, ReadError&) {
                     // Copying a value recurses; one nested beyond reason is kept as null (only a string
                     // counts).
                     if (auto kept = v.copy_within(kMaxKeptDepth))
                         s.me_status = std::move(*kept);
                     else
                         note_dropped("own status", ReadError{"nested too deep"});
                     return true;
                 }),
        field<S>("default_server", opt_integer<&S::default_server>),
    }},
    "struct StateResp"};

using D = Dm;
constexpr RecordDef<D, 3> kDm{{{
                                  field<D>("id", integer<&D::id>),
                                  field<D>("user",
                                           [](auto& v, D& d, ReadError& e) {
                                               // A null user becomes an empty UserBrief and never
                                               // reaches read_user_brief; the assignment also
                                               // clears what an earlier "user" member may have
                                               // left.
                                               if (v.kind() == Kind::Null) {
                                                   v.skip();
                                                   d.user = {};
                                                   return true;
                                               }
                                               return take(read_user_brief(v), d.user, e);
                                           }),
                                  field<D>("last_at", integer<&D::last_at>),
                              }},
                              "struct Dm"};

}  // namespace

ReadResult<StateResp> state_resp_from_json(const Json& v) {
    // Has to be open before the read starts, or shared texts get a block each. The record may
    // outlive it: closing the pool gives up only the pool's own references.
    TextPool pool;
    return value_record<kState>(v);
}

ReadResult<StateReply> state_reply_from_text(std::string_view text) {
    Json rest = Json::object();
    TextPool pool;
    Cursor c(text);
    StreamSrc src(c);
    // Braced initialisers run left to right, so read_record has filled rest through the callback
    // before rest is moved into the reply. With parentheses or the order swapped that would not
    // hold.
    StateReply out{read_record(src, kState,
                               [&rest](std::string_view key, StreamSrc& value) {
                                   std::string name(key);
                                   if (auto kept = value.copy_within(kMaxKeptDepth))
                                       rest[name] = std::move(*kept);
                                   else
                                       note_dropped("state member", ReadError{"nested too deep"});
                               }),
                   std::move(rest)};
    src.skip();
    // A malformed text discards everything read so far, whereas a record error alone stays in
    // out.resp beside the other members.
    if (!c.finished()) return std::unexpected(malformed(c));
    return out;
}

ReadResult<CountMap> count_map_from_json(const Json& v) {
    ValueSrc src(v);
    return read_count_map(src);
}

ReadResult<Dm> dm_from_json(const Json& v) {
    return value_record<kDm>(v);
}

ReadResult<std::vector<Dm>> dms_from_json(const Json& v) {
    return value_list<Dm, kDm>(v, "dm");
}

}  // namespace tamvex
