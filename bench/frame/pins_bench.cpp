// The pinned-messages panel with 50 pins over the main window at 1280x800. Opening frame: the
// panel opens with its rows already listed and the window draws it. Hover frame: the pointer moves
// between two rows of the open panel. Prints p50/p95 in milliseconds.
// With a display, again with animations on: the opening timed to the first picture the window then
// puts at the X server (its damage), and the pointer moved between two rows through the X server's
// test extension, each move timed to the first picture after it.
#include <benchmark/benchmark.h>

#include "app/chat/panels.h"
#include "app/layers/layer.h"
#include "app/servers/state.h"
#include "frame/overlay_frames.h"
#include "ui/menus/pins_panel.h"
#include "ui/root_view.h"

#include <QElapsedTimer>

#include <vector>

// Last: the X headers' names would clash with the ones above.
#include "frame/seen_passes.h"

using namespace tamvex;
using namespace tfw;
using overlay_bench::bench_window;
using overlay_bench::move_to;
using overlay_bench::ms;
using overlay_bench::OfflineView;
using overlay_bench::Samples;

namespace {

constexpr std::int64_t kChannel = 1000000001;  // direct messages: every row has its unpin button

// The main window in the channel the pins are of.
struct PinsView : overlay_bench::RootView {
    std::vector<Message> pins = overlay_bench::fifty_pins(kChannel);
    PinsView()
        : RootView([](AppView& app) {
              app.servers.current_channel = kChannel;
              layer_memory(app.layers).pins_button_bounds = {900, 10, 32, 32};
          }) {}
    void open() {
        open_layer(app->layers, PinsPanel{kChannel, pins, std::nullopt, false});
        app->notify();
    }
    void close() {
        close_layer<PinsPanel>(app->layers);
        app->notify();
    }
};

void BM_PinsPanel(benchmark::State& st) {
    tfw::set_animations_suppressed(true);
    PinsView view;
    VirtualScheduler& clock = view.offline.clock;
    tfw::Window& w = view.w;

    Samples open, hover;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        view.open();
        clock.run_posted();
        overlay_bench::flush_present(w);
        open.v.push_back(ms(t));

        overlay_bench::time_hovers(w, "pin-it-0", "pin-it-1", hover);
        view.close();
        clock.run_posted();
        overlay_bench::flush_present(w);
    }
    overlay_bench::report(st, "open", open);
    overlay_bench::report(st, "hover", hover);
}
BENCHMARK(BM_PinsPanel)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PinsPanelSeen(benchmark::State& st) {
    PinsView view;
    tfw::Window& w = view.w;
    bench::XSeen x;
    if (!overlay_bench::watch(x, w)) return overlay_bench::skip_unseen(st);
    const auto pump = overlay_bench::pump_of(view.offline.clock);
    Samples open, hover;
    for (auto _ : st) {
        if (const double took = x.after([&] { view.open(); }, pump); took >= 0) open.v.push_back(took);
        x.rest(pump, 400);
        w.flush();
        const tfw::Node *ra = w.find("pin-it-0"), *rb = w.find("pin-it-1");
        if (ra && rb) {
            const QPoint a = w.widget()->mapToGlobal(ra->rect().center().toPoint()),
                         b = w.widget()->mapToGlobal(rb->rect().center().toPoint());
            for (int i = 0; i < 4; ++i)
                if (const double t = x.move_timed(i % 2 ? b : a, pump); t >= 0) hover.v.push_back(t);
        }
        // The pointer off the panel, then the panel closed.
        x.move(QPoint(100000, 100000));
        view.close();
        x.rest(pump, 400);
    }
    overlay_bench::report(st, "open_seen", open);
    overlay_bench::report(st, "hover_seen", hover);
    tfw::set_animations_suppressed(true);
}
BENCHMARK(BM_PinsPanelSeen)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
