#pragma once

#include "platform/global_hotkeys/hotkey.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tamvex {

// The tester settings of this device ("native-diagnostics/settings.json"); owned by the journal thread.
struct Config {
    bool enabled = false;
    Hotkey key;       // lag marker
    Hotkey stop_key;  // emergency stop of screen sharing
    bool operator==(const Config&) const = default;
};

Hotkey default_marker_key();  // F9
Hotkey default_stop_key();    // F10
Config default_tester_config();

// Strict reader of "settings.json" (object or array form, old marker-key names); the error texts are
// for logs only: a failure means the defaults.
std::expected<Config, std::string> parse_tester_config(std::string_view text);
std::expected<Hotkey, std::string> parse_hotkey_json(const nlohmann::ordered_json& v);
std::expected<Hotkey, std::string> parse_marker_key(const nlohmann::ordered_json& v);
nlohmann::ordered_json write_hotkey_json(const Hotkey& hotkey);
std::string serialize_tester_config(const Config& config);

struct TesterSnapshot {
    Hotkey key;
    Hotkey stop_key;
    std::filesystem::path folder;
    std::optional<std::string> error_text;
    std::uint64_t marker_count = 0;
    bool enabled = false;
    bool hotkey_registered = false;
    friend bool operator==(const TesterSnapshot&, const TesterSnapshot&) = default;
};

// Shared by the journal thread, the settings window and the screen-share start. Every access holds
// the lock only for the copy; a failure inside marks the state broken and readers then get nothing.
class TesterState {
  public:
    TesterState(const Config& config, std::filesystem::path folder);

    std::optional<TesterSnapshot> snapshot() const;
    // Runs fn on the fields under the lock; false when the state is broken.
    bool update(const std::function<void(TesterSnapshot&)>& fn);
    void mark_broken();

  private:
    mutable std::mutex lock_;
    TesterSnapshot fields_;
    bool broken_ = false;
};

void set_tester_error(TesterState& state, std::string text);

// Reads folder/"settings.json"; the defaults on any failure. Nothing is reported or rewritten.
Config load_tester_config(const std::filesystem::path& folder);
// Writes the settings compactly; a failure becomes the tester error text.
void save_tester_config(const std::filesystem::path& path, const Config& config, TesterState& state);

}  // namespace tamvex
