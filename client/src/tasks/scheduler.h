#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tamvex {

namespace detail {
struct TaskCore;
}

// Where UI tasks resume and how they wait: the Qt event loop in the program, a virtual clock in tests.
class Scheduler {
  public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    virtual ~Scheduler() = default;

    // Runs `fn` on the UI thread at a later turn of the loop. Callable from any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Runs `fn` on the UI thread after `delay`. UI thread only.
    virtual TimerId call_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // Forgets a timer that has not fired yet. UI thread only.
    virtual void cancel(TimerId id) = 0;
    // Monotonic time of this scheduler.
    virtual Clock::time_point now() const = 0;

    // An outside thread promises one post (an I/O thread that will hand over its result). A virtual
    // clock waits for such posts before it jumps ahead; `post_expected` keeps the promise, `forget_expected`
    // withdraws it.
    virtual void expect_post() {}
    virtual void forget_expected() {}
    virtual void post_expected(std::function<void()> fn) { post(std::move(fn)); }

    // A task starts waiting on this scheduler. UI thread only.
    void note_waiting(const std::shared_ptr<detail::TaskCore>& core);

  protected:
    // Destroys the detached tasks still waiting here: nothing else would ever free them. Derived
    // schedulers call it first in their destructor, while their timers can still be cancelled.
    void stop_tasks();

  private:
    std::vector<std::weak_ptr<detail::TaskCore>> waiting_;
    std::size_t prune_at_ = 64;
};

// The scheduler UI tasks use. Without one set, a Qt scheduler is made on first use (on the UI thread,
// with a QCoreApplication alive).
Scheduler& ui_scheduler();
// Installs `scheduler` (nullptr: back to the Qt one). The caller keeps it alive while installed.
void set_ui_scheduler(Scheduler* scheduler);

}  // namespace tamvex
