// Cold starts of the real client program, each in a process of its own, against the test server
// program with demo data in another process, on an X display ($DISPLAY, or an Xvfb of its own).
// Timed from the moment the program is started:
//   - the client's own marks (TAMVEX_STARTUP_TRACE): main entered, the application and the window
//     made, the first frame painted and the first frame of the main phase painted;
//   - what the X server sees: the window mapped, and the first picture put into it (XDamage), so
//     a frame counts once it has been handed to the X server.
// Cases: the sign-in (no saved session), a saved session on an empty data folder, and the same
// folder started again (what the first start kept). Then 10 s idle in the main phase, with someone
// in a voice channel of a server not shown: the client's CPU time, the pictures it put on the screen
// and its resident memory, beside the floor's (below) idle as long in the same run.
//
// With --delay the server answers the routes under that path later (GET /api/vendrimoor/friends 30:
// a server slower to tell the friends; the path is the whole one the client asks for), to show
// what the first frame of the main phase waits for.
//
//   bench_startup [runs] [--client PATH [--client PATH]] [--server PATH] [--idle SECONDS]
//                 [--delay METHOD PATH MS]... [--all-marks] [--floor PATH] [--split N]
//                 [--marks-log FILE]
//
// In each run a bare Qt Widgets window with one label (bench_floor_window, or --floor PATH) starts
// too, in turn with the clients: the floor. The client's first picture and its main phase's picture
// are set against the floor's first picture of the same runs.
//
// With two clients, the second's pictures less the first's are given start by start as well, a mean
// with its standard error: the medians of one run move by more than most changes are worth.
//
// --split N lists the N largest mappings of the idle resident memory.
//
// --marks-log FILE writes every mark of every start as "pid name CLOCK_MONOTONIC-us", to set beside
// a profile recorded with that clock (perf record -k CLOCK_MONOTONIC).
//
// --all-marks lists every mark the program wrote for the saved-session starts, not only the columns
// (medians, then each run), and the processor time of each of the program's threads until the
// frame was there.
#include "child_process.h"
#include "net/session_file.h"
#include "program_paths.h"
#include "rss_split.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

long long mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// One start: each mark and X event in ms after the program was started (negative: not seen).
struct Start {
    std::map<std::string, double> marks;
    std::map<std::string, double> cpu;     // the UI thread's processor ms at each mark
    std::map<std::string, double> waited;  // and its ms runnable without a core, when written
    double mapped = -1, first_picture = -1, main_picture = -1;
    int pictures = 0;
    bool web_engine = false;                   // the web engine's library was mapped once the frame was there
    std::map<std::string, double> thread_cpu;  // processor ms of each thread (by name) until then
};

// Whether the process has mapped a library whose name holds `name`.
bool maps_library(pid_t pid, const char* name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// Processor time of each of the process's threads in ns, with the thread's name.
std::map<int, std::pair<std::string, long long>> thread_cpu_ns(pid_t pid) {
    std::map<int, std::pair<std::string, long long>> out;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tasks, ec)) {
        const auto stat = bench::read_schedstat(e.path() / "schedstat");
        if (!stat) continue;
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        out[std::atoi(e.path().filename().c_str())] = {name, stat->run_ns};
    }
    return out;
}

