// The UI thread of the real client program in a connected, unmuted, silent call: its wakes a second
// (voluntary context switches) and its CPU in % of a core, against the local test server with the
// silent simulated sound device, the window at rest. The user's own call with nobody speaking is
// where a client spends most of a long evening.
//
//   call_ui_bench [seconds] [turns] [--switched] [--client PATH]...
//
// --switched measures the call after a move from one server's voice channel to another's.
//
// With --client given more than once the programs run in turns, each in a fresh server and data
// folder; the load is printed beside each figure.
#include "live/live_harness.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using live::Live;
using live::Picture;
using live::steady_ms;
using namespace std::chrono_literals;

struct Sample {
    long long wakes = 0;   // voluntary context switches
    long long forced = 0;  // involuntary ones
    double cpu_s = 0;
};

Sample ui_thread(int pid) {
    Sample s;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.wakes = std::stoll(line.substr(24));
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) s.forced = std::stoll(line.substr(27));
    }
    std::ifstream sched(task + "/schedstat");
    long long ns = 0;
    sched >> ns;
    s.cpu_s = double(ns) / 1e9;
    return s;
}

std::string load() {
    std::ifstream f("/proc/loadavg");
    std::string one;
    f >> one;
    return one;
}

bool see(Live& l, const std::function<bool(const Picture&)>& done, double within = 8000) {
    return l.wait(done, steady_ms(), within, 0).has_value();
}

// Opens the voice channel's view and joins: true once the call is up. The join button may still be
// fading in as it is pressed: pressed again until the call is up.
bool join(Live& l, const char* channel) {
    l.click_text(channel);
    l.park_pointer();
    if (!see(l, [](const Picture& p) { return p.shown_id("voice-view-join") || p.shown_id("voice-screen-share"); }))
        return false;
    for (int i = 0; i < 5 && !l.picture().shown_id("voice-view-leave"); ++i) {
        if (l.picture().shown_id("voice-view-join")) {
            l.click_id("voice-view-join");
            l.park_pointer();
        }
        see(l, [](const Picture& p) { return p.shown_id("voice-view-leave"); }, 2000);
    }
    return see(l, [](const Picture& p) { return p.shown_id("voice-view-leave"); });
}

// The demo's voice channel; with `switched`, then the other server's, as a user moves between calls.
bool join_call(Live& l, bool switched) {
    if (!l.sign_in() || !l.open_lounge() || !join(l, vdrm_test::demo::kChatterName)) return false;
    if (!switched) return true;
    std::this_thread::sleep_for(1s);
    l.click_id("rail-" + std::to_string(vdrm_test::demo::kGames));
    l.park_pointer();
    if (!see(l, [](const Picture& p) { return p.shown("Рейд"); })) return false;
    return join(l, "Рейд");
}

bool one_turn(const std::string& program, int seconds, bool switched) {
    Live l;
    l.program = program;
    std::string why;
    if (!l.start(why)) {
        std::printf("call_ui_bench: %s\n", why.c_str());
        return false;
    }
    if (!join_call(l, switched)) {
        std::printf("%s: the call did not come up\n%s\n", program.c_str(), l.picture().dump().c_str());
        return false;
    }
    // The join's own fades and the unmute's look-up settle first.
    std::this_thread::sleep_for(3s);
    l.drain();
    const int pid = l.client_pid();
    const Sample a = ui_thread(pid);
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t frames = l.frames_during(seconds * 1000.0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const Sample b = ui_thread(pid);
    const bool unmute_failed = l.picture().shown("Выбранный микрофон недоступен", true);
    std::printf("%-8s %-50s wakes %6.1f/s (forced %4.1f/s), CPU %5.2f %% of a core, frames %4.1f/s%s  load %s\n",
                switched ? "switched" : "joined", program.c_str(), double(b.wakes - a.wakes) / secs, double(b.forced - a.forced) / secs,
                100 * (b.cpu_s - a.cpu_s) / secs, double(frames) / secs,
                unmute_failed ? " (still muted)" : "", load().c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10, turns = 3;
    std::vector<std::string> programs;
    std::vector<int> numbers;
    bool switched = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--switched")
            switched = true;
        else if (a == "--client" && i + 1 < argc)
            programs.push_back(argv[++i]);
        else
            numbers.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (numbers.size() > 0) seconds = numbers[0];
    if (numbers.size() > 1) turns = numbers[1];
    if (programs.empty()) programs.push_back("");
    for (int t = 0; t < turns; ++t)
        for (const std::string& p : programs)
            if (!one_turn(p, seconds, switched)) return 1;
    return 0;
}
