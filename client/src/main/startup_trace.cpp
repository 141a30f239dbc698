/*
 * Each paint is delivered from inside an event filter, so the mark falls where the paint ends, not
 * where it begins. Without tracing or a widget no filter is installed.
 */
#include "main/startup_trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace tamvex {

namespace {

bool tracing() {
    return startup_tracing();
}

// Lets the widget paint, then marks the end of that paint.
class PaintMarks : public QObject {
  public:
    PaintMarks(QWidget* w, std::function<bool()> main_phase)
        : QObject(w), main_phase_(std::move(main_phase)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        // sendEvent below runs the event through this same filter again; inside_ lets that inner
        // paint through, or it would recurse without end.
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
        // The widget has already had this paint; returning false would paint it twice.
        return true;
    }

  private:
    std::function<bool()> main_phase_;
    bool inside_ = false, painted_ = false;
};

}  // namespace

void watch_startup_paints(QWidget* widget, std::function<bool()> main_phase) {
    if (!tracing() || !widget) return;
    widget->installEventFilter(new PaintMarks(widget, std::move(main_phase)));
}

}  // namespace tamvex
