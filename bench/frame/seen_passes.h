#pragma once

// What the passes with animations on share: the window watched at the X server, the event loop run
// as the program runs it (with what the view posted on its virtual clock), and wheel notches over an
// element, each timed to the first picture the window then puts there.

#include <benchmark/benchmark.h>

#include "frame/overlay_frames.h"

#include <cstdio>
#include <functional>
#include <string_view>

// Last: the X headers' names would clash with the ones above.
#include "x_seen.h"

namespace overlay_bench {

inline std::function<void()> pump_of(tamvex::VirtualScheduler& clock) {
    return [&clock] {
        clock.run_posted();
        QCoreApplication::processEvents();
    };
}

// Watches `w` at the X server and turns animations on; false without a display or the extensions.
inline bool watch(bench::XSeen& x, tfw::Window& w) {
    if (!bench::on_x_server() || !x.open(w.widget())) return false;
    tfw::set_animations_suppressed(false);
    return true;
}

// A benchmark that cannot watch its window: skipped with the reason.
inline void skip_unseen(benchmark::State& st) {
    st.SkipWithError("no X display with the test and damage extensions");
    for (auto _ : st) {
    }
}

// `count` notches up over the middle of element `id`, then as many down, twice.
inline Samples wheel_seen(bench::XSeen& x, tfw::Window& w, std::string_view id, int count,
                          const std::function<void()>& pump) {
    Samples seen;
    w.flush();
    const tfw::Node* n = w.find(id);
    if (!n) return seen;
    const QPoint at = w.widget()->mapToGlobal(n->rect().center().toPoint());
    for (int pass = 0; pass < 2; ++pass)
        for (const int button : {4, 5}) {
            const std::vector<double> v = x.notches(at, button, count, pump);
            seen.v.insert(seen.v.end(), v.begin(), v.end());
        }
    return seen;
}

inline void print_notches(const Samples& s) {
    std::printf("with animations on, input to the first picture at the X server\n");
    std::printf("  wheel notches              %8zu\n", s.v.size());
    std::printf("  wheel notch p50            %8.2f ms\n", s.pct(0.50));
    std::printf("  wheel notch p95            %8.2f ms\n", s.pct(0.95));
}

}  // namespace overlay_bench
