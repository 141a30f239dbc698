#pragma once

#include "records/user.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamvex {

// One member of a voice channel as the server lists it.
struct VoiceMember {
    UserBrief user;
    std::uint32_t stream_id = 0;
    bool muted = false;
};

// Reads one list item: a user brief with a "stream_id" in 1..2^32-1; "muted" false unless a boolean.
std::optional<VoiceMember> read_voice_member(const nlohmann::ordered_json& value);
// The items among the first 64 that read; a value that is not an array gives an empty list.
std::vector<VoiceMember> collect_voice_members(const nlohmann::ordered_json& value);

}  // namespace tamvex
