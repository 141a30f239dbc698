// Capture, conversion and encode time per frame, CPU used, achieved rate, stream rate against the
// bitrate setting, and watch-mode decode time.
//   build/bench/capture/capture_bench [case] [--x-session=own|shared]
// Without $DISPLAY it starts an Xvfb of 1920x1080x24 itself, by default in a session of its own, as a
// display manager starts a desktop's X server: the kernel's autogroup then shares the cores between
// the X server's session and the benchmark's as two groups, however many busy programs the latter has.
// --x-session=shared starts it in the benchmark's session instead, so that it competes with each of
// that session's busy programs. With $DISPLAY set (xvfb-run) it uses that server. Either way the
// first line says which session the X server is in. Each frame is timed from when the picture was
// put on the server (the drawing thread's XSync came back; that thread runs at the capture's
// priority, so it notes this at once; the moment it was sent, when a grab saw it earlier) to the
// encoded output; the capture waits for the server's damage events, as the session does. The first
// frame is shown apart, and the slowest frames are broken down by stage with the waits for a core
// of the X server and of each stage's threads (TAMVEX_BENCH_FRAMES=file: every frame, a line each).
// The real program's line gives its rate, CPU and page faults a frame (TAMVEX_BENCH_HELPER=path runs
// another build's), its own times of each frame's stages (read, the wait for its turn, conversion,
// encode, send) and how old each picture was when its unit came out, found among the drawn ones by
// its decoded pixels and split where the time went. "window1920x1080@30" captures the drawing
// window instead of the screen.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include "platform/usable_cores/usable_cores.h"
#include "program_paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bands.h"
#include "capture_helper/test_pattern.h"
#include "capture_source.h"
#include "child_process.h"
#include "frame_times.h"
#include "h264_encoder.h"
#include "picture.h"
#include "pipe_protocol.h"
#include "platform/h264_decoder.h"
#include "platform/memory_pages.h"
#include "platform/thread_priority.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double self_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double thread_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A process's processor time in ms and its page faults (minor, major), from /proc.
struct ProcessUse {
    double cpu_ms = 0;
    double minor_faults = 0, major_faults = 0;
};
ProcessUse process_use(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(s.substr(close + 2));
    std::string tok;
    unsigned long ut = 0, st = 0, minflt = 0, majflt = 0;
    for (int i = 1; i <= 13 && rest >> tok; ++i) {
        if (i == 8) minflt = std::stoul(tok);
        if (i == 10) majflt = std::stoul(tok);
        if (i == 12) ut = std::stoul(tok);
        if (i == 13) st = std::stoul(tok);
    }
    return {double(ut + st) * 1000.0 / double(sysconf(_SC_CLK_TCK)), double(minflt), double(majflt)};
}

double process_cpu_ms(pid_t pid) {
    return process_use(pid).cpu_ms;
}

// Raises the calling thread as the session raises its capture thread (TAMVEX_BENCH_PRIORITY=0: left
// as it is; =nice: the ordinary class at nice -10).
std::string raise_as_the_session() {
    const char* p = std::getenv("TAMVEX_BENCH_PRIORITY");
    const std::string want = p ? p : "";
    return want == "0" ? std::string("unchanged")
                       : tamvex::raise_to_realtime(tcap::capture_thread_ask(want != "nice")).what;
}

