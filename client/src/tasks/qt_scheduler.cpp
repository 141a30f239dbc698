#include "tasks/qt_scheduler.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace tamvex {

struct QtScheduler::Impl {
    QObject context;
    std::unordered_map<TimerId, QTimer*> timers;
    TimerId next_id = 1;
};

QtScheduler::QtScheduler() : impl_(std::make_unique<Impl>()) {
    if (QCoreApplication::instance()) impl_->context.moveToThread(QCoreApplication::instance()->thread());
}

QtScheduler::~QtScheduler() {
    stop_tasks();
    for (auto& [id, timer] : impl_->timers) delete timer;
}

void QtScheduler::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&impl_->context, std::move(fn), Qt::QueuedConnection);
}

Scheduler::TimerId QtScheduler::call_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    const TimerId id = impl_->next_id++;
    auto* timer = new QTimer(&impl_->context);
    timer->setSingleShot(true);
    timer->setTimerType(delay < std::chrono::seconds(1) ? Qt::PreciseTimer : Qt::CoarseTimer);
    QObject::connect(timer, &QTimer::timeout, &impl_->context, [this, id, timer, fn = std::move(fn)] {
        impl_->timers.erase(id);
        timer->deleteLater();
        fn();
    });
    impl_->timers.emplace(id, timer);
    timer->start(delay);
    return id;
}

void QtScheduler::cancel(TimerId id) {
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) return;
    it->second->stop();
    it->second->deleteLater();
    impl_->timers.erase(it);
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
