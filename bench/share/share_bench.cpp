// A shares the whole 1920x1080 Xvfb screen at 30 fps; B watches it through the local test server.
// Glass to glass: from a colour change drawn on A's screen until B has painted the first frame that
// shows it (scaled into a window of its own as B's stream tile does, and handed to the X server);
// the time to B's decoded frame is printed beside it. Also the CPU of the helpers and of the client
// threads, and the frames B received.
// Run under: xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" build/bench/share/share_bench

// Qt before Xlib, whose macros clash with Qt's names.
#include "program_paths.h"
#include "frame_present.h"
#include "tfw/element.h"
#include "tfw/window.h"

#include "capture_helper/test_pattern.h"
#include "capture_helper/x11_pattern.h"
#include "connection/connection.h"
#include "helper_process/helper_process.h"
#include "platform/global_hotkeys/hotkey.h"
#include "screen_sender/capture_start.h"
#include "server/test_server.h"
#include "testing/x_display.h"
#include "watch_receiver/watch_receiver.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace tamvex;

double ticks_to_s(unsigned long long t) {
    return double(t) / double(::sysconf(_SC_CLK_TCK));
}

// utime + stime of a /proc stat file, in clock ticks.
unsigned long long cpu_ticks(const fs::path& stat) {
    std::ifstream in(stat);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string f;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> f; ++i) {
        if (i == 14) ut = std::stoull(f);
        if (i == 15) st = std::stoull(f);
    }
    return ut + st;
}

std::string comm(const fs::path& dir) {
    std::ifstream in(dir / "comm");
    std::string c;
    std::getline(in, c);
    return c;
}