// Full-screen moving pattern drawn through shared memory at a fixed rate.
class Animator {
  public:
    explicit Animator(int fps) {
        d_ = XOpenDisplay(nullptr);
        const int scr = DefaultScreen(d_);
        w_ = DisplayWidth(d_, scr);
        h_ = DisplayHeight(d_, scr);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        win_ = XCreateWindow(d_, RootWindow(d_, scr), 0, 0, w_, h_, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect, &a);
        XMapRaised(d_, win_);
        img_ = XShmCreateImage(d_, DefaultVisual(d_, scr), DefaultDepth(d_, scr), ZPixmap, nullptr, &shm_, w_,
                               h_);
        shm_.shmid = shmget(IPC_PRIVATE, size_t(img_->bytes_per_line) * h_, IPC_CREAT | 0600);
        shm_.shmaddr = img_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        XShmAttach(d_, &shm_);
        XSync(d_, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        for (uint32_t t = 0; t < 24; ++t) frames_.push_back(tcap_test::pattern_bgra(w_, h_, t * 3));
        thread_ = std::thread([this, fps] {
            // Its stamps start each frame's time: an ordinary thread waited for a core before it could
            // note that its sync came back, which made the frames after look shorter.
            raise_as_the_session();
            auto next = Clock::now();
            for (size_t t = 0; !stop_; ++t) {
                std::memcpy(img_->data, frames_[t % frames_.size()].data(), size_t(w_) * h_ * 4);
                {
                    // Known before the server can show it (a grab may see it before the sync
                    // returns): the moment it is sent, made the moment the server has it below.
                    std::lock_guard l(mu_);
                    posts_.push_back({t % frames_.size(), Clock::now(), false});
                    sent_.push_back({t % frames_.size(), posts_.back().at});
                    if (posts_.size() > 2 * frames_.size()) posts_.erase(posts_.begin());
                }
                XShmPutImage(d_, win_, DefaultGC(d_, DefaultScreen(d_)), img_, 0, 0, 0, 0, w_, h_, False);
                XSync(d_, False);
                {
                    std::lock_guard l(mu_);
                    posts_.back().at = Clock::now();
                    posts_.back().synced = true;
                    ++posted_;
                    cpu_ms_ = thread_cpu_ms();
                }
                cv_.notify_all();
                next += std::chrono::nanoseconds(1000000000 / fps);
                std::this_thread::sleep_until(next);
            }
        });
    }
    // When the picture that `picture` (a grab of the screen) shows was last put on the server: the
    // drawing thread's pictures differ in their first row.
    struct Post {
        size_t picture;
        Clock::time_point at;
        bool synced;  // `at` is when the sync came back, else when the picture was sent
    };
    std::optional<Post> posted_at(std::span<const uint8_t> picture) {
        if (picture.size() < 64) return std::nullopt;
        std::lock_guard l(mu_);
        for (auto it = posts_.rbegin(); it != posts_.rend(); ++it)
            if (std::memcmp(frames_[it->picture].data(), picture.data(), 64) == 0) return *it;
        return std::nullopt;
    }
    // Pictures the server has taken so far, and the processor time of the drawing thread.
    uint64_t posted() const { return posted_.load(); }
    // When the server had the last picture.
    Clock::time_point last_posted_at() {
        std::lock_guard l(mu_);
        return posts_.empty() ? Clock::now() : posts_.back().at;
    }
    double cpu_ms() const { return cpu_ms_.load(); }
    // Every picture sent so far, in order: which of the pictures, and when it was sent.
    std::vector<std::pair<size_t, Clock::time_point>> sent() {
        std::lock_guard l(mu_);
        return sent_;
    }
    // The drawing's pictures, BGRA at the screen's size.
    const std::vector<uint8_t>& picture(size_t i) const { return frames_[i]; }
    size_t pictures() const { return frames_.size(); }
    Window window() const { return win_; }
    void wait_posted(uint64_t after) {
        std::unique_lock l(mu_);
        cv_.wait_for(l, 1s, [&] { return posted_.load() > after; });
    }
    ~Animator() {
        stop_ = true;
        thread_.join();
        XShmDetach(d_, &shm_);
        XDestroyImage(img_);
        shmdt(shm_.shmaddr);
        XDestroyWindow(d_, win_);
        XCloseDisplay(d_);
    }

  private:
    Display* d_;
    Window win_;
    int w_, h_;
    XImage* img_;
    XShmSegmentInfo shm_{};
    std::vector<std::vector<uint8_t>> frames_;
    std::vector<Post> posts_;
    std::vector<std::pair<size_t, Clock::time_point>> sent_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> posted_{0};
    std::atomic<double> cpu_ms_{0};
    std::mutex mu_;
    std::condition_variable cv_;
};

struct Spawned {
    pid_t pid = -1;
    int in = -1, out = -1;
};

Spawned spawn_helper(const std::vector<std::string>& args) {
    int inp[2], outp[2];
    if (pipe2(inp, O_CLOEXEC) != 0 || pipe2(outp, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // TAMVEX_BENCH_HELPER: another build's helper, to compare builds.
    const char* other = std::getenv("TAMVEX_BENCH_HELPER");
    std::vector<std::string> all{other && *other ? other : TAMVEX_HELPER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Spawned s;
    posix_spawn(&s.pid, all[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(inp[0]);
    close(outp[1]);
    s.in = inp[1];
    s.out = outp[0];
    return s;
}

bool read_exact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

struct Unit {
    bool key;
    std::vector<uint8_t> bytes;
    Clock::time_point at{};  // when it was read from the helper's output
};

// Where watch-mode time goes, with the helper's own decoder, conversion and a pipe drained by a thread.
void watch_stages(const std::vector<Unit>& units, uint32_t w, uint32_t h) {
    auto dec = tcap::create_h264_decoder(w, h, 1920ull * 1088ull);
    int p[2];
    if (!dec || pipe2(p, O_CLOEXEC) != 0) return;
    ::fcntl(p[1], F_SETPIPE_SZ, 1 << 20);  // as the helper widens its stdout
    std::thread sink([fd = p[0]] {
        std::vector<uint8_t> b(1 << 20);
        while (read(fd, b.data(), b.size()) > 0) {
        }
    });
    std::vector<double> t_dec, t_conv, t_write, t_total;
    const double cpu0 = thread_cpu_ms();
    for (auto& u : units) {
        double conv = 0, wr = 0;
        const auto t0 = Clock::now();
        auto r = (*dec)->decode(u.bytes, u.key, 8,
                                [&](const tcap::DecodedNv12& pic) -> std::expected<void, std::string> {
                                    const auto c0 = Clock::now();
                                    auto rgba = tcap::nv12_to_rgba(pic.planes, w, h, pic.stride);
                                    conv += ms_since(c0);
                                    if (!rgba) return std::unexpected(rgba.error());
                                    const auto w0 = Clock::now();
                                    tcap::write_all(p[1], rgba->data(), rgba->size());
                                    wr += ms_since(w0);
                                    return {};
                                });
        const double all = ms_since(t0);
        if (!r) break;
        t_dec.push_back(all - conv - wr);
        t_conv.push_back(conv);
        t_write.push_back(wr);
        t_total.push_back(all);
    }
    const double cpu = thread_cpu_ms() - cpu0;
    close(p[1]);
    sink.join();
    close(p[0]);
    std::printf(
        "            watch stages, wall ms: decode p50 %5.2f p95 %5.2f | convert p50 %5.2f p95 %5.2f | pipe "
        "write p50 %5.2f p95 %5.2f | total p50 %5.2f p95 %5.2f | CPU %.2f ms per frame (this thread)\n",
        pct(t_dec, .5), pct(t_dec, .95), pct(t_conv, .5), pct(t_conv, .95), pct(t_write, .5),
        pct(t_write, .95), pct(t_total, .5), pct(t_total, .95),
        cpu / double(std::max<size_t>(1, units.size())));
}

// The X server's process, from the display the benchmark runs on: the one whose command line
// names that display.
pid_t g_x_server = -1;  // the Xvfb started here

pid_t x_server_pid() {
    if (g_x_server > 0) return g_x_server;
    const char* disp = std::getenv("DISPLAY");
    if (!disp) return -1;
    const std::string want = std::string(disp).substr(0, std::string(disp).find('.'));
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "cmdline");
        std::string all((std::istreambuf_iterator<char>(f)), {});
        std::vector<std::string> args;
        for (size_t a = 0; a < all.size();) {
            const size_t z = all.find('\0', a);
            args.push_back(all.substr(a, z - a));
            a = z == std::string::npos ? all.size() : z + 1;
        }
        if (args.empty()) continue;
        const std::string exe = args[0].substr(args[0].rfind('/') + 1);
        if (exe != "Xvfb" && exe != "Xorg" && exe != "X") continue;
        if (std::find(args.begin(), args.end(), want) != args.end()) return pid_t(std::stol(name));
    }
    return -1;
}

// The cores this process may use: ticks busy and ticks stolen by the host (the hypervisor ran
// something else on them), summed, from /proc/stat.
struct CoreTicks {
    double busy = 0, stolen = 0, all = 0;
};
CoreTicks core_ticks() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
    std::ifstream f("/proc/stat");
    CoreTicks t;
    for (std::string line; std::getline(f, line);) {
        unsigned cpu = 0;
        unsigned long long user, nice, sys, idle, iowait, irq, softirq, steal;
        if (std::sscanf(line.c_str(), "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice,
                        &sys, &idle, &iowait, &irq, &softirq, &steal) != 9 ||
            cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set))
            continue;
        t.busy += double(user + nice + sys + irq + softirq);
        t.stolen += double(steal);
        t.all += double(user + nice + sys + idle + iowait + irq + softirq + steal);
    }
    return t;
}

// Time a process has spent runnable but waiting for a core, in ms (the scheduler's own count).
double run_delay_ms(pid_t pid) {
    const auto stat = bench::read_schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    return stat ? double(stat->wait_ns) / 1e6 : 0;
}

// Where a full-screen read's time goes on the server side, on a connection of its own: a round trip
// alone (a request the server answers at once), then the shared-memory read of the whole screen, and
// how long the server waited for a core meanwhile.
void x_server_stages(Animator& anim, int frames) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    const int scr = DefaultScreen(d);
    const int w = DisplayWidth(d, scr), h = DisplayHeight(d, scr);
    XShmSegmentInfo shm{};
    XImage* img =
        XShmCreateImage(d, DefaultVisual(d, scr), DefaultDepth(d, scr), ZPixmap, nullptr, &shm, w, h);
    shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * h, IPC_CREAT | 0600);
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    XShmAttach(d, &shm);
    XSync(d, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    const pid_t xs = x_server_pid();
    std::vector<double> t_wake, t_rt, t_get, x_wait_rt, x_wait_get;
    uint64_t seen = anim.posted();
    for (int i = 0; i < frames; ++i) {
        anim.wait_posted(seen);
        seen = anim.posted();
        const auto posted = anim.last_posted_at();
        const auto a = Clock::now();
        const double wa = xs > 0 ? run_delay_ms(xs) : 0;
        XSync(d, False);
        const auto b = Clock::now();
        const double wb = xs > 0 ? run_delay_ms(xs) : 0;
        XShmGetImage(d, RootWindow(d, scr), img, 0, 0, AllPlanes);
        const auto c = Clock::now();
        const double wc = xs > 0 ? run_delay_ms(xs) : 0;
        auto ms = [](auto x, auto y) { return std::chrono::duration<double, std::milli>(y - x).count(); };
        t_wake.push_back(ms(posted, a));
        t_rt.push_back(ms(a, b));
        t_get.push_back(ms(b, c));
        x_wait_rt.push_back(wb - wa);
        x_wait_get.push_back(wc - wb);
    }
    std::printf(
        "            X server, own connection: picture on server -> request p50 %5.2f p95 %5.2f | round trip "
        "p50 %5.2f p95 %5.2f (server waiting for a core p95 %5.2f) | full read p50 %5.2f p95 %5.2f (waiting "
        "p95 %5.2f)%s\n",
        pct(t_wake, .5), pct(t_wake, .95), pct(t_rt, .5), pct(t_rt, .95), pct(x_wait_rt, .95), pct(t_get, .5),
        pct(t_get, .95), pct(x_wait_get, .95), xs > 0 ? "" : " (server process not found)");
    XShmDetach(d, &shm);
    XDestroyImage(img);
    shmdt(shm.shmaddr);
    XCloseDisplay(d);
}

// The scheduler's counts of a set of this process's threads, read without opening their files again.
class ThreadClock {
  public:
    void add(long tid) {
        const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) fds_.push_back(fd);
    }
    ~ThreadClock() {
        for (int fd : fds_) ::close(fd);
    }
    // ns on a core and ns waiting for one, summed over the threads.
    bench::SchedStat now() const {
        bench::SchedStat all;
        for (int fd : fds_) {
            char b[128];
            const ssize_t n = ::pread(fd, b, sizeof b - 1, 0);
            if (n <= 0) continue;
            b[n] = 0;
            long long run = 0, wait = 0;
            if (std::sscanf(b, "%lld %lld", &run, &wait) == 2) {
                all.run_ns += run;
                all.wait_ns += wait;
            }
        }
        return all;
    }
    size_t size() const { return fds_.size(); }

