#include "images/image_cache.h"

#include "client/images/image_fixtures.h"
#include "net/http_agent.h"
#include "server/test_server.h"
#include "tasks/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace tamvex {
namespace {

using namespace image_fixtures;
using namespace std::chrono_literals;
using State = ImageLookup::State;

// Collects what the cache writes to standard error.
class StderrCapture {
  public:
    StderrCapture() : old_(std::cerr.rdbuf(out_.rdbuf())) {}
    ~StderrCapture() { std::cerr.rdbuf(old_); }
    std::string text() const { return out_.str(); }

  private:
    std::ostringstream out_;
    std::streambuf* old_;
};

class Cache : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensure_core_app(); }
    void SetUp() override {
        server = std::make_unique<vdrm_test::TestServer>();
        ASSERT_TRUE(server->start());
        token = server->add_account("100000000000000001", "demo");
        start = sched.now();
    }
    void TearDown() override {
        images.reset();
        server->stop();
    }
    void make_cache(ImagesOptions o = {}) {
        o.scheduler = &sched;
        o.notify = [this] { ++notifies; };
        images = std::make_unique<Images>(std::move(o));
    }
    std::string url(const std::string& path) const { return server->base_url() + path + "?t=" + token; }
    void serve(const std::string& path, std::string bytes, std::string type = "image/png") {
        server->add_static_file(path, std::move(bytes), std::move(type));
    }
    // Looks the picture up until it is no longer loading.
    ImageLookup load(const std::string& path, ImageSize size, bool retry = false) {
        ImageLookup l;
        const std::string u = url(path);
        EXPECT_TRUE(sched.run_until([&] {
            l = images->get(image_cache_key(u, size), u, size, retry);
            return l.state != State::Loading;
        })) << path;
        return l;
    }
    // Starts the download of `path` under `fault`, waits until the server has the request, ends
    // the cache and tells whether its loaders were done by then.
    bool end_during_download(const std::string& path, vdrm_test::Fault fault) {
        auto agent = std::make_shared<HttpAgent>(HttpAgentOptions{});
        std::weak_ptr<HttpAgent> watch = agent;
        make_cache(ImagesOptions{.agent = std::move(agent)});
        serve(path, png(300, 200, Qt::red));
        server->inject_fault("GET", path, std::move(fault));
        const std::string u = url(path);
        EXPECT_EQ(
            images->get(image_cache_key(u, ImageSize::fit(80, 80)), u, ImageSize::fit(80, 80), false).state,
            State::Loading);
        EXPECT_TRUE(server->wait_for_requests(path, 1, 10s));
        images.reset();
        return watch.expired();
    }
    // The clock moved to `ms` past the next whole multiple of `period` after the cache's start.
    void advance_to_phase(int period, int ms) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(sched.now() - start).count();
        const auto next = (since / period + 1) * period + ms;
        sched.advance(std::chrono::milliseconds(next - since));
    }

    VirtualScheduler sched;
    ScopedUiScheduler scoped{sched};
    std::unique_ptr<vdrm_test::TestServer> server;
    std::string token;
    Scheduler::Clock::time_point start;
    std::unique_ptr<Images> images;
    int notifies = 0;
};

