// The message menu over a busy main window: a 5,000-element body under the root's real layers at
// 1280x800. Opening frame: the menu opens for a loaded message and the window draws it. Hover
// frame: the pointer moves between two rows of the open menu. Closing frame: the menu those hovers
// lit goes. Prints p50/p95 in milliseconds.
// With a display, the hover again with animations on (the menu's entry motion over first), the
// pointer moved through the X server's test extension and timed to the first picture the window
// then puts there (its damage).
// Under callgrind only the openings and closings of the frames at rest are counted
// (`valgrind --tool=callgrind --instr-atstart=no ... --benchmark_filter=BM_MessageMenu/`).
#include <benchmark/benchmark.h>

#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "frame/overlay_frames.h"
#include "ui/menus/popups.h"
#include "ui/root_view.h"

#include <valgrind/callgrind.h>
#include <QElapsedTimer>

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

constexpr std::int64_t kChannel = 100;

// 1,250 blocks of four elements: a row, a dot, a column and its text.
Element busy_body() {
    Element body = div("busy").row().wrap().size_full().overflow_hidden().padding(4).gap(2);
    for (int i = 0; i < 1250; ++i)
        body.child(div(idf("b-", std::uint64_t(i)))
                       .row()
                       .items_center()
                       .gap(4)
                       .padding(2, 4)
                       .child(div().size(8).bg(hsla_from_packed(0x9B8D94, 1)))
                       .child(div().col().child(text(idf("item ", std::uint64_t(i))).text_size(12))));
    return body;
}

std::size_t count(const Node* n) {
    std::size_t c = 1;
    for (const Node* k = n->first; k; k = k->next) c += count(k);
    return c;
}

// One loaded message, and the busy body where the panels go, in a window of the bench size.
struct BusyView {
    OfflineView offline;
    bool seeded = seed(*offline.app);
    tfw::Window w{bench_window(), [this](tfw::Window& win) {
                      Element root = ui::render_root_view(*offline.app, win);
                      if (Node* content = find_by_id(root.node(), "content"))
                          Element(content).child(busy_body());
                      return root;
                  }};
    BusyView() {
        offline.window = &w;
        w.notify();
        overlay_bench::flush_present(w);
    }
    ~BusyView() { offline.window = nullptr; }
    static bool seed(AppView& app) {
        Message m;
        m.id = 7;
        m.channel_id = kChannel;
        m.author = "100000000000000001";
        m.content = "привет";
        app.chat.histories[kChannel].messages.push_back(m);
        app.chat.histories[kChannel].loaded = true;
        return true;
    }
};

void BM_MessageMenu(benchmark::State& st) {
    tfw::set_animations_suppressed(true);
    BusyView view;
    AppView* app = view.offline.app.get();
    VirtualScheduler& clock = view.offline.clock;
    tfw::Window& w = view.w;

    Samples open, hover, close;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        CALLGRIND_START_INSTRUMENTATION;
        open_message_menu(*app, kChannel, 7, 300, 200, std::nullopt);
        clock.run_posted();
        overlay_bench::flush_present(w);
        CALLGRIND_STOP_INSTRUMENTATION;
        open.v.push_back(ms(t));

        overlay_bench::time_hovers(w, "mm-0", "mm-2", hover);
        t.restart();
        CALLGRIND_START_INSTRUMENTATION;
        close_layer<MessageMenu>(app->layers);
        app->notify();
        clock.run_posted();
        overlay_bench::flush_present(w);
        CALLGRIND_STOP_INSTRUMENTATION;
        close.v.push_back(ms(t));
    }
    overlay_bench::report(st, "open", open);
    overlay_bench::report(st, "hover", hover);
    overlay_bench::report(st, "close", close);
    st.counters["elements"] = double(count(w.root()));
}
BENCHMARK(BM_MessageMenu)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_MessageMenuHoverSeen(benchmark::State& st) {
    BusyView view;
    AppView* app = view.offline.app.get();
    tfw::Window& w = view.w;
    bench::XSeen x;
    if (!overlay_bench::watch(x, w)) return overlay_bench::skip_unseen(st);
    const auto pump = overlay_bench::pump_of(view.offline.clock);
    open_message_menu(*app, kChannel, 7, 300, 200, std::nullopt);
    x.rest(pump, 400);
    w.flush();
    const QPoint a = w.widget()->mapToGlobal(w.find("mm-0")->rect().center().toPoint()),
                 b = w.widget()->mapToGlobal(w.find("mm-2")->rect().center().toPoint());
    Samples hover;
    int i = 0;
    for (auto _ : st)
        if (const double took = x.move_timed(i++ % 2 ? b : a, pump); took >= 0) hover.v.push_back(took);
    overlay_bench::report(st, "hover_seen", hover);
    tfw::set_animations_suppressed(true);
}
BENCHMARK(BM_MessageMenuHoverSeen)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
