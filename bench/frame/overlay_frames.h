#pragma once

// What the frame benchmarks share: a view of the main phase with nothing behind it, a window of
// the bench size (shown on the X server when there is a display, hidden otherwise), frame-time
// samples with their percentiles, a timer reading in milliseconds and a pointer move sent straight
// to the window.

#include "app/app_view.h"
#include "app/environment.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "frame_present.h"
#include "records/message.h"
#include "records/state.h"
#include "server/user_ids.h"
#include "tasks/virtual_scheduler.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"
#include "ui/root_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace overlay_bench {

struct Samples {
    std::vector<double> v;
    double pct(double q) const {
        if (v.empty()) return 0;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, std::size_t(q * double(s.size() - 1) + 0.5))];
    }
};

// The samples' p50 and p95 as counters `<name>_p50_ms` and `<name>_p95_ms`.
inline void report(benchmark::State& st, std::string_view name, const Samples& s) {
    st.counters[std::string(name) + "_p50_ms"] = s.pct(0.5);
    st.counters[std::string(name) + "_p95_ms"] = s.pct(0.95);
}

inline double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

inline void move_to(tfw::Window& w, QPointF p) {
    QMouseEvent ev(QEvent::MouseMove, p, w.widget()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(w.widget(), &ev);
    QCoreApplication::processEvents();
    bench::x_round_trip();
}

// Four pointer moves between the middles of elements `a` and `b`, each timed to its frame.
inline void time_hovers(tfw::Window& w, std::string_view a, std::string_view b, Samples& out) {
    const QPointF pa = w.find(a)->rect().center(), pb = w.find(b)->rect().center();
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer t;
        t.start();
        move_to(w, i % 2 ? pb : pa);
        out.v.push_back(ms(t));
    }
}

// The view in the main phase, signed in as "100000000000000001", on a virtual clock. Nothing answers at its
// server address: replies never come, the frames are what is timed.
struct OfflineView {
    tamvex::VirtualScheduler clock;
    tamvex::ScopedUiScheduler scope{clock};
    // The window the view asks for frames, once the bench has one; none: frames only when run.
    tfw::Window* window = nullptr;
    std::shared_ptr<tamvex::AppView> app;

    OfflineView() {
        bench::frame_app();
        setenv("VDRM_API_URL", "http://127.0.0.1:9", 1);
        tamvex::AppEnvironment env;
        env.sample_cpu = false;
        env.global_hotkeys = false;
        env.request_frame = [this] {
            if (window) window->notify();
        };
        env.request_looks = [this] {
            if (window) window->restyle_looks();
        };
        app = tamvex::AppView::create(std::move(env));
        app->session.me.tid = "100000000000000001";
        app->session.phase = tamvex::ClientPhase::Main;
    }
};

// Signed in as "me" (id "11") with one server holding one text channel, open.
inline void open_one_channel(tamvex::AppView& app, std::int64_t channel) {
    app.session.connected = true;
    app.session.me = tamvex::UserBrief{"11", "me", "", "Я", ""};
    tamvex::Server s;
    s.id = 1;
    s.name = "Bench";
    s.channels.push_back(tamvex::Channel{channel, 1, "общий", "text", 0, std::nullopt, "", false});
    app.servers.servers.push_back(s);
    app.servers.current_server = 1;
    app.servers.current_channel = channel;
}

// Signed in as "me", the owner of the one server (40 roles, 1,000 members besides the owner), its
// one text channel open.
inline void open_owned_server(tamvex::AppView& app, std::int64_t channel) {
    using namespace tamvex;
    open_one_channel(app, channel);
    Server& s = app.servers.servers.front();
    s.owner = "11";
    s.role = "owner";
    for (int r = 1; r <= 40; ++r)
        s.roles.push_back(
            Role{.id = r, .name = "Роль " + std::to_string(r), .color = "#3498db", .position = r});
    s.members.push_back(Member{.tid = "11", .login = "me", .role = "owner"});
    for (int m = 0; m < 1000; ++m) {
        Member member;
        member.tid = vdrm_test::user_id(m);
        member.login = "login" + std::to_string(m);
        member.display = "Участник " + std::to_string((m * 7919) % 1000);
        member.roles = {1 + m % 40, 1 + (m * 7) % 40};
        s.members.push_back(std::move(member));
    }
}

// Fifty pinned messages of `channel`, most recently pinned first, some with a picture or a file.
inline std::vector<tamvex::Message> fifty_pins(std::int64_t channel) {
    std::vector<tamvex::Message> out;
    for (int i = 0; i < 50; ++i) {
        tamvex::Message m;
        m.id = 1000 + i;
        m.channel_id = channel;
        m.author = "100000000000000002";
        m.login = "alice";
        m.display = "Алиса";
        m.content = "закреплённое сообщение номер " + std::to_string(i) +
                    " с текстом подлиннее, чтобы он занял пару строк в превью";
        m.created_at = 1'700'000'000'000 + i * 60'000;
        m.pinned_at = 1'700'000'000'000 + (50 - i) * 1000;
        if (i % 5 == 0)
            m.attachments.push_back({"up/p" + std::to_string(i) + ".png", "p.png", "png", 10, false, false});
        if (i % 7 == 0)
            m.attachments.push_back({"up/f" + std::to_string(i) + ".zip", "f.zip", "zip", 10, false, false});
        out.push_back(std::move(m));
    }
    return out;
}

// An unfocused window at 1280x800, shown on the X server only.
inline tfw::WindowOptions bench_window() {
    tfw::WindowOptions o;
    o.bounds = QRect(0, 0, 1280, 800);
    o.focus = false;
    o.show = bench::show_windows();
    return o;
}

// A pending frame built and laid out, then painted and handed to the display.
inline void flush_present(tfw::Window& w) {
    w.flush();
    bench::present(w);
}

// The root view in a window of the bench size, seeded before its first frame, which is drawn.
struct RootView {
    OfflineView offline;
    tamvex::AppView* app = offline.app.get();
    bool seeded;
    tfw::Window w;
    explicit RootView(const std::function<void(tamvex::AppView&)>& seed)
        : seeded((seed(*app), true)),
          w(bench_window(), [this](tfw::Window& win) { return tamvex::ui::render_root_view(*app, win); }) {
        offline.window = &w;
        w.notify();
        flush_present(w);
    }
    ~RootView() { offline.window = nullptr; }
};

// A wheel step at `p` of a notch's distance as pixels (no glide), and the frame it asks for drawn and
// handed to the display.
inline void wheel_frame(tfw::Window& w, tamvex::VirtualScheduler& clock, QPointF p, int dy) {
    QWidget* c = w.widget();
    QWheelEvent ev(p, c->mapToGlobal(p), QPoint(0, dy), QPoint(0, dy * 5 / 2), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &ev);
    clock.run_posted();
    flush_present(w);
}

// One whole frame: build, layout, paint and hand to the display.
inline double timed_frame(tfw::Window& w) {
    QElapsedTimer t;
    t.start();
    w.run_frame();
    bench::present(w);
    return ms(t);
}

}  // namespace overlay_bench
