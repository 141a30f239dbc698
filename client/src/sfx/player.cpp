/*
 * Plays short clips on a thread started by the first request. SfxThread::send queues each request
 * with its time; run_sfx_player takes them off one by one and passes them to an SfxPlayer, which
 * scales the samples and starts a voice on the backend. The player has no lock of its own and
 * lives on that thread. The channel's mutex is released while voices are started or reaped, so
 * slow audio output does not hold up send.
 */
#include "sfx/player.h"

#include "platform/audio_backend/audio_backend.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tamvex {

std::vector<std::int16_t> scale_samples(std::span<const unsigned char> clip, float gain) {
    std::vector<std::int16_t> out(clip.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto s =
            static_cast<std::int16_t>(std::uint16_t(clip[2 * i]) | std::uint16_t(clip[2 * i + 1]) << 8);
        // Clamped before the cast, since converting a float outside the 16-bit range is undefined:
        // 20000 at gain 2 becomes 32767, not 40000.
        const float x = std::clamp(float(s) * gain, -32768.f, 32767.f);
        out[i] = static_cast<std::int16_t>(x);  // toward zero
    }
    return out;
}

std::uint32_t playback_rate_hz(float rate) {
    const float hz = std::round(rate * 48000.f);
    // Written as a negation so that NaN is caught too. The 0 makes AudioLayerSfx refuse the
    // request; a rate of 1.5 gives 72000.
    if (!(hz > 0.f)) return 0;
    if (hz >= 4294967296.f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(hz);
}

namespace {

// The device runs at 48 kHz: the voice is resampled so that its own rate comes out as speed and pitch.
std::vector<std::int16_t> to_device_rate(const std::vector<std::int16_t>& in, std::uint32_t rate_hz) {
    if (rate_hz == kAudioRate || in.empty()) return in;
    // At 96000 Hz the step is 2, so 1000 samples become 500: half as long and twice the pitch.
    const double step = double(rate_hz) / double(kAudioRate);
    const auto n = static_cast<std::size_t>(double(in.size()) / step);
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double pos = double(i) * step;
        const auto k = static_cast<std::size_t>(pos);
        const double f = pos - double(k);
        // Blends the two neighbouring samples by the fraction f; past the end the last sample
        // stands in for the missing neighbour.
        const double a = in[std::min(k, in.size() - 1)], b = in[std::min(k + 1, in.size() - 1)];
        out[i] = static_cast<std::int16_t>(std::lround(a + (b - a) * f));
    }
    return out;
}

class StreamVoice : public SfxVoiceOutput {
  public:
    explicit StreamVoice(std::unique_ptr<PlaybackStream> stream) : stream_(std::move(stream)) {}
    bool done() override {
        if (!stream_) return true;
        auto q = stream_->queued();
        // A stream that cannot tell its queue length counts as finished, so its voice is reaped.
        return !q || *q == 0;
    }
    void stop() override { stream_.reset(); }

  private:
    std::unique_ptr<PlaybackStream> stream_;
};

class AudioLayerSfx : public SfxBackend {
  public:
    explicit AudioLayerSfx(std::shared_ptr<AudioBackend> audio) : audio_(std::move(audio)) {}
    std::unique_ptr<SfxVoiceOutput> start(const SfxRequest&, std::vector<std::int16_t> samples,
                                          std::uint32_t rate_hz) override {
        if (rate_hz == 0) return nullptr;
        // With no backend given, audio_backend() is asked at each start, not once at construction.
        const std::shared_ptr<AudioBackend> audio = audio_ ? audio_ : audio_backend();
        if (!audio) return nullptr;
        auto stream = audio->open_playback("");  // sounds go to the default output, whatever voice uses
        if (!stream) return nullptr;
        const std::vector<std::int16_t> played = to_device_rate(samples, rate_hz);
        // The whole clip is written at once, and done() later watches the stream's queue run
        // empty.
        if (!(*stream)->write(played)) return nullptr;
        return std::make_unique<StreamVoice>(std::move(*stream));
    }

  private:
    std::shared_ptr<AudioBackend> audio_;
};

}  // namespace

std::shared_ptr<SfxBackend> audio_layer_sfx_backend(std::shared_ptr<AudioBackend> audio) {
    return std::make_shared<AudioLayerSfx>(std::move(audio));
}

