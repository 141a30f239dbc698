// Start-up and idle figures of the client, measured in one process against the in-process test
// server with demo data:
//   - process start to the first painted frame of the sign-in phase;
//   - opening the window with a saved session to the main phase;
//   - resident memory after 10 s idle in the main phase, CPU time and frames over those 10 s
//     (the CPU figure includes the idle test server of the same process).
#include "app/session/state.h"
#include "app/update/state.h"
#include "app/voice/state.h"
#include "net/session_file.h"
#include "server/test_server.h"
#include "tasks/qt_scheduler.h"
#include "tfw/kit_theme.h"
#include "theme/assets.h"
#include "theme/kit_theme.h"
#include "ui/main_window.h"
#include "ui/window_options.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using namespace tamvex;

namespace {

double process_age_ms() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) start_ticks = std::stoull(field);
    std::ifstream up("/proc/uptime");
    double uptime = 0;
    up >> uptime;
    return (uptime - double(start_ticks) / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

template <class F>
bool spin_until(F done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Runs the event loop for a while without spinning, as the program itself would.
void idle_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Notes when the first paint event of a widget has been handled.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(std::function<void()> fn) : fn_(std::move(fn)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && fn_) {
            // The filter runs before the widget: let it paint, then take the time.
            static_cast<QWidget*>(o)->removeEventFilter(this);
            QCoreApplication::sendEvent(o, e);
            auto fn = std::exchange(fn_, nullptr);
            fn();
            return true;
        }
        return false;
    }

  private:
    std::function<void()> fn_;
};

}  // namespace

int main(int argc, char** argv) {
    const double at_main_ms = process_age_ms();
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char dir[] = "/tmp/tamvex-startup-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("VDRM_DATA_DIR", dir, 1);
    QElapsedTimer server_timer;
    server_timer.start();
    vdrm_test::TestServer server(vdrm_test::ServerOptions{.demo = true});
    if (!server.start()) return 1;
    setenv("VDRM_API_URL", server.base_url().c_str(), 1);
    const std::string token = server.add_account("u1", "demo");
    const double server_ms = double(server_timer.nsecsElapsed()) / 1e6;

    // Where the time to the first frame goes: loading and linking before main, the test server,
    // the platform, the theme, the window with the view, and the first paint.
    QElapsedTimer phase;
    phase.start();
    auto lap = [&phase] {
        const double ms = double(phase.nsecsElapsed()) / 1e6;
        phase.restart();
        return ms;
    };
    (void)lap();
    QApplication app(argc, argv);
    const double platform_ms = lap();
    register_builtin_assets();
    tfw::Kit::instance().set_mode(true);
    apply_kit_theme();
    QtScheduler scheduler;
    set_ui_scheduler(&scheduler);
    const double theme_ms = lap();

    double first_frame_ms = 0, window_ms = 0, paint_ms = 0, after_paint_ms = 0;
    {
        // The tray icon is set up on the turn after the first paint: the frame's own time ends
        // where its paint event ends, before that.
        QElapsedTimer window_timer;
        window_timer.start();
        double painted_at = -1, age_at_paint = 0;
        PaintWatch watch([&] {
            painted_at = double(window_timer.nsecsElapsed()) / 1e6;
            age_at_paint = process_age_ms();
        });
        auto main = ui::build_main_window_root(ui::main_window_options(QRect(0, 0, 1920, 1080), false), {});
        window_ms = lap();
        main->window->widget()->installEventFilter(&watch);
        if (!spin_until([&] { return main->window->frames_painted() > 0; }, 10000)) return 2;
        const double spun = double(window_timer.nsecsElapsed()) / 1e6;
        (void)lap();
        paint_ms = painted_at - window_ms;
        after_paint_ms = spun - painted_at;
        first_frame_ms = age_at_paint;
    }

    save_session(AuthSession{token, "demo", "u1"});
    QElapsedTimer opened;
    opened.start();
    auto main = ui::build_main_window_root(ui::main_window_options(QRect(0, 0, 1920, 1080), false), {});
    if (!spin_until(
            [&] { return main->app->session.phase == ClientPhase::Main && main->window->frames_painted() > 1; },
            20000))
        return 3;
    const double main_ms = double(opened.nsecsElapsed()) / 1e6;

    // Let the connection and the start-up update check (6 s after the state) settle before
    // measuring idle.
    if (!spin_until(
            [&] { return main->app->session.connected && main->app->updates.update_task && main->app->updates.update_task->done(); },
            20000))
        return 4;
    idle_for(500);
    const auto frames_before = main->window->frames_painted();
    const double cpu_before = cpu_ms();
    idle_for(10000);
    const double idle_cpu = cpu_ms() - cpu_before;

    // Someone in a voice channel of a server that is not open: its running time is on no screen.
    server.hub().broadcast({{"t", "voice_state"},
                            {"channels", {{"201", vdrm_test::Json::array({{{"tid", "u2"}}})}}},
                            {"since", {{"201", QDateTime::currentMSecsSinceEpoch() - 60'000}}}});
    if (!spin_until([&] { return main->app->voice.voice_since.contains(201); }, 5000)) return 5;
    idle_for(500);
    const auto voice_frames_before = main->window->frames_painted();
    const double voice_cpu_before = cpu_ms();
    idle_for(10000);
    const double voice_idle_cpu = cpu_ms() - voice_cpu_before;
    const auto voice_frames = main->window->frames_painted() - voice_frames_before;

    std::printf("first sign-in frame after process start: %.1f ms\n", first_frame_ms);
    std::printf(
        "  before main %.1f ms, test server %.1f ms, platform %.1f ms, theme %.1f ms, window and view "
        "%.1f ms, first paint %.1f ms (then %.1f ms for the tray icon and the rest of that turn)\n",
        at_main_ms, server_ms, platform_ms, theme_ms, window_ms, paint_ms, after_paint_ms);
    std::printf("window open to main phase (saved session, demo state): %.1f ms\n", main_ms);
    std::printf("idle 10 s in the main phase: %llu frames painted, CPU %.1f ms (%.2f %%), RSS %.1f MiB\n",
                static_cast<unsigned long long>(main->window->frames_painted() - frames_before), idle_cpu,
                idle_cpu / 100.0, rss_kib() / 1024.0);
    std::printf(
        "idle 10 s with someone in voice on a server not open: %llu frames painted, CPU %.1f ms (%.2f %%)\n",
        static_cast<unsigned long long>(voice_frames), voice_idle_cpu, voice_idle_cpu / 100.0);
    main.reset();
    set_ui_scheduler(nullptr);
    server.stop();
    return 0;
}