  private:
    std::vector<int> fds_;
};

std::vector<long> thread_ids() {
    std::vector<long> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ids.push_back(std::stol(e.path().filename()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<long> new_threads(const std::vector<long>& before) {
    std::vector<long> now = thread_ids(), out;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(out));
    return out;
}

// One frame's wall-clock stages and, within them, waits for a core and page faults (ms, except faults).
enum TraceField {
    Total,
    Queued,
    Grab,
    XWait,
    Conv,
    BandWait,
    Enc,
    SelfWait,
    EncWait,
    EncRun,
    Faults,
    kFields
};
using FrameTrace = std::array<double, kFields>;

// The slowest frames beside the ordinary ones, each as the mean of its stages; with
// TAMVEX_BENCH_FRAMES=file every frame is also appended to that file, one line each.
void show_slow_frames(const std::vector<FrameTrace>& trace, double p95, double p50) {
    auto mean = [&](auto keep) {
        FrameTrace m{};
        int n = 0;
        for (const FrameTrace& f : trace) {
            if (!keep(f)) continue;
            ++n;
            for (size_t i = 0; i < kFields; ++i) m[i] += f[i];
        }
        for (double& x : m) x /= std::max(1, n);
        return std::pair{n, m};
    };
    auto show = [&](const char* what, auto keep) {
        const auto [n, m] = mean(keep);
        std::printf(
            "            %s (%d), mean ms: total %5.2f = before the grab (the last frame's work) %5.2f + "
            "grab %5.2f (X server waiting for a core %5.2f) + "
            "convert %5.2f (its helpers waiting %4.2f) + encode %5.2f (encoder's threads waiting %4.2f, "
            "running "
            "%5.2f, %.0f page faults); capture thread waiting %4.2f\n",
            what, n, m[Total], m[Queued], m[Grab], m[XWait], m[Conv], m[BandWait], m[Enc], m[EncWait],
            m[EncRun], m[Faults], m[SelfWait]);
    };
    show("frames at the total's p95 or over", [&](const FrameTrace& f) { return f[Total] >= p95; });
    show("frames at its p50 or under", [&](const FrameTrace& f) { return f[Total] <= p50; });
    // What made each of the slowest frames long, the first cause that applies, in this order: the
    // share's first P-frame (the encoder's frames are made and first written), a wait for the last
    // frame's work, a wait of more than 2 ms for a core of the X server or of the capture thread;
    // else the encode itself (its content, or a host that gave the same work less of a core).
    int first_p = 0, queued = 0, x_server = 0, capture = 0, encode = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        const FrameTrace& f = trace[i];
        if (f[Total] < p95) continue;
        ++(i == 0            ? first_p
           : f[Queued] > 2   ? queued
           : f[XWait] > 2    ? x_server
           : f[SelfWait] > 2 ? capture
                             : encode);
    }
    std::printf(
        "            frames at the p95 or over by what made them long: the first P-frame %d, the last "
        "frame's "
        "work %d, X server waiting %d, capture thread waiting %d, the encode %d\n",
        first_p, queued, x_server, capture, encode);
    if (const char* path = std::getenv("TAMVEX_BENCH_FRAMES"))
        if (FILE* out = std::fopen(path, "a")) {
            for (const FrameTrace& f : trace) {
                for (size_t i = 0; i < kFields; ++i) std::fprintf(out, i ? " %.3f" : "%.3f", f[i]);
                std::fputc('\n', out);
            }
            std::fclose(out);
        }
}

// Which of the drawing's pictures a decoded one (RGBA) is nearest to, sampled sparsely.
size_t nearest_picture(Animator& anim, std::span<const uint8_t> rgba, uint32_t w, uint32_t h) {
    size_t best = 0;
    double best_d = 1e300;
    for (size_t i = 0; i < anim.pictures(); ++i) {
        const std::vector<uint8_t>& p = anim.picture(i);
        if (p.size() != rgba.size()) return 0;
        double d = 0;
        for (uint32_t y = 0; y < h; y += 16)
            for (uint32_t x = 0; x < w; x += 4) {
                const size_t o = (size_t(y) * w + x) * 4;
                d += std::abs(int(p[o]) - int(rgba[o + 2])) + std::abs(int(p[o + 1]) - int(rgba[o + 1])) +
                     std::abs(int(p[o + 2]) - int(rgba[o]));
            }
        if (d < best_d) best_d = d, best = i;
    }
    return best;
}

// How old each unit's picture was when the unit came out of the helper: its picture found among the
// drawing's by its decoded pixels, timed from the last time that picture was sent before the unit
// came. Measured outside the helper, so any build's helper can be timed alike.
// With the helper's own times, each age is also split where it went: the picture's way through
// the X server until the helper began its read (the server's part, with the helper still busy with
// the frame before counted apart) and the helper's read, conversion, encode and send.
void show_picture_ages(Animator& anim, const std::vector<Unit>& units, uint32_t w, uint32_t h,
                       const std::vector<tcap::FrameTimes>& frames) {
    std::vector<double> server, busy, ahead, ours;
    auto dec = tcap::create_h264_decoder(w, h, 1920ull * 1088ull);
    if (!dec) return;
    const auto sent = anim.sent();
    std::vector<double> ages;
    size_t unmatched = 0;
    for (size_t u = 0; u < units.size(); ++u) {
        (void)(*dec)->decode(
            units[u].bytes, units[u].key, 8,
            [&](const tcap::DecodedNv12& pic) -> std::expected<void, std::string> {
                auto rgba = tcap::nv12_to_rgba(pic.planes, w, h, pic.stride);
                if (!rgba) return {};
                const size_t which = nearest_picture(anim, *rgba, w, h);
                auto it = std::find_if(sent.rbegin(), sent.rend(), [&](const auto& s) {
                    return s.first == which && s.second <= units[u].at;
                });
                if (it == sent.rend()) {
                    ++unmatched;
                    return {};
                }
                if (u >= 30 && !frames.empty()) {
                    // The frame written last before the unit came out.
                    const int64_t at = tcap::steady_us(units[u].at), came = tcap::steady_us(it->second);
                    auto f =
                        std::upper_bound(frames.begin(), frames.end(), at,
                                         [](int64_t t, const tcap::FrameTimes& x) { return t < x.sent; });
                    if (f != frames.begin()) {
                        --f;
                        busy.push_back(double(std::max<int64_t>(0, f->pass - came)) / 1000.0);
                        server.push_back(double(f->changed - std::max(came, f->pass)) / 1000.0);
                        ahead.push_back(double(f->read - f->changed) / 1000.0);
                        ours.push_back(double(at - f->read) / 1000.0);
                    }
                }
                if (u >= 30)  // past the share's first second
                    ages.push_back(
                        std::chrono::duration<double, std::milli>(units[u].at - it->second).count());
                return {};
            });
    }
    std::printf(
        "            helper, picture sent to the server -> its unit out: p50 %5.2f p95 %5.2f max %5.2f ms "
        "(%zu units, %zu unmatched)\n",
        pct(ages, .5), pct(ages, .95), pct(ages, 1), ages.size(), unmatched);
    if (!server.empty())
        std::printf(
            "            of which p50/p95 ms: the X server until its change came %5.2f/%5.2f | the helper "
            "still on the frame before %5.2f/%5.2f | the change waiting for its read %5.2f/%5.2f | the "
            "helper's read to its unit out %5.2f/%5.2f\n",
            pct(server, .5), pct(server, .95), pct(busy, .5), pct(busy, .95), pct(ahead, .5), pct(ahead, .95),
            pct(ours, .5), pct(ours, .95));
}

// The helper's own times of its frames (TAMVEX_CAPTURE_TIMES), by stage; none from a build
// that does not note them.
std::vector<tcap::FrameTimes> show_helper_stages(const std::string& path, int skip) {
    std::vector<tcap::FrameTimes> all;
    std::ifstream in(path);
    std::vector<double> read, held, late, conv, enc, send, due_to_sent;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        const auto t = tcap::parse_frame_times(line);
        if (t) all.push_back(*t);
        if (!t || n++ < skip) continue;
        const auto ms = [](int64_t a, int64_t b) { return double(b - a) / 1000.0; };
        read.push_back(ms(t->read, t->got));
        held.push_back(ms(t->got, t->go));
        late.push_back(ms(t->due, t->go));
        conv.push_back(ms(t->go, t->converted));
        enc.push_back(ms(t->converted, t->encoded));
        send.push_back(ms(t->encoded, t->sent));
        due_to_sent.push_back(ms(std::max(t->due, t->read), t->sent));
    }
    std::remove(path.c_str());
    if (read.empty()) {
        std::printf("            helper's own stages: none noted (a build that does not note them)\n");
        return all;
    }
    std::printf(
        "            helper's own stages (%zu frames), p50/p95 ms: read %5.2f/%5.2f | held for its due time "
        "%5.2f/%5.2f | let go after its due time %5.2f/%5.2f | convert %5.2f/%5.2f | encode %5.2f/%5.2f | "
        "send %5.2f/%5.2f | due (or read, if later) -> sent %5.2f/%5.2f\n",
        read.size(), pct(read, .5), pct(read, .95), pct(held, .5), pct(held, .95), pct(late, .5),
        pct(late, .95), pct(conv, .5), pct(conv, .95), pct(enc, .5), pct(enc, .95), pct(send, .5),
        pct(send, .95), pct(due_to_sent, .5), pct(due_to_sent, .95));
    return all;
}

