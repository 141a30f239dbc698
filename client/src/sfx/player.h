#pragma once

// The sound-effect player: one background thread "sfx" that turns each queued request into one
// playing voice on an output of its own, at most 10 at a time.

#include "sfx/clips.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tamvex {

class AudioBackend;

struct SfxRequest {
    SoundClip clip;
    float gain = 1.f;  // applied to every sample
    float rate = 1.f;  // played at rate x 48000 samples per second: speed and pitch together
};

// The clip's samples times gain, clamped once and cut toward zero; length / 2 samples.
std::vector<std::int16_t> scale_samples(std::span<const unsigned char> clip, float gain);
// rate x 48000 in single precision, to the nearest integer (halves away from zero), held to 32 bits.
std::uint32_t playback_rate_hz(float rate);

// One playing voice's own output.
class SfxVoiceOutput {
  public:
    virtual ~SfxVoiceOutput() = default;
    virtual bool done() = 0;
    virtual void stop() = 0;
};

// Where voices play. A null result drops the request.
class SfxBackend {
  public:
    virtual ~SfxBackend() = default;
    virtual std::unique_ptr<SfxVoiceOutput> start(const SfxRequest& request,
                                                  std::vector<std::int16_t> samples,
                                                  std::uint32_t rate_hz) = 0;
};

// Voices on the default output of an audio back end (the process's when null).
std::shared_ptr<SfxBackend> audio_layer_sfx_backend(std::shared_ptr<AudioBackend> audio = nullptr);

// The voice list of the player thread, in start order.
class SfxPlayer {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxVoices = 10;
    // A voice that never reports done is stopped after this long.
    static constexpr std::chrono::seconds kVoiceLimit{8};

    explicit SfxPlayer(
        std::function<std::shared_ptr<SfxBackend>()> backend,
        std::function<Clock::time_point()> now = [] { return Clock::now(); });
    ~SfxPlayer();
    // False when refused (10 voices play) or when the back end could not start it.
    bool start(const SfxRequest& request);
    // Ends the finished voices; the others keep their order.
    void reap();
    void stop_all();
    std::size_t playing() const { return voices_.size(); }

  private:
    struct Voice {
        std::unique_ptr<SfxVoiceOutput> output;
        Clock::time_point started;
    };
    std::function<std::shared_ptr<SfxBackend>()> backend_;
    std::function<Clock::time_point()> now_;
    std::vector<Voice> voices_;
};

// The player's own thread "sfx", started by the first request. Its owner ends it: the destructor
// stops the playing voices and joins the thread.
class SfxThread {
  public:
    using Clock = std::chrono::steady_clock;
    // A request that waited longer than this to be started (a stalled sound server holds the
    // thread in its device's opening) is dropped: it would sound out of its moment, and a stall
    // would end in a burst of every sound queued meanwhile.
    static constexpr std::chrono::milliseconds kLateLimit{250};

    // Voices start on `backend`; null: the audio layer's default output.
    explicit SfxThread(
        std::shared_ptr<SfxBackend> backend = nullptr,
        std::function<Clock::time_point()> now = [] { return Clock::now(); });
    ~SfxThread();
    SfxThread(const SfxThread&) = delete;
    SfxThread& operator=(const SfxThread&) = delete;
    // Queues a request, starting the thread on first use; never blocks on playback.
    void send(const SfxRequest& request);
    bool started() const;

    struct Channel;

  private:
    std::unique_ptr<Channel> channel_;
};

}  // namespace tamvex
