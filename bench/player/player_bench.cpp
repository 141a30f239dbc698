// What the embedded player costs the client: the main window is built as the client builds it
// (with the player's factory, its web engine not loaded), against the test server program with demo
// data, on an X display. Figures: the time to the first main-phase frame, then CPU and memory idle
// without a player, the time a player takes to open and load the server's stand-in video, and CPU
// and memory (the client and the engine's helper processes) idle with it open, and after it closed.
//
//   bench_player [--idle SECONDS]
#include "program_paths.h"
#include "child_process.h"

#include "app/app_view.h"
#include "app/chat/channel_history.h"
#include "app/chat/state.h"
#include "app/embeds/commands.h"
#include "app/embeds/state.h"
#include "app/nav/commands.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "main/entry.h"
#include "net/session_file.h"
#include "records/message.h"
#include "tasks/qt_scheduler.h"
#include "tfw/kit_theme.h"
#include "theme/assets.h"
#include "theme/kit_theme.h"
#include "ui/layer_kinds.h"
#include "ui/main_window.h"
#include "ui/window_options.h"
#include "youtube/web_player_loader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// Reads the parent from the fourth field of /proc/PID/stat; -1 if the process is gone or the text
// cannot be read.
pid_t parent_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    // The command name in the second field may itself hold blanks and brackets, so the scan starts
    // behind the last bracket: "42 (a) b) S 7" gives state S and parent 7.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    int ppid = -1;
    std::sscanf(text.c_str() + close + 2, "%c %d", &state, &ppid);
    return ppid;
}

// The processes the benchmark started itself (the test server, the display): not the client's.
std::set<pid_t> others;

// This process and every process below it (the engine's helpers).
std::set<pid_t> family() {
    // Passes over /proc are repeated until one adds nothing, because a child can be listed before
    // its parent. Say this process is 100, 300 its child and 200 the child of 300: the first pass
    // adds 300, the second 200, the third ends the loop.
    std::set<pid_t> out{getpid()};
    bool grew = true;
    while (grew) {
        grew = false;
        DIR* d = opendir("/proc");
        if (!d) break;
        while (dirent* e = readdir(d)) {
            // Names that are no numbers, such as "meminfo", become 0 and are skipped below.
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0 || out.contains(pid) || others.contains(pid)) continue;
            if (out.contains(parent_of(pid))) grew = out.insert(pid).second || grew;
        }
        closedir(d);
    }
    return out;
}

// Sizes in MiB are a state at one moment. Ticks add up over a process's life, so only the
// difference of two samples says anything.
struct Sample {
    double rss_self = 0, rss_all = 0;
    long long ticks_self = 0, ticks_all = 0;
    std::size_t processes = 0;
};

Sample sample() {
    Sample s;
    for (pid_t p : family()) {
        const double rss = bench::vm_rss_mb(p);
        const long long t = bench::cpu_ticks(p);
        // A process may end between the listing and this read; readings that are not positive stay
        // out of the sums.
        if (rss > 0) s.rss_all += rss;
        if (t > 0) s.ticks_all += t;
        ++s.processes;
        if (p == getpid()) s.rss_self = rss, s.ticks_self = t;
    }
    return s;
}

// Memory is taken from the second sample, CPU from the difference of the two: at 100 ticks a
// second, 12 ticks are 120 ms.
void print_idle(const char* what, const Sample& a, const Sample& b, int seconds) {
    const double hz = double(sysconf(_SC_CLK_TCK));
    std::printf("%-34s client RSS %6.1f MiB, with helpers %6.1f MiB in %zu processes; CPU over %d s: client %4.0f ms, "
                "all %4.0f ms\n",
                what, b.rss_self, b.rss_all, b.processes, seconds, double(b.ticks_self - a.ticks_self) * 1000 / hz,
                double(b.ticks_all - a.ticks_all) * 1000 / hz);
}

}  // namespace

