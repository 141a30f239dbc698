#include "platform/audio_backend/pulse_audio.h"

#include "platform/audio_backend/pulse_lib.h"
#include "platform/audio_backend/stream_clock.h"
#include "platform/thread_priority/thread_priority.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tamvex {

namespace {

constexpr size_t kFrameBytes = 2;
constexpr uint32_t kTargetLatencyUs = 30'000;
constexpr size_t kCaptureLimit = 2 * kAudioRate;  // older captured audio is dropped
// What the capture asks per delivery: 5 ms. A frame is ready only with the delivery that brings its
// last sample, so each fragment's length is up to as much delay before the frame can go out.
constexpr uint64_t kFragmentSamples = kAudioRate / 200;
constexpr uint64_t kCaptureLead = kAudioRate / 25;  // how far the capture's position runs past what arrived
constexpr int64_t kReportEveryNs = 100'000'000;     // how often the playback's timing is asked for
constexpr int64_t kSinkPeakNs = 1'000'000'000;

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The clock of the sound server's timing reports.
int64_t wall_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

pa_sample_spec voice_spec() {
    pa_sample_spec s{};
    s.format = PA_SAMPLE_S16LE;
    s.rate = kAudioRate;
    s.channels = 1;
    return s;
}

// Waits between attempts to reach a sound server that went away: soon at first (a restart takes
// a moment), then less often.
constexpr int64_t kFirstRetryUs = 250'000;
constexpr int64_t kLongestRetryUs = 5'000'000;
// How long a caller waits for an attempt made or going on when it asks for a device.
constexpr int64_t kReachWithinUs = 2'000'000;

// The main loop's timers run on the wall clock.
timeval wall_after(int64_t us) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const int64_t at = int64_t(tv.tv_sec) * 1'000'000 + tv.tv_usec + us;
    tv.tv_sec = time_t(at / 1'000'000);
    tv.tv_usec = suseconds_t(at % 1'000'000);
    return tv;
}

struct Lock {
    pa_threaded_mainloop* l;
    explicit Lock(pa_threaded_mainloop* loop) : l(loop) { pa_threaded_mainloop_lock(l); }
    ~Lock() { pa_threaded_mainloop_unlock(l); }
};

struct PulseStreamRef;

// The main loop and context shared by a back end and its streams. When the sound server goes away
// (a restart, a crash) the context is made anew and connects again by itself, with back-off; the
// streams of the old one stay broken and their owners open new ones.
struct PulseCore {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::string app_name, server;
    std::atomic<uint64_t> changes{0};
    std::atomic<uint64_t> sessions{0};  // connections that reached the server so far
    std::atomic<bool> ready{false};
    pa_time_event* retry = nullptr;
    int64_t retry_us = kFirstRetryUs;
    // Set at the process's end: no wait for the sound server goes on, none starts, no stream opens.
    std::atomic<bool> ending{false};
    // The streams asked for a device by name (the loop's lock guards it): the server puts them
    // elsewhere when their device goes, and they go back once it returns.
    std::vector<PulseStreamRef*> kept_on;

