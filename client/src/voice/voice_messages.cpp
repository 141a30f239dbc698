/*
 * Builds the voice state messages and turns the preferences into playback settings, one per audio
 * stream. build_participant_list takes the members first, then the watched streams, and asks
 * user_voice_gain and voice_limit_ceiling about each member. Preferences may lack a key or hold
 * the wrong type at any level; the lookups then fall back to gain 1 and no limit.
 */
#include "voice/voice_messages.h"

#include <algorithm>
#include <cmath>

namespace tamvex {

using Json = nlohmann::ordered_json;

Json join_voice_message(int64_t channel_id) {
    return Json{{"t", "join_voice"}, {"channel_id", channel_id}};
}
Json leave_voice_message() {
    return Json{{"t", "leave_voice"}};
}
Json muted_message(bool muted) {
    return Json{{"t", "muted"}, {"muted", muted}};
}

namespace {
// Null for a missing key and for a non-object alike, so lookups chain without throwing. The result
// points into obj and must not outlive it.
const Json* member(const Json& obj, const std::string& key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}
}  // namespace

float user_voice_gain(const Json& prefs, const std::string& user_id, bool deafened) {
    if (deafened) return 0.f;
    const Json* volume = member(prefs, "volume");
    const Json* entry = volume ? member(*volume, user_id) : nullptr;
    if (!entry) return 1.f;
    // Checked before the gain, so a muted user stays silent whatever gain is stored.
    if (const Json* m = member(*entry, "muted"); m && m->is_boolean() && m->get<bool>()) return 0.f;
    const Json* g = member(*entry, "gain");
    if (!g || !g->is_number()) return 1.f;
    const double v = g->get<double>();
    // Must precede the clamp, which would turn infinity into 2 and does not catch NaN.
    if (!std::isfinite(v)) return 1.f;
    return float(std::clamp(v, 0.0, 2.0));
}

std::optional<float> voice_limit_ceiling(const Json& db) {
    if (!db.is_number()) return std::nullopt;
    const double v = db.get<double>();
    if (!std::isfinite(v) || v < -30.0 || v > 0.0) return std::nullopt;
    // -20 dB gives 0.1, 0 dB gives 1.
    return float(std::pow(10.0, v / 20.0));
}

ParticipantList build_participant_list(const std::vector<VoiceListMember>& members,
                                       const std::vector<WatchedStreamVolume>& streams, const Json& prefs,
                                       bool deafened) {
    ParticipantList out;
    const Json* limits = member(prefs, "nativeVoiceLimits");
    for (const auto& m : members) {
        ParticipantSetting s{m.stream_id, user_voice_gain(prefs, m.user_id, deafened), std::nullopt};
        if (limits)
            if (const Json* l = member(*limits, m.user_id)) s.limit = voice_limit_ceiling(*l);
        out.push_back(s);
    }
    for (const auto& st : streams) out.push_back({st.audio_id, deafened ? 0.f : st.volume, std::nullopt});
    return out;
}

}  // namespace tamvex
