/*
 * Records the sound of single applications through PulseAudio. The system object owns one
 * connection and its event thread; it lists playback streams, picks one from a process tree and
 * opens a recording limited to that stream. Callbacks on the event thread queue samples and wake
 * waiting threads, while callers drain the queues. Calls into the library take the mainloop lock
 * once the thread runs, and the queues have a mutex of their own. Where both are held, the
 * mainloop lock comes first.
 */
#include "platform/pulse_loopback.h"

#include "platform/system_errors/system_errors.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace tcap {

namespace {

// Mainloop lock as a scope.
struct Locked {
    explicit Locked(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
    ~Locked() { pa_threaded_mainloop_unlock(m_); }
    pa_threaded_mainloop* m_;
};

// A wake-up that is not lost when nobody is waiting: data stays true until a waiter clears it.
// Several notifies before that count as one.
struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool data = false;
    void notify() {
        {
            // The flag changes under the mutex, so a waiter cannot miss it between testing the
            // flag and going to sleep.
            std::lock_guard l(mu);
            data = true;
        }
        cv.notify_all();
    }
};

// One recording stream. on_read fills pending_ on the event thread and read() empties it on the
// caller's thread, without needing the mainloop lock. The mainloop is borrowed, so a source must
// be destroyed before the system that made it.
class PulseSource final : public LoopbackSource {
  public:
    PulseSource(pa_threaded_mainloop* ml, std::shared_ptr<Shared> shared)
        : ml_(ml), shared_(std::move(shared)) {}
    ~PulseSource() override {
        Locked l(ml_);
        if (stream_) {
            // The callbacks hold a raw pointer to this object. Clearing them under the lock
            // ensures that none runs during or after destruction.
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
    }

    // Expects a ready context. The argument named sink carries the monitor source index found by
    // monitor_source(), and pid only goes into the stream's name.
    std::expected<void, std::string> open(pa_context* ctx, uint32_t sink_input, uint32_t sink, uint32_t pid) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        Locked l(ml_);
        const std::string name = "tamvex-app-" + std::to_string(pid);
        stream_ = pa_stream_new(ctx, name.c_str(), &spec, nullptr);
        if (!stream_)
            return std::unexpected("pa_stream_new: " + tamvex::sound_server_error_text(pa_context_errno(ctx)));
        // The limit to one sink input has to be set before connecting; without it the recording
        // would hold everything the sink plays.
        pa_stream_set_monitor_stream(stream_, sink_input);
        pa_stream_set_read_callback(stream_, on_read, this);
        pa_stream_set_state_callback(stream_, on_state, this);
        pa_buffer_attr attr{};
        // The largest value leaves the maximum buffer length to the server.
        attr.maxlength = uint32_t(-1);
        // 1920 bytes are 480 stereo frames of 4 bytes, and 480 / 48000 s is 10 ms.
        attr.fragsize = 1920;  // 10 ms: the mixer runs on 20 ms chunks
        // Record from the monitor of the sink the stream plays on, limited to that stream.
        char monitor[32];
        std::snprintf(monitor, sizeof monitor, "%u", sink);
        if (pa_stream_connect_record(stream_, monitor, &attr,
                                     pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0)
            return std::unexpected("pa_stream_connect_record: " +
                                   tamvex::sound_server_error_text(pa_context_errno(ctx)));
        // Waiting releases the mainloop lock so that on_state can run and signal. Other callbacks
        // signal the same loop, so the state is tested again after each wake.
        for (;;) {
            pa_stream_state_t s = pa_stream_get_state(stream_);
            if (s == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(s))
                return std::unexpected("поток записи: " + tamvex::sound_server_error_text(pa_context_errno(ctx)));
            pa_threaded_mainloop_wait(ml_);
        }
        return {};
    }

    std::expected<size_t, std::string> read(std::deque<int16_t>& queue) override {
        std::lock_guard l(mu_);
        const size_t n = pending_.size();
        queue.insert(queue.end(), pending_.begin(), pending_.end());
        pending_.clear();
        // A failure is reported only once the queue is empty, so samples that arrived before it
        // still reach the mixer.
        if (n == 0 && failed_) return std::unexpected("поток записи завершён");
        // The result counts stereo frames, not samples: 960 queued values return 480.
        return n / 2;
    }

  private:
    static void on_state(pa_stream* s, void* self) {
        auto* me = static_cast<PulseSource*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            std::lock_guard l(me->mu_);
            me->failed_ = true;
        }
        // Wakes open() while it waits for the stream to become ready or fail.
        pa_threaded_mainloop_signal(me->ml_, 0);
    }
    static void on_read(pa_stream* s, size_t, void* self) {
        auto* me = static_cast<PulseSource*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0) {
            // Zero bytes means that the buffer is empty, and nothing may be dropped then. A null
            // pointer with a size is a hole in the recording and does have to be dropped.
            if (bytes == 0) break;
            {
                std::lock_guard l(me->mu_);
                const size_t samples = bytes / 2;
                if (data) {
                    // Samples are put together from little-endian bytes, so 34 12 gives 0x1234 and
                    // FF FF gives -1 on any host.
                    const auto* p = static_cast<const uint8_t*>(data);
                    for (size_t i = 0; i < samples; ++i)
                        me->pending_.push_back(int16_t(p[2 * i] | p[2 * i + 1] << 8));
                } else {
                    me->pending_.insert(me->pending_.end(), samples,
                                        0);  // a hole keeps the timing of silence
                }
                // Bounded: the mixer trims its own queues; this only covers a stalled mixer.
                while (me->pending_.size() > 48000 * 2) me->pending_.pop_front();
            }
            // The peeked memory is valid until this call, and without it the next peek would
            // return the same fragment again.
            pa_stream_drop(s);
        }
        // Called after mu_ is released, so a woken reader does not have to wait for it.
        me->shared_->notify();
    }