// Watches the top-level windows that appear on the display: when each is mapped and when a picture
// is first put into it.
class XWatch {
  public:
    bool open() {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return false;
        // A window can go before its damage object is made: that error is no reason to end.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int error_base = 0;
        if (!XDamageQueryExtension(dpy_, &damage_event_, &error_base)) return false;
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
        return true;
    }
    ~XWatch() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    int fd() const { return ConnectionNumber(dpy_); }
    // The client has ended: its windows, and their damage objects with them, are gone.
    void forget() {
        damages_.clear();
        XSync(dpy_, True);
    }
    // Takes the waiting events into `s`; `t0` is when the program was started. A picture counts as
    // the first only once the program has painted its first frame: a window can take damage when it
    // is mapped, before any frame of the program is there, and only when the damage object is made
    // before the map, which a program that maps sooner after making its window wins more often.
    void drain(Start& s, long long t0, bool painted, bool main_painted) {
        const double now_ms = double(mono_us() - t0) / 1000.0;
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == CreateNotify && ev.xcreatewindow.parent == DefaultRootWindow(dpy_)) {
                damages_[ev.xcreatewindow.window] =
                    XDamageCreate(dpy_, ev.xcreatewindow.window, XDamageReportNonEmpty);
            } else if (ev.type == MapNotify && damages_.contains(ev.xmap.window)) {
                if (s.mapped < 0) s.mapped = now_ms;
            } else if (ev.type == DestroyNotify) {
                damages_.erase(ev.xdestroywindow.window);
            } else if (ev.type == damage_event_ + XDamageNotify) {
                auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
                XDamageSubtract(dpy_, d->damage, None, None);
                ++s.pictures;
                if (painted && s.first_picture < 0) s.first_picture = now_ms;
                if (main_painted && s.main_picture < 0) s.main_picture = now_ms;
            }
        }
        XFlush(dpy_);
    }

  private:
    Display* dpy_ = nullptr;
    int damage_event_ = 0;
    std::map<Window, Damage> damages_;
};

struct Programs {
    std::string client, server;
    std::FILE* marks_log = nullptr;  // with --marks-log FILE: every mark as "pid name monotonic-us"
    int split = 0;  // with --split N, where the idle resident memory lies: the N largest mappings
    bench::TestServerProcess* srv = nullptr;
    XWatch* x = nullptr;
};

