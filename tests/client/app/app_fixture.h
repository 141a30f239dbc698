#pragma once

// An application view against the in-process test server on a virtual clock.

#include "app/app_view.h"
#include "app/client_phase.h"
#include "app/environment.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "net/io_thread.h"
#include "net/session_file.h"
#include "server/test_server.h"
#include "tasks/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The process's application, made on first use (tfw/testing/harness.h, which pulls in the element
// layer that these tests need not see).
namespace tfw::testing {
void ensure_app();
}

namespace tamvex::testing {

inline constexpr const char* kApi = "/api/vendrimoor";
// The body of a 401 that ends the session.
inline constexpr const char* kExpired = R"({"message":"token expired"})";

// Refuses the next `count` I/O thread starts, then lets threads start again; undone with the scope.
class RefusedIoThreads {
  public:
    explicit RefusedIoThreads(int count) {
        left() = count;
        set_io_thread_spawner(&spawn);
    }
    ~RefusedIoThreads() { set_io_thread_spawner(nullptr); }
    RefusedIoThreads(const RefusedIoThreads&) = delete;
    RefusedIoThreads& operator=(const RefusedIoThreads&) = delete;

  private:
    static std::atomic<int>& left() {
        static std::atomic<int> n{0};
        return n;
    }
    static bool spawn(std::unique_ptr<detail::IoJob>& job) {
        if (left().fetch_sub(1) > 0) return false;
        set_io_thread_spawner(nullptr);
        return detail::submit_io_job(IoLane::Quick, job);
    }
};

class AppFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        char tmpl[] = "/tmp/tamvex-app-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        data_dir = tmpl;
        setenv("VDRM_DATA_DIR", data_dir.c_str(), 1);
        setenv("VDRM_API_URL", server.base_url().c_str(), 1);
        token = server.add_account("100000000000000001", "demo");
        // The reply the client reads its own user from.
        server.add_route("GET", std::string(kApi) + "/me", [](const vdrm_test::Request& req) {
            if (req.tid.empty()) return vdrm_test::Response::error(401, "token expired");
            return vdrm_test::Response::json(
                {{"user", {{"tid", req.tid}, {"login", "demo"}, {"display", "Демо"}}}});
        });
    }

    void TearDown() override {
        view.reset();
        server.stop();
        std::error_code ec;
        std::filesystem::remove_all(data_dir, ec);
    }

    AppEnvironment environment() {
        AppEnvironment env;
        env.sample_cpu = false;
        // The process's one hotkeys thread would keep the first view's events: tests that press keys
        // start it themselves.
        env.global_hotkeys = false;
        env.open_url = [this](const std::string& url) { opened.push_back(url); };
        env.open_file = [this](const std::filesystem::path& file) {
            opened_files.push_back(file);
            return desktop_opens_files;
        };
        // The link keeps time twenty times faster, all but the silence that ends it: this process,
        // which hosts the server too, may be kept off its cores for a second on a loaded machine, and
        // that second is no silence of the server.
        env.connection_options.timings = ConnTimings::production().scaled(20);
        env.connection_options.timings.silence_limit = ConnTimings::production().silence_limit;
        auto starts = connection_starts;
        env.connection_options.spawn_thread = [starts](std::function<void()> body) {
            ++*starts;
            std::thread(std::move(body)).detach();
            return true;
        };
        return env;
    }

    std::shared_ptr<AppView> make_view() {
        view = AppView::create(environment());
        return view;
    }

    // The demo account's session on disk: the next view signs in with it by itself.
    bool save_demo_session() {
        return save_session(AuthSession{token, "demo", "100000000000000001"}).has_value();
    }
    // A view that signs in with the saved demo session by itself, run until `ready` (signed in when
    // none is given).
    void open_demo_view(const std::function<bool()>& ready = {}) {
        tfw::testing::ensure_app();
        ASSERT_TRUE(save_demo_session());
        make_view();
        const auto done = ready ? ready : std::function<bool()>([this] { return signed_in(); });
        ASSERT_TRUE(run_until(done)) << vdrm_test::describe(server.requests());
    }
    // Signed in and connected, and the state reload the sign-in started has landed, and so has the
    // read mark of the channel it opened (which goes out on an I/O thread of its own).
    bool signed_in() const {
        if (view->session.phase != ClientPhase::Main || !view->session.connected ||
            !view->session.reload_task || !view->session.reload_task->done())
            return false;
        const auto& open = view->servers.current_channel;
        return !open ||
               !server.requests_to(std::string(kApi) + "/channels/" + std::to_string(*open) + "/read")
                    .empty();
    }
    // The page loads, refreshes and event reloads the view started have all ended.
    bool side_tasks_done() const {
        return std::all_of(view->session.side_tasks.begin(), view->session.side_tasks.end(),
                           [](const UiTask& t) { return t.done(); });
    }

    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds real = std::chrono::seconds(20)) {
        return clock.run_until(done, real);
    }

    size_t requests(std::string_view path) const {
        size_t n = 0;
        for (const auto& r : server.requests_to(std::string(kApi) + std::string(path)))
            if (r.path == std::string(kApi) + std::string(path)) ++n;
        return n;
    }

    VirtualScheduler clock;
    ScopedUiScheduler scope{clock};
    vdrm_test::TestServer server{vdrm_test::ServerOptions{.demo = true}};
    std::filesystem::path data_dir;
    std::string token;
    std::vector<std::string> opened;
    std::vector<std::filesystem::path> opened_files;
    // Whether a program of the desktop takes what open_file is handed.
    bool desktop_opens_files = true;
    std::shared_ptr<std::atomic<int>> connection_starts = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<AppView> view;
};

}  // namespace tamvex::testing
