#pragma once

#include <cstdint>
#include <vector>

#include "channel.h"
#include "pipe_protocol.h"

namespace tcap {

using PreviewChannel = ChannelPtr<std::vector<uint8_t>>;

void send_previews(PreviewChannel previews, FrameWriterPtr writer);
// Waits for the parent process to end, then ends this one with exit code 0.
[[noreturn]] void watch_parent(uint32_t pid);

}  // namespace tcap
