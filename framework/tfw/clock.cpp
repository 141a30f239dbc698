#include "tfw/clock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tfw {

namespace {

// One object's own timers: a step of an animation arms a timer each frame, and a QTimer apiece
// (made, connected and deleted later through a posted event) cost more than the step itself. A
// window has a few timers at a time: a short list, searched, allocates nothing per step.
class QtClock : public QObject, public Clock {
  public:
    QtClock() { t_.start(); }
    double now_ms() const override { return static_cast<double>(t_.nsecsElapsed()) / 1e6; }
    uint64_t after(double delay_ms, std::function<void()> fn) override {
        const auto ms = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(std::max(0.0, delay_ms))));
        const int timer = startTimer(ms, Qt::PreciseTimer);
        const uint64_t id = next_++;
        if (timer == 0) return id;  // no event loop on this thread: never runs, as a QTimer's
        pending_.push_back(Pending{timer, id, std::move(fn)});
        return id;
    }
    void cancel(uint64_t id) override {
        auto it =
            std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
        if (it == pending_.end()) return;
        killTimer(it->timer);
        pending_.erase(it);
    }

  protected:
    void timerEvent(QTimerEvent* e) override {
        const int timer = e->timerId();
        killTimer(timer);
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [timer](const Pending& p) { return p.timer == timer; });
        if (it == pending_.end()) return;
        const std::function<void()> fn = std::move(it->fn);
        pending_.erase(it);
        fn();
    }

  private:
    struct Pending {
        int timer;  // Qt's
        uint64_t id;
        std::function<void()> fn;
    };
    QElapsedTimer t_;
    uint64_t next_ = 1;
    std::vector<Pending> pending_;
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