    ~PulseCore() {
        forget();
        if (loop) pa_threaded_mainloop_stop(loop);
        if (retry) pa_threaded_mainloop_get_api(loop)->time_free(retry);
        drop_context();
        if (loop) pa_threaded_mainloop_free(loop);
    }
    bool connected() { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }
    void drop_context() {
        if (!context) return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    // A new context, connecting; false when it could not even start to.
    bool connect();
    // Wakes every thread that waits for the server, which then gives up.
    void end_waits() {
        Lock lock(loop);
        ending = true;
        pa_threaded_mainloop_signal(loop, 0);
    }
    // The cores alive, for the process's end to reach those whose owners wait inside them.
    void remember();
    void forget();
    // With the loop locked: called on the loop's thread when the context changes state.
    void on_state();
    void schedule_retry();
    // With the loop locked, on the caller's thread: a server that is away is tried at once instead
    // of at the back-off's next turn, which comes up to seconds after a server that came back; a
    // connection already on its way is waited for. True once it stands.
    bool reach();
    // The same without waiting: a pending attempt is moved to now.
    void reach_soon();
};

// Never destroyed: a back end held by a static may go after these at the process's exit.
struct Cores {
    std::mutex mutex;
    std::vector<PulseCore*> list;
};
Cores& cores() {
    static auto* c = new Cores;
    return *c;
}

void PulseCore::remember() {
    std::lock_guard lock(cores().mutex);
    cores().list.push_back(this);
}

void PulseCore::forget() {
    std::lock_guard lock(cores().mutex);
    std::erase(cores().list, this);
}

// Waits for an operation with the loop locked. A stalled server answers only when libpulse's own
// half-minute timeout fails it; the process's end does not wait for that.
void wait_op(PulseCore& core, pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !core.ending)
        pa_threaded_mainloop_wait(core.loop);
    // Its callback must not come later, into what the caller kept on its stack.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
}

bool wait_stream_ready(PulseCore& core, pa_stream* s) {
    for (;;) {
        const auto st = pa_stream_get_state(s);
        if (st == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(st) || core.ending) return false;
        pa_threaded_mainloop_wait(core.loop);
    }
}

void signal_cb(pa_stream*, void* ud) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0);
}

