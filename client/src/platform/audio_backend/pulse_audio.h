#pragma once

#include "platform/audio_backend/audio_backend.h"

namespace tamvex {

// PulseAudio (or PipeWire's PulseAudio server) through the asynchronous API on a threaded main loop.
// Connects to `server` ("unix:/path/native"), or to the default server ($PULSE_SERVER wins) when it is
// empty. A server that is not there yet, or goes, is tried again with back-off: meanwhile the back end
// lists no device and server_session() is 0. An error text only when libpulse cannot be used.
std::expected<std::shared_ptr<AudioBackend>, std::string> make_pulse_backend(const std::string& app_name,
                                                                             const std::string& server = {});
// Ends the waits of every PulseAudio back end alive (end_waits), also of one still making its
// first connection.
void end_pulse_waits();

}  // namespace tamvex
