/*
 * Keeps a queue of report origins that rises from front to back, so the front is the window's
 * least delayed report and positions are extrapolated from it.
 */
#include "platform/audio_backend/stream_clock.h"

#include "platform/audio_backend/audio_backend.h"

#include <algorithm>

namespace tamvex {

void StreamClock::report(uint64_t samples, int64_t at_ns) {
    const Report r{at_ns, at_ns - audio_samples_ns(samples)};
    while (!earliest_.empty() && earliest_.back().origin_ns >= r.origin_ns) earliest_.pop_back();
    earliest_.push_back(r);
    while (earliest_.front().at_ns < at_ns - kWindowNs) earliest_.pop_front();
}

std::optional<double> StreamClock::samples_at(int64_t at_ns) const {
    if (earliest_.empty()) return std::nullopt;
    return double(at_ns - earliest_.front().origin_ns) * kAudioRate / 1e9;
}

uint64_t PlaybackReckoning::played(int64_t at_ns) {
    // The estimate must exceed played_, so a negative one does not reach the unsigned cast.
    if (const auto at = clock_.samples_at(at_ns); at && *at > double(played_))
        played_ = std::min(uint64_t(*at), written_);
    return played_;
}

}  // namespace tamvex