// The real program on a source for 6 s: achieved rate, CPU, page faults a frame and stream rate,
// counted from its first unit on, and with a drawing the age of its pictures. Gives the units it sent.
std::vector<Unit> run_helper(const std::string& source, uint32_t w, uint32_t h, uint32_t fps,
                             uint32_t bitrate, Animator* anim = nullptr) {
    const std::string times =
        (std::filesystem::temp_directory_path() / ("capture-times-" + std::to_string(getpid()))).string();
    std::remove(times.c_str());
    setenv("TAMVEX_CAPTURE_TIMES", times.c_str(), 1);
    Spawned helper = spawn_helper({"--source", source, "--parent", std::to_string(getpid()), "--width",
                                   std::to_string(w), "--height", std::to_string(h), "--fps",
                                   std::to_string(fps), "--bitrate", std::to_string(bitrate)});
    unsetenv("TAMVEX_CAPTURE_TIMES");
    std::vector<Unit> units;
    const auto p0 = Clock::now();
    ProcessUse start;
    Clock::time_point counted_from{};
    size_t counted_units = 0, counted_bytes = 0;
    while (ms_since(p0) < 6000) {
        uint8_t head[5];
        if (!read_exact(helper.out, head, 5)) break;
        const uint32_t len = head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24;
        std::vector<uint8_t> body(len - 1);
        if (!read_exact(helper.out, body.data(), body.size())) break;
        if (head[4] != 2 && head[4] != 3) continue;
        if (units.empty()) {
            counted_from = Clock::now();
            start = process_use(helper.pid);
        } else {
            ++counted_units;
            counted_bytes += body.size();
        }
        units.push_back({head[4] == 2, std::move(body), Clock::now()});
    }
    const double span = ms_since(counted_from);
    const ProcessUse end = process_use(helper.pid);
    close(helper.in);
    kill(helper.pid, SIGKILL);
    waitpid(helper.pid, nullptr, 0);
    close(helper.out);
    const double frames = double(std::max<size_t>(1, counted_units));
    size_t largest = 0;
    for (const Unit& u : units) largest = std::max(largest, u.bytes.size());
    std::printf(
        "            helper (%s): %.1f fps of %u, CPU %.2f cores, %.1f page faults a frame (%.0f major), "
        "%.0f kbit/s of %u kbit/s, largest unit %zu KiB\n",
        source.c_str(), counted_units * 1000.0 / span, fps, (end.cpu_ms - start.cpu_ms) / span,
        (end.minor_faults - start.minor_faults) / frames, end.major_faults - start.major_faults,
        counted_bytes * 8.0 / span, bitrate / 1000, largest / 1024);
    const auto noted = show_helper_stages(times, int(fps));
    if (anim) show_picture_ages(*anim, units, w, h, noted);
    return units;
}

