#pragma once

// Back ends without a sound card, on a sample clock: null (silence in, nothing out), file (a WAV
// source in, what was played recorded) and loopback (what plays comes back into the microphone
// after a delay, like a loudspeaker heard by the microphone).

#include "platform/audio_backend/audio_backend.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace tamvex {

// Samples at 48 kHz since some origin. Real time by default; tests step a virtual one.
using SampleClock = std::function<uint64_t()>;
SampleClock steady_sample_clock();  // origin: the first call in the process

class VirtualClock {
  public:
    uint64_t now() const { return t_.load(); }
    void advance(uint64_t samples) { t_ += samples; }
    SampleClock clock() const {
        return [this] { return now(); };
    }

  private:
    std::atomic<uint64_t> t_{0};
};

struct SimRoomOptions {
    // Fed to the microphone, indexed by clock sample; silence outside it.
    std::vector<float> source;
    float echo_gain = 0.f;
    uint32_t echo_delay = 960;
    // Keep everything played, indexed by clock sample, for played().
    bool record = false;
};

// The air between one loudspeaker and one microphone.
class SimRoom {
  public:
    SimRoom(SampleClock clock, SimRoomOptions options);

    // What was played at each clock sample from 0 to now (only when recording).
    std::vector<float> played();
    uint64_t now() const { return clock_(); }

    // Used by the streams.
    struct Play {
        std::vector<int16_t> pending;  // written, not yet played (front at pending_head)
        size_t pending_head = 0;
        uint64_t written = 0, played = 0;
        uint64_t last = 0;
        bool open = false;
    };
    std::mutex mutex;
    Play play;
    void advance_locked(uint64_t now);
    float heard_locked(uint64_t clock_sample) const;
    float source_at(uint64_t clock_sample) const;
    const SimRoomOptions& options() const { return options_; }

  private:
    SampleClock clock_;
    SimRoomOptions options_;
    std::vector<float> ring_;  // played samples by clock index, 4 s
    uint64_t ring_end_ = 0;
    std::vector<float> recorded_;
    uint64_t recorded_origin_ = 0;
    bool recorded_started_ = false;
};

class SimAudioBackend : public AudioBackend {
  public:
    explicit SimAudioBackend(std::shared_ptr<SimRoom> room) : room_(std::move(room)) {}
    std::vector<AudioEndpoint> inputs() override;
    std::vector<AudioEndpoint> outputs() override;
    std::expected<std::unique_ptr<CaptureStream>, uint32_t> open_capture(const std::string& device) override;
    std::expected<std::unique_ptr<PlaybackStream>, uint32_t> open_playback(const std::string& device) override;
    const std::shared_ptr<SimRoom>& room() const { return room_; }
    // A microphone that fails to open, for the error paths.
    std::atomic<bool> fail_capture{false};
    std::atomic<bool> fail_playback{false};
    // A machine without the device: none listed, and the default does not open.
    std::atomic<bool> no_inputs{false};
    std::atomic<bool> no_outputs{false};

  private:
    std::shared_ptr<SimRoom> room_;
};

std::shared_ptr<SimAudioBackend> make_null_backend(SampleClock clock = steady_sample_clock());
std::shared_ptr<SimAudioBackend> make_loopback_backend(SampleClock clock, float echo_gain, uint32_t echo_delay,
                                                       std::vector<float> source = {}, bool record = false);

}  // namespace tamvex
