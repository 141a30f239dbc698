#pragma once

// The voice media preferences and the small shared record through which they reach a running engine.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace tamvex {

struct MediaSettings {
    std::string output_device;  // "" = the system's default device
    uint32_t mic_bitrate = 32;  // kbit/s: 16, 32, 48 or 64
    bool krisp = true;
    bool echo = true;
    bool agc = true;
    bool low_data = false;
    int32_t threshold_db = -42;  // the voice gate's bar, -80 .. 0
};

// 16, 32, 48 and 64 stand; anything else is the key's default.
uint32_t valid_mic_bitrate(int64_t kbits);
// The voice gate's bar in dB, -80 .. 0.
int32_t read_threshold_db(const nlohmann::ordered_json& prefs);
// Every setting the engine takes, the gate's bar included.
MediaSettings read_media_settings(const nlohmann::ordered_json& prefs, std::string output_device);
// The encoder's bits per second for a kbit/s setting; low-data mode overrides it.
int32_t voice_bitrate(uint32_t kbits, bool low_data);

class VoiceControls {
  public:
    VoiceControls() = default;
    explicit VoiceControls(const MediaSettings& s);

    void apply_media_settings(const MediaSettings& s);
    // (change counter, output choice), read together.
    std::pair<uint64_t, std::string> output_device() const;
    // The change counter alone: no copy of the choice.
    uint64_t output_device_counter() const;
    // Writes back the device that keeps playing, unless the choice changed since `counter`.
    bool set_engine_state(uint64_t counter, const std::string& device);

    std::atomic<uint32_t> bitrate{32};
    std::atomic<bool> krisp{true};
    std::atomic<bool> agc{true};
    std::atomic<bool> low_data{false};
    std::atomic<bool> echo{true};
    std::atomic<int32_t> threshold_db{-42};

  private:
    mutable std::mutex mutex_;
    std::string output_device_;
    uint64_t change_counter_ = 0;
};

}  // namespace tamvex
