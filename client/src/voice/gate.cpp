/*
 * Decides from a frame's level whether it passes on, and evens out loudness by scaling samples in
 * place. The gate opens at one level and closes at a lower one after a run of quiet frames, and in
 * low-data mode it joins frames in pairs. Gate and gain both carry state between calls, so frames
 * must come in order.
 */
#include "voice/gate.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tamvex {

GateOutput VoiceGate::process(std::span<const float> frame, float rms, int32_t threshold_db, bool low_data) {
    // The last span pointed into pending_, so it is emptied only now.
    if (std::exchange(handed_out_, false)) pending_.clear();
    threshold_db = std::clamp(threshold_db, -80, 0);
    if (threshold_db != threshold_db_) {
        threshold_db_ = threshold_db;
        open_level_ = std::pow(10.f, float(threshold_db) / 20.f);
        // About 3 dB lower: at -40 dB the gate opens at 0.01 and closes below about 0.0071.
        close_level_ = open_level_ * 0.7079458f;
    }
    if (low_data != low_data_) {
        pending_.clear();
        low_data_ = low_data;
    }
    const float x = std::isfinite(rms) ? std::max(rms, 0.f) : 0.f;
    if (!open_) {
        if (x < open_level_) {
            pending_.clear();
            return {};
        }
        open_ = true;
        hangover_ = 15;
    } else if (x >= close_level_) {
        hangover_ = 15;
    } else if (hangover_ > 0) {
        // Fifteen quiet frames in a row still pass; the sixteenth closes the gate.
        --hangover_;
    } else {
        open_ = false;
        pending_.clear();
        return {};
    }
    if (!low_data) return {true, frame};
    pending_.insert(pending_.end(), frame.begin(), frame.end());
    if (pending_.size() < 2 * kVoiceFrame) return {true, std::nullopt};
    handed_out_ = true;
    return {true, std::span<const float>(pending_)};
}

void AutoGain::process(std::vector<float>& samples) {
    double sum = 0;
    for (float v : samples) sum += double(v) * v;
    const float r = float(std::sqrt(sum / double(samples.empty() ? 1 : samples.size())));
    if (r > floor) {
        const float desired = std::clamp(target / std::max(r, 0.001f), min_gain, max_gain);
        // With gain 1 and r 0.01, desired is 5 and gain moves to 1.24.
        gain += (desired - gain) * (desired > gain ? rise : fall);
    }
    for (float& v : samples) v = std::clamp(v * gain, -1.f, 1.f);
}

float frame_rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float v : samples) sum += double(v) * v;
    return float(std::sqrt(sum / double(samples.empty() ? 1 : samples.size())));
}

}  // namespace tamvex
