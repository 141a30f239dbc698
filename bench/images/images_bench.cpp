// The image cache: avatars (512 x 512 PNG cut to 96 x 96) through the four loader threads, the
// decode alone on four threads, and the UI-thread cost of applying one finished load.
#include "client/images/image_fixtures.h"
#include "images/image_cache.h"
#include "net/http_agent.h"
#include "server/test_server.h"
#include "tasks/virtual_scheduler.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace tamvex;

using image_fixtures::ensure_core_app;

// A photo-like avatar: a gradient, a few shapes and some grain, so the PNG is not trivially small.
const std::string& avatar_png() {
    static const std::string bytes = [] {
        QImage img(512, 512, QImage::Format_ARGB32);
        QPainter p(&img);
        QLinearGradient g(0, 0, 512, 512);
        g.setColorAt(0, QColor(40, 90, 200));
        g.setColorAt(1, QColor(230, 120, 60));
        p.fillRect(img.rect(), g);
        p.setBrush(QColor(250, 220, 180));
        p.drawEllipse(QPoint(256, 210), 110, 130);
        p.setBrush(QColor(30, 30, 40));
        p.drawRect(120, 380, 272, 132);
        p.end();
        std::mt19937 rng(7);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; x += 3) {
                QRgb c = img.pixel(x, y);
                const int n = int(rng() % 9) - 4;
                img.setPixel(x, y, qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255)));
            }
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        return out.toStdString();
    }();
    return bytes;
}

constexpr int kAvatars = 64;

vdrm_test::TestServer& server() {
    static std::unique_ptr<vdrm_test::TestServer> s = [] {
        auto srv = std::make_unique<vdrm_test::TestServer>();
        srv->start();
        for (int i = 0; i < kAvatars; ++i) srv->add_static_file("/av/" + std::to_string(i) + ".png", avatar_png(), "image/png");
        return srv;
    }();
    return *s;
}

// Fetch, decode, cut and tint on the cache's four loader threads, results applied in batches.
void BM_CacheLoadsAvatars(benchmark::State& state) {
    ensure_core_app();
    VirtualScheduler sched;
    const ImageSize size = ImageSize::cover(96, 96);
    server();  // the picture and the server are made before the clock runs
    Images images(ImagesOptions{.scheduler = &sched});
    int round = 0;
    for (auto _ : state) {
        // Every round asks for new addresses, so nothing comes from the cache itself.
        int ready = 0;
        std::vector<std::string> urls;
        for (int i = 0; i < kAvatars; ++i)
            urls.push_back(server().base_url() + "/av/" + std::to_string(i) + ".png?round=" + std::to_string(round));
        ++round;
        sched.run_until([&] {
            ready = 0;
            for (const auto& u : urls)
                ready += images.get(image_cache_key(u, size), u, size, false).ready() ? 1 : 0;
            return ready == kAvatars;
        });
        if (ready != kAvatars) state.SkipWithError("not every avatar loaded");
    }
    state.SetItemsProcessed(state.iterations() * kAvatars);
    state.counters["pictures_per_s"] = benchmark::Counter(double(state.iterations() * kAvatars), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CacheLoadsAvatars)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// Avatars 0 to kAvatars - 1, each handed to `job` once by whichever of four threads is free.
void on_four_threads(const std::function<void(int)>& job) {
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < kAvatars;) job(i);
        });
    for (auto& t : threads) t.join();
}

// The decode alone: four threads, each decoding the same 512 x 512 PNG into a 96 x 96 cover.
void BM_DecodeAvatarsOnFourThreads(benchmark::State& state) {
    ensure_core_app();
    const std::string& png = avatar_png();
    for (auto _ : state) {
        on_four_threads([&](int) { benchmark::DoNotOptimize(decode_image(png, ImageSize::cover(96, 96))); });
    }
    state.counters["pictures_per_s"] = benchmark::Counter(double(state.iterations() * kAvatars), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAvatarsOnFourThreads)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The fetch alone: the same 64 avatars over loopback on four threads sharing one agent.
void BM_FetchAvatarsOnFourThreads(benchmark::State& state) {
    HttpAgent agent({});
    server();
    for (auto _ : state) {
        on_four_threads([&](int i) {
            benchmark::DoNotOptimize(
                fetch_image_bytes(agent, server().base_url() + "/av/" + std::to_string(i) + ".png"));
        });
    }
    state.counters["pictures_per_s"] = benchmark::Counter(double(state.iterations() * kAvatars), benchmark::Counter::kIsRate);
    state.counters["png_bytes"] = double(avatar_png().size());
}
BENCHMARK(BM_FetchAvatarsOnFourThreads)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// What one loader does per job, on four plain threads: fetch, then decode.
void BM_FetchAndDecodeOnFourThreads(benchmark::State& state) {
    ensure_core_app();
    HttpAgent agent({});
    server();
    for (auto _ : state) {
        on_four_threads([&](int i) {
            auto body = fetch_image_bytes(agent, server().base_url() + "/av/" + std::to_string(i) + ".png");
            if (body) benchmark::DoNotOptimize(decode_image(*body, ImageSize::cover(96, 96)));
        });
    }
    state.counters["pictures_per_s"] = benchmark::Counter(double(state.iterations() * kAvatars), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FetchAndDecodeOnFourThreads)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// What the UI thread pays per finished load: storing one decoded avatar (no eviction).
void BM_ApplyOneFinishedLoad(benchmark::State& state) {
    ensure_core_app();
    VirtualScheduler sched;
    auto decoded = decode_image(avatar_png(), ImageSize::cover(96, 96));
    if (!decoded) {
        state.SkipWithError("decode failed");
        return;
    }
    const int batch = static_cast<int>(state.range(0));
    std::uint64_t n = 0;
    auto images = std::make_unique<Images>(ImagesOptions{.notify = [] {}, .scheduler = &sched, .start_loaders = false});
    for (auto _ : state) {
        std::vector<ImageLoadResult> results;
        for (int i = 0; i < batch; ++i) results.push_back({"http://h/av/" + std::to_string(n++) + ".png|96x96c", *decoded});
        images->apply_results(std::move(results));
        if (images->entry_count() > 20000) {
            state.PauseTiming();
            images = std::make_unique<Images>(ImagesOptions{.notify = [] {}, .scheduler = &sched, .start_loaders = false});
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["us_per_load"] =
        benchmark::Counter(double(state.iterations() * batch), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ApplyOneFinishedLoad)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
