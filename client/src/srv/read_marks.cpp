#include "srv/read_marks.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

namespace tamvex {

bool is_background_mode() {
    static const bool background = std::getenv("TAMVEX_NATIVE_BG") != nullptr;
    return background;
}

bool mark_channel_read(std::unordered_map<std::int64_t, std::int64_t>& unread,
                       std::unordered_map<std::int64_t, std::int64_t>& mentions, std::int64_t channel_id,
                       const ApiClient& api) {
    unread.erase(channel_id);
    mentions.erase(channel_id);
    if (is_background_mode()) return true;
    try {
        std::thread([api, path = "/channels/" + std::to_string(channel_id) + "/read"] {
            (void)api.send_json(HttpMethod::Post, path, nlohmann::ordered_json::object());
        }).detach();
    } catch (const std::system_error&) {
        // The counts are already clear; the mark goes with the next opening of the channel.
        return false;
    }
    return true;
}

}  // namespace tamvex
