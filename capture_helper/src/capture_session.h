#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "cmdline.h"

namespace tcap {

using Clock = std::chrono::steady_clock;

Clock::time_point next_frame_deadline(Clock::time_point deadline, Clock::time_point now,
                                      std::chrono::nanoseconds interval);

// Everything capture mode does after the entry accepted the command line; ends the process.
[[noreturn]] void run_capture_session(const CaptureOptions& options);

}  // namespace tcap
