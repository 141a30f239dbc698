#pragma once

#include <cstdint>
#include <string_view>

#include "records/json_values.h"

namespace tamvex {

struct Server;
struct Channel;

struct MuteState {
    bool muted = false;
    // Milliseconds since the Unix epoch; -1 while muted until turned back on.
    std::int64_t deadline_ms = 0;
    friend bool operator==(const MuteState&, const MuteState&) = default;
};

// Looks a mute key ("s<server>", "k<category>", "c<channel>") up in the preferences' "mutes" object.
// A negative stored number mutes until turned back on; a number after now mutes until then.
MuteState mute_deadline(const Json& mutes, std::string_view key, std::int64_t now_ms);

// A mute of the channel itself, else of its category, else of the whole server.
bool channel_or_parent_muted(const Json& mutes, std::int64_t now_ms, const Server& server,
                             const Channel& channel);

}  // namespace tamvex
