#pragma once

// How the voice engine is started, apart from the engine itself: what the view's environment
// carries.

#include "voice/noise_suppressor.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tamvex {

class AudioBackend;

struct VoiceEngineOptions {
    std::shared_ptr<AudioBackend> backend;  // the process's back end when empty
    // Where the noise suppressor comes from; the program's folder when empty.
    std::function<std::expected<NoiseSuppressorFiles, std::string>()> suppressor_files;
    // A one-time notice for the status line (noise suppression unavailable); called on the voice thread.
    std::function<void(const std::string&)> on_notice;
};

}  // namespace tamvex