// Starts the client on `work` (a data folder of its own) and waits for its first frame, or for its
// first main-phase frame when `main_phase`; with `idle_s`, then stays idle that long.
bool run_start(Programs& p, const fs::path& work, bool main_phase, Start& s, int idle_s = 0) {
    const std::vector<std::string> env{"VDRM_API_URL=" + p.srv->url,
                                       "VDRM_DATA_DIR=" + (work / "data").string(),
                                       "VDRM_KEY_DIR=" + (work / "keys").string(),
                                       "XDG_CACHE_HOME=" + (work / "cache").string(),
                                       "VDRM_AUDIO=null",
                                       "TAMVEX_STARTUP_TRACE=1"};
    bench::Child app;
    const long long t0 = mono_us();
    if (!bench::spawn(app, {p.client}, env, bench::Pipe::Stderr)) return false;
    // Read raw and without blocking: a buffered reader can hold a mark that came in the same read
    // as the one before it until the program writes again, which an idle program never does.
    const int err_fd = fileno(app.out);
    fcntl(err_fd, F_SETFL, fcntl(err_fd, F_GETFL) | O_NONBLOCK);
    std::string pending;
    auto take_marks = [&] {
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::read(err_fd, buf, sizeof buf)) > 0) pending.append(buf, std::size_t(n));
        // The marks come in lines of their own; anything else on standard error is skipped.
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            char name[64];
            long long us = 0, cpu_us = -1, wait_us = -1;
            if (std::sscanf(pending.c_str(), "startup %63s %lld %lld %lld", name, &us, &cpu_us, &wait_us) >=
                2) {
                s.marks[name] = double(us - t0) / 1000.0;
                if (p.marks_log) std::fprintf(p.marks_log, "%d %s %lld\n", int(app.pid), name, us);
                if (cpu_us >= 0) s.cpu[name] = double(cpu_us) / 1000.0;
                if (wait_us >= 0) s.waited[name] = double(wait_us) / 1000.0;
            }
            pending.erase(0, end + 1);
        }
    };
    const long long give_up = t0 + 30'000'000;
    auto done = [&] {
        return main_phase ? s.main_picture >= 0 : s.first_picture >= 0 && s.marks.contains("painted");
    };
    for (;;) {
        // A frame's mark is written before the frame goes to the X server, so the marks read first
        // tell which frame a picture belongs to.
        take_marks();
        p.x->drain(s, t0, s.marks.contains("painted"), s.marks.contains("main-painted"));
        if (done()) break;
        if (!bench::alive(app.pid)) {
            app.pid = -1;  // reaped already
            return false;
        }
        // A start that never gets there is ended, not left running beside the next starts.
        if (mono_us() > give_up) return false;
        pollfd fds[2] = {{p.x->fd(), POLLIN, 0}, {err_fd, POLLIN, 0}};
        poll(fds, 2, 50);
    }
    // The player's web engine is loaded only when a player opens, never at start.
    s.web_engine = maps_library(app.pid, "libQt6WebEngineCore");
    for (const auto& [tid, t] : thread_cpu_ns(app.pid)) s.thread_cpu[t.first] += double(t.second) / 1e6;
    if (idle_s > 0) {
        // Settle first: the side requests after the state, the update check (6 s after it).
        const long long settle_until = mono_us() + 8'000'000;
        while (mono_us() < settle_until) {
            pollfd fd{p.x->fd(), POLLIN, 0};
            poll(&fd, 1, 100);
            p.x->drain(s, t0, true, true);
        }
        Start idle;
        const auto threads0 = thread_cpu_ns(app.pid);
        const long long until = mono_us() + idle_s * 1'000'000LL;
        while (mono_us() < until) {
            pollfd fd{p.x->fd(), POLLIN, 0};
            poll(&fd, 1, 100);
            p.x->drain(idle, t0, true, true);
        }
        // Threads that ended during the idle time are not counted (none should).
        std::map<std::string, double> by_name;
        double cpu_ms = 0;
        for (const auto& [tid, now] : thread_cpu_ns(app.pid)) {
            const auto before = threads0.find(tid);
            const double ms =
                double(now.second - (before != threads0.end() ? before->second.second : 0)) / 1e6;
            by_name[now.first] += ms;
            cpu_ms += ms;
        }
        std::printf(
            "%s, idle %d s %s: %d pictures put on the screen, CPU %.1f ms (%.2f %% of a core), "
            "RSS %.1f MiB (load %s)\n",
            p.client.c_str(), idle_s, main_phase ? "in the main phase" : "after its first frame",
            idle.pictures, cpu_ms, cpu_ms / (10.0 * idle_s), bench::vm_rss_mb(app.pid),
            bench::load_average().c_str());
        if (p.split > 0) bench::print_rss_split(std::to_string(app.pid), p.split);
        std::printf("  by thread:");
        for (const auto& [name, ms] : by_name)
            if (ms >= 0.05) std::printf(" %s %.1f ms;", name.c_str(), ms);
        std::printf("\n");
    }
    app.stop();
    p.x->forget();
    return true;
}

