#pragma once

// The main window against the local test server: built over a saved session (or none), with the
// clock's posted jobs and the window's frame run by `settle`, and `wait` for what a test awaits.

#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/nav/commands.h"
#include "client/app/app_fixture.h"
#include "tfw/element.h"
#include "tfw/testing/harness.h"
#include "ui/main_window.h"
#include "ui/window_options.h"

#include <QPointF>
#include <QRect>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tamvex::testing {

class MainWindowFixture : public AppFixture {
  protected:
    void SetUp() override {
        tfw::testing::ensure_app();
        tfw::set_animations_suppressed(true);  // laid out at rest
        AppFixture::SetUp();
    }
    void TearDown() override {
        main.reset();
        AppFixture::TearDown();
    }
    // The window at 1280x800; `view` is its view. With a saved session it is signing in already.
    void open_main_window(bool hidden = true) { open_main_window_with(environment(), hidden); }
    void open_main_window_with(AppEnvironment env, bool hidden = true) {
        main = ui::build_main_window_root(ui::main_window_options(QRect(0, 0, 1280, 800), hidden), std::move(env));
        view = main->app;
    }
    // Presses the middle of `id`, a Tab stop, runs `meanwhile` with the button down and builds a
    // frame; the release is the test's, at the place returned.
    QPointF press_during(std::string_view id, const std::function<void()>& meanwhile) {
        tfw::Window& w = *main->window;
        EXPECT_TRUE(tfw::tab_stop(tfw::testing::find(w, id))) << "Tab reaches " << id;
        const QPointF at = tfw::testing::bounds(w, id).center();
        tfw::testing::move_to(w, at);
        tfw::testing::press_at(w, at);
        meanwhile();
        view->notify();
        settle();
        return at;
    }
    // The jobs the clock holds, then a frame of the window.
    void settle() {
        clock.run_posted();
        if (main) tfw::testing::settle(*main->window);
    }
    bool wait(const std::function<bool()>& done) {
        const bool ok = run_until(done);
        settle();
        return ok;
    }
    // The same with a frame at every turn: what the frames start (picture and preview loads) is
    // part of what is awaited.
    bool wait_framed(const std::function<bool()>& done) {
        const bool ok = run_until([&] {
            settle();
            return done();
        });
        settle();
        return ok;
    }
    // The socket's first handshake loads the state, and the open channel's page loads bring its
    // messages: idle starts when all of that has landed.
    bool start_up_settled() {
        return view->session.connected && requests("/state") == 1 && view->session.reload_task &&
               view->session.reload_task->done() && side_tasks_done();
    }
    // Once signed in, opens the channel and waits until the start and the channel's first page have
    // landed: idle after that.
    void open_channel_at_rest(std::int64_t channel) {
        ASSERT_TRUE(wait_framed([&] { return view->session.phase == ClientPhase::Main; }));
        open_channel(*view, channel);
        ASSERT_TRUE(wait_framed([&] {
            auto it = view->chat.histories.find(channel);
            return start_up_settled() && it != view->chat.histories.end() && it->second.loaded &&
                   !it->second.loading;
        }));
    }
    tfw::Window& win() { return *main->window; }
    bool shown(std::string_view id) { return tfw::testing::find(*main->window, id) != nullptr; }
    // Every text under the element, one a line.
    std::string element_texts(std::string_view id) {
        std::string out;
        auto walk = [&](auto&& self, const tfw::Node* n) -> void {
            if (!n) return;
            if (n->kind == tfw::Kind::Text) out += std::string(n->text) + "\n";
            for (const tfw::Node* c = n->first; c; c = c->next) self(self, c);
        };
        walk(walk, tfw::testing::find(*main->window, id));
        return out;
    }
    void click(std::string_view id) {
        tfw::testing::click(*main->window, id);
        settle();
    }

    std::unique_ptr<ui::MainWindow> main;
};

}  // namespace tamvex::testing
