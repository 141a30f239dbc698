// How soon a stopped HTTP call returns while the server has gone silent: the call waits on a reply
// the server holds back, the flag is set, and the time until perform() returns is the figure.
#include "net/http_agent.h"
#include "server/test_server.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace {

void BM_StopWhileServerSilent(benchmark::State& state) {
    vdrm_test::TestServer server;
    if (!server.start()) {
        state.SkipWithError("test server did not start");
        return;
    }
    const std::string token = server.add_account("100000000000000001", "demo");
    server.inject_fault("GET", "/api/vendrimoor/me", vdrm_test::Fault{.hold = "never"});
    tamvex::HttpAgent agent({});
    int round = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        tamvex::HttpCall call;
        call.url = server.base_url() + "/api/vendrimoor/me";
        call.headers = {"Authorization: Bearer " + token};
        call.stop = &stop;
        const std::size_t before = server.requests().size();
        auto done = std::async(std::launch::async, [&] { return agent.perform(call); });
        server.wait_for_requests("/api/vendrimoor/me", before + 1, std::chrono::seconds(10));
        // Past the connect phase and its timers, the transfer only waits for the reply; the flag
        // comes at a different point of the transport's own wake-up cycle each round.
        const auto wait = std::chrono::milliseconds(300 + 100 * (round++ % 8));
        std::this_thread::sleep_for(wait);
        const auto set_at = std::chrono::steady_clock::now();
        stop = true;
        tamvex::HttpOutcome out = done.get();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - set_at;
        state.SetIterationTime(took.count());
        std::printf("stopped %lld ms after the request: returned in %.1f ms (%s)\n",
                    static_cast<long long>(wait.count()), took.count() * 1e3,
                    out.failure ? out.failure->c_str() : "no failure");
    }
    server.stop();
}
BENCHMARK(BM_StopWhileServerSilent)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
