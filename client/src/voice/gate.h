#pragma once

// The stages a captured frame passes before encoding: the speech gate and the gain control.

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tamvex {

inline constexpr size_t kVoiceFrame = 960;

// The frame to encode is the one given in, or the gate's own two in low-data mode: valid until
// the next call.
struct GateOutput {
    bool open = false;
    std::optional<std::span<const float>> frame;  // 960 samples, or 1920 in low-data mode
};

class VoiceGate {
  public:
    VoiceGate() { pending_.reserve(2 * kVoiceFrame); }
    GateOutput process(std::span<const float> frame, float rms, int32_t threshold_db, bool low_data);
    // Capture was interrupted: closed, no hangover, nothing pending.
    void clear() {
        open_ = false;
        hangover_ = 0;
        pending_.clear();
        handed_out_ = false;
    }
    bool is_open() const { return open_; }
    float open_level() const { return open_level_; }
    float close_level() const { return close_level_; }

  private:
    std::vector<float> pending_;
    int32_t threshold_db_ = INT32_MIN;
    float open_level_ = 0.f, close_level_ = 0.f;
    uint16_t hangover_ = 0;
    bool open_ = false;
    bool low_data_ = false;
    bool handed_out_ = false;  // pending_ went out whole with the last call
};

struct AutoGain {
    float target = 0.05f;
    float gain = 1.0f;
    float min_gain = 0.2f, max_gain = 5.0f;
    float rise = 0.06f, fall = 0.03f;
    float floor = 0.002f;
    void process(std::vector<float>& samples);
};

float frame_rms(const std::vector<float>& samples);

}  // namespace tamvex
