// The voice stage with 25 members while two of them speak: the cost of one frame (build, layout
// and paint of the stage at 1280x800) as p50/p95, the frames per second that cost allows, the
// frames the speaking animation asks for per second, and the frames built once everyone is quiet.
#include <benchmark/benchmark.h>

#include "app/app_view.h"
#include "app/environment.h"
#include "app/session/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "frame_present.h"
#include "server/user_ids.h"
#include "tasks/virtual_scheduler.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"
#include "ui/voice/voice_stage.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tamvex;
using namespace std::chrono_literals;

constexpr std::int64_t kChannel = 500;

double pct(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size() - 1) + 0.5))];
}

void BM_VoiceStageSpeaking(benchmark::State& st) {
    bench::frame_app();
    char tmpl[] = "/tmp/tamvex-stage-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    setenv("VDRM_DATA_DIR", tmpl, 1);
    setenv("VDRM_API_URL", "http://127.0.0.1:9", 1);
    VirtualScheduler clock;
    ScopedUiScheduler scope(clock);
    AppEnvironment env;
    env.sample_cpu = false;
    env.global_hotkeys = false;
    tfw::Window* window_ptr = nullptr;
    env.request_frame = [&] {
        if (window_ptr) window_ptr->notify();
    };
    auto app = AppView::create(std::move(env));
    app->session.me.tid = "100000000000000001";
    std::vector<VoiceMember> members;
    for (int i = 1; i <= 25; ++i) {
        VoiceMember m;
        m.user.tid = vdrm_test::user_id(i);
        m.user.login = "member" + std::to_string(i);
        m.stream_id = std::uint32_t(i);
        members.push_back(m);
    }
    app->voice.voice_states[kChannel] = members;

    tfw::WindowOptions o;
    o.bounds = QRect(0, 0, 1280, 800);
    o.show = bench::show_windows();
    o.focus = false;
    o.clock = nullptr;
    tfw::Window window(o, [&](tfw::Window& w) { return ui::render_voice_stage(*app, w, kChannel); });
    window_ptr = &window;
    window.notify();
    tfw::testing::settle(window);

    std::vector<double> frames;
    double t_ms = 0;
    const std::uint64_t asked_before = app->render_requests;
    const auto virtual_start = app->now();
    for (auto _ : st) {
        // Two members report a level every 40 ms, a changing one, as the voice events do.
        t_ms += 16;
        const float a = 0.3f + 0.3f * std::sin(float(t_ms) / 90.f),
                    b = 0.25f + 0.25f * std::cos(float(t_ms) / 70.f);
        set_speaking_level(*app, kChannel, "100000000000000003", a);
        set_speaking_level(*app, kChannel, "100000000000000007", b);
        clock.advance(16ms);
        QElapsedTimer t;
        t.start();
        window.notify();
        window.flush();
        bench::present(window);
        frames.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double virtual_s = std::chrono::duration<double>(app->now() - virtual_start).count();
    const double p50 = pct(frames, 0.5), p95 = pct(frames, 0.95);
    st.counters["frame_p50_ms"] = p50;
    st.counters["frame_p95_ms"] = p95;
    st.counters["fps_at_p50"] = p50 > 0 ? 1000.0 / p50 : 0;
    st.counters["animation_frames_per_s"] =
        virtual_s > 0 ? double(app->render_requests - asked_before) / virtual_s : 0;

    // Quiet: the glow fades out, then nothing asks for a frame.
    clock.advance(3000ms);
    tfw::testing::settle(window);
    const std::uint64_t quiet_from = window.frames_built();
    const std::uint64_t asked_quiet = app->render_requests;
    for (int i = 0; i < 100; ++i) clock.advance(20ms);
    tfw::testing::settle(window);
    st.counters["quiet_frames_2s"] = double(window.frames_built() - quiet_from);
    st.counters["quiet_frame_requests_2s"] = double(app->render_requests - asked_quiet);
    window_ptr = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(BM_VoiceStageSpeaking)->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
