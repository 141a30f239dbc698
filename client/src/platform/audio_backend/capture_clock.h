#pragma once

// Where a capture device stands, told from when its samples arrive. They come in fragments, each
// late by the sound server's and this process's scheduling and never early: on a busy machine by
// milliseconds, fragment by fragment. The least delayed arrival of the last two seconds tells best
// when the device captured what it delivered.

#include <cstdint>
#include <deque>
#include <optional>

namespace tamvex {

class CaptureClock {
  public:
    static constexpr int64_t kWindowNs = 2'000'000'000;

    // `captured` samples in all had arrived by `at_ns` (a steady clock).
    void delivered(uint64_t captured, int64_t at_ns);
    // Samples the device had captured by `at_ns`: at least what arrived, and at most `ahead` more
    // (a stalled stream does not run on); none before the first arrival.
    std::optional<uint64_t> captured_by(int64_t at_ns, uint64_t ahead) const;

  private:
    // An arrival, and when the stream's first sample would have come at that pace.
    struct Arrival {
        int64_t at_ns, origin_ns;
    };
    // The arrivals of the window that no later one undercuts, earliest origin first.
    std::deque<Arrival> earliest_;
    uint64_t captured_ = 0;
};

}  // namespace tamvex