// Child helpers by their command line: capture or watch mode.
std::map<std::string, unsigned long long> helper_ticks() {
    std::map<std::string, unsigned long long> out;
    for (auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cl(e.path() / "cmdline");
        std::string cmd((std::istreambuf_iterator<char>(cl)), {});
        if (cmd.find(kCaptureHelperName) == std::string::npos) continue;
        std::ifstream st(e.path() / "stat");
        std::string s((std::istreambuf_iterator<char>(st)), {});
        std::istringstream rest(s.substr(s.rfind(')') + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (std::stol(ppid) != long(::getpid())) continue;
        out[cmd.find("--watch") != std::string::npos ? "watch helper" : "capture helper"] +=
            cpu_ticks(e.path() / "stat");
    }
    return out;
}

// This process's threads by name.
std::map<std::string, unsigned long long> thread_ticks() {
    std::map<std::string, unsigned long long> out;
    for (auto& e : fs::directory_iterator("/proc/self/task"))
        out[comm(e.path())] += cpu_ticks(e.path() / "stat");
    return out;
}

std::vector<uint8_t> flat(uint32_t w, uint32_t h, uint8_t v) {
    std::vector<uint8_t> px(size_t(w) * h * 4, v);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

struct Client {
    SessionChannel channel = SessionChannel::create();
    std::optional<Connection> conn;
    bool connect(vdrm_test::TestServer& server, const std::string& token) {
        conn = Connection::start(server.base_url(), token, channel.sender);
        const auto until = Clock::now() + 5s;
        while (Clock::now() < until)
            if (auto e = channel.receiver.recv_for(100ms); e && e->is<SessionEvent::Connected>()) break;
        conn->send_json({{"t", "join_voice"}, {"channel_id", 5}});
        while (Clock::now() < until)
            if (auto e = channel.receiver.recv_for(100ms))
                if (auto* m = e->get<SessionEvent::ServerMessage>();
                    m && m->value.value("t", "") == "voice_joined")
                    return true;
        return false;
    }
};

// CPU used between two readings, in cores over `secs`; threads below half a percent are left out.
void print_cpu(const std::map<std::string, unsigned long long>& before,
               const std::map<std::string, unsigned long long>& after, double secs, const char* kind) {
    for (auto& [name, t] : after) {
        auto it = before.find(name);
        const double cores = ticks_to_s(t - (it == before.end() ? 0ull : it->second)) / secs;
        if (cores >= 0.005) std::printf("cpu %s%-22s %.2f cores\n", kind, name.c_str(), cores);
    }
}

// B's screen: the latest frame scaled to fit, as B's stream tile draws it, in an 800x450 window at
// the screen's top left, clear of the centre that the bench reads.
struct Viewer {
    std::shared_ptr<const tamvex::WatchFrame> frame;
    std::unique_ptr<tfw::Window> window;
    Viewer() {
        bench::frame_app();
        tfw::WindowOptions o;
        o.bounds = QRect(1, 1, 800, 450);
        o.focus = false;
        o.show = bench::on_x_server();
        window = std::make_unique<tfw::Window>(o, [this](tfw::Window&) {
            tfw::Element root =
                tfw::div("viewer").size_full().row().center().bg(tfw::hsla_from_packed(0x000000));
            if (frame && frame->width && frame->height) {
                const QImage image(frame->bgra.data(), int(frame->width), int(frame->height),
                                   int(frame->width) * 4, QImage::Format_ARGB32);
                root.child(tfw::img(image).w(tfw::pct(100)).h(tfw::pct(100)).fit(tfw::Fit::Contain));
            }
            return root;
        });
        QCoreApplication::processEvents();
    }
    // Paints `f` and returns once the X server has the picture.
    void show(std::shared_ptr<const tamvex::WatchFrame> f) {
        frame = std::move(f);
        window->run_frame();
        bench::present(*window);
    }
};

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY") || !testing_x::held_display()) {
        std::puts("share_bench: needs an X server (1920x1080)");
        return 0;
    }
    constexpr uint32_t W = 1920, H = 1080;
    tcap_test::TestWindow screen(0, 0, W, H);
    screen.draw(flat(W, H, 40));

    vdrm_test::TestServer server;
    if (!server.start()) return 1;
    Client a, b;
    if (!a.connect(server, server.add_account("100000000000000001", "user1")) ||
        !b.connect(server, server.add_account("100000000000000002", "user2"))) {
        std::puts("share_bench: voice join failed");
        return 1;
    }
    const fs::path beside = fs::path(REAL_HELPER).parent_path() / "client";

    SessionChannel b_events = SessionChannel::create();
    WatchStartRequest wr;
    wr.stream_id = 300;
    wr.width = W;
    wr.height = H;
    wr.events = b_events.sender;
    wr.own_executable = beside;
    auto watch = start_watch_receiver(wr);
    if (!watch) {
        std::printf("share_bench: watch: %s\n", watch.error().c_str());
        return 1;
    }
    auto r = *watch;
    r->resync();
    b.conn->add_watch(r);

    SessionChannel a_events = SessionChannel::create();
    CaptureStartRequest cr;
    cr.stop_key = Hotkey{0x79, kModCtrl | kModShift | kModAlt, "F10"};
    cr.events = a_events.sender;
    cr.settings = StreamSettings{0, 0, 0, 0, 0, W, H, 30, 5000000};
    cr.source = "s:0";
    cr.memory_limit_mib = 2048;
    cr.own_executable = beside;
    auto share = start_capture_helper(cr);
    if (!share) {
        std::printf("share_bench: share: %s\n", share.error().c_str());
        return 1;
    }
    auto s = *share;
    for (auto until = Clock::now() + 10s; Clock::now() < until;)
        if (auto e = a_events.receiver.recv_for(100ms); e && e->is<SessionEvent::CaptureStarted>()) break;
    s->set_stream_ids(300, 0);
    a.conn->set_share(s);

    // The first frame, then the measured changes. B paints every frame it is given; the change
    // counts as seen once the frame that shows it is painted.
    Viewer viewer;
    Clock::time_point decoded_at;
    auto wait_value = [&](uint8_t want, std::chrono::milliseconds limit) -> bool {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (auto e = b_events.receiver.recv_for(20ms); e && e->is<SessionEvent::WatchFrame>()) {
                auto f = r->current_frame();
                if (!f) continue;
                const auto at = Clock::now();
                const uint8_t v = f->bgra[(size_t(H / 2) * W + W / 2) * 4 + 1];
                viewer.show(std::move(f));
                if (std::abs(int(v) - int(want)) < 12) {
                    decoded_at = at;
                    return true;
                }
            }
        }
        return false;
    };
    if (!wait_value(40, 10s)) {
        std::puts("share_bench: no first frame");
        return 1;
    }

    const auto cpu0_helpers = helper_ticks();
    const auto cpu0_threads = thread_ticks();
    const uint64_t frames0 = r->frames_decoded();
    const auto t_start = Clock::now();
    std::vector<double> delays, decoded, paints;
    for (int i = 0; i < 60; ++i) {
        const uint8_t v = (i % 2) ? 40 : 200;
        screen.draw(flat(W, H, v));  // returns once the server has the picture
        const auto t0 = Clock::now();
        if (wait_value(v, 3s)) {
            const auto end = Clock::now();
            delays.push_back(std::chrono::duration<double, std::milli>(end - t0).count());
            decoded.push_back(std::chrono::duration<double, std::milli>(decoded_at - t0).count());
            paints.push_back(std::chrono::duration<double, std::milli>(end - decoded_at).count());
        }
        std::this_thread::sleep_for(100ms);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t_start).count();
    const auto cpu1_helpers = helper_ticks();
    const auto cpu1_threads = thread_ticks();
    const uint64_t packets = r->frames_decoded() - frames0;

    std::printf("share_bench 1920x1080 at 30 fps, loopback through the local test server, %.1f s\n", secs);
    std::printf("glass to glass (B has painted it%s): %zu of 60 changes seen, p50 %.1f ms, p95 %.1f ms\n",
                bench::on_x_server() ? " and the X server has the picture" : "", delays.size(),
                pct(delays, 0.5), pct(delays, 0.95));
    std::printf(
        "  of which to B's decoded frame p50 %.1f ms, p95 %.1f ms; B's paint p50 %.1f ms, p95 %.1f ms\n",
        pct(decoded, 0.5), pct(decoded, 0.95), pct(paints, 0.5), pct(paints, 0.95));
    std::printf("video packets taken by B: %.1f per s\n", double(packets) / secs);
    print_cpu(cpu0_helpers, cpu1_helpers, secs, "");
    print_cpu(cpu0_threads, cpu1_threads, secs, "thread ");
    std::puts(
        "(the tamvex-ws line sums A's and B's connection threads; the bench's own drawing is "
        "under the main thread)");

    // A picture that changes every frame: what the stream achieves while everything moves.
    const auto m_helpers = helper_ticks();
    const auto m_threads = thread_ticks();
    const uint64_t m_packets = r->frames_decoded();
    uint64_t m_frames = 0;
    // Pictures made beforehand: making one takes longer than a frame's time, and the drawing rate
    // would be measured instead of the stream's.
    std::vector<std::vector<uint8_t>> moving;
    for (uint32_t t = 0; t < 24; ++t) moving.push_back(tcap_test::pattern_bgra(W, H, t * 3));
    std::atomic<bool> painting{true};
    std::atomic<uint64_t> drawn{0};
    std::thread painter([&] {
        auto next = Clock::now();
        for (size_t t = 0; painting; ++t) {
            screen.draw(moving[t % moving.size()]);
            ++drawn;
            next += std::chrono::microseconds(1000000 / 30);
            std::this_thread::sleep_until(next);
        }
    });
    const auto m_start = Clock::now();
    while (Clock::now() - m_start < 6s)
        if (auto e = b_events.receiver.recv_for(20ms); e && e->is<SessionEvent::WatchFrame>())
            if (auto f = r->current_frame()) {
                viewer.show(std::move(f));
                ++m_frames;
            }
    const double m_secs = std::chrono::duration<double>(Clock::now() - m_start).count();
    const uint64_t m_drawn = drawn.load();
    painting = false;
    painter.join();
    std::printf(
        "moving picture, %.1f s: %.1f pictures/s drawn, B took %.1f video packets/s and showed %.1f "
        "frames/s (painted)\n",
        m_secs, double(m_drawn) / m_secs, double(r->frames_decoded() - m_packets) / m_secs,
        double(m_frames) / m_secs);
    print_cpu(m_helpers, helper_ticks(), m_secs, "");
    print_cpu(m_threads, thread_ticks(), m_secs, "thread ");
    stop_screen_session(*s, "Демонстрация остановлена");
    r->stop_with_reason("Просмотр остановлен");
    a.conn->stop_all_media();
    b.conn->stop_all_media();
    std::this_thread::sleep_for(200ms);
    return 0;
}