TEST_F(Cache, LoadsEachFormatFromTheServer) {
    make_cache();
    serve("/img/a.png", png(120, 80, Qt::red));
    serve("/img/b.jpg", encode(solid(64, 48, Qt::green), "JPEG", 90), "image/jpeg");
    serve("/img/c.webp", encode(solid(50, 40, Qt::blue), "WEBP"), "image/webp");
    serve("/img/d.gif", gif(10, 10, {{1, 3}, {2, 0}, {3, 5}}), "image/gif");
    // A PNG behind a ".gif" name and type: the signature decides.
    serve("/img/e.gif", png(33, 22, Qt::red), "image/gif");
    struct Case {
        const char* path;
        std::uint32_t w, h;
        QRgb colour;
    };
    const Case cases[] = {{"/img/a.png", 60, 40, qRgb(255, 0, 0)},
                          {"/img/b.jpg", 60, 45, qRgb(0, 255, 0)},
                          {"/img/c.webp", 50, 40, qRgb(0, 0, 255)},
                          {"/img/e.gif", 33, 22, qRgb(255, 0, 0)}};
    for (const Case& c : cases) {
        ImageLookup l = load(c.path, ImageSize::fit(60, 60));
        ASSERT_EQ(l.state, State::Ready) << c.path;
        EXPECT_EQ(l.width, c.w) << c.path;
        EXPECT_EQ(l.height, c.h) << c.path;
        const QColor got(l.image.pixel(int(l.width / 2), int(l.height / 2)));
        const QColor want(c.colour);
        EXPECT_NEAR(got.red(), want.red(), 8) << c.path;
        EXPECT_NEAR(got.green(), want.green(), 8) << c.path;
        EXPECT_NEAR(got.blue(), want.blue(), 8) << c.path;
    }
    // The keys hold no token.
    EXPECT_TRUE(images->has_entry(server->base_url() + "/img/a.png|60x60"));
    EXPECT_EQ(images->known_size(url("/img/b.jpg")), std::make_pair(60u, 45u));

    // The GIF plays its delays (30, 0 as 100, 50 ms) on the cache's clock.
    ASSERT_EQ(load("/img/d.gif", ImageSize::fit(10, 10)).state, State::Ready);
    const std::string gif_url = url("/img/d.gif");
    auto frame_colour = [&] {
        ImageLookup l = images->get(image_cache_key(gif_url, ImageSize::fit(10, 10)), gif_url,
                                    ImageSize::fit(10, 10), false);
        const QColor c(l.image.pixel(5, 5));
        return qRgb(c.red(), c.green(), c.blue());
    };
    const std::pair<int, QRgb> phases[] = {{10, qRgb(255, 0, 0)},
                                           {40, qRgb(0, 255, 0)},
                                           {129, qRgb(0, 255, 0)},
                                           {131, qRgb(0, 0, 255)},
                                           {179, qRgb(0, 0, 255)}};
    for (const auto& [ms, colour] : phases) {
        advance_to_phase(180, ms);
        EXPECT_EQ(frame_colour(), colour) << ms << " ms";
    }
}

// The test server's own avatars are whole pictures (checksums and all), one colour per user.
TEST_F(Cache, TheServersAvatarsDecode) {
    make_cache();
    QRgb seen[2] = {};
    const char* paths[] = {"/api/avatars/alice.png", "/api/avatars/bob.png"};
    for (int i = 0; i < 2; ++i) {
        ImageLookup l = load(paths[i], ImageSize::fit(64, 64));
        ASSERT_EQ(l.state, State::Ready) << paths[i];
        EXPECT_EQ(l.width, 64u);
        seen[i] = l.image.pixel(32, 32);
        EXPECT_EQ(qAlpha(seen[i]), 255) << paths[i];
    }
    EXPECT_NE(seen[0], seen[1]);
}

