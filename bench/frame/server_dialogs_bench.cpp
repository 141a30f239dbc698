// The invite dialog of a server over the root view at 1280x800 with 200 friends to offer. Opening
// frame: the dialog opens and the window draws it. Filter frame: the search text changes and the
// window builds and draws the filtered list. Prints p50/p95 in milliseconds.
// With a display the window is shown and each frame is handed to the X server as the program
// does: painted into the backing store, put to the server once the window is mapped, and timed
// until the server has taken it. Without one the frames are painted into a picture.
// With a display, again with animations on: the dialog's opening timed to the first picture the
// window then puts at the X server (its damage), and keys typed into its search through the X
// server's test extension, each timed to the first picture after it.
// Under callgrind only the openings of the frames at rest are counted
// (`valgrind --tool=callgrind --instr-atstart=no ... --benchmark_filter=BM_InviteDialog/`).
#include <benchmark/benchmark.h>

#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/social/state.h"
#include "frame/overlay_frames.h"
#include "tfw/input.h"
#include "ui/root_view.h"

#include <valgrind/callgrind.h>
#include <QElapsedTimer>

#include <string>

// Last: the X headers' names would clash with the ones above.
#include "frame/seen_passes.h"

using namespace tamvex;
using namespace tfw;
using overlay_bench::bench_window;
using overlay_bench::ms;
using overlay_bench::OfflineView;
using overlay_bench::Samples;

namespace {

constexpr std::int64_t kServer = 1;

// A server the user owns and 200 friends to invite to it, in the main window drawn once. No server
// answers: the link's request fails at once, and its toast ("нет связи") stays on the bench's clock
// through the openings, each of which moves it into the room under the dialog.
struct InviteView : overlay_bench::RootView {
    InviteView() : RootView(seed) {}
    static void seed(AppView& app) {
        Server s;
        s.id = kServer;
        s.name = "Бенч";
        s.owner = "100000000000000001";
        s.role = "owner";
        s.members.push_back(Member{.tid = "100000000000000001", .login = "me", .role = "owner"});
        app.servers.servers.push_back(s);
        for (int i = 0; i < 200; ++i)
            app.social.friends.push_back(UserBrief{.tid = "f" + std::to_string(i),
                                                   .login = "friend" + std::to_string(i),
                                                   .display = i % 2 ? "Друг " + std::to_string(i) : ""});
    }
};

void BM_InviteDialog(benchmark::State& st) {
    tfw::set_animations_suppressed(true);
    InviteView view;
    AppView* app = view.app;
    VirtualScheduler& clock = view.offline.clock;
    tfw::Window& w = view.w;

    const char* queries[] = {"1", "friend1", "друг 1", "", "9"};
    Samples open, filter;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        CALLGRIND_START_INSTRUMENTATION;
        open_invite_dialog(*app, kServer);
        clock.run_posted();
        overlay_bench::flush_present(w);
        CALLGRIND_STOP_INSTRUMENTATION;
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
    overlay_bench::report(st, "open", open);
    overlay_bench::report(st, "filter", filter);
}
BENCHMARK(BM_InviteDialog)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_InviteDialogSeen(benchmark::State& st) {
    InviteView view;
    AppView* app = view.app;
    tfw::Window& w = view.w;
    bench::XSeen x;
    if (!overlay_bench::watch(x, w)) return overlay_bench::skip_unseen(st);
    const auto pump = overlay_bench::pump_of(view.offline.clock);
    // Typed into the search, then taken back: "1", "19", "1", "", and again.
    const unsigned long keys[] = {XK_1, XK_9, XK_BackSpace, XK_BackSpace};
    Samples open, typed;
    for (auto _ : st) {
        if (const double took = x.after([&] { open_invite_dialog(*app, kServer); }, pump); took >= 0)
            open.v.push_back(took);
        x.rest(pump, 400);
        w.flush();
        QWidget* search = dialog_search_input(*app).widget();
        if (!search || !search->isVisible()) continue;
        x.move(search->mapToGlobal(search->rect().center()));
        (void)x.press(1, pump);
        for (int round = 0; round < 2; ++round)
            for (const unsigned long k : keys)
                if (const double took = x.key(k, pump); took >= 0) typed.v.push_back(took);
        drop_dialog(*app);
        x.rest(pump, 400);
    }
    overlay_bench::report(st, "open_seen", open);
    overlay_bench::report(st, "key_seen", typed);
    st.counters["keys_seen"] = double(typed.v.size());
    tfw::set_animations_suppressed(true);
}
BENCHMARK(BM_InviteDialogSeen)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
