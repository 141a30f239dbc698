// The back end the process uses (audio_backend.h), chosen among the implementations: kept apart from
// the interface, which knows none of them.
#include "platform/audio_backend/audio_backend.h"

#include "platform/audio_backend/pulse_audio.h"
#include "platform/audio_backend/sim_audio.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace tamvex {

namespace {
std::mutex g_mutex;
std::shared_ptr<AudioBackend> g_backend;
std::atomic<bool> g_ended{false};

// No libpulse to speak to a sound server with: no device to list or open; voice and the microphone
// test say so.
class NoDeviceBackend : public AudioBackend {
  public:
    std::vector<AudioEndpoint> inputs() override { return {}; }
    std::vector<AudioEndpoint> outputs() override { return {}; }
    std::expected<std::unique_ptr<CaptureStream>, uint32_t> open_capture(const std::string&) override {
        return std::unexpected(kAudioErrorNotConnected);
    }
    std::expected<std::unique_ptr<PlaybackStream>, uint32_t> open_playback(const std::string&) override {
        return std::unexpected(kAudioErrorNotConnected);
    }
};
}  // namespace

std::shared_ptr<AudioBackend> audio_backend() {
    std::lock_guard lock(g_mutex);
    if (g_backend) return g_backend;
    if (g_ended) return std::make_shared<NoDeviceBackend>();
    const char* which = std::getenv("VDRM_AUDIO");
    if (which && std::string_view(which) == "null") {
        g_backend = make_null_backend();
    } else if (auto pulse = make_pulse_backend("Tamvex Vendrimoor")) {
        g_backend = *pulse;
    } else {
        g_backend = std::make_shared<NoDeviceBackend>();
    }
    return g_backend;
}

std::shared_ptr<AudioBackend> audio_backend_or(std::shared_ptr<AudioBackend> chosen) {
    return chosen ? chosen : audio_backend();
}

void end_audio() {
    g_ended = true;
    // Not under the back end's lock: a first use may hold it while it waits for the server.
    end_pulse_waits();
}

void set_audio_backend(std::shared_ptr<AudioBackend> backend) {
    std::lock_guard lock(g_mutex);
    g_backend = std::move(backend);
}

}  // namespace tamvex
