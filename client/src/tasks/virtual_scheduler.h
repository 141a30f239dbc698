#pragma once

#include "tasks/scheduler.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace tamvex {

// A scheduler on a virtual clock: time moves only when the test says so, or when `run_until` finds
// nothing else to do and jumps to the next timer. Posts from other threads are queued and run by the
// test thread, which stands in for the UI thread.
class VirtualScheduler final : public Scheduler {
  public:
    VirtualScheduler();
    ~VirtualScheduler() override;

    void post(std::function<void()> fn) override;
    TimerId call_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    Clock::time_point now() const override;
    void expect_post() override;
    void forget_expected() override;
    void post_expected(std::function<void()> fn) override;

    // Runs queued posts until the queue is empty; returns how many ran.
    size_t run_posted();
    // Moves the clock forward, firing due timers in time order (posts run after each).
    void advance(std::chrono::milliseconds by);
    // The process stood still for `by` (a suspend): the clock jumps, each timer due meanwhile fires
    // once, late, and only then runs what was posted meanwhile.
    void stall(std::chrono::milliseconds by);
    // Runs posts and timers until `done` holds. Waits in real time (at most `real_timeout` overall) while
    // an outside post is expected; otherwise jumps to the next timer. False when it gives up or nothing
    // is left to run.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds real_timeout = std::chrono::seconds(20));

    // Results still awaited from outside threads (I/O calls under way), and those handed over but not
    // yet run.
    int expected_posts() const;
    // Waits (real time) until no result is awaited that has not been handed over, without running
    // any: a reply that has come back but is not applied yet. False at the time-out.
    bool wait_handed_over(std::chrono::milliseconds real_timeout) const;
    // Takes the queued replies (those handed over) out unrun, for a test to run them later by hand:
    // replies that come back late. They stay expected until they have run. Other posts stay queued:
    // a wake of the session's event channel taken with them would hold every later event.
    std::deque<std::function<void()>> take_posted();

    std::chrono::milliseconds elapsed() const;
    size_t pending_timers() const;

  private:
    bool fire_next_timer(Clock::time_point limit);

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    struct Posted {
        std::function<void()> fn;
        bool handed_over = false;
    };
    std::deque<Posted> posted_;
    std::multimap<Clock::time_point, std::pair<TimerId, std::function<void()>>> timers_;
    Clock::time_point start_;
    Clock::time_point now_;
    TimerId next_id_ = 1;
    int expected_ = 0;
    int handed_over_ = 0;  // of the expected ones, those queued and not run yet
};

// Installs a scheduler for the life of a scope (tests).
class ScopedUiScheduler {
  public:
    explicit ScopedUiScheduler(Scheduler& s) { set_ui_scheduler(&s); }
    ~ScopedUiScheduler() { set_ui_scheduler(nullptr); }
    ScopedUiScheduler(const ScopedUiScheduler&) = delete;
    ScopedUiScheduler& operator=(const ScopedUiScheduler&) = delete;
};

}  // namespace tamvex
