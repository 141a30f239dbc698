#include "tasks/qt_scheduler.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace tamvex {

// The timers are the object's own: one timer event each, without a QTimer made, connected and
// deleted later (a posted event of its own) for every wait of an animation's step.
struct QtScheduler::Impl : QObject {
    struct Pending {
        TimerId id;
        std::function<void()> fn;
    };
    std::unordered_map<int, Pending> pending;  // by Qt's timer id
    std::unordered_map<TimerId, int> ids;
    TimerId next_id = 1;

    void timerEvent(QTimerEvent* e) override {
        const int timer = e->timerId();
        killTimer(timer);
        auto it = pending.find(timer);
        if (it == pending.end()) return;
        const std::function<void()> fn = std::move(it->second.fn);
        ids.erase(it->second.id);
        pending.erase(it);
        fn();
    }
};

QtScheduler::QtScheduler() : impl_(std::make_unique<Impl>()) {
    if (QCoreApplication::instance()) impl_->moveToThread(QCoreApplication::instance()->thread());
}

QtScheduler::~QtScheduler() {
    stop_tasks();
}

void QtScheduler::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(impl_.get(), std::move(fn), Qt::QueuedConnection);
}

Scheduler::TimerId QtScheduler::call_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    const TimerId id = impl_->next_id++;
    // A wait of a tenth of a second or more may end up to 5 % early or late, which Qt uses to end
    // waits on round times of the clock: a call's 100 ms tick and the 1 s tick share their wakes.
    const int timer =
        impl_->startTimer(std::max(delay, std::chrono::milliseconds(0)),
                          delay < std::chrono::milliseconds(100) ? Qt::PreciseTimer : Qt::CoarseTimer);
    if (timer == 0) return id;  // no event loop: never runs
    impl_->pending.emplace(timer, Impl::Pending{id, std::move(fn)});
    impl_->ids.emplace(id, timer);
    return id;
}

void QtScheduler::cancel(TimerId id) {
    auto it = impl_->ids.find(id);
    if (it == impl_->ids.end()) return;
    impl_->killTimer(it->second);
    impl_->pending.erase(it->second);
    impl_->ids.erase(it);
}

Scheduler::Clock::time_point QtScheduler::now() const {
    return Clock::now();
}

namespace {
std::atomic<Scheduler*> g_scheduler{nullptr};
}

Scheduler& ui_scheduler() {
    if (Scheduler* s = g_scheduler.load()) return *s;
    static QtScheduler fallback;
    return fallback;
}

void set_ui_scheduler(Scheduler* scheduler) {
    g_scheduler.store(scheduler);
}

}  // namespace tamvex
