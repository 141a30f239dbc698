// A 25 MiB upload to the local test server: ApiClient against plain libcurl on the same route, the
// content from memory and from a file, with the CPU time of the sending thread ("cpu_ms", the
// server's threads not counted); the same file sent by the curl command line against ApiClient,
// runs taken in turns, wall time and CPU (curl: its whole process, start included; ApiClient: the
// sending thread); and the longest gap of a Qt event loop ticking every millisecond while uploads
// run beside it.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ctime>
#include <thread>

#include <unistd.h>

#include "actions/attachments.h"
#include "child_process.h"
#include "program_paths.h"
#include "net/api_client.h"
#include "server/test_server.h"

namespace {

using namespace tamvex;

// What the in-process benchmarks share: a running server, a signed-in client, and the same content
// once in memory and once on disk. The server is declared before the client, so the client is
// destroyed first.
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
        token = server.add_account("100000000000000001", "bench");
        api->set_token(token);
        char name[] = "/tmp/tamvex-upload-bench-XXXXXX";
        // mkstemp replaces the X's in the array itself, so the path is copied only after this
        // call.
        const int fd = ::mkstemp(name);
        path = name;
        if (fd < 0 || ::write(fd, files[0].bytes.data(), files[0].bytes.size()) !=
                          static_cast<ssize_t>(files[0].bytes.size()))
            std::fprintf(stderr, "could not write %s\n", name);
        if (fd >= 0) ::close(fd);
        // The bytes are left empty and the path is given instead, so this entry stands for the
        // content on disk.
        on_disk = {{"big.bin", "", path}};
    }
    ~World() { ::unlink(path.c_str()); }
};

// The clock covers the calling thread alone, so both readings of a difference must come from the
// same thread. For example, 2 s and 500,000 ns give 2000.5 ms.
double thread_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Turns the CPU time since cpu_start into a mean per iteration; the floor of 1 avoids dividing by
// zero when no iteration ran. Call it on the thread that took cpu_start, right after the loop, so
// that clean-up is not counted.
void finish(benchmark::State& state, double cpu_start) {
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_ms"] = (thread_cpu_ms() - cpu_start) / n;
    // Only the attachment's own bytes count, not the multipart framing. The product is kept in 64
    // bits: 100 uploads of 25 MiB are 2,621,440,000 bytes, more than a signed 32-bit integer
    // holds.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMaxAttachmentBytes);
}

// Built on the first call and kept until the program exits, so all users share one server and one
// file on disk.
World& world() {
    static World w;
    return w;
}

// The world is fetched before the CPU clock is read, which keeps starting the server and writing
// the file out of the figure.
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
// Wall time drives the iteration count and the byte rate, because the sending thread also waits on
// the server; its own CPU time is in cpu_ms.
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
        // Built inside the loop, so gathering the body is part of the measured cost. The boundary
        // must match the one in the Content-Type header below, or the server could not split the
        // parts.
        call.body = build_multipart_body("----TamvexNativeBench", "file", w.files);
        call.send_body = true;
        call.headers = {"Authorization: Bearer " + w.token,
                        "Content-Type: multipart/form-data; boundary=----TamvexNativeBench"};
        if (!parse_api_response(w.api->long_agent().perform(call))) state.SkipWithError("upload failed");
    }
    finish(state, cpu);
}
BENCHMARK(BM_ApiClientUpload25MiBOneString)->UseRealTime()->Unit(benchmark::kMillisecond);

// libcurl takes any return other than the full size as a write error and ends the transfer. With
// no callback set it would write the reply to standard output, among the benchmark's figures.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
    return size * n;
}