// One stream of a core: its callbacks are cleared and it is disconnected when it goes.
struct PulseStreamRef {
    std::shared_ptr<PulseCore> core;
    pa_stream* stream;
    std::string device;  // the device asked for by name, "" for the default
    bool capture = false;
    PulseStreamRef(std::shared_ptr<PulseCore> c, pa_stream* s) : core(std::move(c)), stream(s) {}
    PulseStreamRef(const PulseStreamRef&) = delete;
    // Called on the loop's thread with the loop locked. The server moves the streams of its default
    // device to a new default, a chosen device's too when it was the default (as while a server's
    // devices are still being added): such a stream is moved back. A device that went leaves it where
    // the server put it until the device returns (back_to_chosen).
    static void on_moved(pa_stream* s, void* ud) {
        auto* self = static_cast<PulseStreamRef*>(ud);
        const char* now = pa_stream_get_device_name(s);
        if (self->device.empty() || !now || self->device == now) return;
        pa_context* c = self->core->context;
        pa_operation* op = self->capture
                               ? pa_context_move_source_output_by_name(c, pa_stream_get_index(s),
                                                                       self->device.c_str(), nullptr, nullptr)
                               : pa_context_move_sink_input_by_name(c, pa_stream_get_index(s),
                                                                    self->device.c_str(), nullptr, nullptr);
        if (op) pa_operation_unref(op);
    }
    // Called with the loop locked, before the stream connects.
    void keep_on(const std::string& name, bool is_capture) {
        device = name;
        capture = is_capture;
        if (device.empty()) return;
        pa_stream_set_moved_callback(stream, &PulseStreamRef::on_moved, this);
        if (std::ranges::find(core->kept_on, this) == core->kept_on.end()) core->kept_on.push_back(this);
    }
    // Called on the loop's thread with the loop locked, when a device of its kind came: a stream
    // the server had put elsewhere is moved back, a device of another name refuses the move.
    void back_to_chosen() {
        // A stream of a connection that ended has failed with it.
        if (pa_stream_get_state(stream) != PA_STREAM_READY) return;
        const char* now = pa_stream_get_device_name(stream);
        if (now && device == now) return;
        pa_context* c = core->context;
        pa_operation* op = capture ? pa_context_move_source_output_by_name(c, pa_stream_get_index(stream),
                                                                           device.c_str(), nullptr, nullptr)
                                   : pa_context_move_sink_input_by_name(c, pa_stream_get_index(stream),
                                                                        device.c_str(), nullptr, nullptr);
        if (op) pa_operation_unref(op);
    }
    ~PulseStreamRef() {
        Lock lock(core->loop);
        std::erase(core->kept_on, this);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    // Called with the loop locked.
    bool broken() const { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || !core->connected(); }
};

class PulseCapture : public CaptureStream {
  public:
    PulseCapture(std::shared_ptr<PulseCore> core, pa_stream* s)
        : ref_(std::move(core), s), core_(ref_.core) {}
    // The members go after this body, the buffer before the stream: the loop thread must stop
    // reading into it first.
    ~PulseCapture() override {
        Lock lock(core_->loop);
        pa_stream_set_read_callback(ref_.stream, nullptr, nullptr);
        pa_stream_set_moved_callback(ref_.stream, nullptr, nullptr);
        drop_look();
        wake_ = nullptr;
    }
    // Called with the loop locked, before the stream connects: a named device is moved back to, and
    // every move is looked at.
    void follow_moves(const std::string& device) {
        ref_.keep_on(device, true);
        pa_stream_set_moved_callback(ref_.stream, &PulseCapture::on_moved, this);
    }
    // With the loop locked, on the opening thread once the stream stands: whether it may be kept.
    bool fit_to_open() {
        // A move while it waits starts another look and lets go of this one: the wait follows the
        // look that stands.
        look_at_source();
        while (look_ && pa_operation_get_state(look_) == PA_OPERATION_RUNNING && !core_->ending)
            pa_threaded_mainloop_wait(core_->loop);
        return !on_fallback_monitor_;
    }
    // Called on the main loop's thread with the loop locked.
    static void on_read(pa_stream* s, size_t, void* ud) {
        // The loop thread, handed back to the ordinary class by a stall, is raised again.
        (void)keep_realtime();
        auto* self = static_cast<PulseCapture*>(ud);
        const void* data = nullptr;
        size_t n = 0;
        const uint64_t before = self->captured_;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &n) < 0) break;
            if (n == 0) break;
            const size_t count = n / kFrameBytes;
            if (data) {
                const auto* p = static_cast<const int16_t*>(data);
                self->buffer_.insert(self->buffer_.end(), p, p + count);
            } else {
                self->buffer_.insert(self->buffer_.end(), count, 0);  // a hole: silence
            }
            self->captured_ += count;
            pa_stream_drop(s);
        }
        if (self->captured_ != before) self->clock_.report(self->captured_, steady_ns());
        if (self->buffer_.size() > kCaptureLimit)
            self->buffer_.erase(self->buffer_.begin(),
                                self->buffer_.begin() + long(self->buffer_.size() - kCaptureLimit));
        if (self->captured_ != before && self->wake_ && self->buffer_.size() >= self->wake_at_) self->wake_();
    }
    void set_waker(std::function<void()> wake, size_t samples) override {
        Lock lock(core_->loop);
        wake_ = std::move(wake);
        wake_at_ = samples;
    }
    bool broken() { return ref_.broken() || on_fallback_monitor_; }

    std::expected<size_t, uint32_t> available() override {
        Lock lock(core_->loop);
        if (broken()) return std::unexpected(kAudioErrorStreamBroken);
        return buffer_.size();
    }
    std::expected<bool, uint32_t> read(std::span<int16_t> out) override {
        Lock lock(core_->loop);
        if (broken()) return std::unexpected(kAudioErrorStreamBroken);
        if (buffer_.size() < out.size()) return false;
        std::copy_n(buffer_.begin(), out.size(), out.begin());
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(out.size()));
        return true;
    }
    // The device captures continuously but hands its samples over in fragments, late by the
    // scheduling: the least delayed recent one tells where the capture stands, which moves on with
    // the clock by at most 40 ms past what arrived, and never goes back.
    std::optional<StreamPosition> position() override {
        Lock lock(core_->loop);
        const int64_t now = steady_ns();
        const auto at = clock_.samples_at(now);
        if (!at) return std::nullopt;
        const uint64_t pos =
            std::clamp<uint64_t>(uint64_t(std::max(*at, 0.0)), captured_, captured_ + kCaptureLead);
        reported_ = std::max(reported_, pos);
        return StreamPosition{reported_, now};
    }

  private:
    // A server without a microphone takes a monitor of an output for its default source, and moves a
    // capture there when its microphone goes: what it hears is the loudspeaker, which a call would
    // send back to the others. A monitor the stream did not ask for by name, while every source of the
    // server is a monitor, makes the stream useless. Each look asks for the server's sources.
    pa_operation* look_at_source() {
        drop_look();
        look_monitor_ = look_mic_ = false;
        look_ = pa_context_get_source_info_list(core_->context, &PulseCapture::on_source, this);
        return look_;
    }
    void drop_look() {
        if (!look_) return;
        if (pa_operation_get_state(look_) == PA_OPERATION_RUNNING) pa_operation_cancel(look_);
        pa_operation_unref(look_);
        look_ = nullptr;
    }
    // Called on the loop's thread with the loop locked.
    static void on_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
        auto* self = static_cast<PulseCapture*>(ud);
        if (eol || !i) {
            if (eol > 0) self->on_fallback_monitor_ = self->look_monitor_ && !self->look_mic_;
            pa_threaded_mainloop_signal(self->core_->loop, 0);
            return;
        }
        if (i->monitor_of_sink == PA_INVALID_INDEX) {
            self->look_mic_ = true;
            return;
        }
        const char* now = pa_stream_get_device_name(self->ref_.stream);
        if (now && i->name && std::strcmp(i->name, now) == 0 && self->ref_.device != now)
            self->look_monitor_ = true;
    }
    static void on_moved(pa_stream* s, void* ud) {
        auto* self = static_cast<PulseCapture*>(ud);
        PulseStreamRef::on_moved(s, &self->ref_);
        self->look_at_source();
    }

    PulseStreamRef ref_;
    const std::shared_ptr<PulseCore>& core_;
    pa_operation* look_ = nullptr;
    bool look_monitor_ = false, look_mic_ = false;
    bool on_fallback_monitor_ = false;
    std::deque<int16_t> buffer_;
    uint64_t captured_ = 0;
    StreamClock clock_;  // on the steady clock
    uint64_t reported_ = 0;
    std::function<void()> wake_;
    size_t wake_at_ = 0;
};

