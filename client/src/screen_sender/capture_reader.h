#pragma once

#include "screen_sender/screen_session.h"

#include <memory>

namespace tamvex {

inline constexpr uint32_t kMaxCaptureMessage = 1048577;  // kind byte plus 1 MiB
inline constexpr size_t kMaxCaptureJson = 16384;

// The body of "screen-capture-reader": reads the helper's framed output until it ends or the share
// stops, and hands each message on. Owns `fd` and closes it.
void read_capture_stream(std::shared_ptr<ScreenSession> session, int fd);

}  // namespace tamvex
