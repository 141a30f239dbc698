/*
 * Keeps a sliding-window minimum of arrival origins, then extrapolates the device's position from
 * the smallest at the nominal rate.
 */
#include "platform/audio_backend/capture_clock.h"

#include "platform/audio_backend/audio_backend.h"

#include <algorithm>

namespace tamvex {

void CaptureClock::delivered(uint64_t captured, int64_t at_ns) {
    captured_ = captured;
    // 480 samples (10 ms) arriving at 50 ms put the origin at 40 ms.
    const Arrival a{at_ns, at_ns - audio_samples_ns(captured)};
    while (!earliest_.empty() && earliest_.back().origin_ns >= a.origin_ns) earliest_.pop_back();
    // Pushed before the trimming below, so front() there always has an element.
    earliest_.push_back(a);
    while (earliest_.front().at_ns < at_ns - kWindowNs) earliest_.pop_front();
}

std::optional<uint64_t> CaptureClock::captured_by(int64_t at_ns, uint64_t ahead) const {
    if (earliest_.empty()) return std::nullopt;
    const int64_t since = at_ns - earliest_.front().origin_ns;
    const uint64_t pos = since > 0 ? uint64_t(double(since) * kAudioRate / 1e9) : 0;
    // With origin 40 ms, 480 arrived and `ahead` 100, asking at 55 ms computes 720 and returns
    // 580.
    return std::clamp<uint64_t>(pos, captured_, captured_ + ahead);
}

}  // namespace tamvex
