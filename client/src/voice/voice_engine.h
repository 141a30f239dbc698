#pragma once

// The voice engine: captures, cleans, gates and encodes the microphone into voice packets for the
// connection, and decodes, mixes and plays the other members, on its own thread "tamvex-voice".

#include "events/session_event.h"
#include "platform/audio_backend/audio_backend.h"
#include "voice/media_settings.h"
#include "voice/noise_suppressor.h"
#include "voice/voice_engine_handle.h"
#include "voice/voice_engine_options.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tamvex {

std::expected<VoiceEngineHandle, std::string> start_voice_engine(const VoiceLink& link, uint32_t voice_id,
                                                                 SessionEventSender events,
                                                                 const MediaSettings& settings,
                                                                 const std::string& input_choice,
                                                                 VoiceEngineOptions options = {});

// The level a speaking message carries for a frame RMS.
float speaking_level(float rms);

}  // namespace tamvex
