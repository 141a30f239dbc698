/*
 * Simulates a sound card without threads of its own: a shared room is brought up to the clock's
 * present when a stream reads or writes, moving due samples from the playback queue into a ring of
 * recent output. Capture computes its samples on demand, adding a delayed read of that ring to a
 * fixed source. Both streams hold the same room, and its mutex guards the queue, ring and
 * recording. The room must be advanced before playback state is read or changed, or samples land
 * at the wrong clock time.
 */
#include "platform/audio_backend/sim_audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tamvex {

namespace {
constexpr size_t kRingSamples = 4 * kAudioRate;
constexpr uint64_t kMaxBacklog = 2 * kAudioRate;

// NaN and infinity become silence, because clamp lets NaN through and lround has no defined result
// for it. Full scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767.
int16_t to_i16(float v) {
    if (!std::isfinite(v)) return 0;
    v = std::clamp(v, -1.f, 1.f);
    return int16_t(std::lround(v * 32767.f));
}
}  // namespace

SampleClock steady_sample_clock() {
    static const auto origin = std::chrono::steady_clock::now();
    return [] {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin);
        return uint64_t(ns.count()) * kAudioRate / 1'000'000'000ull;
    };
}

SimRoom::SimRoom(SampleClock clock, SimRoomOptions options)
    : clock_(std::move(clock)), options_(std::move(options)), ring_(kRingSamples, 0.f) {
    play.last = clock_();
    ring_end_ = play.last;
}

// The caller holds the mutex. Each clock sample since the last call takes one queued sample, or
// silence if the queue is empty or closed; silence does not count as played. Repeating a call with
// the same time changes nothing.
void SimRoom::advance_locked(uint64_t now) {
    if (options_.record && recorded_.size() < now) recorded_.resize(now, 0.f);
    for (uint64_t t = play.last; t < now; ++t) {
        float v = 0.f;
        if (play.open && play.pending_head < play.pending.size()) {
            v = float(play.pending[play.pending_head++]) / 32768.f;
            ++play.played;
        }
        ring_[t % kRingSamples] = v;
        if (options_.record) recorded_[t] = v;
    }
    // Consumed samples are cut away only once they outnumber those left, so the erase moves less
    // than was played: with 5000 of 9000 consumed it moves 4000.
    if (play.pending_head > 4096 && play.pending_head * 2 > play.pending.size()) {
        play.pending.erase(play.pending.begin(), play.pending.begin() + long(play.pending_head));
        play.pending_head = 0;
    }
    play.last = std::max(play.last, now);
    ring_end_ = play.last;
}

float SimRoom::heard_locked(uint64_t c) const {
    // At the end index nothing has played yet, and further back than the ring's length the slot
    // holds a newer sample. With the end at 200000 and 192000 slots, 8000 is the oldest index that
    // can be read.
    if (c >= ring_end_ || ring_end_ - c > kRingSamples) return 0.f;
    return ring_[c % kRingSamples];
}

float SimRoom::source_at(uint64_t c) const {
    return c < options_.source.size() ? options_.source[c] : 0.f;
}

std::vector<float> SimRoom::played() {
    std::lock_guard lock(mutex);
    advance_locked(clock_());
    return recorded_;
}

namespace {

class SimCapture : public CaptureStream {
  public:
    explicit SimCapture(std::shared_ptr<SimRoom> room) : room_(std::move(room)), open_at_(room_->now()) {}

    std::expected<size_t, uint32_t> available() override {
        const uint64_t pos = room_->now() - open_at_;
        if (pos - taken_ > kMaxBacklog) taken_ = pos - kMaxBacklog;  // an overrun loses the oldest audio
        return size_t(pos - taken_);
    }
    std::expected<bool, uint32_t> read(std::span<int16_t> out) override {
        auto avail = available();
        if (*avail < out.size()) return false;
        std::lock_guard lock(room_->mutex);
        // Rendering playback up to now fills the ring first; otherwise the latest echo would read
        // as silence.
        room_->advance_locked(room_->now());
        const auto& o = room_->options();
        for (size_t i = 0; i < out.size(); ++i) {
            const uint64_t c = open_at_ + taken_ + i;
            float v = room_->source_at(c);
            // The index test stops the unsigned subtraction from wrapping near clock zero. With
            // the default delay of 960, capture sample 48960 hears what played at 48000.
            if (o.echo_gain != 0.f && c >= o.echo_delay) v += o.echo_gain * room_->heard_locked(c - o.echo_delay);
            out[i] = to_i16(v);
        }
        taken_ += out.size();
        return true;
    }
    std::optional<StreamPosition> position() override {
        const uint64_t now = room_->now();
        return StreamPosition{now - open_at_, audio_samples_ns(now)};
    }

