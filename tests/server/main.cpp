// tamvex-test-server: the local stand-in of the chat server for manual runs and tests under Xvfb.
#include "server/test_server.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
    vdrm_test::ServerOptions options;
    // --delay METHOD PATH MS: that route answers MS later (benchmarks of a slower server).
    std::vector<std::tuple<std::string, std::string, int>> delays;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (a == "--demo") {
            options.demo = true;
        } else if (a == "--demo-voice") {
            options.demo = options.demo_voice = true;
        } else if (a == "--big-state" && i + 1 < argc) {
            options.big_state_servers = std::atoi(argv[++i]);
        } else if (a == "--state-dir" && i + 1 < argc) {
            options.state_dir = argv[++i];
        } else if (a == "--tls") {
            options.tls = true;
        } else if (a == "--delay" && i + 3 < argc) {
            delays.emplace_back(argv[i + 1], argv[i + 2], std::max(0, std::atoi(argv[i + 3])));
            i += 3;
        } else {
            std::cerr << "usage: tamvex-test-server [--port N] [--demo] [--demo-voice] [--big-state SERVERS] "
                         "[--tls] [--state-dir DIR]"
                         " [--delay METHOD PATH MS]...\n";
            return 2;
        }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    vdrm_test::TestServer server(options);
    if (!server.start()) return 1;
    for (const auto& [method, path, ms] : delays) {
        vdrm_test::Fault f;
        f.delay = std::chrono::milliseconds(ms);
        server.inject_fault(method, path, f);
    }
    std::cout << "listening " << server.base_url() << std::endl;
    if (options.tls) std::cout << "ca " << server.ca_file() << std::endl;
    if (options.demo || options.big_state_servers > 0)
        std::cout << "token " << server.add_account("100000000000000001", "demo") << std::endl;
    // With the big account every request is told, so the state benchmark sees when the client has
    // applied the state (its first request after the sign-in batch).
    std::size_t told = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (options.big_state_servers <= 0) continue;
        const auto requests = server.requests();
        for (; told < requests.size(); ++told) std::cout << "request " << requests[told].path << std::endl;
    }
    server.stop();
    return 0;
}
