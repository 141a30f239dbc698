/*
 * Turns a voice channel's member list from JSON into VoiceMember records. The list reader hands
 * each item to read_voice_member, which checks the stream id before reading the user, and leaves
 * out items that fail.
 */
#include "records/voice_member.h"

#include <algorithm>

namespace tamvex {

namespace {
// A voice channel lists no more members than this; the rest of a longer list is not read.
constexpr std::size_t kMaxVoiceMembers = 64;
}  // namespace

std::optional<VoiceMember> read_voice_member(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto sid = value.find("stream_id");
    if (sid == value.end() || !sid->is_number_integer()) return std::nullopt;
    std::uint64_t id = 0;
    // The JSON library keeps unsigned and signed integers apart; fetching a value above 2^63-1 as
    // signed would turn it negative.
    if (sid->is_number_unsigned()) {
        id = sid->get<std::uint64_t>();
    } else {
        const auto i = sid->get<std::int64_t>();
        if (i <= 0) return std::nullopt;
        id = std::uint64_t(i);
    }
    // Checked before narrowing: 4294967296 would otherwise become stream id 0.
    if (id == 0 || id > 0xFFFFFFFFull) return std::nullopt;
    auto user = user_brief_from_json(value);
    if (!user) return std::nullopt;
    const auto muted = value.find("muted");
    return VoiceMember{std::move(*user), std::uint32_t(id),
                       muted != value.end() && muted->is_boolean() && muted->get<bool>()};
}

std::vector<VoiceMember> collect_voice_members(const Json& value) {
    std::vector<VoiceMember> out;
    if (!value.is_array()) return out;
    // The cap counts items looked at: if 10 of the first 64 fail, 54 come back even from a list of
    // 70.
    const std::size_t n = std::min(value.size(), kMaxVoiceMembers);
    for (std::size_t i = 0; i < n; ++i)
        if (auto member = read_voice_member(value[i])) out.push_back(std::move(*member));
    return out;
}

}  // namespace tamvex
