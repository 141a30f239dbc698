#include "records/state.h"

#include "records/detail/reader.h"

namespace tamvex {

using namespace detail;

namespace {

bool count_map_field(const Json& v, CountMap& out, ReadError& e) {
    return take(count_map_from_json(v), out, e);
}

constexpr std::size_t kMaxKeptDepth = 64;

using S = StateResp;
constexpr std::array<Field<S>, 5> kState{{
    {"servers",
     [](const Json& v, S& s, ReadError& e) {
         return read_list_field<Server>(v, s.servers, e, server_from_json, "server");
     }},
    {"unread", [](const Json& v, S& s, ReadError& e) { return count_map_field(v, s.unread, e); }},
    {"mentions", [](const Json& v, S& s, ReadError& e) { return count_map_field(v, s.mentions, e); }},
    {"me_status",
     [](const Json& v, S& s, ReadError&) {
         // Copying a value recurses; one nested beyond reason is kept as null (only a string counts).
         if (json_depth_at_most(v, kMaxKeptDepth))
             s.me_status = v;
         else
             note_dropped("own status", ReadError{"nested too deep"});
         return true;
     }},
    {"default_server", opt_integer<S, &S::default_server>},
}};

using D = Dm;
constexpr std::array<Field<D>, 3> kDm{{
    {"id", integer<D, &D::id>},
    {"user",
     [](const Json& v, D& d, ReadError& e) {
         if (v.is_null()) {
             d.user = {};
             return true;
         }
         return take(user_brief_from_json(v), d.user, e);
     }},
    {"last_at", integer<D, &D::last_at>},
}};

}  // namespace

ReadResult<StateResp> state_resp_from_json(const Json& v) {
    return read_record(v, kState, "struct StateResp");
}

ReadResult<CountMap> count_map_from_json(const Json& v) {
    CountMap out;
    if (v.is_null()) return out;
    const auto* obj = v.get_ptr<const Json::object_t*>();
    if (!obj) return std::unexpected(type_error(v, "a map"));
    out.reserve(obj->size());
    for (const auto& [key, value] : *obj) {
        if (auto n = strict_i64(value))
            out.emplace(key, *n);
        else
            note_dropped("count", type_error(value, "i64"));
    }
    return out;
}

ReadResult<Dm> dm_from_json(const Json& v) {
    return read_record(v, kDm, "struct Dm");
}

ReadResult<std::vector<Dm>> dms_from_json(const Json& v) {
    return read_list<Dm>(v, dm_from_json, "dm");
}

}  // namespace tamvex
