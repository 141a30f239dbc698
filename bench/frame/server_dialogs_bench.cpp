// The invite dialog of a server over the root view at 1280x800 with 200 friends to offer. Opening
// frame: the dialog opens and the window draws it. Filter frame: the search text changes and the
// window builds and draws the filtered list. Prints p50/p95 in milliseconds.
// With a display the window is shown and each frame is handed to the X server as the program
// does: painted into the backing store, put to the server once the window is mapped, and timed
// until the server has taken it. Without one the frames are painted into a picture.
#include <benchmark/benchmark.h>

#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/social/state.h"
#include "frame/overlay_frames.h"
#include "tfw/input.h"
#include "ui/root_view.h"

#include <QElapsedTimer>

#include <string>

using namespace tamvex;
using namespace tfw;
using overlay_bench::bench_window;
using overlay_bench::ms;
using overlay_bench::OfflineView;
using overlay_bench::Samples;

namespace {

constexpr std::int64_t kServer = 1;

void BM_InviteDialog(benchmark::State& st) {
    tfw::set_animations_suppressed(true);
    // No reply comes: the link stays "being made".
    OfflineView offline;
    AppView* app = offline.app.get();
    VirtualScheduler& clock = offline.clock;
    Server s;
    s.id = kServer;
    s.name = "Бенч";
    s.owner = "u1";
    s.role = "owner";
    s.members.push_back(Member{.tid = "u1", .login = "me", .role = "owner"});
    app->servers.servers.push_back(s);
    for (int i = 0; i < 200; ++i)
        app->social.friends.push_back(UserBrief{.tid = "f" + std::to_string(i),
                                                .login = "friend" + std::to_string(i),
                                                .display = i % 2 ? "Друг " + std::to_string(i) : ""});

    Window w(bench_window(), [&](Window& win) { return ui::render_root_view(*app, win); });
    offline.window = &w;
    w.notify();
    overlay_bench::flush_present(w);

    const char* queries[] = {"1", "friend1", "друг 1", "", "9"};
    Samples open, filter;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        open_invite_dialog(*app, kServer);
        clock.run_posted();
        overlay_bench::flush_present(w);
        open.v.push_back(ms(t));

        for (const char* q : queries) {
            t.restart();
            dialog_search_input(*app).set_value(q);
            app->notify();
            clock.run_posted();  // the frame the notice asks for
            overlay_bench::flush_present(w);
            filter.v.push_back(ms(t));
        }
        drop_dialog(*app);
        clock.run_posted();
        overlay_bench::flush_present(w);
    }
    st.counters["open_p50_ms"] = open.pct(0.5);
    st.counters["open_p95_ms"] = open.pct(0.95);
    st.counters["filter_p50_ms"] = filter.pct(0.5);
    st.counters["filter_p95_ms"] = filter.pct(0.95);
    offline.window = nullptr;
}
BENCHMARK(BM_InviteDialog)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
