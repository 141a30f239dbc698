#include "voice/media_settings.h"

#include "prefs/keys.h"

namespace tamvex {

uint32_t valid_mic_bitrate(int64_t v) {
    return (v % 16 == 0 && v / 16 >= 1 && v / 16 <= 4) ? uint32_t(v) : 32;
}

MediaSettings read_media_settings(const nlohmann::ordered_json& prefs, std::string output_device) {
    MediaSettings s;
    s.output_device = std::move(output_device);
    const nlohmann::ordered_json* media = nullptr;
    if (prefs.is_object()) {
        auto it = prefs.find("media");
        if (it != prefs.end()) media = &*it;
    }
    static const nlohmann::ordered_json none;
    const auto& m = media ? *media : none;
    if (m.is_object()) {
        auto it = m.find("micBitrate");
        // Only a whole number written without fraction or exponent counts.
        if (it != m.end() && it->is_number_unsigned()) {
            const auto v = it->get<uint64_t>();
            s.mic_bitrate = v <= 64 ? valid_mic_bitrate(int64_t(v)) : 32;
        } else if (it != m.end() && it->is_number_integer() && it->get<int64_t>() >= 0) {
            s.mic_bitrate = valid_mic_bitrate(it->get<int64_t>());
        }
    }
    s.krisp = read(prefs, pref::kNoiseSuppression);
    s.echo = read(prefs, pref::kEchoCancel);
    s.agc = read(prefs, pref::kAutoGain);
    s.low_data = read(prefs, pref::kLowData);
    return s;
}

int32_t voice_bitrate(uint32_t kbits, bool low_data) {
    if (low_data) return 24000;
    switch (kbits) {
        case 64: return 64000;
        case 48: return 48000;
        case 16: return 16000;
        default: return 32000;
    }
}

VoiceControls::VoiceControls(const MediaSettings& s)
    : bitrate(valid_mic_bitrate(s.mic_bitrate)), krisp(s.krisp), agc(s.agc), output_device_(s.output_device) {}

void VoiceControls::apply_media_settings(const MediaSettings& s) {
    krisp.store(s.krisp);
    agc.store(s.agc);
    bitrate.store(valid_mic_bitrate(s.mic_bitrate));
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
    if (change_counter_ != counter) return false;
    output_device_ = device;
    ++change_counter_;
    return true;
}

}  // namespace tamvex