SfxPlayer::SfxPlayer(std::function<std::shared_ptr<SfxBackend>()> backend,
                     std::function<Clock::time_point()> now)
    : backend_(std::move(backend)), now_(std::move(now)) {}

SfxPlayer::~SfxPlayer() {
    stop_all();
}

bool SfxPlayer::start(const SfxRequest& request) {
    // Finished voices hold their place until reap removes them. A request over the limit is
    // refused, not kept for later.
    if (voices_.size() >= kMaxVoices) return false;
    std::shared_ptr<SfxBackend> backend = backend_();
    if (!backend) return false;
    auto output = backend->start(request, scale_samples(request.clip.bytes(), request.gain),
                                 playback_rate_hz(request.rate));
    if (!output) return false;
    voices_.push_back({std::move(output), now_()});
    return true;
}

void SfxPlayer::reap() {
    const Clock::time_point now = now_();
    std::erase_if(voices_, [&](Voice& v) {
        const bool done = v.output->done();
        // The time limit also ends a voice whose output never reports done, so it cannot hold a
        // place for good.
        if (!done && now - v.started < kVoiceLimit) return false;
        v.output->stop();
        return true;
    });
}

void SfxPlayer::stop_all() {
    for (Voice& v : voices_) v.output->stop();
    voices_.clear();
}

struct SfxThread::Channel {
    std::mutex mutex;
    std::condition_variable wake;
    // Each request with when it was sent.
    std::deque<std::pair<SfxRequest, Clock::time_point>> queue;
    std::shared_ptr<SfxBackend> backend;
    std::function<Clock::time_point()> now;
    bool stopping = false;
    bool failed = false;  // the thread could not be started: requests are dropped
    std::thread thread;
};

namespace {

void run_sfx_player(SfxThread::Channel& c) {
    pthread_setname_np(pthread_self(), "sfx");
    SfxPlayer player([&c] { return c.backend; });
    std::unique_lock lock(c.mutex);
    while (!c.stopping) {
        // With nothing playing the thread sleeps until it is woken. With voices it wakes at least
        // every 50 ms so that reap can release the finished ones.
        if (player.playing() == 0) {
            c.wake.wait(lock, [&] { return !c.queue.empty() || c.stopping; });
        } else {
            c.wake.wait_for(lock, std::chrono::milliseconds(50),
                            [&] { return !c.queue.empty() || c.stopping; });
        }
        if (c.stopping) break;
        std::optional<SfxRequest> next;
        if (!c.queue.empty()) {
            // Lateness is judged when the request is taken off, so a backlog built up during a
            // slow start is dropped instead of played late.
            if (c.now() - c.queue.front().second <= SfxThread::kLateLimit) next = c.queue.front().first;
            c.queue.pop_front();
        }
        lock.unlock();
        if (next) player.start(*next);  // a refused, failed or late request is dropped in silence
        player.reap();
        lock.lock();
    }
    lock.unlock();
    player.stop_all();
}

}  // namespace

SfxThread::SfxThread(std::shared_ptr<SfxBackend> backend, std::function<Clock::time_point()> now)
    : channel_(std::make_unique<Channel>()) {
    channel_->backend = backend ? std::move(backend) : audio_layer_sfx_backend();
    channel_->now = std::move(now);
}

SfxThread::~SfxThread() {
    {
        std::lock_guard lock(channel_->mutex);
        channel_->stopping = true;
        channel_->queue.clear();
    }
    // The lock is released first, because the thread needs it to see stopping and leave. The join
    // keeps the channel alive until the thread is done with it.
    channel_->wake.notify_one();
    if (channel_->thread.joinable()) channel_->thread.join();
}

bool SfxThread::started() const {
    std::lock_guard lock(channel_->mutex);
    return channel_->thread.joinable();
}

void SfxThread::send(const SfxRequest& request) {
    Channel& c = *channel_;
    {
        std::lock_guard lock(c.mutex);
        if (c.failed || c.stopping) return;
        if (!c.thread.joinable()) {
            try {
                // The new thread blocks on the mutex held here, so it first looks at the queue
                // once this request is in it.
                c.thread = std::thread([&c] { run_sfx_player(c); });
            } catch (...) {
                // Final for this object: later requests return early and no new thread is tried.
                c.failed = true;
                return;
            }
        }
        c.queue.emplace_back(request, c.now());
    }
    c.wake.notify_one();
}

}  // namespace tamvex
