/*
 * Reads notification mutes out of the preferences without changing them. The key lookup turns one
 * stored number into a state, and the channel check runs it for up to three keys, from the
 * narrowest scope to the widest, stopping at the first mute in force.
 */
#include "srv/mutes.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "records/user.h"

namespace tamvex {

MuteState mute_deadline(const Json& mutes, std::string_view key, std::int64_t now_ms) {
    if (!mutes.is_object()) return {};
    auto it = mutes.find(key);
    if (it == mutes.end() || !it->is_number()) return {};
    if (it->is_number_float()) {
        const double d = *it->get_ptr<const Json::number_float_t*>();
        if (std::isnan(d)) return {};
        if (d < 0) return {true, -1};
        if (d > static_cast<double>(now_ms)) return {true, json_i64(*it).value_or(0)};
        return {};
    }
    const auto n = json_i64(*it).value_or(0);
    if (n < 0) return {true, -1};
    // The comparison is strict, so a mute whose end equals now_ms is already over.
    if (n > now_ms) return {true, n};
    return {};
}

bool channel_or_parent_muted(const Json& mutes, std::int64_t now_ms, const Server& server,
                             const Channel& channel) {
    if (!mutes.is_object() || mutes.empty()) return false;
    if (mute_deadline(mutes, "c" + std::to_string(channel.id), now_ms).muted) return true;
    if (channel.parent_id && mute_deadline(mutes, "k" + std::to_string(*channel.parent_id), now_ms).muted)
        return true;
    return mute_deadline(mutes, "s" + std::to_string(server.id), now_ms).muted;
}

}  // namespace tamvex
