// The main window at 1280x800 over one large server, driven by real wheel events, and the UI
// thread's CPU while something moves by itself. With a display the window is shown and every frame
// is handed to the X server as the program does; without one the frames are painted into a
// picture. Each part prints p50/p95 and maxima of a wheel step (the event to its frame on the
// display) in wall time and in the UI thread's CPU:
//   - members: the member list of a server of 100,004 members (and the chat beside it), after
//     that of a server of 1,004 for the same steps beside it;
//   - channels: the channel list of a server of 5,004 channels in 50 categories, 201 muted;
//   - roles: the server editor's role list with 1,002 roles;
//   - motion: with animations on and the real clock, for 10 s each, the UI thread's CPU per minute
//     of the typing indicator, of a silent call (the microphone reports silence ten times a
//     second), of a member speaking (loud and soft by turns, as the speaking rings meet it, the
//     reports coming through the session channel as the connection's thread sends them) and of
//     a busy channel (two messages, two edits, two reactions and two typing marks a second);
//     each with the wakes of Qt's pool threads (the raster engine's helpers for large fills) and
//     the UI thread's waits and preemptions a second.
// `big_server_bench members|channels|roles|motion` runs one part alone; `typing` and `speaking`
// run that motion alone for 30 s, for a profile; `stage` the member speaking with the voice
// channel's stage open (its member cards' rings), 10 s; `call` the member speaking for 30 s while
// the user is in the call, with the call's own 100 ms tick (the own level and the tray) running.
#include "app/chat/state.h"
#include "app/prefs/state.h"
#include "app/servers/editor.h"
#include "app/social/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "frame/overlay_frames.h"
#include "report_thread.h"
#include "server/user_ids.h"
#include "tasks/qt_scheduler.h"
#include "ui/root_view.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

using namespace tamvex;
using overlay_bench::ms;
using overlay_bench::Samples;

namespace {

constexpr std::int64_t kServer = 1, kChannel = 100, kVoice = 101;

double cpu_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
double thread_cpu_ms() {
    return cpu_ms(CLOCK_THREAD_CPUTIME_ID);
}

struct Switches {
    long long pool = 0;       // voluntary switches of Qt's pool threads: one a wake
    long long ui_waits = 0;   // the UI thread's voluntary switches
    long long ui_forced = 0;  // and its preemptions
};

long long status_field(const std::filesystem::path& task, std::string_view field) {
    std::ifstream status(task / "status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stoll(line.substr(field.size()));
    return 0;
}

// Threads that ended meanwhile are lost; Qt's pool keeps its threads for 30 s after their last task.
Switches switches() {
    Switches s;
    const std::string self = std::to_string(gettid());
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (task.path().filename() == self) {
            s.ui_waits = status_field(task.path(), "voluntary_ctxt_switches:");
            s.ui_forced = status_field(task.path(), "nonvoluntary_ctxt_switches:");
            continue;
        }
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "Thread (pooled)") s.pool += status_field(task.path(), "voluntary_ctxt_switches:");
    }
    return s;
}

Channel channel(std::int64_t id, std::string name, std::string kind, std::int64_t pos,
                std::optional<std::int64_t> parent) {
    return Channel{id, kServer, std::move(name), std::move(kind), pos, parent, "", false};
}

