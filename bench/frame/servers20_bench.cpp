// The invite dialog of a server over the root view at 1280x800 with 200 friends to offer. Opening
// frame: the dialog opens and the window draws it. Filter frame: the search text changes and the
// window draws the filtered list. Prints p50/p95 in milliseconds.
#include <benchmark/benchmark.h>

#include "app/app_view.h"
#include "app/environment.h"
#include "app/layers/state.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "tasks/virtual_scheduler.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"
#include "ui/root_view.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tamvex;
using namespace tfw;

namespace {

// Builds an offline app with one server and 200 friends, renders its root view into a hidden
// window, then repeats one cycle: open the dialog, step the search through five queries, drop the
// dialog. The opening and each query are timed separately into two sample sets, whose percentiles
// are reported as counters. Posted tasks run only when the loop asks the virtual scheduler for
// them, so what counts as part of a frame is set by where those calls stand.
constexpr int kW = 1280, kH = 800;
constexpr std::int64_t kServer = 1;

struct Samples {
    std::vector<double> v;
    // Sorts a copy, so samples keep their recorded order, and rounds to the nearest rank: with 100
    // samples, q 0.95 gives 94.55, so index 94. An empty set gives 0.
    double pct(double q) const {
        if (v.empty()) return 0;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, std::size_t(q * double(s.size() - 1) + 0.5))];
    }
};

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

void BM_InviteDialog(benchmark::State& st) {
    tfw::testing::ensure_app();
    tfw::set_animations_suppressed(true);
    // Nothing answers there: the link stays "being made", the frames are what is timed.
    setenv("VDRM_API_URL", "http://127.0.0.1:9", 1);
    VirtualScheduler clock;
    ScopedUiScheduler scope{clock};
    Window* window = nullptr;
    AppEnvironment env;
    env.sample_cpu = false;
    env.global_hotkeys = false;
    // The app exists before its window, so the pointer is captured by reference and requests are
    // dropped while it is null.
    env.request_frame = [&window] {
        if (window) window->notify();
    };
    auto app = AppView::create(std::move(env));
    app->session.me.tid = "u1";
    app->session.phase = ClientPhase::Main;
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

    WindowOptions o;
    o.bounds = QRect(0, 0, kW, kH);
    o.focus = false;
    o.show = false;
    Window w(o, [&](Window& win) { return ui::render_root_view(*app, win); });
    window = &w;
    // Draws the first frame outside the timing, so the first opening doesn't pay for building the
    // root view.
    w.notify();
    w.flush();

    const char* queries[] = {"1", "friend1", "друг 1", "", "9"};
    Samples open, filter;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        open_invite_dialog(*app, kServer);
        clock.run_posted();
        w.flush();
        open.v.push_back(ms(t));

        for (const char* q : queries) {
            // Tasks posted by a query are not run inside its sample; they wait for the untimed
            // drop below.
            t.restart();
            dialog_search_input(*app).set_value(q);
            app->notify();
            w.flush();
            filter.v.push_back(ms(t));
        }
        // Untimed, so that every iteration opens from a closed dialog.
        drop_dialog(*app);
        clock.run_posted();
        w.flush();
    }
    st.counters["open_p50_ms"] = open.pct(0.5);
    st.counters["open_p95_ms"] = open.pct(0.95);
    st.counters["filter_p50_ms"] = filter.pct(0.5);
    st.counters["filter_p95_ms"] = filter.pct(0.95);
    // The window is destroyed before the app, so a late frame request must find null here.
    window = nullptr;
}
// A fixed count gives 100 opening samples and 500 filter samples; the benchmark's own time per
// iteration spans the whole cycle, the drop included.
BENCHMARK(BM_InviteDialog)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