// Like with like: ApiClient sends no "Expect: 100-continue" and reuses its handles, so this does too.
void curl_upload(benchmark::State& state, bool from_file) {
    auto& w = world();
    const std::string url = w.server.base_url() + "/api/vendrimoor/upload";
    const std::string auth = "Authorization: Bearer " + w.token;
    // One handle serves all iterations, so libcurl can keep the connection open between uploads.
    CURL* c = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    // A header name with nothing after the colon tells libcurl to leave out the header it would
    // add itself.
    headers = curl_slist_append(headers, "Expect:");
    const double cpu = thread_cpu_ms();
    for (auto _ : state) {
        curl_mime* mime = curl_mime_init(c);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "file");
        if (from_file) {
            curl_mime_filedata(part, w.path.c_str());
        } else {
            // libcurl copies this buffer into the part, so each iteration from memory also pays
            // for a 25 MiB copy.
            curl_mime_data(part, w.files[0].bytes.data(), w.files[0].bytes.size());
        }
        // Set after the content, because curl_mime_filedata fills in the temporary file's own
        // name; this way both variants send the same one.
        curl_mime_filename(part, "big.bin");
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("curl failed");
        // The handle only points at the form, so it must outlive the transfer; the next iteration
        // sets a new one before performing again.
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

double wall_ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double tv_ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// One upload by the curl program: its wall time and its CPU time, or nothing when it failed.
std::optional<std::pair<double, double>> curl_program_upload(const bench::TestServerProcess& server,
                                                            const std::string& path) {
    // --fail makes curl exit with an error on an HTTP error status, which the exit check below
    // relies on. The reply goes to /dev/null.
    const std::vector<std::string> argv = {"/usr/bin/curl",
                                           "-sS",
                                           "--fail",
                                           "-o",
                                           "/dev/null",
                                           "-H",
                                           "Authorization: Bearer " + server.token,
                                           "-H",
                                           "Expect:",
                                           "-F",
                                           "file=@" + path + ";filename=big.bin",
                                           server.url + "/api/vendrimoor/upload"};
    // Taken before the spawn, so the wall time includes starting the process.
    const auto t0 = std::chrono::steady_clock::now();
    bench::Child child;
    if (!bench::spawn(child, argv, {}, bench::Pipe::Nothing)) return std::nullopt;
    int status = 0;
    rusage use{};
    // The process is reaped here rather than through Child, since wait4 also returns the resource
    // use of that one process. Clearing the field first leaves Child without a pid that the system
    // may give to another process.
    const pid_t pid = std::exchange(child.pid, -1);
    if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return std::pair{wall_ms_since(t0), tv_ms(use.ru_utime) + tv_ms(use.ru_stime)};
}

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper middle:
// {1, 2, 3, 4} gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same 25 MiB file, sent in turns by the curl command line and by ApiClient to the test server
// program in another process, as the client meets a server.
void against_curl_program(int runs) {
    auto& w = world();
    bench::TestServerProcess server;
    if (!server.start(TAMVEX_TEST_SERVER_BIN, {"--demo"})) {
        std::printf("the test server program did not start\n");
        return;
    }
    ApiClient api(server.url);
    api.set_token(server.token);
    std::vector<double> curl_wall, curl_cpu, api_wall, api_cpu;
    // Taking turns spreads a change in the machine's load over both sides instead of letting it
    // fall on one.
    for (int i = 0; i < runs; ++i) {
        if (auto r = curl_program_upload(server, w.path)) {
            curl_wall.push_back(r->first);
            curl_cpu.push_back(r->second);
        } else {
            std::printf("the curl program failed (is it installed?)\n");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = thread_cpu_ms();
        if (!api.upload_file("/upload", "file", w.on_disk)) {
            std::printf("ApiClient upload failed\n");
            return;
        }
        api_cpu.push_back(thread_cpu_ms() - c0);
        api_wall.push_back(wall_ms_since(t0));
    }
    auto row = [](const char* name, const std::vector<double>& wall, const std::vector<double>& cpu) {
        std::printf("  %-22s wall p50 %7.1f ms  min %7.1f ms  max %7.1f ms | CPU p50 %6.1f ms  min %6.1f ms\n",
                    name, median(wall), *std::min_element(wall.begin(), wall.end()),
                    *std::max_element(wall.begin(), wall.end()), median(cpu),
                    *std::min_element(cpu.begin(), cpu.end()));
    };
    std::printf("25 MiB file upload, %d runs each in turns (load %s):\n", runs, bench::load_average().c_str());
    row("curl command line", curl_wall, curl_cpu);
    row("ApiClient", api_wall, api_cpu);
}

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
        // Queued, so quit runs on the loop's thread as an event. Even if the uploads ended before
        // exec began, the event would wait for the loop, whereas a direct quit would have no
        // effect then.
        QMetaObject::invokeMethod(
            &app, [&] { app.quit(); }, Qt::QueuedConnection);
    });
    tick.start();
    // Reset just before the loop starts, so that creating the thread and the timer does not count
    // as a gap.
    last = Clock::now();
    app.exec();
    // The thread uses app and w by reference, and destroying a joinable std::thread would
    // terminate the program.
    io.join();
    std::printf("event loop beside 3 uploads of 25 MiB: longest gap %.2f ms\n",
                std::chrono::duration<double, std::milli>(longest).count());
}

}  // namespace

int main(int argc, char** argv) {
    // Removes the benchmark library's own flags from argc and argv before Qt is given what
    // remains.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // These run after the benchmarks, so they do not compete with them. Nine is odd, so the median
    // is the true middle run, index 4 once sorted.
    against_curl_program(9);
    event_loop_stall(argc, argv);
    benchmark::Shutdown();
}