// A window's capture: its grab in this process at the session's priority, paced by the drawing
// thread's pictures (wall time, page faults), then the real program on that window.
void run_window_case(uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate) {
    Animator anim{int(fps)};
    std::this_thread::sleep_for(200ms);
    static const std::string priority = raise_as_the_session();
    auto src = tcap::open_window_source(int64_t(anim.window()));
    if (!src) {
        std::printf("window source: %s\n", src.error().c_str());
        return;
    }
    std::printf("window %ux%u @%u, source %s, priority %s (load %s)\n", w, h, fps, (*src)->kind(),
                priority.c_str(), bench::load_average().c_str());
    std::vector<uint8_t> buf;
    std::vector<double> t_grab, faults;
    uint64_t seen = anim.posted();
    for (int i = 0; i < int(fps) * 4 + 1;) {
        anim.wait_posted(seen);
        seen = anim.posted();
        rusage r0{}, r1{};
        getrusage(RUSAGE_THREAD, &r0);
        const auto t0 = Clock::now();
        const auto g = (*src)->grab(buf, 1000 / fps);
        const double took = ms_since(t0);
        getrusage(RUSAGE_THREAD, &r1);
        if (g.kind != tcap::GrabResult::Picture || g.same) continue;
        if (i++ == 0) continue;  // the first grab makes its buffers
        t_grab.push_back(took);
        faults.push_back(double(r1.ru_minflt - r0.ru_minflt));
    }
    double all_faults = 0;
    for (double f : faults) all_faults += f;
    std::printf("            window grab p50 %5.2f p95 %5.2f ms, %.1f page faults a grab\n", pct(t_grab, .5),
                pct(t_grab, .95), all_faults / double(std::max<size_t>(1, faults.size())));
    src->reset();
    (void)run_helper("w:" + std::to_string(anim.window()), w, h, fps, bitrate);
}

