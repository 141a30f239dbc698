#pragma once

#include "events/session_event.h"
#include "records/hotkey.h"
#include "screen_sender/screen_session.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamvex {

struct CaptureStartRequest {
    int64_t voice_channel_id = 0;
    Hotkey stop_key;
    SessionEventSender events;
    bool with_audio = false;
    StreamSettings settings;
    std::string source;  // "s:0" or "w:<window>"
    uint32_t memory_limit_mib = 0;  // 0 = none
    // The client's own file; empty = /proc/self/exe. The helper is always looked up beside it.
    std::filesystem::path own_executable;
    // Tests: runs once the helper runs, before the session takes it (a stop can land there).
    std::function<void(ScreenSession&, pid_t)> on_spawned;
};

using CaptureStartResult = std::expected<std::shared_ptr<ScreenSession>, std::string>;

// A share's first steps, which cost nothing: the helper's file is found, the session numbered, its
// sound queue started. The session is active from here on, so a stop may land at any time after.
struct CaptureLaunch {
    std::shared_ptr<ScreenSession> session;
    std::filesystem::path helper;
};
std::expected<CaptureLaunch, std::string> begin_capture_session(const CaptureStartRequest& request);

// The rest of the start: the emergency key, then the helper and its reader. Blocks for up to the 2 s
// of the key's handshake plus the process start, so never on the UI thread. None once the share runs;
// else the error text, the session stopped (or dropped, when it never began). A stop that lands
// before the helper is in the session ends it here: no helper is left running.
std::optional<std::string> launch_capture_helper(const CaptureLaunch& launch, CaptureStartRequest request);

// A session that never began goes without a stop record.
void discard_capture_session(ScreenSession& session);

// Both of the above in one call.
CaptureStartResult start_capture_helper(CaptureStartRequest request);

// Runs start_capture_helper on a thread of its own and hands the result to `done` there; the caller
// posts it to the thread that asked.
void start_capture_helper_async(CaptureStartRequest request, std::function<void(CaptureStartResult)> done);

// The helper's command line after the program name.
std::vector<std::string> capture_helper_args(const StreamSettings& settings, const std::string& source,
                                             long own_pid, bool with_audio);

// The body of "screen-stop-hotkey": grabs the key, answers the handshake (an error text, or none when
// the key is held), and stops the share through the emergency stop at the first press.
void screen_stop_hotkey_loop(std::shared_ptr<ScreenSession> session, Hotkey key,
                             std::promise<std::optional<std::string>> handshake);

// The helper's memory limit in MiB from the preferences: a whole number that fits 32 bits, else the
// default.
uint32_t helper_memory_limit_pref(const nlohmann::ordered_json& prefs);

// When a helper that ended by itself should be started again without the low layer: it refused the
// command line (an older helper that knows no low layer) while the low layer was asked for. The
// restart keeps the share's source.
bool low_layer_fallback_applies(std::string_view stop_text, std::optional<int> exit_code, bool low_layer_on,
                                bool already_done);

}  // namespace tamvex
