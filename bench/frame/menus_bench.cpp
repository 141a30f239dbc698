// The message menu over a busy main window: a 5,000-element body under the root's real layers at
// 1280x800. Opening frame: the menu opens for a loaded message and the window draws it. Hover
// frame: the pointer moves between two rows of the open menu. Prints p50/p95 in milliseconds.
#include <benchmark/benchmark.h>

#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "frame/overlay_frames.h"
#include "ui/menus/popups.h"
#include "ui/root_view.h"

#include <QElapsedTimer>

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

void BM_MessageMenu(benchmark::State& st) {
    tfw::set_animations_suppressed(true);
    OfflineView offline;
    AppView* app = offline.app.get();
    VirtualScheduler& clock = offline.clock;
    Message m;
    m.id = 7;
    m.channel_id = kChannel;
    m.author = "u1";
    m.content = "привет";
    app->chat.histories[kChannel].messages.push_back(m);
    app->chat.histories[kChannel].loaded = true;

    Window w(bench_window(), [&](Window& win) {
        Element root = ui::render_root_view(*app, win);
        // The busy body stands where the panels go.
        if (Node* content = find_by_id(root.node(), "content")) Element(content).child(busy_body());
        return root;
    });
    offline.window = &w;
    w.notify();
    overlay_bench::flush_present(w);

    Samples open, hover;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        open_message_menu(*app, kChannel, 7, 300, 200, std::nullopt);
        clock.run_posted();
        overlay_bench::flush_present(w);
        open.v.push_back(ms(t));

        const QPointF a = w.find("mm-0")->rect().center(), b = w.find("mm-2")->rect().center();
        for (int i = 0; i < 4; ++i) {
            t.restart();
            move_to(w, i % 2 ? b : a);
            hover.v.push_back(ms(t));
        }
        close_layer<MessageMenu>(app->layers);
        app->notify();
        clock.run_posted();
        overlay_bench::flush_present(w);
    }
    st.counters["open_p50_ms"] = open.pct(0.5);
    st.counters["open_p95_ms"] = open.pct(0.95);
    st.counters["hover_p50_ms"] = hover.pct(0.5);
    st.counters["hover_p95_ms"] = hover.pct(0.95);
    st.counters["elements"] = double(count(w.root()));
    offline.window = nullptr;
}
BENCHMARK(BM_MessageMenu)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
