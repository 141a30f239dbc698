/*
 * Runs posts and timers on a clock that moves only by calls made here. Posts go into a queue and
 * timers into a map ordered by due time; the thread that drives the scheduler takes them out one
 * by one. The mutex guards both along with the clock and the two counters, and is released before
 * a callback runs, because callbacks post, set and cancel timers themselves. An expected post
 * holds back the clock jumps of `run_until`, but not those of `advance` or `stall`.
 */
#include "tasks/virtual_scheduler.h"

#include <utility>

namespace tamvex {

VirtualScheduler::VirtualScheduler() : start_(Clock::now()), now_(start_) {}

VirtualScheduler::~VirtualScheduler() {
    stop_tasks();
}

void VirtualScheduler::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back({std::move(fn)});
    }
    cv_.notify_all();
}

void VirtualScheduler::expect_post() {
    std::lock_guard lock(mutex_);
    ++expected_;
}

void VirtualScheduler::forget_expected() {
    {
        std::lock_guard lock(mutex_);
        --expected_;
    }
    cv_.notify_all();
}

void VirtualScheduler::post_expected(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        // Still awaited until it has run: a test that waits for nothing under way would otherwise
        // go on between the hand-over and the run, before the reply landed.
        ++handed_over_;
        posted_.push_back({[this, fn = std::move(fn)] {
                               fn();
                               std::lock_guard done(mutex_);
                               --expected_;
                               --handed_over_;
                           },
                           true});
    }
    cv_.notify_all();
}

Scheduler::TimerId VirtualScheduler::call_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    const TimerId id = next_id_++;
    // Timers due at the same instant keep the order in which they were set, as a multimap inserts
    // equal keys at the end of their range.
    timers_.emplace(now_ + delay, std::pair{id, std::move(fn)});
    return id;
}

void VirtualScheduler::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    // The map is ordered by time, so an id needs a search; one that has already fired is simply
    // not found.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.first == id) {
            timers_.erase(it);
            return;
        }
    }
}

Scheduler::Clock::time_point VirtualScheduler::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

// Posts made by a running callback join the same pass, since the queue is looked at again after
// each one.
size_t VirtualScheduler::run_posted() {
    size_t ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return ran;
            fn = std::move(posted_.front().fn);
            posted_.pop_front();
        }
        fn();
        ++ran;
    }
}

bool VirtualScheduler::fire_next_timer(Clock::time_point limit) {
    std::function<void()> fn;
    {
        std::lock_guard lock(mutex_);
        if (timers_.empty() || timers_.begin()->first > limit) return false;
        auto it = timers_.begin();
        // A timer set with a negative delay lies in the past and must not turn the clock back.
        if (it->first > now_) now_ = it->first;
        fn = std::move(it->second.second);
        timers_.erase(it);
    }
    fn();
    run_posted();
    return true;
}

void VirtualScheduler::advance(std::chrono::milliseconds by) {
    run_posted();
    Clock::time_point target;
    {
        std::lock_guard lock(mutex_);
        // The target is fixed before any timer fires. With `by` at 100 ms, a timer that sets
        // itself again every 30 ms fires at 30, 60 and 90, and the clock then ends at 100.
        target = now_ + by;
    }
    while (fire_next_timer(target)) {
    }
    std::lock_guard lock(mutex_);
    if (now_ < target) now_ = target;
}

void VirtualScheduler::stall(std::chrono::milliseconds by) {
    {
        std::lock_guard lock(mutex_);
        // The clock jumps before any callback runs, so each late timer already sees the time after
        // the stall.
        now_ += by;
    }
    // One at a time: a timer's call may cancel another that is due.
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first > now_) break;
            fn = std::move(timers_.begin()->second.second);
            timers_.erase(timers_.begin());
        }
        fn();
    }
    run_posted();
}

bool VirtualScheduler::run_until(const std::function<bool()>& done, std::chrono::milliseconds real_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + real_timeout;
    for (;;) {
        run_posted();
        if (done()) return true;
        // Endless timers (a ticking clock) must not keep a test that waits in vain alive.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock lock(mutex_);
        // Another thread may have posted since `run_posted` returned; that post must run before
        // the clock moves.
        if (!posted_.empty()) continue;
        if (expected_ > 0) {
            // Wakes for a new post or for a withdrawn promise; the loop then checks `done` again
            // before it goes on.
            if (!cv_.wait_until(lock, deadline, [&] { return !posted_.empty() || expected_ <= 0; }))
                return false;
            continue;
        }
        if (timers_.empty()) return false;
        lock.unlock();
        fire_next_timer(Clock::time_point::max());
    }
}

int VirtualScheduler::expected_posts() const {
    std::lock_guard lock(mutex_);
    return expected_;
}

bool VirtualScheduler::wait_handed_over(std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(mutex_);
    // With two results expected and one handed over, 2 <= 1 fails and the wait goes on; the second
    // hand-over makes it 2 <= 2.
    return cv_.wait_for(lock, real_timeout, [&] { return expected_ <= handed_over_; });
}

std::deque<std::function<void()>> VirtualScheduler::take_posted() {
    std::lock_guard lock(mutex_);
    std::deque<std::function<void()>> taken;
    std::deque<Posted> kept;
    // Both counters stay as they are: a taken reply lowers them itself when it is run, so until
    // then `run_until` still waits for it rather than jump to a timer.
    for (auto& p : posted_) {
        if (p.handed_over)
            taken.push_back(std::move(p.fn));
        else
            kept.push_back(std::move(p));
    }
    posted_ = std::move(kept);
    return taken;
}

std::chrono::milliseconds VirtualScheduler::elapsed() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
}

size_t VirtualScheduler::pending_timers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace tamvex