int main(int argc, char** argv) {
    int idle_s = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--idle" && i + 1 < argc) idle_s = std::max(1, std::atoi(argv[++i]));
    // The display and the server come first: the window needs the one, and the environment set
    // below the other's address.
    bench::XServer display;
    if (!display.open()) {
        std::puts("bench_player: no X display and no Xvfb to start");
        return 1;
    }
    bench::TestServerProcess srv;
    if (!srv.start(TAMVEX_TEST_SERVER_BIN, {"--demo"})) {
        std::puts("bench_player: the test server did not start");
        return 1;
    }
    // A fresh directory for data, keys and cache, so that the run neither reads nor changes the
    // user's own. It and the variables must be in place before the application is built.
    char pattern[] = "/tmp/tamvex-player-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path work = pattern;
    setenv("VDRM_DATA_DIR", (work / "data").c_str(), 1);
    setenv("VDRM_KEY_DIR", (work / "keys").c_str(), 1);
    setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    setenv("VDRM_API_URL", srv.url.c_str(), 1);
    setenv("VDRM_AUDIO", "null", 1);
    // Keeps the engine's own background requests out of the idle CPU figures.
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-background-networking --disable-component-update --no-pings", 1);
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    // Started after the display and the server are up: the main-phase time holds Qt's start and
    // the window's, not theirs.
    QElapsedTimer since_start;
    since_start.start();
    QApplication app(argc, argv);
    tamvex::register_builtin_assets();
    tamvex::ui::register_layer_kinds();
    tamvex::QtScheduler scheduler;
    tamvex::set_ui_scheduler(&scheduler);
    tfw::Kit::instance().set_mode(true);
    tamvex::apply_kit_theme();
    tamvex::set_web_player_module(TAMVEX_WEB_PLAYER_MODULE);
    // The environment passed to the window needs the widget that this same call creates. The
    // shared cell is handed over empty and filled right after, and the QPointer turns null when
    // the widget is destroyed.
    auto cell = std::make_shared<QPointer<QWidget>>();
    auto main = tamvex::ui::build_main_window_root(
        tamvex::ui::main_window_options(std::nullopt, false),
        tamvex::desktop_environment([cell]() -> QWidget* { return cell->data(); }));
    if (!main || !main->app) return 1;
    *cell = main->window->widget();
    tamvex::AppView& view = *main->app;
    view.chat.embeds.make_player_host = tamvex::web_player_factory(main->window->widget());
    view.chat.embeds.embed_origin = srv.url;
    view.chat.embeds.thumbnail_origin = srv.url;  // the card's picture from the local server too
    // Both are children of this process, so family() would count them as the client's; set before
    // the first sample.
    others = {srv.child.pid, display.xvfb.pid};
    // Signs in with the token the test server gave, without the login screen.
    tamvex::resume_session(view, tamvex::AuthSession{srv.token, "demo", "100000000000000001"});
    std::printf("bench_player: on display %s, load %s\n", display.name.c_str(), bench::load_average().c_str());

    // Steps, each once the one before is done.
    int code = 0;
    // These live in main() because the nested steps below capture them by reference and run later,
    // from the event loop.
    Sample before, with_player, after_close;
    double main_ms = -1, open_ms = -1;
    QElapsedTimer opening;
    std::function<void()> step;
    auto later = [&](int ms, std::function<void()> fn) { QTimer::singleShot(ms, fn); };
    // Checks at once and then every 50 ms, 600 times at most, which is about 30 s; then it sets
    // the exit code to 1 and quits. The two functions are copied into the loop, since poll() has
    // returned by the time a timer fires.
    auto poll = [&](std::function<bool()> done, std::function<void()> then, int tries = 600) {
        auto loop = std::make_shared<std::function<void(int)>>();
        *loop = [&, done, then, loop](int left) {
            if (done()) return then();
            if (left <= 0) {
                std::puts("bench_player: gave up waiting");
                code = 1;
                return app.quit();
            }
            QTimer::singleShot(50, [loop, left] { (*loop)(left - 1); });
        };
        (*loop)(tries);
    };
    // The channel is waited for as well, because the step below puts its message there.
    poll([&] { return view.session.phase == tamvex::ClientPhase::Main && view.servers.current_channel; }, [&] {
        main_ms = double(since_start.elapsed());
        std::printf("main phase reached after %.0f ms; web engine mapped: %s\n", main_ms,
                    tamvex::web_engine_mapped() ? "yes" : "no");
        // Three seconds for the start's remaining work, so that it is not counted as idle CPU.
        later(3000, [&] {
            before = sample();
            later(idle_s * 1000, [&] {
                print_idle("idle, no player:", before, sample(), idle_s);
                const auto channel = *view.servers.current_channel;
                auto& h = view.chat.histories[channel];
                tamvex::Message m;
                // Put into the client's own history and not sent through the server. The id comes
                // back in the call that opens the player, so the two must agree.
                m.id = 900000;
                m.channel_id = channel;
                m.author = "100000000000000002";
                m.content = "https://youtu.be/Ab3_x-9QzK1";
                tamvex::upsert_message(h, m);
                view.notify();
                // Runs from before the call, so the time includes loading the web engine.
                opening.start();
                tamvex::open_youtube_player(view, "Ab3_x-9QzK1", 0, false, std::uint64_t(900000) << 4);
                poll([&] {
                    const auto& p = view.chat.embeds.youtube_player;
                    return p && p->host && p->host->loaded() && p->shown;
                }, [&] {
                    // Read at the check that saw the player, so it can be some 50 ms late.
                    open_ms = double(opening.elapsed());
                    std::printf("player opened and showing the stand-in after %.0f ms; web engine mapped: %s\n",
                                open_ms, tamvex::web_engine_mapped() ? "yes" : "no");
                    later(2000, [&] {
                        with_player = sample();
                        later(idle_s * 1000, [&] {
                            print_idle("idle, player open:", with_player, sample(), idle_s);
                            tamvex::close_youtube_player(view);
                            // Gives the engine's helper processes time to end before the closed
                            // state is sampled.
                            later(3000, [&] {
                                after_close = sample();
                                later(idle_s * 1000, [&] {
                                    print_idle("idle, player closed again:", after_close, sample(), idle_s);
                                    app.quit();
                                });
                            });
                        });
                    });
                });
            });
        });
    });
    app.exec();
    // The window goes while the application and the scheduler still exist.
    main.reset();
    // The scheduler is a local of main(), so the global pointer is cleared before it is destroyed.
    tamvex::set_ui_scheduler(nullptr);
    srv.child.stop();
    fs::remove_all(work);
    return code;
}
