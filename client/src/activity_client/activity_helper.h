#pragma once

// The activity helper: a program beside the client that answers each request line with one JSON
// line naming the running game and the playing media. One process serves every query; a query that
// fails in any way ends it, and the next one starts another.

#include "helper_process/helper_process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tamvex {

inline constexpr const char* kActivityHelperName = "tamvex-native-activity-helper";
// A reply line with its "\n" is at most this long.
inline constexpr std::size_t kActivityReplyMax = 131072;

class ActivityHelper {
  public:
    explicit ActivityHelper(std::filesystem::path program,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~ActivityHelper();
    ActivityHelper(const ActivityHelper&) = delete;
    ActivityHelper& operator=(const ActivityHelper&) = delete;

    // Blocking: writes the request line and reads one reply line. None when the helper cannot be
    // started, a write or read fails, the stream ends, the line is too long or not UTF-8 or not one
    // JSON value, or no answer comes within the timeout.
    std::optional<nlohmann::ordered_json> query(const nlohmann::ordered_json& request);
    // The waiting helper's process id, -1 when none waits (for tests).
    pid_t idle_pid();

  private:
    struct Running {
        SpawnedHelper proc;
        std::string buffered;  // bytes read past the last reply line
    };
    static void end(Running& r);
    bool exchange(Running& r, const std::string& line, std::string& reply);

    std::filesystem::path program_;
    std::chrono::milliseconds timeout_;
    // The waiting helper; a query takes it out, so no lock is held while it blocks.
    std::mutex mutex_;
    std::optional<Running> idle_;
};

// The one helper of this process, beside the running program (never from PATH).
ActivityHelper& activity_helper();

// What the poller asks: {"games", "music", "custom"} from the activity preferences. A switch that is
// missing or not a boolean counts as off.
nlohmann::ordered_json activity_helper_request(const nlohmann::ordered_json& prefs);

}  // namespace tamvex
