// State replies of 10, 100 and 300 servers (30 channels, 500 members, 20 roles each) through the
// client's own reader, text straight to records: the read time, and the records' heap against the
// JSON text. The value route (parse to a JSON value, then read) is timed beside it. Allocations are
// counted only in runs that are not timed. Then the resident memory of the real client binary, idle
// in the main phase after loading each state from the local test server, on $DISPLAY or on an Xvfb
// of its own when none is set.
//
//   state_scale_bench [runs] [--no-rss] [--client PATH] [--server PATH] [--idle SECONDS]
//                     [--servers N] [--split MAPPINGS]
// --servers: the idle client with N servers only; --split: its private and file pages and the
// largest mappings.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>
#include "program_paths.h"

#include "child_process.h"
#include "idle_rss.h"
#include "records/state.h"
#include "state_bench.h"

int main(int argc, char** argv) {
    int runs = 5, idle_s = 15, split = -1;
    std::vector<int> rss_servers{10, 100, 300};
    bool rss = true;
    std::string client = TAMVEX_CLIENT_BIN, server = TAMVEX_TEST_SERVER_BIN;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-rss") {
            rss = false;
        } else if (a == "--client" && i + 1 < argc) {
            client = argv[++i];
        } else if (a == "--server" && i + 1 < argc) {
            server = argv[++i];
        } else if (a == "--servers" && i + 1 < argc) {
            rss_servers = {std::max(1, std::atoi(argv[++i]))};
        } else if (a == "--split" && i + 1 < argc) {
            split = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--idle" && i + 1 < argc) {
            idle_s = std::max(0, std::atoi(argv[++i]));
        } else {
            runs = std::max(1, std::atoi(argv[i]));
        }
    }
    std::printf("%8s %9s %12s %12s %12s %14s\n", "servers", "JSON MB", "text->rec ms", "value ms",
                "records MB", "records/JSON");
    for (int servers : {10, 100, 300}) {
        const std::string text = bench::generate_state(servers, 30, 500, 20);
        const double stream_ms = bench::median_ms(runs, [&] {
            auto st = tamvex::state_reply_from_text(text);
            if (!st || !st->resp) std::abort();
        });
        const double value_ms = bench::median_ms(runs, [&] {
            auto doc = tamvex::Json::parse(text, nullptr, false);
            auto st = tamvex::state_resp_from_json(doc);
            if (!st) std::abort();
        });
        malloc_trim(0);
        bench::g_counting = true;
        const long long before = bench::g_live;
        auto kept = tamvex::state_reply_from_text(text);
        const long long bytes = bench::g_live - before;
        bench::g_counting = false;
        std::printf("%8d %9.1f %12.1f %12.1f %12.1f %14.2f\n", servers,
                    static_cast<double>(text.size()) / 1e6, stream_ms, value_ms,
                    static_cast<double>(bytes) / 1e6,
                    static_cast<double>(bytes) / static_cast<double>(text.size()));
    }
    if (!rss) return 0;
    if (!std::filesystem::exists(client) || !std::filesystem::exists(server)) {
        std::printf("idle RSS: build tamvex-vendrimoor-native and tamvex-test-server first\n");
        return 0;
    }
    bench::XServer display;
    if (!display.open()) {
        std::printf("idle RSS: no X display and no Xvfb to start\n");
        return 0;
    }
    std::printf(
        "\nidle RSS of the client in the main phase on X display %s%s, %d s after the state loaded "
        "(load %s)\n",
        display.name.c_str(), display.own ? " (an Xvfb of its own)" : "", idle_s,
        bench::load_average().c_str());
    std::printf("%8s %10s %10s\n", "servers", "VmRSS MB", "peak MB");
    for (int servers : rss_servers) {
        auto mb = bench::client_idle_rss_mb(client, server, servers, idle_s, split);
        if (mb)
            std::printf("%8d %10.1f %10.1f\n", servers, mb->idle_mb, mb->peak_mb);
        else
            std::printf("%8d %10s %10s\n", servers, "-", "-");
        std::fflush(stdout);
    }
    return 0;
}
