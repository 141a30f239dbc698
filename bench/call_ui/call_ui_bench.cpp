// The UI thread of the real client program in a connected, unmuted, silent call: its wakes a second
// (voluntary context switches) and its CPU in % of a core, against the local test server with the
// silent simulated sound device, the window at rest. The user's own call with nobody speaking is
// where a client spends most of a long evening. Then the whole process: its CPU and each thread's
// (by name, threads of one name added up) with their wakes a second.
//
//   call_ui_bench [seconds] [turns] [--switched] [--speaking] [--typing] [--pulse] [--instructions]
//                 [--settings] [--client PATH]...
//
// --switched measures the call after a move from one server's voice channel to another's.
// --speaking joins the second server's voice channel where another member sits and has her speak,
// loud and soft by turns every 100 ms, as the server relays a speaker's reports: the rings move.
// --typing measures no call but the general channel open while another member types there, her
// typing marks coming every 2 s as a typing client sends them.
// --settings measures the call with the settings window open over the main window.
// --pulse gives the client a PulseAudio daemon of its own (null sinks, a microphone that hears a
// silent room) instead of the simulated device, so the sound server's threads are in the figures.
//
// With --client given more than once the programs run in turns, each in a fresh server and data
// folder; the load is printed beside each figure.
// --instructions counts the UI thread's user-space instructions, a second and per painted frame:
// steadier than its CPU time on a busy machine. The counter makes each of the thread's switches
// dearer (in a virtual machine several times), so its CPU figures in such a run are not the
// program's: take them from a run without it.
#include "client/voice/private_pulse.h"
#include "report_thread.h"
#include "live/live_harness.h"

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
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

// Each thread of the process by name: CPU seconds and wakes so far.
std::map<std::string, Sample> threads_of(int pid) {
    std::map<std::string, Sample> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = dir + "/" + e->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        Sample& s = out[name];
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.wakes += std::stoll(line.substr(24));
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) s.forced += std::stoll(line.substr(27));
        }
        long long ns = 0;
        std::ifstream(task + "/schedstat") >> ns;
        s.cpu_s += double(ns) / 1e9;
    }
    ::closedir(d);
    return out;
}

// The user-space instructions one thread retires from now on; none where the kernel refuses.
class InstructionCount {
  public:
    explicit InstructionCount(int tid) {
        perf_event_attr a{};
        a.size = sizeof a;
        a.type = PERF_TYPE_HARDWARE;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd_ = int(::syscall(SYS_perf_event_open, &a, tid, -1, -1, 0));
    }
    ~InstructionCount() {
        if (fd_ >= 0) ::close(fd_);
    }
    InstructionCount(const InstructionCount&) = delete;
    InstructionCount& operator=(const InstructionCount&) = delete;
    std::optional<long long> read() const {
        long long v = 0;
        if (fd_ < 0 || ::read(fd_, &v, sizeof v) != sizeof v) return std::nullopt;
        return v;
    }

  private:
    int fd_ = -1;
};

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

// Another member's speaking reports, relayed as the server relays a speaker's. Or her typing marks
// in a text channel, every 2 s.
std::function<void(int)> reports_of(Live& l, std::int64_t channel, bool typing) {
    return [&l, channel, typing](int n) {
        if (!typing)
            l.server.hub().broadcast(bench::speaking_report(channel, "100000000000000002", n));
        else if (n % 20 == 0)
            l.server.hub().broadcast({{"t", "typing"},
                                      {"channel_id", channel},
                                      {"tid", "100000000000000002"},
                                      {"login", "alice"}});
    };
}

struct Options {
    int seconds = 10;
    bool switched = false, speaking = false, typing = false, pulse = false, instructions = false, settings = false;
};

