#pragma once

#include "tasks/scheduler.h"
#include "tasks/ui_task.h"

#include <cassert>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tamvex {

namespace detail {

// The one-value channel between one I/O thread and one awaiting task.
template <class T>
struct IoSlot {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;
    std::function<void()> waker;

    // Posts the value (or nothing) and closes; a value nobody waits for any more is destroyed here.
    // The wake runs under the lock: a task dropped at the same time (the view going at the program's
    // end) waits in its release until the post is done, so the scheduler it may destroy next is
    // never reached from here afterwards.
    void finish(std::optional<T> result) {
        {
            std::lock_guard lock(mutex);
            if (!closed && result) value.emplace(std::move(*result));
            closed = true;
            if (waker) std::exchange(waker, nullptr)();
        }
        result.reset();
    }
};

struct IoJob {
    virtual ~IoJob() = default;
    virtual void run() = 0;
};

}  // namespace detail

// Which set of I/O threads runs a job. Quick calls (most REST requests, file reads) must never sit
// behind a call that may block for long: uploads, downloads, the attachment send with its scan waits
// and the device-login poll run on their own threads. Work the user did not ask for (read marks,
// freeing a replaced state) runs on threads of its own too ("tamvex-io-bg"), so a burst of it never
// holds up the user's own requests.
enum class IoLane : std::uint8_t { Quick, Waiting, Background };

// The most threads each lane runs at once; more jobs queue in order. Idle threads end after a while.
inline constexpr int kQuickIoThreads = 4;
inline constexpr int kWaitingIoThreads = 8;
inline constexpr int kBackgroundIoThreads = 2;

namespace detail {

// Queues the job on the lane's threads, starting one when none is free and the lane has room. On
// failure (no thread can be started and none is running) the job is left with the caller, the failure
// is recorded, and false comes back.
bool submit_io_job(IoLane lane, std::unique_ptr<IoJob>& job);
// Runs the body; an escaping exception is reported as a panic of this thread and swallowed.
void run_io_body(const std::function<void()>& body);

}  // namespace detail

// Replaces how I/O jobs start (tests make the start fail). nullptr: the lanes' threads.
using IoThreadSpawner = bool (*)(std::unique_ptr<detail::IoJob>& job);
void set_io_thread_spawner(IoThreadSpawner spawner);
// Where a panic of an I/O thread body is reported; the default is the crash log (with the journal and
// the incident log).
using IoPanicReporter = void (*)(std::string_view panic_text);
void set_io_panic_reporter(IoPanicReporter reporter);
// How long an idle I/O thread waits for work before it ends (tests shorten it).
void set_io_idle_keep(std::chrono::milliseconds keep);

// The process ends: no job starts any more, and the jobs under way are waited for until `until`. A
// job still at work after it could start or use curl and OpenSSL while their libraries run their own
// clean-up at exit, which crashes: on false the process must end without it (std::_Exit). Also run,
// with a few seconds' wait, when the process exits.
bool end_io_jobs(std::chrono::steady_clock::time_point until);

// Runs a closure whose result nobody awaits on the lane's threads; false when it could not be queued.
bool post_to_io_thread(IoLane lane, std::function<void()> body);

// The awaitable of `run_on_io_thread`: yields the body's result once, or none when the thread did
// not start or its body failed. Dropping it before the result arrives throws the result away.
template <class T>
class [[nodiscard]] IoCall {
  public:
    IoCall(std::shared_ptr<detail::IoSlot<T>> slot, Scheduler& scheduler)
        : slot_(std::move(slot)), scheduler_(&scheduler) {}
    IoCall(IoCall&& other) noexcept
        : slot_(std::move(other.slot_)), scheduler_(other.scheduler_), finished_(other.finished_) {}
    IoCall& operator=(IoCall&&) = delete;
    IoCall(const IoCall&) = delete;
    ~IoCall() { release(); }

    // Never ready at once: a result that came before the await still resumes the task at a later
    // turn, so a reply never runs inside the call that started it.
    bool await_ready() {
        assert(slot_ && !finished_);
        return false;
    }
    void await_suspend(std::coroutine_handle<UiTask::promise_type> h) {
        std::lock_guard lock(slot_->mutex);
        if (slot_->value || slot_->closed) {
            scheduler_->post(h.promise().resumer(*scheduler_));
            return;
        }
        scheduler_->expect_post();
        slot_->waker = [s = scheduler_, resume = h.promise().resumer(*scheduler_)] {
            s->post_expected(resume);
        };
    }
    std::optional<T> await_resume() {
        finished_ = true;
        std::optional<T> out;
        {
            std::lock_guard lock(slot_->mutex);
            if (slot_->value) out.emplace(std::move(*slot_->value));
            slot_->value.reset();
        }
        release();
        return out;
    }
    bool finished() const { return finished_; }

  private:
    void release() {
        if (!slot_) return;
        bool was_waiting = false;
        std::optional<T> dropped;
        {
            std::lock_guard lock(slot_->mutex);
            was_waiting = static_cast<bool>(slot_->waker);
            slot_->waker = nullptr;
            slot_->closed = true;
            if (slot_->value) dropped.emplace(std::move(*slot_->value));
            slot_->value.reset();
        }
        if (was_waiting) scheduler_->forget_expected();
        slot_.reset();
    }

    std::shared_ptr<detail::IoSlot<T>> slot_;
    Scheduler* scheduler_;
    bool finished_ = false;
};

// Runs one blocking closure on one of the lane's I/O threads ("tamvex-io", "tamvex-io-wait") and
// resumes the awaiting UI task with its result on `scheduler`.
//
// GCC 12 destroys a temporary argument inside a co_await expression twice (a lambda with captures
// corrupts the heap). Always make the call first and await it on the next line:
//     auto call = run_on_io_thread([api] { return api.get("/state"); });
//     auto reply = co_await std::move(call); The closure and what it captures move to the thread and are
//     released there
// before the result is handed over.
template <class F>
auto run_on_io_thread(Scheduler& scheduler, IoLane lane, F&& body)
    -> IoCall<std::invoke_result_t<std::decay_t<F>&>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    auto slot = std::make_shared<detail::IoSlot<T>>();
    struct Job final : detail::IoJob {
        std::shared_ptr<detail::IoSlot<T>> slot;
        std::optional<std::decay_t<F>> body;
        Job(std::shared_ptr<detail::IoSlot<T>> s, F&& f) : slot(std::move(s)), body(std::forward<F>(f)) {}
        ~Job() override {
            if (slot) slot->finish(std::nullopt);
        }
        void run() override {
            std::optional<T> result;
            detail::run_io_body([&] { result.emplace((*body)()); });
            body.reset();
            std::exchange(slot, nullptr)->finish(std::move(result));
        }
    };
    std::unique_ptr<detail::IoJob> job = std::make_unique<Job>(slot, std::forward<F>(body));
    if (!detail::submit_io_job(lane, job)) job.reset();  // closes the slot: the await yields none
    return IoCall<T>(std::move(slot), scheduler);
}

template <class F>
auto run_on_io_thread(Scheduler& scheduler, F&& body) {
    return run_on_io_thread(scheduler, IoLane::Quick, std::forward<F>(body));
}

template <class F>
auto run_on_io_thread(IoLane lane, F&& body) {
    return run_on_io_thread(ui_scheduler(), lane, std::forward<F>(body));
}

template <class F>
auto run_on_io_thread(F&& body) {
    return run_on_io_thread(ui_scheduler(), IoLane::Quick, std::forward<F>(body));
}

}  // namespace tamvex
