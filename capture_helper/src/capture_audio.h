#pragma once

#include <cstdint>

#include "pipe_protocol.h"

namespace tcap {

// Starts the "sys-audio" thread; without it the session simply runs without sound.
void start_audio_thread(uint32_t parent_pid, FrameWriterPtr writer);

}  // namespace tcap
