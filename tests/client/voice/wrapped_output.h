#pragma once

// A simulated back end whose loudspeaker stream a test wraps to change what the stream tells.

#include "platform/audio_backend/sim_audio.h"

#include <memory>

namespace tamvex::testing {

// The loudspeaker a test wraps: it passes everything on to the simulated stream unless it says more.
struct WrappedPlayback : PlaybackStream {
    std::unique_ptr<PlaybackStream> inner;
    std::expected<void, uint32_t> write(std::span<const int16_t> s) override { return inner->write(s); }
    std::expected<size_t, uint32_t> queued() override { return inner->queued(); }
    std::optional<StreamPosition> position() override { return inner->position(); }
};

// `Playback` derives from WrappedPlayback and has an `owner` pointer to the back end.
template <class Owner, class Playback>
struct WrappedOutput : AudioBackend {
    std::shared_ptr<SimAudioBackend> sim;
    std::vector<AudioEndpoint> inputs() override { return sim->inputs(); }
    std::vector<AudioEndpoint> outputs() override { return sim->outputs(); }
    std::expected<std::unique_ptr<CaptureStream>, uint32_t> open_capture(const std::string& d) override {
        return sim->open_capture(d);
    }
    std::expected<std::unique_ptr<PlaybackStream>, uint32_t> open_playback(const std::string& d) override {
        auto inner = sim->open_playback(d);
        if (!inner) return std::unexpected(inner.error());
        auto p = std::make_unique<Playback>();
        p->owner = static_cast<Owner*>(this);
        p->inner = std::move(*inner);
        return p;
    }
};

}  // namespace tamvex::testing
