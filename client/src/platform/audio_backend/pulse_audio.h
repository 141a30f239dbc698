#pragma once

#include "platform/audio_backend/audio_backend.h"

namespace tamvex {

// PulseAudio (or PipeWire's PulseAudio server) through the asynchronous API on a threaded main loop.
// Connects to `server` ("unix:/path/native"), or to the default server ($PULSE_SERVER wins) when it is
// empty; an error text when none answers.
std::expected<std::shared_ptr<AudioBackend>, std::string> make_pulse_backend(const std::string& app_name,
                                                                           const std::string& server = {});

}  // namespace tamvex
