#pragma once

#include "tasks/scheduler.h"

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

namespace tamvex {

class UiTask;

namespace detail {

// Lives as long as the task's frame; awaiters hold it weakly, so a wake that arrives after the task
// was dropped finds nothing to resume. A resumer keeps it alive while the task runs, so the task can
// be dropped from inside itself (a reply handler that starts its own replacement).
struct TaskCore {
    std::coroutine_handle<> handle;
    bool running = false;  // inside a resume
    bool dropped = false;  // its handle went away while it ran: destroyed once it waits again
    bool detached = false;  // no handle owns it: it ends itself, or its scheduler ends it
    Scheduler* waits_on = nullptr;
    Scheduler* noted_by = nullptr;
};

void report_task_failure(std::exception_ptr failure);

}  // namespace detail

// Resumes one suspended UI task, if it still exists. Copyable; call it on the UI thread.
class TaskResumer {
  public:
    TaskResumer() = default;
    explicit TaskResumer(std::weak_ptr<detail::TaskCore> core) : core_(std::move(core)) {}
    void operator()() const;
    bool alive() const { return !core_.expired(); }

  private:
    std::weak_ptr<detail::TaskCore> core_;
};

// An asynchronous job of the UI thread. It starts running at once, up to its first wait, and is then
// resumed by the UI scheduler. Dropping the handle destroys the job wherever it waits: nothing of it
// runs again.
class [[nodiscard]] UiTask {
  public:
    struct promise_type {
        std::shared_ptr<detail::TaskCore> core = std::make_shared<detail::TaskCore>();
        bool finished = false;

        UiTask get_return_object() {
            auto h = std::coroutine_handle<promise_type>::from_promise(*this);
            core->handle = h;
            return UiTask(h);
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            void await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                h.promise().finished = true;
                if (h.promise().core->detached) {
                    h.promise().core->handle = {};
                    h.destroy();
                }
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { detail::report_task_failure(std::current_exception()); }

        // The wake of the wait that starts now, on `scheduler`.
        TaskResumer resumer(Scheduler& scheduler) const {
            core->waits_on = &scheduler;
            scheduler.note_waiting(core);
            return TaskResumer(core);
        }
    };

    UiTask() = default;
    UiTask(UiTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    UiTask& operator=(UiTask&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~UiTask() { reset(); }

    bool valid() const { return static_cast<bool>(handle_); }
    bool done() const { return !handle_ || handle_.promise().finished; }
    // Stops the job where it waits (no-op when it has finished). Called from inside the job itself,
    // the job runs on to its next wait and is destroyed there.
    void reset() {
        if (!handle_) return;
        auto h = std::exchange(handle_, {});
        if (h.promise().core->running && !h.promise().finished) {
            h.promise().core->dropped = true;
            h.promise().core->detached = true;
            return;
        }
        h.destroy();
    }
    // Lets the job run to its end on its own.
    void detach() {
        if (!handle_) return;
        auto h = std::exchange(handle_, {});
        if (h.promise().finished) {
            h.destroy();
        } else {
            h.promise().core->detached = true;
        }
    }

  private:
    explicit UiTask(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

// `co_await sleep_for(ms)`: resumes after the delay on the scheduler's clock.
class SleepFor {
  public:
    SleepFor(Scheduler& scheduler, std::chrono::milliseconds delay) : scheduler_(&scheduler), delay_(delay) {}
    SleepFor(const SleepFor&) = delete;
    SleepFor& operator=(const SleepFor&) = delete;
    ~SleepFor() {
        if (armed_) scheduler_->cancel(timer_);
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<UiTask::promise_type> h) {
        armed_ = true;
        timer_ = scheduler_->call_after(delay_, [this, resume = h.promise().resumer(*scheduler_)] {
            armed_ = false;
            resume();
        });
    }
    void await_resume() const noexcept {}

  private:
    Scheduler* scheduler_;
    std::chrono::milliseconds delay_;
    Scheduler::TimerId timer_ = 0;
    bool armed_ = false;
};

inline SleepFor sleep_for(Scheduler& scheduler, std::chrono::milliseconds delay) {
    return SleepFor(scheduler, delay);
}
inline SleepFor sleep_for(std::chrono::milliseconds delay) {
    return SleepFor(ui_scheduler(), delay);
}

// Tells a task whether the object it works for still exists. The owner keeps a `Lifetime`
// member; tasks keep a `LifetimeWatch` and check it after every wait.
class LifetimeWatch {
  public:
    LifetimeWatch() = default;
    explicit LifetimeWatch(std::weak_ptr<void> token) : token_(std::move(token)) {}
    bool alive() const { return !token_.expired(); }

  private:
    std::weak_ptr<void> token_;
};

class Lifetime {
  public:
    Lifetime() : token_(std::make_shared<int>(0)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    LifetimeWatch watch() const { return LifetimeWatch(token_); }

  private:
    std::shared_ptr<int> token_;
};

}  // namespace tamvex