void run_case(uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate) {
    Animator anim{int(fps)};
    std::this_thread::sleep_for(200ms);

    // Stages in this process, with the session's own building blocks, at the session's priority.
    static const std::string priority = raise_as_the_session();
    std::printf("capture and drawing threads' priority: %s (load %s)\n", priority.c_str(),
                bench::load_average().c_str());
    // Each frame's waits for a core, of the X server and of the threads of each stage, tell the
    // slow frames' time apart from the work.
    const auto threads0 = thread_ids();
    const int policy0 = sched_getscheduler(0);
    tcap::BandPool bands(
        tcap::conversion_helpers(w, h, tamvex::usable_cores(), policy0 == SCHED_RR || policy0 == SCHED_FIFO));
    ThreadClock band_clock, enc_clock, self_clock;
    for (long t : new_threads(threads0)) band_clock.add(t);
    self_clock.add(long(gettid()));
    auto src = tcap::open_screen_source();
    const auto threads1 = thread_ids();
    auto enc = tcap::create_h264_encoder(w, h, fps, bitrate);
    for (long t : new_threads(threads1)) enc_clock.add(t);
    const pid_t xs = x_server_pid();
    auto x_wait = [&] { return xs > 0 ? run_delay_ms(xs) : 0.0; };
    std::vector<FrameTrace> trace;
    if (!src || !enc) {
        std::printf("setup failed\n");
        return;
    }
    auto [sw, sh] = (*src)->size();
    std::vector<uint8_t> capture, output(size_t(w) * h * 4);
    // The hand-off: the units framed into a pipe as the session writes its stdout, read by a thread
    // of ordinary priority as the client's reader is.
    int handoff[2];
    if (pipe2(handoff, O_CLOEXEC) != 0) return;
    std::thread reader([fd = handoff[0]] {
        std::vector<uint8_t> b(1 << 16);
        while (read(fd, b.data(), b.size()) > 0) {
        }
    });
    tcap::FrameWriter writer(handoff[1], 65536);
    // Wall-clock per stage from the moment the grabbed picture was on the server (found from its
    // pixels: a grab late for one picture may hold the next already); processor time of the whole
    // process apart (the encoder's slice threads work outside this thread), without the drawing.
    std::vector<double> t_cap, t_scale, t_conv, t_enc, t_total, t_hand, t_out;
    double c_cap = 0, c_conv = 0, c_enc = 0;  // process CPU spent inside each stage
    double cpu0 = self_cpu_ms() - anim.cpu_ms();
    auto run0 = Clock::now();
    // What else ran on these cores meanwhile: the host's stolen time and other programs.
    CoreTicks ticks0 = core_ticks();
    double all_cpu0 = self_cpu_ms(), x_cpu0 = xs > 0 ? process_cpu_ms(xs) : 0;
    const int frames = int(fps) * 4;
    int unmatched = 0, from_send = 0;
    // The first frame is shown apart: its picture was on the server before the capture began, and
    // its read, conversion and encode fault in their buffers.
    std::optional<FrameTrace> first;
    for (int i = 0; i < frames;) {
        // Woken by the server's damage events, as the session is; the drawing thread's own wake
        // (an ordinary thread, late on a busy machine) has no part in it.
        const auto waited = Clock::now();
        const double k0 = self_cpu_ms();
        const double xw0 = x_wait();
        const auto s0 = self_clock.now();
        auto g = (*src)->grab(capture, 1000 / fps);
        const double xw1 = x_wait();
        if (g.kind != tcap::GrabResult::Picture) continue;
        const auto t1 = Clock::now();
        const double k1 = self_cpu_ms();
        // The source's own picture (the shared-memory read), else the buffer it filled.
        const std::span<const uint8_t> shot =
            (*src)->picture().empty() ? std::span<const uint8_t>(capture) : (*src)->picture();
        const auto posted = anim.posted_at(shot);
        if (!posted) ++unmatched;  // timed from the grab's start: longer, never shorter
        if (posted && !posted->synced) ++from_send;
        const auto t0 = std::min(t1, posted ? posted->at : waited);
        // As the session does: a picture of the output size is converted where it was captured.
        const bool as_captured = sw == int32_t(w) && sh == int32_t(h);
        if (!as_captured) tcap::scale_image(shot, sw, sh, int32_t(w), int32_t(h), output);
        const auto t1s = Clock::now();
        const auto b0 = band_clock.now();
        tcap::bgra_to_nv12_bands(as_captured ? shot : std::span<const uint8_t>(output), w, h, (*enc)->frame,
                                 bands);
        const auto t2 = Clock::now();
        const double k2 = self_cpu_ms();
        const auto b1 = band_clock.now();
        const auto e0 = enc_clock.now();
        rusage r0{};
        getrusage(RUSAGE_SELF, &r0);
        const auto t2e = Clock::now();
        auto u = (*enc)->encode_frame(false);
        const auto t3 = Clock::now();
        rusage r1{};
        getrusage(RUSAGE_SELF, &r1);
        const auto e1 = enc_clock.now();
        const auto s1 = self_clock.now();
        const double k3 = self_cpu_ms();
        if (u)
            for (auto& unit : *u)
                writer.write_frame(unit.keyframe ? tcap::kMsgMainKey : tcap::kMsgMainDelta, unit.bytes);
        const auto t4 = Clock::now();
        c_cap += k1 - k0;
        c_conv += k2 - k1;
        c_enc += k3 - k2;
        auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        t_cap.push_back(ms(t0, t1));
        t_scale.push_back(ms(t1, t1s));
        t_conv.push_back(ms(t1, t2));
        t_enc.push_back(ms(t2, t3));
        t_total.push_back(ms(t0, t3));
        t_hand.push_back(ms(t3, t4));
        t_out.push_back(ms(t0, t4));
        trace.push_back(FrameTrace{ms(t0, t3), ms(t0, std::max(t0, waited)), ms(std::max(t0, waited), t1),
                                   xw1 - xw0, ms(t1, t2), double(b1.wait_ns - b0.wait_ns) / 1e6, ms(t2e, t3),
                                   double(s1.wait_ns - s0.wait_ns) / 1e6,
                                   double(e1.wait_ns - e0.wait_ns) / 1e6, double(e1.run_ns - e0.run_ns) / 1e6,
                                   double(r1.ru_minflt - r0.ru_minflt)});
        if (!first) {
            first = trace.back();
            for (auto* v : {&t_cap, &t_scale, &t_conv, &t_enc, &t_total, &t_hand, &t_out}) v->clear();
            trace.clear();
            c_cap = c_conv = c_enc = 0;
            unmatched = from_send = 0;
            cpu0 = self_cpu_ms() - anim.cpu_ms();
            run0 = Clock::now();
            ticks0 = core_ticks();
            all_cpu0 = self_cpu_ms();
            x_cpu0 = xs > 0 ? process_cpu_ms(xs) : 0;
            continue;
        }
        ++i;
    }
    const double wall = ms_since(run0), cpu = self_cpu_ms() - anim.cpu_ms() - cpu0;
    const CoreTicks ticks1 = core_ticks();
    const double all_cpu = self_cpu_ms() - all_cpu0, x_cpu = xs > 0 ? process_cpu_ms(xs) - x_cpu0 : 0;
    close(handoff[1]);
    reader.join();
    close(handoff[0]);
    std::printf(
        "%4ux%-4u @%2u  wall ms: capture p50 %5.2f p95 %5.2f | convert p50 %5.2f p95 %5.2f | encode p50 "
        "%5.2f p95 %5.2f | total p50 %5.2f p95 %5.2f\n"
        "            convert = scale from %dx%d p50 %5.2f p95 %5.2f + NV12; hand-off to the pipe p50 %5.2f "
        "p95 "
        "%5.2f, total with it p50 %5.2f p95 %5.2f\n"
        "            CPU: %.2f ms per frame, %.2f cores; inside the stages, ms per frame: capture %.2f | "
        "convert %.2f | encode %.2f\n",
        w, h, fps, pct(t_cap, .5), pct(t_cap, .95), pct(t_conv, .5), pct(t_conv, .95), pct(t_enc, .5),
        pct(t_enc, .95), pct(t_total, .5), pct(t_total, .95), sw, sh, pct(t_scale, .5), pct(t_scale, .95),
        pct(t_hand, .5), pct(t_hand, .95), pct(t_out, .5), pct(t_out, .95), cpu / frames, cpu / wall,
        c_cap / frames, c_conv / frames, c_enc / frames);

    {
        // Ticks are hundredths of a second: whole cores over the timed frames.
        const double tick_ms = 1000.0 / double(sysconf(_SC_CLK_TCK));
        const double span = std::max(1.0, ticks1.all - ticks0.all);
        const double cores = (ticks1.all - ticks0.all) * tick_ms / wall;
        const double busy = (ticks1.busy - ticks0.busy) * tick_ms / wall;
        std::printf(
            "            host, over the timed frames: its cores stolen %.1f %% of the time; busy %.2f of "
            "%.0f "
            "cores: this process %.2f, the X server %.2f, other programs %.2f\n",
            100.0 * (ticks1.stolen - ticks0.stolen) / span, busy, cores, all_cpu / wall, x_cpu / wall,
            std::max(0.0, busy - (all_cpu + x_cpu) / wall));
    }
    if (unmatched > 0)
        std::printf("            %d pictures not found among the drawn ones: timed from the grab\n",
                    unmatched);
    if (from_send > 0)
        std::printf(
            "            %d pictures grabbed before the drawing thread's sync came back: timed from when "
            "they were sent\n",
            from_send);
    // The real-time class is handed back by the kernel's limit on a thread that never blocks.
    const int policy = sched_getscheduler(0);
    std::printf(
        "            the first frame, apart: grab %5.2f | convert %5.2f | encode %5.2f ms, %.0f page faults; "
        "capture thread at the end: %s\n",
        (*first)[Grab], (*first)[Conv], (*first)[Enc], (*first)[Faults],
        policy == SCHED_RR      ? "SCHED_RR"
        : policy == SCHED_OTHER ? "ordinary class"
                                : "other class");
    show_slow_frames(trace, pct(t_total, .95), pct(t_total, .5));
    x_server_stages(anim, frames);

    // The real program: achieved rate, CPU and stream rate.
    const std::vector<Unit> units = run_helper("s:0", w, h, fps, bitrate, &anim);

    watch_stages(units, w, h);

    // Watch mode on the same stream, through the real program fed as fast as it takes packets.
    Spawned watch = spawn_helper({"--watch", std::to_string(w), std::to_string(h)});
    std::thread feed([&] {
        for (auto& u : units) {
            const uint32_t L = uint32_t(u.bytes.size() + 2);
            uint8_t head[7] = {uint8_t(u.key ? 2 : 3),
                               uint8_t(L >> 24),
                               uint8_t(L >> 16),
                               uint8_t(L >> 8),
                               uint8_t(L),
                               0,
                               0};
            if (!write_all(watch.in, head, 7) || !write_all(watch.in, u.bytes.data(), u.bytes.size())) break;
        }
        close(watch.in);
    });
    std::vector<double> t_dec;
    std::vector<uint8_t> px;
    auto last = Clock::now();
    const auto w0 = Clock::now();
    size_t decoded = 0;
    for (;;) {
        uint8_t head[12];
        if (!read_exact(watch.out, head, 12)) break;
        const uint32_t n =
            uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        px.resize(n);
        if (!read_exact(watch.out, px.data(), n)) break;
        t_dec.push_back(ms_since(last));
        last = Clock::now();
        ++decoded;
    }
    const double wwall = ms_since(w0);
    const double wcpu = process_cpu_ms(watch.pid);
    feed.join();
    waitpid(watch.pid, nullptr, 0);
    close(watch.out);
    std::printf(
        "            watch helper: %zu frames, interval p50 %5.2f p95 %5.2f ms, %.1f fps possible, CPU %.2f "
        "ms "
        "per frame\n",
        decoded, pct(t_dec, .5), pct(t_dec, .95), decoded * 1000.0 / wwall,
        wcpu / double(std::max<size_t>(1, decoded)));
}