  private:
    std::shared_ptr<SimRoom> room_;
    uint64_t open_at_;
    uint64_t taken_ = 0;
};

class SimPlayback : public PlaybackStream {
  public:
    explicit SimPlayback(std::shared_ptr<SimRoom> room) : room_(std::move(room)) {
        std::lock_guard lock(room_->mutex);
        // Settles the clock time before this stream, so old ring slots are overwritten and not
        // heard a second time.
        room_->advance_locked(room_->now());
        room_->play = SimRoom::Play{};
        // Room for what a loudspeaker queue holds, taken once: writing then allocates nothing.
        room_->play.pending.reserve(kAudioRate);
        // A default Play has last at 0; left so, the next advance would spend new samples on clock
        // time long past.
        room_->play.last = room_->now();
        room_->play.open = true;
    }
    ~SimPlayback() override {
        std::lock_guard lock(room_->mutex);
        // What was due before closing still reaches the ring and the recording; the rest is
        // dropped.
        room_->advance_locked(room_->now());
        room_->play.open = false;
        room_->play.pending.clear();
        room_->play.pending_head = 0;
    }
    std::expected<void, uint32_t> write(std::span<const int16_t> samples) override {
        std::lock_guard lock(room_->mutex);
        // Advancing before the append keeps time that passed on an empty queue silent, so the new
        // block begins at the present sample.
        room_->advance_locked(room_->now());
        room_->play.pending.insert(room_->play.pending.end(), samples.begin(), samples.end());
        room_->play.written += samples.size();
        return {};
    }
    std::expected<size_t, uint32_t> queued() override {
        std::lock_guard lock(room_->mutex);
        room_->advance_locked(room_->now());
        return size_t(room_->play.written - room_->play.played);
    }
    std::optional<StreamPosition> position() override {
        std::lock_guard lock(room_->mutex);
        const uint64_t now = room_->now();
        room_->advance_locked(now);
        return StreamPosition{room_->play.played, audio_samples_ns(now)};
    }

  private:
    std::shared_ptr<SimRoom> room_;
};

}  // namespace

std::vector<AudioEndpoint> SimAudioBackend::inputs() {
    if (no_inputs) return {};
    return {{"sim-input", "Simulated microphone", 0}};
}
std::vector<AudioEndpoint> SimAudioBackend::outputs() {
    if (no_outputs) return {};
    return {{"sim-output", "Simulated output", 0}};
}

std::expected<std::unique_ptr<CaptureStream>, uint32_t> SimAudioBackend::open_capture(const std::string& device) {
    if (no_inputs) return std::unexpected(kAudioErrorNotConnected);
    if (fail_capture) return std::unexpected(kAudioErrorGeneric);
    if (!device.empty() && device != "sim-input" && device != "sim-output") return std::unexpected(kAudioErrorBadDevice);
    return std::make_unique<SimCapture>(room_);
}

std::expected<std::unique_ptr<PlaybackStream>, uint32_t> SimAudioBackend::open_playback(const std::string& device) {
    if (no_outputs) return std::unexpected(kAudioErrorNotConnected);
    if (fail_playback) return std::unexpected(kAudioErrorGeneric);
    if (!device.empty() && device != "sim-input" && device != "sim-output") return std::unexpected(kAudioErrorBadDevice);
    return std::make_unique<SimPlayback>(room_);
}

std::shared_ptr<SimAudioBackend> make_null_backend(SampleClock clock) {
    return std::make_shared<SimAudioBackend>(std::make_shared<SimRoom>(std::move(clock), SimRoomOptions{}));
}

std::shared_ptr<SimAudioBackend> make_loopback_backend(SampleClock clock, float echo_gain, uint32_t echo_delay,
                                                       std::vector<float> source, bool record) {
    SimRoomOptions o;
    o.source = std::move(source);
    o.echo_gain = echo_gain;
    o.echo_delay = echo_delay;
    o.record = record;
    return std::make_shared<SimAudioBackend>(std::make_shared<SimRoom>(std::move(clock), std::move(o)));
}

}  // namespace tamvex
