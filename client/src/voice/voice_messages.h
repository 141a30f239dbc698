#pragma once

// What the view sends the server about its voice state, and the participant list it gives the engine.

#include "voice/voice_engine_handle.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamvex {

nlohmann::ordered_json join_voice_message(int64_t channel_id);
nlohmann::ordered_json leave_voice_message();
nlohmann::ordered_json muted_message(bool muted);

// The playback gain of a user: 0 while deafened or muted for us, else "volume".<id>."gain" in 0..2.
float user_voice_gain(const nlohmann::ordered_json& prefs, const std::string& user_id, bool deafened);
// A member's peak limiter from its dB setting: the ceiling 10^(dB/20) for -30 <= dB <= 0 (0 dB holds
// the peaks at full scale); none otherwise.
std::optional<float> voice_limit_ceiling(const nlohmann::ordered_json& db);

struct VoiceListMember {
    std::string user_id;
    uint32_t stream_id = 0;
};
struct WatchedStreamVolume {
    uint32_t audio_id = 0;
    float volume = 1.f;
};
// One entry per voice member (gain and "nativeVoiceLimits" from the preferences) and per watched
// stream's audio (its volume, no limit; 0 while deafened).
ParticipantList build_participant_list(const std::vector<VoiceListMember>& members,
                                       const std::vector<WatchedStreamVolume>& streams,
                                       const nlohmann::ordered_json& prefs, bool deafened);

}  // namespace tamvex