class PulsePlayback : public PlaybackStream {
  public:
    PulsePlayback(std::shared_ptr<PulseCore> core, pa_stream* s)
        : ref_(std::move(core), s), core_(ref_.core), stream_(s) {}
    // The loop thread must stop counting into this object before its members go.
    ~PulsePlayback() override {
        Lock lock(core_->loop);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_started_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        wake_ = nullptr;
    }
    bool broken() { return ref_.broken(); }
    PulseStreamRef& ref() { return ref_; }
    bool fit_to_open() { return true; }

    std::expected<void, uint32_t> write(std::span<const int16_t> samples) override {
        Lock lock(core_->loop);
        if (broken()) return std::unexpected(kAudioErrorStreamBroken);
        if (pa_stream_write(stream_, samples.data(), samples.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return std::unexpected(kAudioErrorGeneric);
        count_.wrote(samples.size());
        return {};
    }
    bool writes_over() const override { return true; }
    // The server asks once its queue is below the target latency, by its sink's own timer.
    void set_waker(std::function<void()> wake) override {
        Lock lock(core_->loop);
        wake_ = std::move(wake);
        pa_stream_set_write_callback(stream_, wake_ ? &PulsePlayback::on_request : nullptr, this);
    }
    // A seek back from the write index: the server drops what it held there. What it has already
    // taken would need its sink to render again, which not every sink can: the caller keeps to what
    // the stream still holds.
    std::expected<void, uint32_t> write_over(size_t back, std::span<const int16_t> samples) override {
        Lock lock(core_->loop);
        if (broken()) return std::unexpected(kAudioErrorStreamBroken);
        const uint64_t unplayed = count_.written() - played_locked(wall_ns());
        back = size_t(std::min<uint64_t>(back, unplayed));
        if (pa_stream_write(stream_, samples.data(), samples.size_bytes(), nullptr,
                            -int64_t(back * kFrameBytes), PA_SEEK_RELATIVE) < 0)
            return std::unexpected(kAudioErrorGeneric);
        count_.took_back(back);
        count_.wrote(samples.size());
        return {};
    }
    std::expected<size_t, uint32_t> queued() override {
        Lock lock(core_->loop);
        if (broken()) return std::unexpected(kAudioErrorStreamBroken);
        return size_t(count_.written() - played_locked(wall_ns()));
    }
    std::optional<StreamPosition> position() override {
        Lock lock(core_->loop);
        if (broken()) return std::nullopt;
        const int64_t now = steady_ns(), wall = wall_ns();
        const uint64_t written = count_.written();
        if (played_locked(wall) >= written) return StreamPosition{written, now};  // all of it played
        const auto played = count_.position(wall);
        // Past what was written: it ran dry meanwhile, and what plays is not ours.
        if (!played || *played < 0 || *played >= double(written)) return std::nullopt;
        const double whole = std::floor(*played);
        return StreamPosition{uint64_t(whole), now - int64_t((*played - whole) * 1e9 / kAudioRate)};
    }
    std::optional<uint64_t> underflows() override {
        Lock lock(core_->loop);
        return underflows_;
    }
    // The sink takes from the stream in blocks, so what it holds swings between nothing and its
    // latency: the most it reported over the last second or two.
    std::optional<size_t> taken_ahead() override {
        Lock lock(core_->loop);
        if (broken()) return std::nullopt;
        return size_t(std::max(sink_peak_, sink_peak_before_));
    }
    // Called on the main loop's thread with the loop locked. After the stream ran dry or started
    // again, what the server said before no longer tells where it plays: a fresh word is asked for.
    static void on_underflow(pa_stream* s, void* ud) {
        auto* self = static_cast<PulsePlayback*>(ud);
        ++self->underflows_;
        self->count_.ran_dry();
        self->ask_again(s);
    }
    static void on_request(pa_stream*, size_t, void* ud) {
        auto* self = static_cast<PulsePlayback*>(ud);
        if (self->wake_) self->wake_();
    }
    static void on_started(pa_stream* s, void* ud) {
        auto* self = static_cast<PulsePlayback*>(ud);
        self->count_.restarted();
        self->ask_again(s);
    }

  private:
    void ask_again(pa_stream* s) {
        stale_before_ = asked_ = wall_ns();
        if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr)) pa_operation_unref(op);
    }
    // Played samples, from the sound server's own timing reports, each stamped when it was made.
    // The library's stream time is no use here: it extrapolates from the reports as this process
    // got round to them and never goes back, so on a busy machine it runs ahead for long stretches
    // and a full queue reads as empty; and what the server has read the sink may still hold for its
    // whole latency. The same swings would shift the echo reference under the canceller. A report
    // is asked for every tenth of a second when none came by itself.
    uint64_t played_locked(int64_t wall) {
        const pa_timing_info* ti = pa_stream_get_timing_info(stream_);
        const int64_t said =
            ti ? int64_t(ti->timestamp.tv_sec) * 1'000'000'000 + int64_t(ti->timestamp.tv_usec) * 1000 : 0;
        if (ti && !ti->read_index_corrupt && said > stale_before_ && said != last_report_) {
            last_report_ = said;
            if (ti->playing) {
                count_.report(uint64_t(std::max<int64_t>(ti->read_index, 0)) / kFrameBytes,
                              int64_t(ti->sink_usec) * 1000, said);
                if (said - sink_peak_since_ > kSinkPeakNs) {
                    sink_peak_before_ = std::exchange(sink_peak_, 0);
                    sink_peak_since_ = said;
                }
                sink_peak_ = std::max(sink_peak_, uint64_t(ti->sink_usec) * kAudioRate / 1'000'000);
            } else
                count_.restarted();  // paused: its count stood still meanwhile
        }
        if (wall - std::max(last_report_, asked_) > kReportEveryNs) {
            if (pa_operation* op = pa_stream_update_timing_info(stream_, nullptr, nullptr))
                pa_operation_unref(op);
            asked_ = wall;
        }
        return count_.played(wall);
    }
    PulseStreamRef ref_;
    const std::shared_ptr<PulseCore>& core_;
    pa_stream* stream_;
    uint64_t underflows_ = 0;
    // On the wall clock, the clock of the server's reports.
    PlaybackReckoning count_;
    int64_t stale_before_ = 0;  // the reports made before no longer hold
    // The largest sink latency reported (samples) since sink_peak_since_, and in the stretch before.
    uint64_t sink_peak_ = 0, sink_peak_before_ = 0;
    int64_t sink_peak_since_ = 0;
    int64_t last_report_ = 0, asked_ = 0;
    std::function<void()> wake_;
};

