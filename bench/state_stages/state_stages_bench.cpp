// Starts the real client program with a saved session against the test server program's big
// account (`--big-state N`: N servers of 30 channels and 500 members) and times each stage of the
// state reply, in ms after the client was started, from the client's marks (TAMVEX_STARTUP_TRACE)
// and the server's (TAMVEX_STAGE_TRACE), both on CLOCK_MONOTONIC:
//   asked    the client's I/O thread sends GET /state
//   got      the server has read the request
//   built    the server has the reply's text
//   sent     the server has written the last byte to the socket
//   read     the client has the whole body
//   parsed   the client has turned the text into records (on the I/O thread)
//   resumed  the UI thread takes the records up
//   applied  the records are in the application view
//   main     the first frame of the main phase is painted
// On $DISPLAY, or an Xvfb of its own when none is set. Medians of the runs, then the load.
//
//   state_stages_bench [runs] [--servers N]... [--client PATH] [--server PATH]
#include "child_process.h"
#include "net/session_file.h"
#include "program_paths.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long long mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

const char* const kStages[] = {"asked",  "got",     "built",   "sent", "read",
                               "parsed", "resumed", "applied", "main"};

struct Run {
    std::map<std::string, double> at;  // stage -> ms after the start
    long long bytes = 0;
};

// Collects the marks of one pipe on a thread of its own.
struct Marks {
    std::mutex mutex;
    std::map<std::string, long long> us;
    long long bytes = 0;
    std::thread reader;
    void read(FILE* f, bool server) {
        reader = std::thread([this, f, server] {
            while (auto line = bench::read_line(f)) {
                char name[64] = {}, path[256] = {};
                long long t = 0, n = 0;
                std::lock_guard lock(mutex);
                if (!server && std::sscanf(line->c_str(), "startup %63s %lld", name, &t) == 2) {
                    const std::string s = name;
                    const std::string key = s == "state-asked"     ? "asked"
                                            : s == "state-read"    ? "read"
                                            : s == "state-parsed"  ? "parsed"
                                            : s == "state-resumed" ? "resumed"
                                            : s == "state-applied" ? "applied"
                                            : s == "main-painted"  ? "main"
                                                                   : "";
                    if (!key.empty() && !us.contains(key)) us[key] = t;
                } else if (server &&
                           std::sscanf(line->c_str(), "stage %63s %255s %lld %lld", name, path, &t, &n) >=
                               3 &&
                           std::string_view(path).ends_with("/state")) {
                    const std::string s = name;
                    const std::string key = s == "request" ? "got" : s == "built" ? "built" : "sent";
                    if (!us.contains(key)) us[key] = t;
                    if (s == "built") bytes = n;
                }
            }
        });
    }
};

std::optional<Run> one_start(const std::string& client, const std::string& server, int servers) {
    char pattern[] = "/tmp/tamvex-stages-XXXXXX";
    if (!mkdtemp(pattern)) return std::nullopt;
    const fs::path work = pattern;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};

    bench::TestServerProcess srv;
    if (!srv.start(server, {"--big-state", std::to_string(servers)})) return std::nullopt;
    const std::string data = (work / "data").string(), keys = (work / "keys").string();
    fs::create_directories(data);
    fs::create_directories(keys);
    setenv("VDRM_DATA_DIR", data.c_str(), 1);
    setenv("VDRM_KEY_DIR", keys.c_str(), 1);
    if (!tamvex::save_session({srv.token, "demo", "100000000000000001"})) return std::nullopt;

    Marks from_server, from_client;
    from_server.read(srv.child.out, true);
    bench::Child app;
    const long long start = mono_us();
    if (!bench::spawn(app, {client},
                      {"VDRM_API_URL=" + srv.url, "XDG_CACHE_HOME=" + (work / "cache").string(),
                       "VDRM_AUDIO=null", "TAMVEX_STARTUP_TRACE=1"},
                      bench::Pipe::Stderr)) {
        srv.child.stop();
        from_server.reader.join();
        return std::nullopt;
    }
    from_client.read(app.out, false);
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        {
            std::lock_guard lock(from_client.mutex);
            if (from_client.us.contains("main")) break;
        }
        if (std::chrono::steady_clock::now() > give_up || !bench::alive(app.pid)) break;
        std::this_thread::sleep_for(5ms);
    }
    Run run;
    {
        std::lock_guard a(from_client.mutex), b(from_server.mutex);
        for (auto* m : {&from_client, &from_server})
            for (const auto& [k, t] : m->us) run.at[k] = double(t - start) / 1000.0;
        run.bytes = from_server.bytes;
    }
    if (app.pid > 0 && !bench::alive(app.pid)) app.pid = -1;
    app.stop();
    from_client.reader.join();
    srv.child.stop();
    from_server.reader.join();
    if (!run.at.contains("main")) return std::nullopt;
    return run;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<int> sizes;
    std::string client = TAMVEX_CLIENT_BIN, server = TAMVEX_TEST_SERVER_BIN;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--servers" && i + 1 < argc)
            sizes.push_back(std::max(1, std::atoi(argv[++i])));
        else if (a == "--client" && i + 1 < argc)
            client = argv[++i];
        else if (a == "--server" && i + 1 < argc)
            server = argv[++i];
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {10, 100, 300};
    setenv("TAMVEX_STAGE_TRACE", "1", 1);
    bench::XServer display;
    if (!display.open()) {
        std::printf("state_stages: no X display and no Xvfb to start\n");
        return 0;
    }
    std::printf("client %s\nms after the start, medians of %d runs\n", client.c_str(), runs);
    std::printf("%7s %8s", "servers", "MB");
    for (const char* s : kStages) std::printf(" %8s", s);
    std::printf("  load\n");
    for (int n : sizes) {
        std::map<std::string, std::vector<double>> at;
        long long bytes = 0;
        for (int r = 0; r < runs; ++r) {
            auto run = one_start(client, server, n);
            if (!run) {
                std::printf("%7d: a start did not reach the main frame\n", n);
                continue;
            }
            bytes = run->bytes;
            for (const auto& [k, v] : run->at) at[k].push_back(v);
        }
        std::printf("%7d %8.1f", n, double(bytes) / 1e6);
        for (const char* s : kStages) std::printf(" %8.0f", median(at[s]));
        std::printf("  %s\n", bench::load_average().c_str());
        std::fflush(stdout);
    }
    return 0;
}