// The server with `members` members (one of them the user), `channels` channels beside the open
// one and the voice channel, in `categories` categories, and `roles` roles.
void seed(AppView& app, int members, int channels, int categories, int roles) {
    overlay_bench::open_one_channel(app, kChannel);
    Server& s = app.servers.servers.front();
    s.owner = "11";
    s.role = "owner";
    s.channels.push_back(channel(kVoice, "голос", "voice", 1, std::nullopt));
    for (int k = 0; k < categories; ++k)
        s.categories.push_back(
            channel(900000 + k, "Категория " + std::to_string(k), "category", k, std::nullopt));
    for (int c = 0; c < channels; ++c)
        s.channels.push_back(
            channel(200000 + c, "канал-" + std::to_string(c), c % 10 == 9 ? "voice" : "text", c,
                    categories ? std::optional<std::int64_t>(900000 + c % categories) : std::nullopt));
    for (int r = 1; r <= roles; ++r)
        s.roles.push_back(Role{.id = r,
                               .name = "Роль " + std::to_string(r),
                               .color = r % 3 ? "#3498db" : "",
                               .position = r,
                               .hoist = r <= 3});
    s.members.push_back(Member{.tid = "11", .login = "me", .role = "owner"});
    for (int m = 1; m < members; ++m) {
        Member member;
        member.tid = vdrm_test::user_id(m);
        member.login = "login" + std::to_string(m);
        member.display = "Участник " + std::to_string((m * 7919) % members);
        if (roles) member.roles = {1 + m % roles, 1 + (m * 7) % roles};
        s.members.push_back(std::move(member));
    }
    // A tenth of them online.
    auto& online = app.social.online_by_server[kServer];
    for (int m = 1; m < members; m += 10) online.insert(vdrm_test::user_id(m));
    // A chat with its authors among them.
    ChannelHistory& h = app.chat.histories[kChannel];
    h.loaded = true;
    for (int i = 0; i < 60; ++i) {
        Message msg;
        msg.id = 5000 + i;
        msg.channel_id = kChannel;
        msg.author = vdrm_test::user_id(1 + (i * 37) % (members - 1));
        msg.login = "login";
        msg.content = "Сообщение номер " + std::to_string(i) + (i % 5 == 0 ? " <@&2>" : "");
        if (i % 5 == 0) msg.mentions = {"&2"};
        msg.created_at = 1'700'000'000'000 + i * 600'000;
        h.messages.push_back(std::move(msg));
    }
    ++h.revision;
}

struct Run {
    overlay_bench::OfflineView offline;
    std::unique_ptr<tfw::Window> w;

    explicit Run(const std::function<void(AppView&)>& seeded) {
        seeded(*offline.app);
        AppView& app = *offline.app;
        w = std::make_unique<tfw::Window>(overlay_bench::bench_window(),
                                          [&app](tfw::Window& w) { return ui::render_root_view(app, w); });
        offline.window = w.get();
        w->notify();
        overlay_bench::flush_present(*w);
    }
    ~Run() { offline.window = nullptr; }
    void pump() {
        offline.clock.run_posted();
        QCoreApplication::processEvents();
    }
    // Wheel steps over `id` (a notch's distance as pixels, no glide) until `done` or `steps`.
    std::pair<Samples, Samples> scroll(std::string_view id, int steps, int dy = -48) {
        Samples wall, cpu;
        for (int i = 0; i < steps; ++i) {
            const tfw::Node* n = w->find(id);
            if (!n) break;
            const QPointF p = n->rect().center();
            QElapsedTimer t;
            t.start();
            const double c0 = thread_cpu_ms();
            overlay_bench::wheel_frame(*w, offline.clock, p, dy);
            wall.v.push_back(ms(t));
            cpu.v.push_back(thread_cpu_ms() - c0);
        }
        return {wall, cpu};
    }
    // The event loop on the real clock for `seconds`, with `every` run each 100 ms; the UI
    // thread's CPU in ms per minute, and the frames built and painted.
    void motion(const char* what, double seconds, const std::function<void()>& every) {
        const std::uint64_t built = w->frames_built(), painted = w->frames_painted(),
                            direct = w->direct_presents();
        // No tick without events to send: its own wakes would count as the motion's CPU.
        QTimer tick;
        tick.setInterval(100);
        QObject::connect(&tick, &QTimer::timeout, every);
        if (every) tick.start();
        QElapsedTimer t;
        t.start();
        const Switches s0 = switches();
        const double c0 = thread_cpu_ms(), all0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = thread_cpu_ms() - c0, wall = ms(t);
        const double all = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - all0;
        const Switches s1 = switches();
        const auto per_s = [wall](long long n) { return double(n) * 1000 / wall; };
        std::printf(
            "  %-34s %8.0f ms CPU a minute (%5.2f %% of a core)  frames built %5.1f/s painted %5.1f/s"
            " (%5.1f/s straight to the display)\n"
            "  %-34s pool thread wakes %6.1f/s  UI thread waits %6.1f/s preempted %5.1f/s"
            "  all threads %5.2f %% of a core\n",
            what, cpu * 60000 / wall, 100 * cpu / wall, double(w->frames_built() - built) * 1000 / wall,
            double(w->frames_painted() - painted) * 1000 / wall,
            double(w->direct_presents() - direct) * 1000 / wall, "", per_s(s1.pool - s0.pool),
            per_s(s1.ui_waits - s0.ui_waits), per_s(s1.ui_forced - s0.ui_forced), 100 * all / wall);
    }
};

