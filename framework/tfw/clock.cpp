#include "tfw/clock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimerEvent>
#include <chrono>
#include <cmath>
#include <unordered_map>

namespace tfw {

namespace {

// One object's own timers: a step of an animation arms a timer each frame, and a QTimer apiece
// (made, connected and deleted later through a posted event) cost more than the step itself.
class QtClock : public QObject, public Clock {
  public:
    QtClock() { t_.start(); }
    double now_ms() const override { return static_cast<double>(t_.nsecsElapsed()) / 1e6; }
    uint64_t after(double delay_ms, std::function<void()> fn) override {
        const auto ms = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(std::max(0.0, delay_ms))));
        const int timer = startTimer(ms, Qt::PreciseTimer);
        const uint64_t id = next_++;
        if (timer == 0) return id;  // no event loop on this thread: never runs, as a QTimer's
        pending_.emplace(timer, Pending{id, std::move(fn)});
        ids_.emplace(id, timer);
        return id;
    }
    void cancel(uint64_t id) override {
        auto it = ids_.find(id);
        if (it == ids_.end()) return;
        killTimer(it->second);
        pending_.erase(it->second);
        ids_.erase(it);
    }

  protected:
    void timerEvent(QTimerEvent* e) override {
        const int timer = e->timerId();
        auto it = pending_.find(timer);
        killTimer(timer);
        if (it == pending_.end()) return;
        const std::function<void()> fn = std::move(it->second.fn);
        ids_.erase(it->second.id);
        pending_.erase(it);
        fn();
    }

  private:
    struct Pending {
        uint64_t id;
        std::function<void()> fn;
    };
    QElapsedTimer t_;
    uint64_t next_ = 1;
    std::unordered_map<int, Pending> pending_;  // by Qt's timer id
    std::unordered_map<uint64_t, int> ids_;
};

}  // namespace

Clock& system_clock() {
    static QtClock c;
    return c;
}

uint64_t VirtualClock::after(double delay_ms, std::function<void()> fn) {
    uint64_t id = next_++;
    timers_.emplace(std::make_pair(now_ + std::max(0.0, delay_ms), id), std::move(fn));
    return id;
}

void VirtualClock::cancel(uint64_t id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->first.second == id) {
            timers_.erase(it);
            return;
        }
}

void VirtualClock::advance(double ms) {
    double end = now_ + ms;
    while (!timers_.empty() && timers_.begin()->first.first <= end) {
        auto it = timers_.begin();
        now_ = std::max(now_, it->first.first);
        auto fn = std::move(it->second);
        timers_.erase(it);
        fn();
    }
    now_ = end;
}

}  // namespace tfw