class PulseBackend : public AudioBackend {
  public:
    explicit PulseBackend(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}

    std::vector<AudioEndpoint> inputs() override { return list(false); }
    std::vector<AudioEndpoint> outputs() override { return list(true); }

    std::expected<std::unique_ptr<CaptureStream>, uint32_t> open_capture(const std::string& device) override {
        return open_stream<PulseCapture, CaptureStream>("voice capture", [&](pa_stream* s, PulseCapture& c,
                                                                             const pa_sample_spec& spec) {
            pa_stream_set_read_callback(s, &PulseCapture::on_read, &c);
            c.follow_moves(device);
            pa_buffer_attr attr{};
            attr.maxlength = uint32_t(-1);
            attr.fragsize = uint32_t(kFragmentSamples * kFrameBytes);
            const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
            return pa_stream_connect_record(s, device.empty() ? nullptr : device.c_str(), &attr, flags) >= 0;
        });
    }

    std::expected<std::unique_ptr<PlaybackStream>, uint32_t> open_playback(
        const std::string& device) override {
        return open_stream<PulsePlayback, PlaybackStream>(
            "voice playback", [&](pa_stream* s, PulsePlayback& p, const pa_sample_spec& spec) {
                pa_stream_set_underflow_callback(s, &PulsePlayback::on_underflow, &p);
                p.ref().keep_on(device, false);
                pa_stream_set_started_callback(s, &PulsePlayback::on_started, &p);
                pa_buffer_attr attr{};
                attr.maxlength = uint32_t(-1);
                attr.tlength = uint32_t(pa_usec_to_bytes(kTargetLatencyUs, &spec));
                attr.prebuf = uint32_t(pa_usec_to_bytes(20'000, &spec));
                attr.minreq = uint32_t(-1);
                attr.fragsize = uint32_t(-1);
                const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
                return pa_stream_connect_playback(s, device.empty() ? nullptr : device.c_str(), &attr, flags,
                                                  nullptr, nullptr) >= 0;
            });
    }

    void end_waits() override { core_->end_waits(); }
    void reach_soon() override { core_->reach_soon(); }
    uint64_t device_changes() override { return core_->changes.load(); }
    uint64_t server_session() override { return core_->ready.load() ? core_->sessions.load() : 0; }

  private:
    // A new stream of the voice format, connected by `connect` and waited for until it plays or fails.
    template <class Stream, class Base, class Connect>
    std::expected<std::unique_ptr<Base>, uint32_t> open_stream(const char* title, Connect connect) {
        Lock lock(core_->loop);
        if (!core_->reach()) return std::unexpected(kAudioErrorNotConnected);
        const auto spec = voice_spec();
        pa_stream* s = pa_stream_new(core_->context, title, &spec, nullptr);
        if (!s) return std::unexpected(kAudioErrorGeneric);
        auto stream = std::make_unique<Stream>(core_, s);
        pa_stream_set_state_callback(s, signal_cb, core_->loop);
        if (!connect(s, *stream, spec) || !wait_stream_ready(*core_, s) || !stream->fit_to_open()) {
            // The stream's holder takes the loop's lock itself.
            pa_threaded_mainloop_unlock(core_->loop);
            stream.reset();
            pa_threaded_mainloop_lock(core_->loop);
            return std::unexpected(kAudioErrorBadDevice);
        }
        return std::unique_ptr<Base>(std::move(stream));
    }

    struct ListState {
        pa_threaded_mainloop* loop;
        std::vector<AudioEndpoint> out;
    };
    template <class Info>
    static void add_info(pa_context*, const Info* i, int eol, void* ud) {
        auto* st = static_cast<ListState*>(ud);
        if (eol || !i) {
            pa_threaded_mainloop_signal(st->loop, 0);
            return;
        }
        // Monitors of outputs are not microphones.
        if constexpr (std::is_same_v<Info, pa_source_info>)
            if (i->monitor_of_sink != PA_INVALID_INDEX) return;
        st->out.push_back(
            {i->name ? i->name : "", i->description ? i->description : "", uint32_t(st->out.size())});
    }
    std::vector<AudioEndpoint> list(bool sinks) {
        Lock lock(core_->loop);
        if (!core_->reach()) return {};
        ListState st{core_->loop, {}};
        pa_operation* op =
            sinks ? pa_context_get_sink_info_list(core_->context, &add_info<pa_sink_info>, &st)
                  : pa_context_get_source_info_list(core_->context, &add_info<pa_source_info>, &st);
        wait_op(*core_, op);
        return st.out;
    }
    std::shared_ptr<PulseCore> core_;
};

void subscribe_cb(pa_context*, pa_subscription_event_type_t t, uint32_t, void* ud) {
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if ((facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE) ||
        kind == PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    auto* core = static_cast<PulseCore*>(ud);
    core->changes++;
    if (kind != PA_SUBSCRIPTION_EVENT_NEW) return;
    const bool sources = facility == PA_SUBSCRIPTION_EVENT_SOURCE;
    for (PulseStreamRef* ref : core->kept_on)
        if (ref->capture == sources) ref->back_to_chosen();
}

bool PulseCore::connect() {
    drop_context();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), app_name.c_str());
    if (!context) return false;
    pa_context_set_state_callback(
        context, [](pa_context*, void* ud) { static_cast<PulseCore*>(ud)->on_state(); }, this);
    // The desktop session starts its own sound server (a socket-activated user service, or an
    // autostart entry that may run after ours): a daemon spawned from here would race it for the
    // socket, and every retry while the server is away would spawn another. The retries find the
    // session's server once it is up.
    return pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                              nullptr) >= 0;
}

