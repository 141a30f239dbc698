#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/read.h"
#include "records/user.h"

namespace tamvex {

// Channel id as decimal text -> count.
using CountMap = std::unordered_map<std::string, std::int64_t>;

// The typed part of the state reply ("prefs", "now", "voice", "voice_since" and "streams" are read
// beside it by the application view).
struct StateResp {
    std::vector<Server> servers;
    CountMap unread;
    CountMap mentions;
    Json me_status;  // kept whole; only a string is taken as the own status
    std::optional<std::int64_t> default_server;
};

struct Dm {
    std::int64_t id = 0;  // the direct-message channel; 0 names none
    UserBrief user;
    std::int64_t last_at = 0;
    friend bool operator==(const Dm&, const Dm&) = default;
};

ReadResult<StateResp> state_resp_from_json(const Json& v);

// The state reply read straight from its text: the records, and the reply's other members ("prefs",
// "voice", ...) as a JSON object. Text that is not one well-formed value fails whole; records that
// cannot be read leave the other members standing.
struct StateReply {
    ReadResult<StateResp> resp;
    Json rest;
};
ReadResult<StateReply> state_reply_from_text(std::string_view text);
// Null gives an empty map; an entry whose count is not an integer is dropped, the rest stands.
ReadResult<CountMap> count_map_from_json(const Json& v);
ReadResult<Dm> dm_from_json(const Json& v);
ReadResult<std::vector<Dm>> dms_from_json(const Json& v);

}  // namespace tamvex
