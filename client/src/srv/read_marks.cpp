#include "srv/read_marks.h"

#include "net/io_thread.h"
#include "util/run_mode.h"

#include <cstdlib>
#include <string>

namespace tamvex {

bool mark_channel_read(std::unordered_map<std::int64_t, std::int64_t>& unread,
                       std::unordered_map<std::int64_t, std::int64_t>& mentions, std::int64_t channel_id,
                       const ApiClient& api) {
    unread.erase(channel_id);
    mentions.erase(channel_id);
    if (background_mode()) return true;
    // The counts are already clear; a mark that cannot be queued goes with the next opening.
    return post_to_io_thread(IoLane::Quick, [api, path = "/channels/" + std::to_string(channel_id) + "/read"] {
        (void)api.send_json(HttpMethod::Post, path, nlohmann::ordered_json::object());
    });
}

}  // namespace tamvex
