// REST round trip on loopback: ApiClient against plain libcurl with one reused handle, same route.
#include "net/api_client.h"
#include "server/test_server.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>

namespace {

// Both benchmarks fetch the same account route from one shared server, which starts on first use
// and is reused by later calls. The token is made through server(), so asking for it also brings
// the server up.
vdrm_test::TestServer& server() {
    static std::unique_ptr<vdrm_test::TestServer> s = [] {
        auto srv = std::make_unique<vdrm_test::TestServer>(vdrm_test::ServerOptions{.demo = true});
        srv->start();
        return srv;
    }();
    return *s;
}

const std::string& token() {
    static std::string t = server().add_account("100000000000000001", "demo");
    return t;
}

void BM_ApiClientGet(benchmark::State& state) {
    tamvex::ApiClient api(server().base_url());
    api.set_token(token());
    for (auto _ : state) {
        auto r = api.get("/me");
        if (!r) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(r);
    }
}
// Wall-clock time, since a request mostly waits and this thread's CPU time would miss that.
BENCHMARK(BM_ApiClientGet)->UseRealTime();

// libcurl may deliver a body in several pieces, so each is appended; returning less than it was
// given would fail the transfer.
size_t sink(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

void BM_PlainCurlGet(benchmark::State& state) {
    CURL* c = curl_easy_init();
    std::string body;
    const std::string url = server().base_url() + "/api/vendrimoor/me";
    // libcurl keeps only the pointer to this list, so it is freed after the last request.
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token()).c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &sink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    for (auto _ : state) {
        // Without this, each reply would be appended to the ones before.
        body.clear();
        if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(body);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
}
BENCHMARK(BM_PlainCurlGet)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