// What a start that failed got to: its marks and the pictures the X server saw.
void print_failure(int run, const std::string& client, const char* what, const Start& s) {
    std::printf("run %d, %s: the %s start failed; seen:", run, client.c_str(), what);
    for (const auto& [name, ms] : s.marks) std::printf(" %s %.1f", name.c_str(), ms);
    std::printf(" mapped %.1f, first picture %.1f, main picture %.1f ms\n", s.mapped, s.first_picture,
                s.main_picture);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// `worst`: the slowest run of each column instead of the median.
void print_row(const char* what, const std::vector<Start>& runs, bool worst = false) {
    auto col = [&](auto get) {
        std::vector<double> v;
        for (const auto& s : runs)
            if (double x = get(s); x >= 0) v.push_back(x);
        if (!worst) return median(v);
        return v.empty() ? -1.0 : *std::max_element(v.begin(), v.end());
    };
    auto mark = [](const char* m) {
        return [m](const Start& s) { return s.marks.contains(m) ? s.marks.at(m) : -1.0; };
    };
    auto cpu = [](const Start& s) { return s.cpu.contains("painted") ? s.cpu.at("painted") : -1.0; };
    std::printf("%-28s %7.1f %7.1f %7.1f %7.1f %7.1f %9.1f %9.1f %9.1f %7.1f\n", what, col(mark("main")),
                col(mark("app")), col(mark("window")), col([](const Start& s) { return s.mapped; }),
                col(mark("painted")), col([](const Start& s) { return s.first_picture; }),
                col(mark("main-painted")), col([](const Start& s) { return s.main_picture; }), col(cpu));
}

// One program's starts of each case.
struct Cases {
    std::string client;
    std::vector<Start> sign_in, saved, again;
};

// Every mark the program wrote, in the order of their medians: where the time between the columns
// went, when the program writes more marks than the columns show.
void print_all_marks(const char* what, const std::vector<Start>& runs) {
    std::map<std::string, std::vector<double>> at, cpu, waited;
    for (const Start& s : runs) {
        for (const auto& [name, ms] : s.marks) at[name].push_back(ms);
        for (const auto& [name, ms] : s.cpu) cpu[name].push_back(ms);
        for (const auto& [name, ms] : s.waited) waited[name].push_back(ms);
    }
    std::vector<std::pair<double, std::string>> order;
    for (const auto& [name, v] : at) order.push_back({median(v), name});
    std::sort(order.begin(), order.end());
    std::printf(
        "%s, every mark (median ms after the start, the writing thread's processor ms, its ms runnable "
        "without a core):\n",
        what);
    for (const auto& [ms, name] : order)
        std::printf("  %-22s %7.1f %7.1f %7.1f\n", name.c_str(), ms,
                    cpu.contains(name) ? median(cpu.at(name)) : -1.0,
                    waited.contains(name) ? median(waited.at(name)) : -1.0);
    // Medians of different marks can come from different runs: each run in its own order too.
    for (const Start& s : runs) {
        std::vector<std::pair<double, std::string>> o;
        for (const auto& [name, ms] : s.marks) o.push_back({ms, name});
        std::sort(o.begin(), o.end());
        std::printf("  one run:");
        for (const auto& [ms, name] : o)
            std::printf(" %s %.1f (%.1f);", name.c_str(), ms, s.cpu.contains(name) ? s.cpu.at(name) : -1.0);
        std::printf(" X: mapped %.1f, first picture %.1f, main picture %.1f\n", s.mapped, s.first_picture,
                    s.main_picture);
    }
    // Threads that ended before the frame are not seen.
    std::map<std::string, std::vector<double>> threads;
    for (const Start& s : runs)
        for (const auto& [name, ms] : s.thread_cpu) threads[name].push_back(ms);
    std::printf("  processor ms of the program's threads until the frame (median):");
    for (const auto& [name, v] : threads) std::printf(" %s %.1f;", name.c_str(), median(v));
    std::printf("\n");
}

void print_cases(const Cases& c, int runs, bool all_marks) {
    std::printf("\n%s\n", c.client.c_str());
    std::printf("%-28s %7s %7s %7s %7s %7s %9s %9s %9s %7s\n", "median ms after the start", "main", "app",
                "window", "mapped", "painted", "at X", "main pnt", "main at X", "cpu");
    print_row("sign-in, no saved session", c.sign_in);
    print_row("saved session, empty data", c.saved);
    print_row("saved session, second start", c.again);
    std::printf("slowest run\n");
    print_row("sign-in, no saved session", c.sign_in, true);
    print_row("saved session, empty data", c.saved, true);
    print_row("saved session, second start", c.again, true);
    int engine_starts = 0;
    for (const auto* runs_of : {&c.sign_in, &c.saved, &c.again})
        for (const Start& s : *runs_of) engine_starts += s.web_engine ? 1 : 0;
    std::printf("starts with the web engine mapped at their first frame: %d of %d\n", engine_starts,
                3 * runs);
    if (all_marks) {
        print_all_marks("saved session, empty data", c.saved);
        print_all_marks("saved session, second start", c.again);
    }
}

// Two programs started in turns: the second less the first, start by start of the same run, as a
// mean with its standard error. Which program goes first changes every run and moves both by
// milliseconds, so the mean is taken for each order and the two averaged.
void print_paired(const Cases& a, const Cases& b) {
    auto line = [](const char* what, const std::vector<Start>& x, const std::vector<Start>& y,
                   double Start::*field) {
        double sum[2] = {0, 0}, sq[2] = {0, 0};
        int n[2] = {0, 0};
        for (std::size_t r = 0; r < std::min(x.size(), y.size()); ++r) {
            if (x[r].*field < 0 || y[r].*field < 0) continue;
            const double d = y[r].*field - x[r].*field;
            sum[r % 2] += d;
            sq[r % 2] += d * d;
            ++n[r % 2];
        }
        if (n[0] < 2 || n[1] < 2) return;
        double mean[2], var[2];
        for (int k = 0; k < 2; ++k) {
            mean[k] = sum[k] / n[k];
            var[k] = (sq[k] - n[k] * mean[k] * mean[k]) / (n[k] - 1) / n[k];
        }
        std::printf("    %-36s %+6.2f +- %.2f ms (in each order %+.2f, %+.2f; %d pairs)\n", what,
                    (mean[0] + mean[1]) / 2, std::sqrt(var[0] + var[1]) / 2, mean[0], mean[1], n[0] + n[1]);
    };
    std::printf("%s less %s, start by start:\n", b.client.c_str(), a.client.c_str());
    line("first picture, saved session", a.saved, b.saved, &Start::first_picture);
    line("first picture, second start", a.again, b.again, &Start::first_picture);
    line("main phase's picture, saved session", a.saved, b.saved, &Start::main_picture);
    line("main phase's picture, second start", a.again, b.again, &Start::main_picture);
}

}  // namespace

