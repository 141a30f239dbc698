#pragma once

#include "platform/audio_backend/audio_backend.h"

namespace tamvex {

// PulseAudio (or PipeWire's PulseAudio server) through the asynchronous API on a threaded main loop.
// Connects to the default server ($PULSE_SERVER wins); an error text when none answers.
std::expected<std::shared_ptr<AudioBackend>, std::string> make_pulse_backend(const std::string& app_name);

}  // namespace tamvex
