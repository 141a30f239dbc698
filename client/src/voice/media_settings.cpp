/*
 * Turns stored voice preferences into checked values and hands them to a running engine. Reading
 * yields a plain settings record; applying it stores the simple values as atomics and the output
 * device under a mutex. A counter rises with each device change, so a reader can poll it and fetch
 * the name only when it has moved.
 */
#include "voice/media_settings.h"

#include "prefs/keys.h"

#include <algorithm>
#include <climits>

namespace tamvex {

// 48 passes; 40 leaves a remainder and 80 divides to 5, so both give the fallback.
uint32_t valid_mic_bitrate(int64_t v) {
    return (v % 16 == 0 && v / 16 >= 1 && v / 16 <= 4) ? uint32_t(v) : uint32_t(pref::kMicBitrate.fallback);
}

int32_t read_threshold_db(const nlohmann::ordered_json& prefs) {
    // A number past the signed range is a stray value, not the loudest bar.
    const auto* t = stored(prefs, pref::kThresholdDb.path);
    if (t && t->is_number_unsigned() && t->get<uint64_t>() > uint64_t(INT64_MAX))
        return int32_t(pref::kThresholdDb.fallback);
    return int32_t(std::clamp<int64_t>(read(prefs, pref::kThresholdDb), -80, 0));
}

MediaSettings read_media_settings(const nlohmann::ordered_json& prefs, std::string output_device) {
    MediaSettings s;
    s.output_device = std::move(output_device);
    // Only a whole number written without fraction or exponent counts.
    s.mic_bitrate = valid_mic_bitrate(read(prefs, pref::kMicBitrate));
    s.krisp = read(prefs, pref::kNoiseSuppression);
    s.echo = read(prefs, pref::kEchoCancel);
    s.agc = read(prefs, pref::kAutoGain);
    s.low_data = read(prefs, pref::kLowData);
    s.threshold_db = read_threshold_db(prefs);
    return s;
}

int32_t voice_bitrate(uint32_t kbits, bool low_data) {
    // Replaces the chosen rate even when that is lower, as with 16.
    if (low_data) return 24000;
    switch (kbits) {
        case 64: return 64000;
        case 48: return 48000;
        case 16: return 16000;
        default: return 32000;
    }
}

// The first choice is no change.
VoiceControls::VoiceControls(const MediaSettings& s) : output_device_(s.output_device) {
    // The device already matches here, so the counter stays 0.
    apply_media_settings(s);
}

void VoiceControls::apply_media_settings(const MediaSettings& s) {
    krisp.store(s.krisp);
    agc.store(s.agc);
    low_data.store(s.low_data);
    echo.store(s.echo);
    threshold_db.store(s.threshold_db);
    bitrate.store(valid_mic_bitrate(s.mic_bitrate));
    // The lock covers only the device and its counter; a reader may briefly see new atomics beside
    // the old device.
    std::lock_guard lock(mutex_);
    if (s.output_device != output_device_) {
        output_device_ = s.output_device;
        ++change_counter_;
    }
}

std::pair<uint64_t, std::string> VoiceControls::output_device() const {
    std::lock_guard lock(mutex_);
    return {change_counter_, output_device_};
}

uint64_t VoiceControls::output_device_counter() const {
    std::lock_guard lock(mutex_);
    return change_counter_;
}

bool VoiceControls::set_engine_state(uint64_t counter, const std::string& device) {
    std::lock_guard lock(mutex_);
    // If the caller read counter 4 and a new choice made it 5, the write is refused and the newer
    // choice stands.
    if (change_counter_ != counter) return false;
    output_device_ = device;
    // The caller's counter is now stale too, so it must read the new one before writing again.
    ++change_counter_;
    return true;
}

}  // namespace tamvex
