#include "srv/read_marks.h"

#include "net/io_thread.h"
#include "util/run_mode.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tamvex {

namespace {

// The channels whose mark is on its way, by server and channel. A mark covers every older message,
// so one more asked for meanwhile is kept as one (the newest client wins) and sent after it.
struct MarksInFlight {
    std::mutex mutex;
    std::map<std::pair<std::string, std::int64_t>, std::optional<ApiClient>> next;
};

MarksInFlight& marks_in_flight() {
    static auto* marks = new MarksInFlight;  // never destroyed: a background job may outlive main
    return *marks;
}

void send_marks(std::pair<std::string, std::int64_t> key, ApiClient api) {
    MarksInFlight& marks = marks_in_flight();
    const std::string path = "/channels/" + std::to_string(key.second) + "/read";
    struct Done {
        MarksInFlight& marks;
        const std::pair<std::string, std::int64_t>& key;
        bool sent_all = false;
        ~Done() {
            if (sent_all) return;
            // A failed body leaves no entry behind, or the channel would never be marked again.
            std::lock_guard lock(marks.mutex);
            marks.next.erase(key);
        }
    } done{marks, key};
    for (;;) {
        (void)api.send_json(HttpMethod::Post, path, nlohmann::ordered_json::object());
        std::lock_guard lock(marks.mutex);
        auto it = marks.next.find(key);
        if (it == marks.next.end() || !it->second) {
            if (it != marks.next.end()) marks.next.erase(it);
            done.sent_all = true;
            return;
        }
        api = std::move(*it->second);
        it->second.reset();
    }
}

}  // namespace

bool mark_channel_read(std::unordered_map<std::int64_t, std::int64_t>& unread,
                       std::unordered_map<std::int64_t, std::int64_t>& mentions, std::int64_t channel_id,
                       const ApiClient& api) {
    unread.erase(channel_id);
    mentions.erase(channel_id);
    if (background_mode()) return true;
    MarksInFlight& marks = marks_in_flight();
    auto key = std::make_pair(api.base_url(), channel_id);
    {
        std::lock_guard lock(marks.mutex);
        auto [it, fresh] = marks.next.try_emplace(key);
        if (!fresh) {
            it->second = api;
            return true;
        }
    }
    // The counts are already clear; a mark that cannot be queued goes with the next opening.
    if (post_to_io_thread(IoLane::Background, [key, api] { send_marks(key, api); })) return true;
    std::lock_guard lock(marks.mutex);
    marks.next.erase(key);
    return false;
}

}  // namespace tamvex