void PulseCore::on_state() {
    const auto st = pa_context_get_state(context);
    if (st == PA_CONTEXT_READY) {
        retry_us = kFirstRetryUs;
        pa_context_set_subscribe_callback(context, subscribe_cb, this);
        if (auto* op = pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE),
                nullptr, nullptr))
            pa_operation_unref(op);
        ++sessions;
        ready = true;
        // The devices may not be the ones from before: the lists are read again.
        if (sessions.load() > 1) ++changes;
    } else if (!PA_CONTEXT_IS_GOOD(st)) {
        const bool was_ready = ready.exchange(false);
        if (was_ready) ++changes;
        // Also when it was never reached: a client started before the session's sound server.
        schedule_retry();
    }
    pa_threaded_mainloop_signal(loop, 0);
}

bool PulseCore::reach() {
    if (ending) return false;
    if (connected()) return true;
    if (!context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        if (retry) {
            pa_threaded_mainloop_get_api(loop)->time_free(retry);
            retry = nullptr;
        }
        if (!connect()) {
            schedule_retry();
            return false;
        }
    }
    // A server that is up answers at once; one that hangs keeps the attempt going in the
    // background, and the caller goes on without it.
    struct Limit {
        PulseCore* core;
        bool over = false;
    } limit{this};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    const timeval until = wall_after(kReachWithinUs);
    pa_time_event* timer = api->time_new(
        api, &until,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ud) {
            auto* l = static_cast<Limit*>(ud);
            l->over = true;
            pa_threaded_mainloop_signal(l->core->loop, 0);
        },
        &limit);
    bool reached = false;
    for (;;) {
        const auto st = pa_context_get_state(context);
        if (st == PA_CONTEXT_READY) {
            reached = true;
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(st) || ending || limit.over) break;
        pa_threaded_mainloop_wait(loop);
    }
    if (timer) api->time_free(timer);
    return reached;
}