// With --client given twice the two programs start in turns, so both see the same load, and which
// of them goes first changes from run to run: the one started second had come out ~8 ms sooner.
int main(int argc, char** argv) {
    int runs = 5, idle_s = 10;
    bool all_marks = false;
    Programs p{TAMVEX_CLIENT_BIN, TAMVEX_TEST_SERVER_BIN};
    std::string floor = TAMVEX_FLOOR_BIN;
    std::vector<Start> floor_starts;
    std::vector<Cases> programs;
    std::vector<std::string> server_args{"--demo-voice"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--client" && i + 1 < argc)
            programs.push_back({argv[++i]});
        else if (a == "--server" && i + 1 < argc)
            p.server = argv[++i];
        else if (a == "--delay" && i + 3 < argc) {
            server_args.insert(server_args.end(), {"--delay", argv[i + 1], argv[i + 2], argv[i + 3]});
            i += 3;
        } else if (a == "--floor" && i + 1 < argc)
            floor = argv[++i];
        else if (a == "--marks-log" && i + 1 < argc)
            p.marks_log = std::fopen(argv[++i], "w");
        else if (a == "--all-marks")
            all_marks = true;
        else if (a == "--split" && i + 1 < argc)
            p.split = std::max(0, std::atoi(argv[++i]));
        else if (a == "--idle" && i + 1 < argc)
            idle_s = std::max(0, std::atoi(argv[++i]));
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    if (programs.empty()) programs.push_back({p.client});
    bench::XServer display;
    if (!display.open()) {
        std::puts("bench_startup: no X display and no Xvfb to start");
        return 1;
    }
    XWatch x;
    if (!x.open()) {
        std::puts("bench_startup: the display has no damage extension");
        return 1;
    }
    bench::TestServerProcess srv;
    if (!srv.start(p.server, server_args)) {
        std::puts("bench_startup: the test server did not start");
        return 1;
    }
    p.srv = &srv;
    p.x = &x;
    std::printf(
        "cold starts of %zu program(s), %d runs each, on display %s%s, test server in its own process (load "
        "%s)\n",
        programs.size(), runs, display.name.c_str(), display.own ? " (an Xvfb of its own)" : "",
        bench::load_average().c_str());
    for (std::size_t i = 1; i + 3 < server_args.size(); i += 4)
        std::printf("the server answers %s %s %s ms later\n", server_args[i + 1].c_str(),
                    server_args[i + 2].c_str(), server_args[i + 3].c_str());

    for (int r = 0; r < runs; ++r) {
        {
            char pattern[] = "/tmp/tamvex-floor-XXXXXX";
            if (!mkdtemp(pattern)) return 1;
            const fs::path work = pattern;
            for (const char* d : {"data", "keys", "cache"}) fs::create_directories(work / d);
            p.client = floor;
            Start s;
            // The last run's floor stays idle as long as the clients' last start, for its memory.
            if (!run_start(p, work, false, s, r + 1 == runs ? idle_s : 0))
                print_failure(r, floor, "floor", s);
            floor_starts.push_back(s);
            fs::remove_all(work);
        }
        for (std::size_t k = 0; k < programs.size(); ++k) {
            Cases& c = programs[r % 2 ? programs.size() - 1 - k : k];
            p.client = c.client;
            char pattern[] = "/tmp/tamvex-startup-XXXXXX";
            if (!mkdtemp(pattern)) return 1;
            const fs::path work = pattern;
            for (const char* d : {"data", "keys", "cache"}) fs::create_directories(work / d);
            Start s;
            if (!run_start(p, work, false, s)) print_failure(r, c.client, "sign-in", s);
            c.sign_in.push_back(s);
            // The same folder with a saved session, empty otherwise, then started once more.
            fs::remove_all(work / "data");
            fs::remove_all(work / "cache");
            fs::create_directories(work / "data");
            setenv("VDRM_DATA_DIR", (work / "data").c_str(), 1);
            setenv("VDRM_KEY_DIR", (work / "keys").c_str(), 1);
            if (!tamvex::save_session({srv.token, "demo", "100000000000000001"})) return 1;
            Start a, b;
            if (!run_start(p, work, true, a)) print_failure(r, c.client, "saved-session", a);
            c.saved.push_back(a);
            const bool last = r + 1 == runs;
            if (!run_start(p, work, true, b, last ? idle_s : 0)) print_failure(r, c.client, "second", b);
            c.again.push_back(b);
            fs::remove_all(work);
        }
    }
    std::printf("\nfigures after the runs (load %s)\n", bench::load_average().c_str());
    for (const Cases& c : programs) print_cases(c, runs, all_marks);
    std::printf("\nthe floor, %s\n", floor.c_str());
    print_row("bare window with one label", floor_starts);
    std::vector<double> floor_first;
    for (const Start& s : floor_starts)
        if (s.first_picture >= 0) floor_first.push_back(s.first_picture);
    const double f = median(floor_first);
    if (f > 0) {
        std::printf("against the floor's first picture at X (%.1f ms):\n", f);
        auto at = [](const std::vector<Start>& runs, double Start::*field) {
            std::vector<double> v;
            for (const Start& s : runs)
                if (s.*field >= 0) v.push_back(s.*field);
            return median(v);
        };
        for (const Cases& c : programs) {
            std::printf("  %s\n", c.client.c_str());
            std::printf("    first picture: sign-in %.2fx, saved session %.2fx, second start %.2fx\n",
                        at(c.sign_in, &Start::first_picture) / f, at(c.saved, &Start::first_picture) / f,
                        at(c.again, &Start::first_picture) / f);
            std::printf("    main phase's picture: saved session %.2fx, second start %.2fx\n",
                        at(c.saved, &Start::main_picture) / f, at(c.again, &Start::main_picture) / f);
        }
    }
    if (programs.size() == 2) print_paired(programs[0], programs[1]);
    std::puts(
        "(main: main() entered; app: QApplication made; window: window and view made; painted: first\n"
        " frame painted; at X: first picture put into the window; main pnt / main at X: the same for\n"
        " the first frame of the main phase, after the state reply; cpu: the UI thread's processor ms\n"
        " until its first frame was painted, from the program's start)");
    return 0;
}
