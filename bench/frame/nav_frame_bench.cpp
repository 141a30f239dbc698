// Frames of the main window's root render in the main phase with a large account: 100 servers on
// the rail, the open server with 500 channels in 25 categories and 1,000 members. Prints p50/p95 at
// 1280x800 (build, layout, paint, handed to the display) of the frames a change brings, each made
// through the server event that a user's client gets:
//   - a full frame of the member list: a member shown at the top comes online and goes offline
//     again (a "presence" event), so the list's sections change;
//   - a full frame of the channel list: a channel in view is renamed back and forth
//     ("channel_updated");
//   - the frame after one unread count changes;
//   - a frame that changes nothing (the window asked to draw again), with and without the member
//     list: what building the frame costs when nothing is painted.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/app_view.h"
#include "app/environment.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "frame_present.h"
#include "records/json_values.h"
#include "server/user_ids.h"
#include "tasks/virtual_scheduler.h"
#include "tfw/element.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"
#include "ui/root_view.h"

using namespace tamvex;

namespace {

Channel make_channel(std::int64_t id, std::int64_t server, std::string name, std::string kind,
                     std::int64_t pos, std::optional<std::int64_t> parent) {
    Channel c;
    c.id = id;
    c.server_id = server;
    c.name = std::move(name);
    c.kind = std::move(kind);
    c.position = pos;
    c.parent_id = parent;
    return c;
}

void seed(AppView& app) {
    app.session.me = UserBrief{"100000000000000000", "me", "", "Я", ""};
    app.session.phase = ClientPhase::Main;
    for (int s = 1; s <= 100; ++s) {
        Server server;
        server.id = s;
        server.name = "Сервер " + std::to_string(s);
        server.owner = "100000000000000001";
        server.role = "member";
        const int channels = s == 1 ? 500 : 10;
        const int categories = s == 1 ? 25 : 2;
        for (int k = 0; k < categories; ++k)
            server.categories.push_back(make_channel(
                s * 10000 + 9000 + k, s, "Категория " + std::to_string(k), "category", k, std::nullopt));
        for (int c = 0; c < channels; ++c)
            server.channels.push_back(make_channel(s * 10000 + c, s, "канал-" + std::to_string(c),
                                                   c % 10 == 9 ? "voice" : "text", c,
                                                   s * 10000 + 9000 + c % categories));
        if (s == 1)
            for (int m = 0; m < 1000; ++m) {
                Member member;
                member.tid = vdrm_test::user_id(m);
                member.login = "login" + std::to_string(m);
                member.display = "Участник " + std::to_string((m * 7919) % 1000);
                server.members.push_back(std::move(member));
                if (m % 3 == 0) app.social.online_by_server[1].insert(vdrm_test::user_id(m));
            }
        else
            server.members.push_back(Member{});
        app.servers.unread[s * 10000 + 1] = s % 4;
        app.servers.servers.push_back(std::move(server));
    }
    app.servers.current_server = 1;
    app.servers.current_channel = 10000;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen", 0);
    QApplication qapp(argc, argv);
    tfw::set_animations_suppressed(true);
    char tmpl[] = "/tmp/tamvex-navbench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("VDRM_DATA_DIR", tmpl, 1);
    setenv("VDRM_API_URL", "http://127.0.0.1:9", 1);
    VirtualScheduler clock;
    ScopedUiScheduler scope{clock};
    AppEnvironment env;
    env.sample_cpu = false;
    env.global_hotkeys = false;
    std::unique_ptr<tfw::Window> window;
    env.request_frame = [&window] {
        if (window) window->notify();
    };
    auto app = AppView::create(std::move(env));
    seed(*app);
    tfw::WindowOptions options;
    options.bounds = QRect(0, 0, 1280, 800);
    options.show = bench::show_windows();
    options.focus = false;
    options.clock = nullptr;
    window = std::make_unique<tfw::Window>(std::move(options),
                                           [&](tfw::Window& w) { return ui::render_root_view(*app, w); });
    window->notify();
    tfw::testing::settle(*window);

    auto frame = [&] {
        QElapsedTimer t;
        t.start();
        window->notify();
        window->flush();
        bench::present(*window);
        return double(t.nsecsElapsed()) / 1e6;
    };
    // One change through the event path, then its frame.
    auto changed_frame = [&](const Json& event) {
        app->dispatch_server_event(event);
        clock.run_posted();
        QElapsedTimer t;
        t.start();
        window->flush();
        bench::present(*window);
        return double(t.nsecsElapsed()) / 1e6;
    };
    std::vector<std::string> online;
    // "100000000000000001" comes and goes: the online section's count, at its top, and its rows change.
    for (int m = 0; m < 1000; m += 3) online.push_back(vdrm_test::user_id(m));
    auto presence = [&](bool with_u1) {
        Json list = Json::array();
        for (const auto& tid : online) list.push_back(tid);
        if (with_u1) list.push_back("100000000000000001");
        return Json{{"t", "presence"}, {"server_id", 1}, {"online", list}};
    };
    // The second channel of the first category, in view.
    auto rename = [](int i) {
        return Json{{"t", "channel_updated"},
                    {"channel_id", 10025},
                    {"name", i % 2 ? "канал-25-переименован" : "канал-25"}};
    };
    std::vector<double> nothing, members_changed, channels_changed, after_unread;
    std::uint64_t painted_members = 0, painted_channels = 0;
    for (int i = 0; i < 10; ++i) frame();
    for (int i = 0; i < 200; ++i) nothing.push_back(frame());
    {
        const std::uint64_t before = window->frames_painted();
        for (int i = 0; i < 200; ++i) members_changed.push_back(changed_frame(presence(i % 2 == 0)));
        painted_members = window->frames_painted() - before;
    }
    {
        const std::uint64_t before = window->frames_painted();
        for (int i = 0; i < 200; ++i) channels_changed.push_back(changed_frame(rename(i)));
        painted_channels = window->frames_painted() - before;
    }
    for (int i = 0; i < 200; ++i) {
        app->servers.unread[10002] = i + 1;
        app->notify();
        clock.run_posted();
        QElapsedTimer t;
        t.start();
        window->flush();
        bench::present(*window);
        after_unread.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The same frame without the member list, to tell its share.
    app->servers.member_list_visible = false;
    std::vector<double> no_members;
    for (int i = 0; i < 200; ++i) no_members.push_back(frame());
    std::printf("main window 1280x800, 100 servers, 500 channels, 1000 members, frames %s\n",
                bench::on_x_server() ? "handed to the X server" : "painted into a picture (no display)");
    std::printf("member list changes p50 %.2f ms  p95 %.2f ms  (%llu of 200 frames painted)\n",
                percentile(members_changed, 0.5), percentile(members_changed, 0.95),
                static_cast<unsigned long long>(painted_members));
    std::printf("channel list changes p50 %.2f ms  p95 %.2f ms  (%llu of 200 frames painted)\n",
                percentile(channels_changed, 0.5), percentile(channels_changed, 0.95),
                static_cast<unsigned long long>(painted_channels));
    std::printf("nothing changes     p50 %.2f ms  p95 %.2f ms\n", percentile(nothing, 0.5),
                percentile(nothing, 0.95));
    std::printf("after unread change p50 %.2f ms  p95 %.2f ms\n", percentile(after_unread, 0.5),
                percentile(after_unread, 0.95));
    std::printf("nothing, no members p50 %.2f ms  p95 %.2f ms\n", percentile(no_members, 0.5),
                percentile(no_members, 0.95));
    window.reset();
    app.reset();
    std::filesystem::remove_all(tmpl);
    return 0;
}
