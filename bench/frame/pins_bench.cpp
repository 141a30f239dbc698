// The pinned-messages panel with 50 pins over the main window at 1280x800. Opening frame: the
// panel opens with its rows already listed and the window draws it. Hover frame: the pointer moves
// between two rows of the open panel. Prints p50/p95 in milliseconds.
#include <benchmark/benchmark.h>

#include "app/chat/panels.h"
#include "app/layers/layer.h"
#include "app/servers/state.h"
#include "frame/overlay_frames.h"
#include "ui/menus/pins_panel.h"
#include "ui/root_view.h"

#include <QElapsedTimer>

#include <vector>

using namespace tamvex;
using namespace tfw;
using overlay_bench::bench_window;
using overlay_bench::move_to;
using overlay_bench::ms;
using overlay_bench::OfflineView;
using overlay_bench::Samples;

namespace {

constexpr std::int64_t kChannel = 1000000001;  // direct messages: every row has its unpin button

std::vector<Message> fifty_pins() {
    std::vector<Message> out;
    for (int i = 0; i < 50; ++i) {
        Message m;
        m.id = 1000 + i;
        m.channel_id = kChannel;
        m.author = "u2";
        m.login = "alice";
        m.display = "Алиса";
        m.content = "закреплённое сообщение номер " + std::to_string(i) +
                    " с текстом подлиннее, чтобы он занял пару строк в превью";
        m.created_at = 1'700'000'000'000 + i * 60'000;
        m.pinned_at = 1'700'000'000'000 + (50 - i) * 1000;
        if (i % 5 == 0)
            m.attachments.push_back({"up/p" + std::to_string(i) + ".png", "p.png", "png", 10, false, false});
        if (i % 7 == 0)
            m.attachments.push_back({"up/f" + std::to_string(i) + ".zip", "f.zip", "zip", 10, false, false});
        out.push_back(std::move(m));
    }
    return out;
}

void BM_PinsPanel(benchmark::State& st) {
    tfw::set_animations_suppressed(true);
    OfflineView offline;
    AppView* app = offline.app.get();
    VirtualScheduler& clock = offline.clock;
    app->servers.current_channel = kChannel;
    layer_memory(app->layers).pins_button_bounds = {900, 10, 32, 32};
    const std::vector<Message> pins = fifty_pins();

    Window w(bench_window(), [&](Window& win) { return ui::render_root_view(*app, win); });
    offline.window = &w;
    w.notify();
    overlay_bench::flush_present(w);

    Samples open, hover;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        open_layer(app->layers, PinsPanel{kChannel, pins, std::nullopt, false});
        app->notify();
        clock.run_posted();
        overlay_bench::flush_present(w);
        open.v.push_back(ms(t));

        const QPointF a = w.find("pin-it-0")->rect().center(), b = w.find("pin-it-1")->rect().center();
        for (int i = 0; i < 4; ++i) {
            t.restart();
            move_to(w, i % 2 ? b : a);
            hover.v.push_back(ms(t));
        }
        close_layer<PinsPanel>(app->layers);
        app->notify();
        clock.run_posted();
        overlay_bench::flush_present(w);
    }
    st.counters["open_p50_ms"] = open.pct(0.5);
    st.counters["open_p95_ms"] = open.pct(0.95);
    st.counters["hover_p50_ms"] = hover.pct(0.5);
    st.counters["hover_p95_ms"] = hover.pct(0.95);
    offline.window = nullptr;
}
BENCHMARK(BM_PinsPanel)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
