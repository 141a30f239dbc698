// A 25 MiB upload to the local test server: ApiClient against plain libcurl on the same route, the
// content from memory and from a file, with the CPU time of the sending thread ("cpu_ms", the
// server's threads not counted); and the longest gap of a Qt event loop ticking every millisecond
// while uploads run beside it.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include <unistd.h>

#include "actions/attachments.h"
#include "net/api_client.h"
#include "server/test_server.h"

namespace {

using namespace tamvex;

struct World {
    vdrm_test::TestServer server;
    std::unique_ptr<ApiClient> api;
    std::string token;
    std::vector<UploadFile> files{{"big.bin", std::string(kMaxAttachmentBytes, 'z')}};
    std::string path;
    std::vector<UploadFile> on_disk;
    World() {
        server.start();
        api = std::make_unique<ApiClient>(server.base_url());
        token = server.add_account("u1", "bench");
        api->set_token(token);
        char name[] = "/tmp/tamvex-upload-bench-XXXXXX";
        const int fd = ::mkstemp(name);
        path = name;
        if (fd < 0 || ::write(fd, files[0].bytes.data(), files[0].bytes.size()) !=
                          static_cast<ssize_t>(files[0].bytes.size()))
            std::fprintf(stderr, "could not write %s\n", name);
        if (fd >= 0) ::close(fd);
        on_disk = {{"big.bin", "", path}};
    }
    ~World() { ::unlink(path.c_str()); }
};

double thread_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void finish(benchmark::State& state, double cpu_start) {
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_ms"] = (thread_cpu_ms() - cpu_start) / n;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMaxAttachmentBytes);
}

World& world() {
    static World w;
    return w;
}

void api_upload(benchmark::State& state, const std::vector<UploadFile>& files) {
    auto& w = world();
    const double cpu = thread_cpu_ms();
    for (auto _ : state) {
        auto r = w.api->upload_file("/upload", "file", files);
        if (!r) state.SkipWithError("upload failed");
    }
    finish(state, cpu);
}

void BM_ApiClientUpload25MiB(benchmark::State& state) {
    api_upload(state, world().files);
}
BENCHMARK(BM_ApiClientUpload25MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ApiClientUpload25MiBFromFile(benchmark::State& state) {
    api_upload(state, world().on_disk);
}
BENCHMARK(BM_ApiClientUpload25MiBFromFile)->UseRealTime()->Unit(benchmark::kMillisecond);

// The body gathered into one string first and sent from it: what the streamed body replaced.
void BM_ApiClientUpload25MiBOneString(benchmark::State& state) {
    auto& w = world();
    const double cpu = thread_cpu_ms();
    for (auto _ : state) {
        HttpCall call;
        call.method = HttpMethod::Post;
        call.url = w.server.base_url() + "/api/vendrimoor/upload";
        call.body = build_multipart_body("----TamvexNativeBench", "file", w.files);
        call.send_body = true;
        call.headers = {"Authorization: Bearer " + w.token,
                        "Content-Type: multipart/form-data; boundary=----TamvexNativeBench"};
        if (!parse_api_response(w.api->long_agent().perform(call))) state.SkipWithError("upload failed");
    }
    finish(state, cpu);
}
BENCHMARK(BM_ApiClientUpload25MiBOneString)->UseRealTime()->Unit(benchmark::kMillisecond);

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
    return size * n;
}

// Like with like: ApiClient sends no "Expect: 100-continue" and reuses its handles, so this does too.
void curl_upload(benchmark::State& state, bool from_file) {
    auto& w = world();
    const std::string url = w.server.base_url() + "/api/vendrimoor/upload";
    const std::string auth = "Authorization: Bearer " + w.token;
    CURL* c = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, "Expect:");
    const double cpu = thread_cpu_ms();
    for (auto _ : state) {
        curl_mime* mime = curl_mime_init(c);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "file");
        if (from_file) {
            curl_mime_filedata(part, w.path.c_str());
        } else {
            curl_mime_data(part, w.files[0].bytes.data(), w.files[0].bytes.size());
        }
        curl_mime_filename(part, "big.bin");
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("curl failed");
        curl_mime_free(mime);
    }
    finish(state, cpu);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
}

void BM_PlainCurlUpload25MiB(benchmark::State& state) {
    curl_upload(state, false);
}
BENCHMARK(BM_PlainCurlUpload25MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainCurlUpload25MiBFromFile(benchmark::State& state) {
    curl_upload(state, true);
}
BENCHMARK(BM_PlainCurlUpload25MiBFromFile)->UseRealTime()->Unit(benchmark::kMillisecond);

// The UI loop keeps its cadence while three uploads run on an I/O thread.
void event_loop_stall(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto& w = world();
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    Clock::duration longest{};
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    std::thread io([&] {
        for (int i = 0; i < 3; ++i) (void)w.api->upload_file("/upload", "file", w.on_disk);
        QMetaObject::invokeMethod(
            &app, [&] { app.quit(); }, Qt::QueuedConnection);
    });
    tick.start();
    last = Clock::now();
    app.exec();
    io.join();
    std::printf("event loop beside 3 uploads of 25 MiB: longest gap %.2f ms\n",
                std::chrono::duration<double, std::milli>(longest).count());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    event_loop_stall(argc, argv);
    benchmark::Shutdown();
}