void PulseCore::reach_soon() {
    Lock lock(loop);
    if (!retry || ending) return;
    const timeval now = wall_after(0);
    pa_threaded_mainloop_get_api(loop)->time_restart(retry, &now);
}

void PulseCore::schedule_retry() {
    if (retry) return;
    const timeval tv = wall_after(retry_us);
    retry_us = std::min(retry_us * 2, kLongestRetryUs);
    retry = pa_threaded_mainloop_get_api(loop)->time_new(
        pa_threaded_mainloop_get_api(loop), &tv,
        [](pa_mainloop_api* api, pa_time_event* e, const timeval*, void* ud) {
            auto* core = static_cast<PulseCore*>(ud);
            api->time_free(e);
            core->retry = nullptr;
            if (!core->connect()) core->schedule_retry();
        },
        this);
}

}  // namespace

void end_pulse_waits() {
    std::lock_guard lock(cores().mutex);
    for (PulseCore* core : cores().list) core->end_waits();
}

std::expected<std::shared_ptr<AudioBackend>, std::string> make_pulse_backend(const std::string& app_name,
                                                                             const std::string& server) {
    if (!pulse_lib().loaded) return std::unexpected("PulseAudio: libpulse could not be loaded");
    auto core = std::make_shared<PulseCore>();
    core->app_name = app_name;
    core->server = server;
    core->loop = pa_threaded_mainloop_new();
    if (!core->loop) return std::unexpected("PulseAudio: no main loop");
    pa_threaded_mainloop_set_name(core->loop, "tamvex-pulse");
    if (pa_threaded_mainloop_start(core->loop) < 0)
        return std::unexpected("PulseAudio: main loop did not start");
    core->remember();
    Lock lock(core->loop);
    // The first attempt is waited for, so that a server that is there has its devices listed at
    // once; without one the back end stands with no device and keeps trying, as after a loss.
    if (!core->connect()) {
        core->schedule_retry();
    } else {
        for (;;) {
            const auto st = pa_context_get_state(core->context);
            if (st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st) || core->ending) break;
            pa_threaded_mainloop_wait(core->loop);
        }
    }
    // The voice threads poll their streams under this loop's lock and are woken by it when a frame
    // is captured: a loop thread preempted while it holds the lock on a busy machine stalls every
    // one of them at once. Best effort, as for them. Run under the loop's lock (a few system calls):
    // a one-shot that unlocks first keeps its own note, which the loop cannot free when it is
    // stopped before the one-shot ran.
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(core->loop),
        [](pa_mainloop_api*, void*) { note_raise("sound loop", raise_to_realtime()); }, nullptr);
    return std::shared_ptr<AudioBackend>(std::make_shared<PulseBackend>(core));
}

}  // namespace tamvex
