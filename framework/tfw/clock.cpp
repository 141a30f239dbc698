#include "tfw/clock.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <cmath>
#include <unordered_map>

namespace tfw {

namespace {

class QtClock : public Clock {
  public:
    QtClock() { t_.start(); }
    double now_ms() const override { return static_cast<double>(t_.nsecsElapsed()) / 1e6; }
    uint64_t after(double delay_ms, std::function<void()> fn) override {
        uint64_t id = next_++;
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, [this, id, timer, fn = std::move(fn)] {
            timers_.erase(id);
            timer->deleteLater();
            fn();
        });
        timers_[id] = timer;
        timer->start(static_cast<int>(std::ceil(std::max(0.0, delay_ms))));
        return id;
    }
    void cancel(uint64_t id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
    }

  private:
    QElapsedTimer t_;
    uint64_t next_ = 1;
    std::unordered_map<uint64_t, QTimer*> timers_;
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
