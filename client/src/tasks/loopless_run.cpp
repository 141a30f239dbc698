#include "tasks/loopless_run.h"

#include "tasks/scheduler.h"

#include <QCoreApplication>
#include <QEvent>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace tamvex {

namespace {

class LooplessScheduler final : public Scheduler {
  public:

    void post(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(fn));
        }
        wake_.notify_one();
    }
    TimerId call_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        const TimerId id = next_id_++;
        timers_.emplace(id, Timer{now() + std::max(delay, std::chrono::milliseconds(0)), std::move(fn)});
        return id;
    }
    void cancel(TimerId id) override { timers_.erase(id); }
    Clock::time_point now() const override { return Clock::now(); }

    // One round: what was posted, then the timers that are due. False when nothing ran.
    bool run_round() {
        std::deque<std::function<void()>> posted;
        {
            std::lock_guard lock(mutex_);
            posted.swap(posted_);
        }
        bool ran = !posted.empty();
        for (auto& fn : posted) fn();
        const Clock::time_point t = now();
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (it->second.at > t) {
                ++it;
                continue;
            }
            std::function<void()> fn = std::move(it->second.fn);
            timers_.erase(it);
            fn();
            ran = true;
            it = timers_.begin();  // a timer's call may add or cancel others
        }
        return ran;
    }
    void wait(Clock::time_point until) {
        for (const auto& [id, timer] : timers_) until = std::min(until, timer.at);
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, until, [&] { return !posted_.empty(); });
    }

  private:
    struct Timer {
        Clock::time_point at;
        std::function<void()> fn;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posted_;
    std::map<TimerId, Timer> timers_;
    TimerId next_id_ = 1;
};

}  // namespace

bool run_tasks_without_loop(const std::function<void()>& start, const std::function<bool()>& done,
                            std::chrono::steady_clock::time_point until) {
    Scheduler& before = ui_scheduler();
    // Never destroyed: a task left waiting on it when the time is up may still cancel its timer.
    static LooplessScheduler& own = *new LooplessScheduler;
    set_ui_scheduler(&own);
    start();
    bool held = false;
    for (;;) {
        if ((held = done())) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        // A reply for a task that waited on the Qt scheduler is a queued call there.
        if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (!own.run_round()) own.wait(std::min(until, now + std::chrono::milliseconds(10)));
    }
    set_ui_scheduler(&before);
    return held;
}

}  // namespace tamvex
