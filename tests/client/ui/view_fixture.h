#pragma once

// A view on its own: an application view with no session (nothing is saved, nothing is asked of
// a server), state seeded by the test, and one render function drawn in an offscreen window.
// Elements are looked up by id; input goes through the window's real event handlers.

#include "app/app_view.h"
#include "app/environment.h"
#include "tasks/virtual_scheduler.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"
#include "ui/layer_kinds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex::testing {

class ViewFixture : public ::testing::Test {
  protected:
    using Render = std::function<tfw::Element(AppView&, tfw::Window&)>;

    void SetUp() override {
        tfw::testing::ensure_app();
        tfw::set_animations_suppressed(true);  // laid out at rest
        ui::register_layer_kinds();
        char tmpl[] = "/tmp/tamvex-view-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        data_dir = tmpl;
        setenv("VDRM_DATA_DIR", data_dir.c_str(), 1);
        // Nothing listens there: a command that reaches for the network fails fast.
        setenv("VDRM_API_URL", "http://127.0.0.1:9", 1);
        AppEnvironment env;
        env.sample_cpu = false;
        env.open_url = [this](const std::string& url) { opened.push_back(url); };
        env.request_frame = [this] {
            if (window) window->notify();
        };
        app = AppView::create(std::move(env));
    }

    void TearDown() override {
        window.reset();
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(data_dir, ec);
    }

    // Draws `render` of the view in a fresh window and runs its first frame. The window's timers
    // (tooltips, animations) run on `window_clock` (the fixture's own, or one of the test's that
    // outlives the window), the system's when null.
    void show(Render render, QSize size = {1280, 800}, tfw::Clock* window_clock = nullptr) {
        tfw::WindowOptions options;
        options.bounds = QRect(QPoint(0, 0), size);
        options.show = false;
        options.focus = false;
        options.clock = window_clock;
        window = std::make_unique<tfw::Window>(
            std::move(options), [this, render = std::move(render)](tfw::Window& w) { return render(*app, w); });
        window->notify();
        settle();
        settle_io();
    }
    // Waits for the outside calls the frames started (the avatars' loads, which fail at once here)
    // and draws what they asked for: a result landing later would ask for a frame in the middle of
    // whatever the test counts next.
    void settle_io() {
        while (clock.expected_posts() > 0) {
            if (!clock.run_until([&] { return clock.expected_posts() == 0; }, std::chrono::seconds(5))) break;
            settle();
        }
    }
    // Runs what the view posted and the frame it asked for (state changed by the test: notify first).
    void settle() {
        clock.run_posted();
        tfw::testing::settle(*window);
    }
    void redraw() {
        app->notify();
        settle();
    }

    tfw::Node* find(std::string_view id) { return tfw::testing::find(*window, id); }
    bool shown(std::string_view id) { return find(id) != nullptr; }
    std::string text(std::string_view id) { return tfw::testing::text_of(*window, id); }
    const tfw::Style& style(std::string_view id) { return tfw::testing::style(*window, id); }
    QRectF bounds(std::string_view id) { return tfw::testing::bounds(*window, id); }
    void click(std::string_view id) {
        tfw::testing::click(*window, id);
        settle();
    }
    void press_at(QPointF pos) {
        tfw::testing::press_at(*window, pos);
        tfw::testing::release_at(*window, pos);
        settle();
    }

    VirtualScheduler clock;
    ScopedUiScheduler scope{clock};
    std::filesystem::path data_dir;
    std::vector<std::string> opened;
    std::shared_ptr<AppView> app;
    tfw::VirtualClock window_clock;  // a window's own clock, for a test that steps it apart
    std::unique_ptr<tfw::Window> window;
};

}  // namespace tamvex::testing