void print(const char* what, const std::pair<Samples, Samples>& s) {
    std::printf("  %-34s n %4zu  p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms   CPU p50 %7.2f  p95 %7.2f ms\n",
                what, s.first.v.size(), s.first.pct(0.5), s.first.pct(0.95), s.first.pct(1),
                s.second.pct(0.5), s.second.pct(0.95));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const auto runs = [&only](const char* part) { return only.empty() || only == part; };
    tfw::set_animations_suppressed(true);
    bench::frame_app();
    std::printf("main window 1280x800, frames %s\n",
                bench::on_x_server() ? "handed to the X server" : "painted into a picture (no display)");

    if (runs("members")) {
        {
            // The same list of a server a hundredth the size: a step should cost the same.
            Run run([](AppView& app) { seed(app, 1004, 20, 2, 40); });
            std::printf("a server of 1,004 members, 40 roles (3 hoisted), a tenth online\n");
            print("member list wheel step", run.scroll("members", 60));
            print("member list wheel step back", run.scroll("members", 60, 48));
        }
        Run run([](AppView& app) { seed(app, 100004, 20, 2, 40); });
        std::printf("a server of 100,004 members, 40 roles (3 hoisted), a tenth online\n");
        print("member list wheel step", run.scroll("members", 60));
        print("member list wheel step back", run.scroll("members", 60, 48));
        print("chat wheel step", run.scroll("chat-list", 30, 48));
    }
    if (runs("channels")) {
        Run run([](AppView& app) {
            seed(app, 1004, 5002, 50, 40);
            // Some channels muted, as a user of such a server has them.
            Json& mutes = app.prefs.prefs["mutes"];
            for (int c = 0; c < 5002; c += 25) mutes["c" + std::to_string(200000 + c)] = -1;
        });
        std::printf("a server of 5,004 channels in 50 categories, 201 of them muted\n");
        print("channel list wheel step", run.scroll("channels-scroll-1", 80));
    }
    if (runs("roles")) {
        Run run([](AppView& app) { seed(app, 1004, 20, 2, 1002); });
        open_server_editor(*run.offline.app, kServer, 1);
        run.pump();
        overlay_bench::flush_present(*run.w);
        std::printf("the server editor's roles, 1,002 roles\n");
        print("role list wheel step", run.scroll("role-rows", 80));
        close_server_editor(*run.offline.app);
        run.pump();
    }
    // "motion" runs all of it; "typing" and "speaking" one part alone for 30 s (for a profile).
    if (runs("motion") || only == "typing" || only == "speaking" || only == "stage" || only == "call") {
        const double secs = only == "typing" || only == "speaking" || only == "call" ? 30 : 10;
        tfw::set_animations_suppressed(false);
        // The view's tasks (the speaking glow's steps) on the real clock too; it outlives the view.
        QtScheduler real;
        Run run([](AppView& app) {
            seed(app, 1004, 20, 2, 40);
            VoiceMember me{UserBrief{"11", "me", "", "Я", ""}, 1, false};
            VoiceMember alice{UserBrief{"100000000000000002", "alice", "", "Алиса", ""}, 2, false};
            app.voice.voice_states[kVoice] = {me, alice};
        });
        AppView& app = *run.offline.app;
        // What the view posted on its clock runs first: a frame it asked for there would never come.
        run.pump();
        set_ui_scheduler(&real);
        std::printf("animations on, real clock, 10 s each\n");
        const auto speaking = [&](const char* what) {
            {
                // Handed over as the connection's thread hands them: through the session channel
                // and its wake, not from a timer of the UI thread.
                bench::ReportThread reports([sender = app.session_sender](int n) {
                    sender.send_for_step(
                        SessionEvent::ServerMessage{bench::speaking_report(kVoice, "100000000000000002", n)});
                });
                run.motion(what, secs, {});
            }
            run.pump();
        };
        if (only == "stage") {
            app.voice.voice_channel = kVoice;
            app.servers.current_channel = kVoice;
            app.notify();
            run.motion("the stage at rest", 1, {});
            speaking("a member speaking, stage open");
            set_ui_scheduler(&run.offline.clock);
            return 0;
        }
        if (only == "call") {
            app.voice.voice_channel = kVoice;
            start_voice_ticks(app);
            app.notify();
            run.motion("a call at rest", 1, {});
            speaking("a member speaking in the call");
            app.voice.voice_channel.reset();
            run.motion("after the call", 1, {});
            set_ui_scheduler(&run.offline.clock);
            return 0;
        }
        run.motion("nothing moving", 10, {});
        app.chat.typing[kChannel].push_back(
            TypingEntry{"100000000000000002", "Алиса", app.now() + std::chrono::hours(1)});
        app.notify();
        if (only != "speaking") run.motion("typing indicator", secs, {});
        if (only == "typing") {
            set_ui_scheduler(&run.offline.clock);
            return 0;
        }
        app.chat.typing.erase(kChannel);
        app.notify();
        run.motion("after the typing", 1, {});
        app.voice.voice_channel = kVoice;
        app.notify();
        if (only != "speaking")
            run.motion("silent call", 10, [&app] { set_speaking_level(app, kVoice, "11", 0.f); });
        speaking("a member speaking");
        if (only == "speaking") {
            set_ui_scheduler(&run.offline.clock);
            return 0;
        }
        app.voice.voice_channel.reset();
        app.voice.speaking.clear();
        app.notify();
        run.motion("after the call", 1, {});
        // A busy channel: each second two messages, two edits, two reactions and two typing marks.
        std::int64_t next_id = 9000;
        run.motion("busy channel", 10, [&app, &next_id, tick = 0]() mutable {
            const int step = tick++ % 5;
            const auto message = [](std::int64_t id, const std::string& text) {
                return Json{{"id", id},
                            {"channel_id", kChannel},
                            {"author", "100000000000000003"},
                            {"login", "login3"},
                            {"display", "Участник 3"},
                            {"content", text},
                            {"attachments", Json::array()},
                            {"created_at", 1'700'000'000'000 + id * 1000}};
            };
            if (step == 0)
                app.dispatch_server_event({{"t", "message_new"},
                                           {"message", message(++next_id, "сообщение")},
                                           {"server_id", kServer}});
            else if (step == 1)
                app.dispatch_server_event(
                    {{"t", "message_edit"}, {"message", message(next_id, "сообщение (изменено)")}});
            else if (step == 2)
                app.dispatch_server_event({{"t", "message_reactions"},
                                           {"id", next_id},
                                           {"channel_id", kChannel},
                                           {"reactions", {{{"e", "👍"}, {"r", {"100000000000000004"}}}}}});
            else if (step == 3)
                app.dispatch_server_event({{"t", "typing"},
                                           {"channel_id", kChannel},
                                           {"tid", "100000000000000005"},
                                           {"login", "login5"}});
        });
        set_ui_scheduler(&run.offline.clock);
        tfw::set_animations_suppressed(true);
    }
    return 0;
}
