// The I/O lanes under load: a burst of REST calls through the client's own path against the local
// test server, and a lane of long waits beside the quick one.
#include "crash/crash_hook.h"
#include "client/net/io_await.h"
#include "net/api_client.h"
#include "net/io_thread.h"
#include "net_fixture.h"
#include "tasks/virtual_scheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace tamvex {
namespace {

using namespace std::chrono_literals;
class IoBurst : public testing::ServerTest {};
using Json = nlohmann::ordered_json;

// Threads of this process whose name starts with `prefix`.
int threads_named(std::string_view prefix, bool exact = false) {
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (exact ? name == prefix : name.starts_with(prefix)) ++n;
    }
    return n;
}

int all_threads() {
    std::error_code ec;
    int n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) ++n;
    return n;
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct IdleKeep {
    explicit IdleKeep(std::chrono::milliseconds keep) { set_io_idle_keep(keep); }
    ~IdleKeep() { set_io_idle_keep(10s); }
};

// A read mark for each of thousands of incoming messages, all at once, as the view sends them.
TEST_P(IoBurst, BurstOfReadMarksRunsOnABoundedSetOfThreads) {
    std::atomic<int> answered{0};
    server->add_route("POST", "/api/vendrimoor/channels/{id}/read", [&](const vdrm_test::Request&) {
        ++answered;
        return vdrm_test::Response::json(Json::object());
    });
    IdleKeep keep(200ms);
    auto mark = [this](int i) {
        return post_to_io_thread(IoLane::Quick, [api = *api, path = "/channels/" + std::to_string(i % 50) + "/read"] {
            (void)api.send_json(HttpMethod::Post, path, Json::object());
        });
    };
    // A warm-up, so that the figure before holds what any use of the client holds.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(mark(i));
    ASSERT_TRUE(wait_until([&] { return answered.load() == 200; }, 60s));
    ASSERT_TRUE(wait_until([] { return threads_named("tamvex-io") == 0; }, 30s));
    server->clear_requests();
    const std::size_t before = resident_bytes();
    const int threads_before = all_threads();

    constexpr int kBurst = 20000;
    std::atomic<int> most_io_threads{0};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling.load()) {
            most_io_threads.store(std::max(most_io_threads.load(), threads_named("tamvex-io", true)));
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(mark(i));
    const bool all_done = wait_until([&] { return answered.load() == 200 + kBurst; }, 300s);
    sampling.store(false);
    sampler.join();
    ASSERT_TRUE(all_done) << answered.load();

    EXPECT_GE(most_io_threads.load(), 1);
    EXPECT_LE(most_io_threads.load(), kQuickIoThreads);
    // Idle threads end; the process is back to the threads it had.
    EXPECT_TRUE(wait_until([] { return threads_named("tamvex-io") == 0; }, 30s));
    EXPECT_LE(all_threads(), threads_before);
    server->clear_requests();
    const std::size_t after = resident_bytes();
#if defined(__SANITIZE_ADDRESS__)
    // The address checker keeps freed blocks in its quarantine (256 MB) and never hands them back,
    // so the resident size says nothing about the client here.
    std::printf("memory check skipped under the address checker: before %zu MB, after %zu MB\n", before >> 20,
                after >> 20);
#else
    EXPECT_LT(after, before + (48u << 20)) << "before " << (before >> 20) << " MB, after " << (after >> 20)
                                           << " MB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Transport, IoBurst, ::testing::Values(false, true), testing::transport_name);

TEST(IoLanes, LongWaitsNeverHoldAQuickCall) {
    VirtualScheduler sched;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> waiting_started{0};
    std::vector<std::optional<std::optional<int>>> waits(kWaitingIoThreads + 2);
    std::vector<UiTask> tasks;
    for (auto& slot : waits) {
        tasks.push_back(await_into(run_on_io_thread(sched, IoLane::Waiting,
                                                    [gate, &waiting_started] {
                                                        ++waiting_started;
                                                        gate.wait();
                                                        return 1;
                                                    }),
                                   slot));
    }
    ASSERT_TRUE(wait_until([&] { return waiting_started.load() == kWaitingIoThreads; }, 30s));
    EXPECT_EQ(threads_named("tamvex-io-wait", true), kWaitingIoThreads);

    // Every waiting thread is taken; a quick call still goes through at once.
    std::optional<std::optional<int>> quick;
    UiTask q = await_into(run_on_io_thread(sched, [] { return 2; }), quick);
    ASSERT_TRUE(sched.run_until([&] { return quick.has_value(); }));
    EXPECT_EQ(*quick, std::optional<int>(2));

    // The two beyond the lane's threads queue and run once threads are free.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waiting_started.load(), kWaitingIoThreads);
    release.set_value();
    ASSERT_TRUE(sched.run_until([&] {
        for (const auto& w : waits)
            if (!w) return false;
        return true;
    }));
    for (const auto& w : waits) EXPECT_EQ(*w, std::optional<int>(1));
    EXPECT_EQ(waiting_started.load(), kWaitingIoThreads + 2);
}

std::atomic<int> g_reported{0};
std::string g_last_report;
void keep_report(std::string_view text) {
    g_last_report = std::string(text);
    ++g_reported;
}

TEST(IoLanes, AFailingBodyIsReportedAndTheThreadGoesOn) {
    g_reported = 0;
    set_io_panic_reporter(&keep_report);
    std::atomic<int> after{0};
    ASSERT_TRUE(post_to_io_thread(IoLane::Quick, [] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(wait_until([] { return g_reported.load() == 1; }, 30s));
    for (int i = 0; i < 2 * kQuickIoThreads; ++i) post_to_io_thread(IoLane::Quick, [&] { ++after; });
    ASSERT_TRUE(wait_until([&] { return after.load() == 2 * kQuickIoThreads; }, 30s));
    set_io_panic_reporter(nullptr);
    EXPECT_EQ(g_reported.load(), 1);
    EXPECT_NE(g_last_report.find("thread 'tamvex-io' panicked"), std::string::npos) << g_last_report;
    EXPECT_NE(g_last_report.find("boom"), std::string::npos) << g_last_report;
}

TEST(IoLanes, AFailingBodyGoesToTheCrashLog) {
    // The hook is installed once a process and keeps its first folder: a repeated run reads that
    // folder's log, emptied first.
    static testing::TempDir dir;
    install_crash_hook(dir.path());
    std::filesystem::remove(dir.path() / "native-crash.log");
    std::atomic<bool> done{false};
    ASSERT_TRUE(post_to_io_thread(IoLane::Waiting, [] { throw std::runtime_error("no more room"); }));
    ASSERT_TRUE(post_to_io_thread(IoLane::Waiting, [&] { done = true; }));
    ASSERT_TRUE(wait_until([&] { return done.load(); }, 30s));
    std::string log;
    ASSERT_TRUE(wait_until(
        [&] {
            std::ifstream in(dir.path() / "native-crash.log");
            log.assign(std::istreambuf_iterator<char>(in), {});
            return log.find("no more room") != std::string::npos;
        },
        30s));
    EXPECT_NE(log.find("thread 'tamvex-io-wait' panicked"), std::string::npos) << log;
}

}  // namespace
}  // namespace tamvex