// The scaling stage alone on a captured-like picture, for the source sizes screens have and the
// stream sizes the share offers; needs no X server.
void scale_table() {
    struct Pair {
        int32_t sw, sh, tw, th;
    };
    const Pair pairs[] = {{1920, 1080, 1280, 720}, {1920, 1080, 854, 480},   {2560, 1440, 1920, 1080},
                          {2560, 1440, 1280, 720}, {3840, 2160, 1920, 1080}, {3840, 2160, 1280, 720},
                          {1366, 768, 1280, 720},  {1280, 720, 1920, 1080},  {1917, 1033, 1280, 720}};
    for (const auto& p : pairs) {
        const auto src = tcap_test::pattern_bgra(uint32_t(p.sw), uint32_t(p.sh), 5);
        std::vector<uint8_t> dst(size_t(p.tw) * size_t(p.th) * 4);
        std::vector<double> t;
        for (int i = 0; i < 120; ++i) {
            const auto t0 = Clock::now();
            tcap::scale_image(src, p.sw, p.sh, p.tw, p.th, dst);
            t.push_back(ms_since(t0));
        }
        t.erase(t.begin(), t.begin() + 20);  // first calls warm the caches
        std::printf("scale_image %4dx%-4d -> %4dx%-4d  p50 %6.2f ms  p95 %6.2f ms\n", p.sw, p.sh, p.tw, p.th,
                    pct(t, .5), pct(t, .95));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // An argument such as "1920x1080@30" runs that case alone, "window1920x1080@30" the capture of a
    // window of that size; "scale" only the scaling table.
    std::string only;
    bool x_own_session = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--x-session=shared")
            x_own_session = false;
        else if (a != "--x-session=own")
            only = a;
    }
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The stages here run as the capture session runs them, whose memory has ordinary pages only.
    (void)tcap::use_ordinary_pages();
    if (only.empty() || only == "scale") scale_table();
    if (only == "scale") return 0;
    bench::XServer x;
    if (!x.open(x_own_session)) {
        std::printf("capture_bench needs an X server: none at $DISPLAY and no Xvfb to start\n");
        return 0;
    }
    XInitThreads();  // the animator and the capture use Xlib on two threads
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::printf("capture_bench: display %s not opened\n", x.name.c_str());
        return 0;
    }
    if (x.own) g_x_server = x.xvfb.pid;
    const pid_t xs = x_server_pid();
    std::printf("screen %dx%d, %u cores (%u usable); X server %s (pid %d, %s), %s\n", DisplayWidth(d, 0),
                DisplayHeight(d, 0), std::thread::hardware_concurrency(), tamvex::usable_cores(),
                x.name.c_str(), int(xs), x.own ? "started here" : "from $DISPLAY",
                xs <= 0                   ? "session unknown"
                : getsid(xs) == getsid(0) ? "in the benchmark's session"
                                          : "in a session of its own");
    // `d` stays open to the end: a server without -noreset would reset between the cases when
    // their last connection closed, and refuse the next case's connections while it does.
    for (auto [w, h, br] : {std::tuple{1280u, 720u, 2500000u}, {1920u, 1080u, 4000000u}})
        for (uint32_t fps : {30u, 60u})
            if (const std::string name =
                    std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(fps);
                only.empty() || only == name)
                run_case(w, h, fps, br);
            else if (only == "window" + name)
                run_window_case(w, h, fps, br);
    XCloseDisplay(d);
    return 0;
}
