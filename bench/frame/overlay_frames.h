#pragma once

// What the overlay benchmarks share: frame-time samples with their percentiles, a timer reading
// in milliseconds and a pointer move sent straight to the window.

#include "tfw/window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <algorithm>
#include <vector>

namespace overlay_bench {

struct Samples {
    std::vector<double> v;
    double pct(double q) const {
        if (v.empty()) return 0;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, std::size_t(q * double(s.size() - 1) + 0.5))];
    }
};

inline double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

inline void move_to(tfw::Window& w, QPointF p) {
    QMouseEvent ev(QEvent::MouseMove, p, w.widget()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(w.widget(), &ev);
    QCoreApplication::processEvents();
}

}  // namespace overlay_bench