TEST_F(Cache, FailuresAreLoggedWithoutTheToken) {
    make_cache();
    serve("/img/huge.png", png_header_only(20000, 20000));
    StderrCapture err;
    EXPECT_EQ(load("/img/missing.png", ImageSize::fit(40, 40)).state, State::Failed);
    EXPECT_EQ(load("/img/huge.png", ImageSize::fit(40, 40)).state, State::Failed);
    const std::string log = err.text();
    EXPECT_NE(log.find("[img] " + server->base_url() + "/img/missing.png|40x40: HTTP 404\n"),
              std::string::npos)
        << log;
    // A canvas of 1.6 GB: the decoder's allocation limit refuses it, in the decoder's words.
    EXPECT_NE(log.find("/img/huge.png|40x40: "), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;

    HttpAgent agent({});
    EXPECT_EQ(fetch_image_bytes(agent, url("/img/missing.png")).error(), "HTTP 404");
}

TEST_F(Cache, BodyCapIsSixtyFourMebibytes) {
    make_cache(ImagesOptions{.start_loaders = false});
    serve("/img/exact.bin", std::string(kImageBodyCap, 'x'), "application/octet-stream");
    serve("/img/over.bin", std::string(kImageBodyCap + 1, 'x'), "application/octet-stream");
    HttpAgent agent({});
    auto exact = fetch_image_bytes(agent, url("/img/exact.bin"));
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(exact->size(), kImageBodyCap);
    EXPECT_FALSE(fetch_image_bytes(agent, url("/img/over.bin")).has_value());
}

// A loader caught in a download that never ends: the cache's end stops it rather than waiting it
// out, and is done with the loaders (and their agent) when it returns. Both a server that keeps
// sending a byte now and then and one that sends nothing at all after the request.
TEST_F(Cache, EndStopsADownloadUnderWay) {
    EXPECT_TRUE(end_during_download("/img/slow.png", {.trickle = true}))
        << "a loader was still at work when the cache's end returned";
    // The connection went away from the client's side (the trickle goes on until it does).
    const auto abandoned = [&] {
        auto logged = server->requests_to("/img/slow.png");
        return logged.size() == 1 && logged[0].abandoned;
    };
    for (int i = 0; i < 500 && !abandoned(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(abandoned()) << vdrm_test::describe(server->requests());
}

// Not even a head comes: the reply waits at a gate opened only after the cache's end has returned.
TEST_F(Cache, EndStopsADownloadTheServerIsSilentOn) {
    EXPECT_TRUE(end_during_download("/img/silent.png", {.hold = "silent"}))
        << "a loader was still at work when the cache's end returned";
    server->release("silent");
}

TEST_F(Cache, DecodingRunsOnTheLoaderThreads) {
    make_cache();
    EXPECT_EQ(images->loader_threads(), 4);
    std::mutex m;
    std::set<std::string> names;
    std::set<std::thread::id> ids;
    set_decode_observer([&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(m);
        names.insert(name);
        ids.insert(std::this_thread::get_id());
    });
    for (int i = 0; i < 8; ++i) serve("/img/p" + std::to_string(i) + ".png", png(200, 200, Qt::red));
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(load("/img/p" + std::to_string(i) + ".png", ImageSize::cover(96, 96)).state, State::Ready);
    set_decode_observer(nullptr);
    std::lock_guard lock(m);
    EXPECT_FALSE(ids.contains(std::this_thread::get_id()));
    ASSERT_FALSE(names.empty());
    for (const std::string& n : names) EXPECT_TRUE(n.starts_with("tamvex-img-")) << n;
}

// A new sign-in while the loaders are busy: the loads the last session still had waiting are never
// sent (their addresses carry its token), and the ones under way settle and are dropped.
TEST_F(Cache, ASignInDropsTheLastSessionsWaitingLoads) {
    make_cache();
    const auto size = ImageSize::fit(80, 80);
    const auto ask = [&](const std::string& path) {
        const std::string u = url(path);
        return images->get(image_cache_key(u, size), u, size, false).state;
    };
    for (int i = 0; i < kImageLoaderThreads; ++i) {
        const std::string path = "/img/busy" + std::to_string(i) + ".png";
        serve(path, png(40, 30, Qt::red));
        server->inject_fault("GET", path, {.hold = "busy"});
        ASSERT_EQ(ask(path), State::Loading);
        ASSERT_TRUE(server->wait_for_requests(path, 1, 10s)) << path;
    }
    for (int i = 0; i < 3; ++i) {
        serve("/img/waiting" + std::to_string(i) + ".png", png(40, 30, Qt::blue));
        ASSERT_EQ(ask("/img/waiting" + std::to_string(i) + ".png"), State::Loading);
    }

    images->begin_session();
    server->release("busy");
    serve("/img/next.png", png(40, 30, Qt::green));
    ASSERT_EQ(load("/img/next.png", size).state, State::Ready);
    ASSERT_TRUE(sched.run_until([&] { return sched.expected_posts() == 0; })) << "a load never settled";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(server->requests_to("/img/waiting" + std::to_string(i) + ".png").empty()) << i;
    EXPECT_EQ(images->entry_count(), 1u) << "a reply of the last session made an entry";
}

TEST_F(Cache, OneJobPerKeyAndOnePerSize) {
    make_cache();
    serve("/img/a.png", png(300, 200, Qt::red));
    const std::string u = url("/img/a.png");
    const std::string key = image_cache_key(u, ImageSize::fit(80, 80));
    EXPECT_EQ(images->get(key, u, ImageSize::fit(80, 80), false).state, State::Loading);
    EXPECT_EQ(images->get(key, u, ImageSize::fit(80, 80), false).state, State::Loading);
    ASSERT_EQ(load("/img/a.png", ImageSize::fit(80, 80)).state, State::Ready);
    EXPECT_EQ(server->requests_to("/img/a.png").size(), 1u);
    EXPECT_EQ(images->known_size(u), std::make_pair(80u, 53u));
    // A key built with the token still in it finds the same, token-free entry.
    EXPECT_EQ(images->get(u + "|80x80", u, ImageSize::fit(80, 80), false).state, State::Ready);
    EXPECT_EQ(server->requests_to("/img/a.png").size(), 1u);

    ASSERT_EQ(load("/img/a.png", ImageSize::cover(96, 96)).state, State::Ready);
    EXPECT_EQ(server->requests_to("/img/a.png").size(), 2u);
    EXPECT_EQ(images->known_size(u), std::make_pair(96u, 96u));
    ASSERT_EQ(load("/img/a.png", ImageSize::height(72, 40, 140)).state, State::Ready);
    EXPECT_EQ(images->known_size(u), std::make_pair(96u, 96u));  // height mode leaves it
    EXPECT_EQ(images->peek_square(u, 96), 0xC50E0Eu);
    EXPECT_EQ(images->peek_square(u, 48), std::nullopt);
}

TEST_F(Cache, FailedKeysRetryOnlyWhenAskedAndAfterFifteenSeconds) {
    make_cache();
    EXPECT_EQ(load("/img/late.png", ImageSize::fit(40, 40), true).state, State::Failed);
    EXPECT_EQ(load("/img/never.png", ImageSize::fit(40, 40), false).state, State::Failed);
    serve("/img/late.png", png(10, 10, Qt::red));
    serve("/img/never.png", png(10, 10, Qt::red));
    sched.advance(14s);
    EXPECT_EQ(load("/img/late.png", ImageSize::fit(40, 40), true).state, State::Failed);
    EXPECT_EQ(server->requests_to("/img/late.png").size(), 1u);
    sched.advance(1s);
    EXPECT_EQ(load("/img/late.png", ImageSize::fit(40, 40), true).state, State::Ready);
    EXPECT_EQ(server->requests_to("/img/late.png").size(), 2u);
    sched.advance(120s);
    EXPECT_EQ(load("/img/never.png", ImageSize::fit(40, 40), false).state, State::Failed);
    EXPECT_EQ(server->requests_to("/img/never.png").size(), 1u);
}

// The chat picture failed and the user asked again while the lightbox's size was still loading:
// that load's failure lands after the retry and answers the older ask, so it must not stick.
TEST_F(Cache, ARetryAsksAgainForTheSizesStillLoading) {
    make_cache();
    const std::string path = "/img/flaky.png";
    serve(path, png(300, 200, Qt::red));
    const auto chat = ImageSize::fit(80, 80), lightbox = ImageSize::fit(600, 400);
    server->inject_fault("GET", path, {.status = 503, .times = 1});
    ASSERT_EQ(load(path, chat).state, State::Failed);
    server->inject_fault("GET", path, {.status = 503, .hold = "late", .times = 1});
    const std::string u = url(path);
    ASSERT_EQ(images->get(image_cache_key(u, lightbox), u, lightbox, false).state, State::Loading);
    ASSERT_TRUE(server->wait_for_requests(path, 2, 10s));

    images->retry(u);
    ASSERT_TRUE(server->wait_for_requests(path, 3, 10s)) << "the size under way was not asked again";
    server->release("late");
    EXPECT_EQ(load(path, lightbox).state, State::Ready);
    EXPECT_EQ(load(path, chat).state, State::Ready);
    ASSERT_TRUE(sched.run_until([&] { return sched.expected_posts() == 0; }));
    EXPECT_EQ(images->get(image_cache_key(u, lightbox), u, lightbox, false).state, State::Ready)
        << "the older ask's failure landed over the newer load";
    EXPECT_EQ(server->requests_to(path).size(), 4u);
}

// Results fed by hand: the budget, the batch and the animation clock.
DecodedImage decoded(int side, QColor colour = Qt::red) {
    DecodedImage d;
    d.image = solid(side, side, colour).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    d.width = d.height = static_cast<std::uint32_t>(side);
    d.bytes = std::uint64_t(side) * side * 4;
    return d;
}

TEST_F(Cache, BudgetEvictsTheLeastRecentlyUsedFirst) {
    make_cache(ImagesOptions{.budget_high = 100'000, .budget_low = 80'000, .start_loaders = false});
    auto apply = [&](const char* key, std::expected<DecodedImage, std::string> d) {
        std::vector<ImageLoadResult> batch;
        batch.push_back({key, std::move(d)});
        images->apply_results(std::move(batch));
    };
    StderrCapture err;
    images->get("loading|1x1", "http://x/loading", ImageSize::fit(1, 1), false);
    apply("failed|1x1", std::unexpected(std::string("broken")));
    apply("a|100x100", decoded(100));  // 40,000 bytes each
    apply("b|100x100", decoded(100));
    images->get("a|100x100", "http://x/a", ImageSize::fit(100, 100), false);  // a is newer than b now
    EXPECT_TRUE(images->peek_square("b", 100) == std::nullopt);               // a peek is no use
    EXPECT_TRUE(images->sync_frame(true).empty());
    apply("c|100x100", decoded(100));  // 120,000: b goes, 80,000 remain
    EXPECT_EQ(images->total_bytes(), 80'000u);
    EXPECT_FALSE(images->has_entry("b|100x100"));
    for (const char* k : {"a|100x100", "c|100x100", "loading|1x1", "failed|1x1"})
        EXPECT_TRUE(images->has_entry(k)) << k;
    EXPECT_EQ(images->sync_frame(true).size(), 1u);
    EXPECT_TRUE(images->sync_frame(true).empty());
}

TEST_F(Cache, OneNotificationPerBatchInArrivalOrder) {
    make_cache(ImagesOptions{.start_loaders = false});
    std::vector<ImageLoadResult> batch;
    batch.push_back({"a|8x8", decoded(8, Qt::red)});
    batch.push_back({"b|8x8", std::unexpected(std::string("HTTP 500"))});
    batch.push_back({"a|8x8", decoded(4, Qt::green)});
    StderrCapture err;
    images->apply_results(std::move(batch));
    EXPECT_EQ(notifies, 1);
    ImageLookup a = images->get("a|8x8", "http://x/a", ImageSize::fit(8, 8), false);
    EXPECT_EQ(a.width, 4u);  // the later result replaced the earlier one
    EXPECT_EQ(images->total_bytes(), 64u);
    EXPECT_EQ(images->get("b|8x8", "http://x/b", ImageSize::fit(8, 8), false).state, State::Failed);
}

TEST_F(Cache, AnimationsRunOnTheCacheClock) {
    make_cache(ImagesOptions{.start_loaders = false});
    DecodedImage d = decoded(4, Qt::red);
    d.frames = AnimatedFrames{{solid(4, 4, Qt::red), solid(4, 4, Qt::green), solid(4, 4, Qt::blue)},
                              {100, 200, 400}};
    std::vector<ImageLoadResult> batch;
    batch.push_back({"anim|4x4", std::move(d)});
    images->apply_results(std::move(batch));
    ImageLookup last;
    auto colour_at = [&] {
        last = images->get("anim|4x4", "http://x/anim", ImageSize::fit(4, 4), false);
        const QColor c(last.image.pixel(1, 1));
        return qRgb(c.red(), c.green(), c.blue());
    };
    struct Case {
        int ms;
        QRgb colour;
        int remaining;
    };
    const Case cases[] = {{150, qRgb(0, 255, 0), 50}, {399, qRgb(0, 0, 255), 1}, {400, qRgb(255, 0, 0), 100}};
    for (const Case& c : cases) {
        sched.advance(std::chrono::milliseconds(c.ms) - sched.elapsed());
        EXPECT_EQ(colour_at(), c.colour) << c.ms;
        EXPECT_EQ(last.next_frame_ms, float(c.remaining)) << c.ms;
    }
    // A look-up arms nothing itself: the window wakes for the frames it shows.
    const int quiet = notifies;
    sched.advance(1000ms);
    EXPECT_EQ(notifies, quiet);
    // Paused: the frame of the moment and no next one; resuming wakes the views at once.
    images->sync_frame(false);
    colour_at();
    EXPECT_EQ(last.next_frame_ms, 0.f);
    const int before = notifies;
    images->sync_frame(false);
    sched.advance(20ms);
    EXPECT_EQ(notifies, before);
    images->sync_frame(true);
    sched.advance(20ms);
    EXPECT_EQ(notifies, before + 1);
    images->sync_frame(true);
    sched.advance(20ms);
    EXPECT_EQ(notifies, before + 1);
}

}  // namespace
}  // namespace tamvex
