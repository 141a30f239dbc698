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

// When new pictures may go: one an interval on average, with no catch-up after a late one. `due_` is
// when the next picture would go at exactly the stream's rate; a picture may go up to a whole
// interval before it and no sooner than half an interval after the last one, and a late picture
// moves it on from itself. So any stretch holds at most its length in intervals plus two pictures,
// a faster source gets exactly the rate, and a source at the stream's own rate goes as it comes
// whatever its phase: with half an interval of allowance, a source whose pictures came just after
// the schedule's slots (the share's first read and encode take most of an interval, and the
// source's next picture comes during them) had every picture wait for its turn for the rest of
// the share.
class FramePacer {
  public:
    explicit FramePacer(std::chrono::nanoseconds interval) : interval_(interval) {}
    // The first picture may go at once.
    Clock::time_point go_at() const {
        return due_ ? std::max(*due_ - interval_, last_ + interval_ / 2) : Clock::time_point{};
    }
    // A picture went at `now`.
    void went(Clock::time_point now) {
        due_ = std::max(due_.value_or(now), now) + interval_;
        last_ = now;
    }

  private:
    std::optional<Clock::time_point> due_;
    Clock::time_point last_{};
    std::chrono::nanoseconds interval_;
};

// Everything capture mode does after the entry accepted the command line; ends the process.
[[noreturn]] void run_capture_session(const CaptureOptions& options);

}  // namespace tcap
