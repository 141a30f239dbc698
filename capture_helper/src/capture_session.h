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
// set by the first picture, a picture may go up to half an interval early and half an interval
// after the last one, so a source at the stream's own rate has its pictures go as they come,
// whenever the share started and however they wobble. A late picture keeps the schedule's place
// within the interval where it was up to half an interval late, and moves it by the rest: a stall
// that restarted the schedule from the held picture left every later picture of a steady source
// waiting for its turn, up to half an interval each for the rest of the share.
class FramePacer {
  public:
    explicit FramePacer(std::chrono::nanoseconds interval) : interval_(interval) {}
    // The first picture may go at once.
    Clock::time_point go_at() const {
        return deadline_ ? std::max(*deadline_ - interval_ / 2, last_ + interval_ / 2) : Clock::time_point{};
    }
    // A picture went at `now`.
    void went(Clock::time_point now) {
        if (!deadline_) {
            deadline_ = now + interval_;
        } else if (now <= *deadline_) {
            *deadline_ += interval_;
        } else {
            const auto late = (now - *deadline_) % interval_;
            deadline_ = now + interval_ - std::min(late, interval_ / 2);
        }
        last_ = now;
    }

  private:
    std::optional<Clock::time_point> deadline_;
    Clock::time_point last_{};
    std::chrono::nanoseconds interval_;
};

// Everything capture mode does after the entry accepted the command line; ends the process.
[[noreturn]] void run_capture_session(const CaptureOptions& options);

}  // namespace tcap