    pa_threaded_mainloop* ml_;
    std::shared_ptr<Shared> shared_;
    pa_stream* stream_ = nullptr;
    std::mutex mu_;
    // Interleaved left and right samples, guarded by mu_. The limit of 96000 values is one second
    // of stereo; beyond it the oldest go first.
    std::deque<int16_t> pending_;
    bool failed_ = false;
};

// The server connection together with its event thread. Requests are asynchronous: a method sends
// one under the lock, then waits until its callback signals.
class PulseSystem final : public AudioSystem {
  public:
    ~PulseSystem() override {
        // The thread stops first, and without the lock held, because stop waits for it to finish.
        // After that no callback can touch the context while it is taken down. The null checks
        // cover a connect() that failed early.
        if (ml_) pa_threaded_mainloop_stop(ml_);
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (ml_) pa_threaded_mainloop_free(ml_);
    }

    std::expected<void, std::string> connect() {
        ml_ = pa_threaded_mainloop_new();
        if (!ml_) return std::unexpected("PulseAudio: цикл событий не создан");
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "tamvex-native-capture-helper");
        if (!ctx_) return std::unexpected("PulseAudio: контекст не создан");
        pa_context_set_state_callback(
            ctx_,
            [](pa_context*, void* m) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(m), 0);
            },
            ml_);
        // No event thread exists yet, so the calls up to here need no lock. NOAUTOSPAWN keeps the
        // library from starting a server when none is running.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected("PulseAudio: " + tamvex::sound_server_error_text(pa_context_errno(ctx_)));
        // Taken before the thread starts, so no state change can slip in between the test and the
        // wait below.
        Locked l(ml_);
        if (pa_threaded_mainloop_start(ml_) < 0) return std::unexpected("PulseAudio: поток не запущен");
        for (;;) {
            pa_context_state_t s = pa_context_get_state(ctx_);
            if (s == PA_CONTEXT_READY) {
                // New playback streams wake the session scan; without this it still polls.
                pa_context_set_subscribe_callback(ctx_, on_event, sessions_.get());
                // Nobody waits for the subscription's result; only the reference to the operation
                // is given back.
                if (pa_operation* op =
                        pa_context_subscribe(ctx_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
                    pa_operation_unref(op);
                return {};
            }
            if (!PA_CONTEXT_IS_GOOD(s))
                return std::unexpected("PulseAudio: " + tamvex::sound_server_error_text(pa_context_errno(ctx_)));
            pa_threaded_mainloop_wait(ml_);
        }
    }

    bool connected() override {
        Locked l(ml_);
        return pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    }

    struct InputInfo {
        uint32_t index, sink, pid;
    };

    // Lists playback streams with their sink and owning process. The callback runs once for each
    // stream and a last time with eol set. It writes into c on this stack, so the method must not
    // return while the request is running. If the connection drops, the context's state callback
    // wakes the wait and the operation is no longer running.
    std::expected<std::vector<InputInfo>, std::string> sink_inputs() {
        struct Ctx {
            std::vector<InputInfo> list;
            bool done = false;
            pa_threaded_mainloop* ml;
        } c{{}, false, ml_};
        Locked l(ml_);
        pa_operation* op = pa_context_get_sink_input_info_list(
            ctx_,
            [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
                auto* c = static_cast<Ctx*>(u);
                if (eol) {
                    c->done = true;
                    pa_threaded_mainloop_signal(c->ml, 0);
                    return;
                }
                const char* pid = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                // Streams that name no process cannot be matched to a tree, so they are left out.
                if (!pid) return;
                const unsigned long v = std::strtoul(pid, nullptr, 10);
                if (v != 0 && v <= 0xFFFFFFFFul) c->list.push_back({i->index, i->sink, uint32_t(v)});
            },
            &c);
        if (!op)
            return std::unexpected("sink-input list: " + tamvex::sound_server_error_text(pa_context_errno(ctx_)));
        while (!c.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
        pa_operation_unref(op);
        // A list cut short by a lost connection is reported as an error, not as fewer sessions.
        if (pa_context_get_state(ctx_) != PA_CONTEXT_READY)
            return std::unexpected("сессии устройств вывода недоступны");
        return c.list;
    }

    // A process with several playback streams appears once, at the place of its first.
    std::expected<std::vector<uint32_t>, std::string> session_processes() override {
        auto inputs = sink_inputs();
        if (!inputs) return std::unexpected(inputs.error());
        std::vector<uint32_t> pids;
        for (auto& i : *inputs)
            if (std::find(pids.begin(), pids.end(), i.pid) == pids.end()) pids.push_back(i.pid);
        return pids;
    }

    // Among the streams of the tree the lowest index wins: with inputs 12 and 7 it takes 7,
    // whatever order the server lists them in. The lock is released between the lookups and the
    // opening, so streams can come and go in between.
    std::expected<std::unique_ptr<LoopbackSource>, std::string> open_loopback(
        uint32_t pid, const std::set<uint32_t>& tree) override {
        auto inputs = sink_inputs();
        if (!inputs) return std::unexpected(inputs.error());
        const InputInfo* chosen = nullptr;
        for (auto& i : *inputs)
            if (tree.contains(i.pid) && (!chosen || i.index < chosen->index)) chosen = &i;
        if (!chosen) return std::unexpected("у процесса нет потока воспроизведения");
        auto monitor = monitor_source(chosen->sink);
        if (!monitor) return std::unexpected(monitor.error());
        auto src = std::make_unique<PulseSource>(ml_, shared_);
        if (auto r = src->open(ctx_, chosen->index, *monitor, pid); !r) return std::unexpected(r.error());
        return std::unique_ptr<LoopbackSource>(std::move(src));
    }

    // Finds the source that carries what the sink plays. The index stays invalid when the callback
    // brings no sink, which gives the same error as a sink without a monitor.
    std::expected<uint32_t, std::string> monitor_source(uint32_t sink) {
        struct Ctx {
            uint32_t monitor = PA_INVALID_INDEX;
            bool done = false;
            pa_threaded_mainloop* ml;
        } c{PA_INVALID_INDEX, false, ml_};
        Locked l(ml_);
        pa_operation* op = pa_context_get_sink_info_by_index(
            ctx_, sink,
            [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                auto* c = static_cast<Ctx*>(u);
                if (eol) {
                    c->done = true;
                    pa_threaded_mainloop_signal(c->ml, 0);
                    return;
                }
                c->monitor = i->monitor_source;
            },
            &c);
        if (!op) return std::unexpected("sink info: " + tamvex::sound_server_error_text(pa_context_errno(ctx_)));
        while (!c.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
        pa_operation_unref(op);
        if (c.monitor == PA_INVALID_INDEX) return std::unexpected("у устройства вывода нет монитора");
        return c.monitor;
    }

    // Returns at once if data came since the last wait. All sources share this flag, so a wake
    // does not tell which one has samples, and a timeout looks the same to the caller.
    void wait_for_data(std::chrono::milliseconds timeout) override {
        std::unique_lock l(shared_->mu);
        shared_->cv.wait_for(l, timeout, [&] { return shared_->data; });
        shared_->data = false;
    }

    bool wait_for_new_session(std::chrono::milliseconds timeout) override {
        std::unique_lock l(sessions_->mu);
        const bool woke = sessions_->cv.wait_for(l, timeout, [&] { return sessions_->data; });
        // Cleared after a timeout too; events that arrive later set it again for the next call.
        sessions_->data = false;
        return woke;
    }

  private:
    // Runs on the event thread. The type holds facility and kind in separate bits, so each is
    // masked out first; changes and removals of streams wake nobody.
    static void on_event(pa_context*, pa_subscription_event_type_t t, uint32_t, void* u) {
        if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT &&
            (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW)
            static_cast<Shared*>(u)->notify();
    }

    pa_threaded_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    // Kept apart from shared_, so that arriving samples do not wake the session scan.
    std::shared_ptr<Shared> sessions_ = std::make_shared<Shared>();
};

}  // namespace

// When connecting fails, the half-built system is destroyed here and only the error text leaves.
std::expected<std::shared_ptr<AudioSystem>, std::string> connect_pulse_audio() {
    auto s = std::make_shared<PulseSystem>();
    if (auto r = s->connect(); !r) return std::unexpected(r.error());
    return std::shared_ptr<AudioSystem>(std::move(s));
}

}  // namespace tcap