bool one_turn(const std::string& program, const Options& o) {
    const int seconds = o.seconds;
    const bool switched = o.switched;
    Live l;
    l.program = program;
    // A silent room: the microphone hears the monitor of a sink nobody plays into.
    std::optional<tamvex::testing::PrivatePulse> pulse;
    if (o.pulse) {
        pulse.emplace(std::vector<std::string>{"load-module module-null-sink sink_name=voice_out rate=48000",
                                               "load-module module-null-sink sink_name=room rate=48000",
                                               "load-module module-remap-source master=room.monitor source_name=voice_mic",
                                               "set-default-source voice_mic", "set-default-sink voice_out"});
        if (!pulse->ok()) {
            std::printf("call_ui_bench: %s\n", pulse->error().c_str());
            return false;
        }
        l.client_env = {"PULSE_SERVER=" + pulse->server()};
        l.client_env_unset = {"VDRM_AUDIO"};
    }
    std::string why;
    if (!l.start(why)) {
        std::printf("call_ui_bench: %s\n", why.c_str());
        return false;
    }
    if (o.speaking) {
        // She sits in the second server's voice channel before the client signs in.
        l.server.with_model([](vdrm_test::Model& m) {
            auto alice = m.user_brief("100000000000000002");
            alice["tid"] = "100000000000000002";
            alice["stream_id"] = 2;
            m.voice["201"] = nlohmann::ordered_json::array({alice});
        });
    }
    const bool up = o.typing ? l.open_general() : o.speaking ? l.sign_in() && l.open_lounge() && [&] {
        l.click_id("rail-" + std::to_string(vdrm_test::demo::kGames));
        l.park_pointer();
        return see(l, [](const Picture& p) { return p.shown("Рейд"); }) && join(l, "Рейд");
    }() : join_call(l, switched);
    if (!up) {
        std::printf("%s: the call did not come up\n%s\n", program.c_str(), l.picture().dump().c_str());
        return false;
    }
    if (o.settings) {
        l.click_id("u-gear");
        l.park_pointer();
        if (!see(l, [](const Picture& p) { return p.shown("Настройки"); })) {
            std::printf("%s: the settings window did not open\n", program.c_str());
            return false;
        }
    }
    // The join's own fades and the unmute's look-up settle first.
    std::this_thread::sleep_for(3s);
    std::optional<bench::ReportThread> speaker;
    if (o.speaking || o.typing) {
        speaker.emplace(reports_of(l, o.typing ? vdrm_test::demo::kGeneral : 201, o.typing));
        std::this_thread::sleep_for(1s);
    }
    l.drain();
    const int pid = l.client_pid();
    const Sample a = ui_thread(pid);
    const auto all_a = threads_of(pid);
    std::optional<InstructionCount> instructions;
    if (o.instructions) instructions.emplace(pid);
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t frames = l.frames_during(seconds * 1000.0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::optional<long long> retired = instructions ? instructions->read() : std::nullopt;
    const Sample b = ui_thread(pid);
    const auto all_b = threads_of(pid);
    speaker.reset();
    const bool unmute_failed = l.picture().shown("Выбранный микрофон недоступен", true);
    std::printf("%-8s %-50s wakes %6.1f/s (forced %4.1f/s), CPU %5.2f %% of a core, frames %4.1f/s%s  load %s\n",
                o.settings ? "settings" : o.typing ? "typing" : o.speaking ? "speaking" : switched ? "switched" : "joined", program.c_str(), double(b.wakes - a.wakes) / secs, double(b.forced - a.forced) / secs,
                100 * (b.cpu_s - a.cpu_s) / secs, double(frames) / secs,
                unmute_failed ? " (still muted)" : "", load().c_str());
    if (retired)
        std::printf("  the UI thread's instructions %.1fM/s, %.2fM per frame\n", double(*retired) / secs / 1e6,
                    frames ? double(*retired) / double(frames) / 1e6 : 0.0);
    else if (o.instructions)
        std::printf("  the UI thread's instructions: the kernel lets this user count none\n");
    // The whole process; a thread that ended meanwhile counts for what it used before the start.
    double all = 0;
    std::string rows;
    for (const auto& [name, s1] : all_b) {
        const auto was = all_a.find(name);
        const Sample s0 = was == all_a.end() ? Sample{} : was->second;
        const double cpu = s1.cpu_s - s0.cpu_s;
        all += cpu;
        if (cpu <= 0 && s1.wakes == s0.wakes) continue;
        char row[160];
        std::snprintf(row, sizeof row, "    %-16s %5.2f %%  wakes %6.1f/s (forced %4.1f/s)\n", name.c_str(),
                      100 * cpu / secs, double(s1.wakes - s0.wakes) / secs, double(s1.forced - s0.forced) / secs);
        rows += row;
    }
    std::printf("  the process %5.2f %% of a core%s\n%s", 100 * all / secs, o.pulse ? " (PulseAudio)" : "", rows.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int turns = 3;
    Options o;
    std::vector<std::string> programs;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--switched")
            o.switched = true;
        else if (a == "--speaking")
            o.speaking = true;
        else if (a == "--typing")
            o.typing = true;
        else if (a == "--pulse")
            o.pulse = true;
        else if (a == "--settings")
            o.settings = true;
        else if (a == "--instructions")
            o.instructions = true;
        else if (a == "--client" && i + 1 < argc)
            programs.push_back(argv[++i]);
        else
            numbers.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (numbers.size() > 0) o.seconds = numbers[0];
    if (numbers.size() > 1) turns = numbers[1];
    if (programs.empty()) programs.push_back("");
    for (int t = 0; t < turns; ++t)
        for (const std::string& p : programs)
            if (!one_turn(p, o)) return 1;
    return 0;
}
