#pragma once

#include "events/session_event.h"
#include "records/hotkey.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tamvex {

struct VoiceHotkeyConfig {
    std::optional<Hotkey> mute;
    std::optional<Hotkey> deafen;
    std::optional<Hotkey> ptt;
    friend bool operator==(const VoiceHotkeyConfig&, const VoiceHotkeyConfig&) = default;
};

// Configurations on their way to the hotkey thread; closed when the last sender is gone.
class VoiceHotkeyChannel {
  public:
    void send(VoiceHotkeyConfig config);
    void close();
    // The next configuration, waiting at most `wait`; `closed` tells an end from a quiet turn.
    std::optional<VoiceHotkeyConfig> receive(std::chrono::milliseconds wait, bool& closed);
    // Configurations the thread has finished with (applied or found equal); tests wait on it.
    std::atomic<uint64_t> handled{0};

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<VoiceHotkeyConfig> queue_;
    bool closed_ = false;
};

// The body of "voice-hotkeys": registers the configured keys and posts their actions until the
// channel closes.
void run_global_hotkeys(std::shared_ptr<VoiceHotkeyChannel> channel, SessionEventSender events);

// Starts the thread once per process; later calls do nothing.
void start_global_hotkeys(SessionEventSender events);
// Hands a configuration to the running thread; nothing before it was started.
bool send_voice_hotkeys(const VoiceHotkeyConfig& config);
// Configurations the running thread has finished with (0 before it was started); tests wait on it.
uint64_t voice_hotkeys_handled();
// At the program's end: the running thread lets go of its keys, waiting at most `wait` for it.
void release_global_hotkeys(std::chrono::milliseconds wait);

// An action's stored hotkey when it reads as a whole one.
std::optional<Hotkey> read_pref_hotkey(const nlohmann::ordered_json& prefs, std::string_view action);
// Reads "nativeHotkeys" from the preferences and sends the three keys to the thread.
void reload_global_hotkeys(const nlohmann::ordered_json& prefs);

}  // namespace tamvex
