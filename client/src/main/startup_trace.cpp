#include "main/startup_trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace tamvex {

namespace {

bool tracing() {
    static const bool on = std::getenv("TAMVEX_STARTUP_TRACE") != nullptr;
    return on;
}

// Lets the widget paint, then marks the end of that paint.
class PaintMarks : public QObject {
  public:
    PaintMarks(QWidget* w, std::function<bool()> main_phase)
        : QObject(w), main_phase_(std::move(main_phase)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint || inside_) return false;
        const bool main_frame = main_phase_();
        inside_ = true;
        QCoreApplication::sendEvent(o, e);
        inside_ = false;
        if (!painted_) startup_mark("painted");
        painted_ = true;
        if (main_frame) {
            startup_mark("main-painted");
            o->removeEventFilter(this);
            deleteLater();
        }
        return true;
    }

  private:
    std::function<bool()> main_phase_;
    bool inside_ = false, painted_ = false;
};

}  // namespace

void startup_mark(const char* name) {
    if (!tracing()) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The calling thread's processor time beside the clock: what a start costs, apart from the
    // machine's load.
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    auto us = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000; };
    std::fprintf(stderr, "startup %s %lld %lld\n", name, us(ts), us(cpu));
    std::fflush(stderr);
}

void watch_startup_paints(QWidget* widget, std::function<bool()> main_phase) {
    if (!tracing() || !widget) return;
    widget->installEventFilter(new PaintMarks(widget, std::move(main_phase)));
}

}  // namespace tamvex
