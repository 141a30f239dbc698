#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "cmdline.h"

namespace tcap {

using Clock = std::chrono::steady_clock;

Clock::time_point next_frame_deadline(Clock::time_point deadline, Clock::time_point now,
                                      std::chrono::nanoseconds interval);

// When new pictures may go: one an interval, with no catch-up after a late one. The schedule is
// set by the first picture and follows each later picture that comes after its deadline, and a
// picture may go up to half an interval early, so a source at the stream's own rate has its
// pictures go as they come, whenever the share started and however they wobble.
class FramePacer {
  public:
    explicit FramePacer(std::chrono::nanoseconds interval) : interval_(interval) {}
    // The first picture may go at once.
    Clock::time_point go_at() const { return deadline_ ? *deadline_ - interval_ / 2 : Clock::time_point{}; }
    // A picture went at `now`.
    void went(Clock::time_point now) { deadline_ = std::max(deadline_.value_or(now), now) + interval_; }

  private:
    std::optional<Clock::time_point> deadline_;
    std::chrono::nanoseconds interval_;
};

// Everything capture mode does after the entry accepted the command line; ends the process.
[[noreturn]] void run_capture_session(const CaptureOptions& options);

}  // namespace tcap
