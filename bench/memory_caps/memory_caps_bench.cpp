// What outside lists of any length and windows opened and closed leave with the process: the main
// window at 1280x800 against the in-process test server, signed in with the demo account. Each case
// runs in a child process of its own and prints the resident size idle in the main phase, at its
// peak (the kernel's high mark, between frames too) and after it (the windows closed, a few frames
// later). Prints figures; it never fails.
//
//   memory_caps_bench [--split N] [--here] [case ...]
// --split: the private and file pages and the N largest mappings, idle and after each case; --here:
// the cases in this process, one after the other (for a heap profiler, which a fork can stall).
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/picker/commands.h"
#include "app/picker/state.h"
#include "app/security/commands.h"
#include "app/security/state.h"
#include "app/servers/editor.h"
#include "app/settings/commands.h"
#include "app/settings/state.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "client/ui/main_window_fixture.h"
#include "rss_split.h"
#include "server/user_ids.h"
#include "tfw/text.h"
#include "ui/nav/profile_card.h"
#include "util/heap.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tamvex;
using namespace std::chrono_literals;
using vdrm_test::Json;

// Takes the second field of /proc/self/statm, the resident pages, times the page size: 25,600
// pages of 4 KiB give 100 MiB. If the file cannot be read both counts keep their 0, and so does
// the result.
double rss_mib() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The resident size's high mark since the last reset_peak_rss(), which the kernel keeps between
// any two samples of ours (a reply read and dropped on another thread).
double peak_rss_mib() {
    // The kernel gives the mark in kB behind the six characters of "VmHWM:". atof skips the blanks
    // before the number and stops at the unit, so "VmHWM:   204800 kB" gives 200 MiB. Without such
    // a line the result is 0, which the max in run_case() passes over.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}
// Writing 5 to clear_refs sets the kernel's high mark back to the present resident size. The
// stream is a temporary, so the write has reached the kernel when the statement ends.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A gtest fixture driven by hand, outside the test runner: start() and finish() call SetUp() and
// TearDown() themselves, and TestBody() is there only because the base class is abstract without
// it. The using lines at the end bring the fixture's members out for the cases, which are plain
// lambdas and not members.
struct Rig : tamvex::testing::MainWindowFixture {
    void TestBody() override {}
    // Highest sample in MiB. The frames of the start raise it too, so run_case() sets it back to
    // the idle figure before the case.
    double peak = 0;
    void sample() { peak = std::max(peak, rss_mib()); }
    // Several rounds by default, since one frame may leave work to the next. The size is sampled
    // once, after the last round; what rises and falls between is left to the kernel's mark.
    void frames(int n = 3) {
        for (int i = 0; i < n; ++i) {
            main->window->notify();
            settle();
        }
        sample();
    }
    // The order matters: the seed changes the server's model before the client signs in and asks
    // for it, and the saved session is what lets the window start signed in. The wait also covers
    // the side tasks, so that the start's own work does not run on into the idle figure. False
    // means the session was not saved or the main phase did not come in time.
    bool start(const std::function<void(vdrm_test::Model&)>& seed) {
        SetUp();
        // An empty seed leaves the demo model as it is.
        if (seed) server.with_model(seed);
        if (!save_demo_session()) return false;
        open_main_window();
        return wait_framed([&] { return view->session.phase == ClientPhase::Main && side_tasks_done(); });
    }
    void finish() { TearDown(); }
    using MainWindowFixture::click;
    using MainWindowFixture::clock;
    using MainWindowFixture::main;
    using MainWindowFixture::server;
    using MainWindowFixture::shown;
    using MainWindowFixture::view;
    using MainWindowFixture::wait;
    using MainWindowFixture::wait_framed;
};

// A message in the shape the server's events carry. The author is fixed, and the id serves as the
// creation time too, so a higher id is also a later message.
Json message(std::int64_t id, std::int64_t channel, std::string content) {
    return Json{{"id", id},
                {"channel_id", channel},
                {"author", "100000000000000002"},
                {"login", "alice"},
                {"display", "Алиса"},
                {"avatar", ""},
                {"content", std::move(content)},
                {"attachments", Json::array()},
                {"created_at", id}};
}

// The channel behind "ch-100" below; the events the cases dispatch name it, so the two must change
// together.
constexpr std::int64_t kChannel = 100;

// Returns once the history exists, is loaded and has no load under way: an event dispatched
// earlier would meet the first page still arriving.
void open_channel_100(Rig& r) {
    r.click("rail-1");
    r.click("ch-100");
    r.wait_framed([&] {
        auto it = r.view->chat.histories.find(kChannel);
        return it != r.view->chat.histories.end() && it->second.loaded && !it->second.loading;
    });
}

// One measured case. The seed runs before the window opens, prepare after it but ahead of the idle
// figure, and run between the idle figure and the one after. Seed and prepare may be empty and are
// checked for it; run is called unchecked and has to be set.
struct Case {
    const char* name;
    std::function<void(vdrm_test::Model&)> seed;
    std::function<void(Rig&)> run;
    // Before the idle figure: what the case's server answers with, made once, so that the peak is
    // the client's and not the in-process server's building of it.
    std::function<void()> prepare;
};

// A profile of 1 MiB texts and 100,000 mutual servers and friends each, as the text a server sends.
std::string g_hostile_profile;
// Run as the case's prepare step, so neither the building of the lists nor the finished text
// counts as growth of the case.
void make_hostile_profile() {
    Json p{{"tid", "100000000000000066"},
           {"login", "huge"},
           {"display", std::string(1 << 20, 'D')},
           {"bio", std::string(1 << 20, 'b')}};
    Json servers = Json::array(), friends = Json::array();
    for (int i = 0; i < 100000; ++i) {
        servers.push_back(Json{{"id", i + 1}, {"name", "сервер " + std::to_string(i)}});
        friends.push_back(
            Json{{"tid", "f" + std::to_string(i)}, {"login", "friend"}, {"display", "Друг"}, {"avatar", ""}});
    }
    p["mutual_servers"] = std::move(servers);
    p["mutual_friends"] = std::move(friends);
    // Only the text is kept. The lists were moved into the temporary response and die with this
    // statement, so the trim that follows can hand their pages back before the idle figure is
    // read.
    g_hostile_profile = vdrm_test::Response::json({{"profile", std::move(p)}}).body;
    return_freed_heap();
    std::printf("  (the hostile profile's reply: %.1f MiB of text, made before the idle figure)\n",
                double(g_hostile_profile.size()) / (1024.0 * 1024.0));
}

// The names are also what the command line selects by, as substrings: "picker" runs both picker
// cases, "hostile" the profile and the 21 texts. Nothing is run or allocated for a case here
// beyond its closures; the big lists are built inside the lambdas.
std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"settings window opened and closed 5x", nullptr, [](Rig& r) {
                       for (int i = 0; i < 5; ++i) {
                           // Goes through the sections by number, 0 to kSettingsSections - 1,
                           // without closing in between, so the enum's values must have no gaps.
                           // The frames after each one make its page really get drawn.
                           for (std::uint8_t s = 0; s < kSettingsSections; ++s) {
                               open_settings(*r.view, SettingsSection(s));
                               r.frames();
                           }
                           close_settings(*r.view);
                           r.frames();
                       }
                   }});
    out.push_back({"server editor, 1,004 members, opened and closed 5x",
                   [](vdrm_test::Model& m) {
                       // Added to the demo server's own members, not put in their place.
                       Json& members = m.servers[0]["members"];
                       for (int i = 0; i < 1000; ++i)
                           members.push_back(Json{{"tid", "m" + std::to_string(i)},
                                                  {"login", "member" + std::to_string(i)},
                                                  {"display", "Участник " + std::to_string(i)},
                                                  {"avatar", ""},
                                                  {"role", ""},
                                                  {"roles", Json::array()}});
                   },
                   [](Rig& r) {
                       for (int i = 0; i < 5; ++i) {
                           open_server_editor(*r.view, 1, 2);
                           r.frames(5);
                           // 20 steps of 400 scroll by 8,000 in all. The frame after each step
                           // draws the rows passed on the way; one long jump would skip them.
                           for (int step = 0; step < 20; ++step) {
                               r.main->window->scroll_by("ed-content", 400);
                               r.frames(1);
                           }
                           close_server_editor(*r.view);
                           r.frames();
                       }
                   }});
    // Closed scrolled down, or at its first rows: a grid the text cache lets go either way.
    for (const auto& [name, steps] : {std::pair{"expression picker opened and closed 5x", 20},
                                      std::pair{"expression picker opened and closed 5x, unscrolled", 0}})
        out.push_back({name, nullptr, [steps = steps](Rig& r) {
                           open_channel_100(r);
                           for (int i = 0; i < 5; ++i) {
                               r.click("xp-emo");
                               r.frames(3);
                               // With 20 steps the list moves by 8,000; with 0 the loop does not
                               // run, which is the unscrolled case.
                               for (int step = 0; step < steps; ++step) {
                                   r.view->picker.emoji_list.scroll_by(400);
                                   r.frames(1);
                               }
                               // The same button closes the picker again, so a round is two clicks
                               // and five rounds are ten.
                               r.click("xp-emo");
                               r.frames();
                               // A press within 400 ms of a close is swallowed: on the fixture's clock
                               // none passes by itself, and every second opening would be lost.
                               r.clock.advance(500ms);
                               r.frames(1);
                           }
                           // Guards the figures: ten clicks leave the picker closed, but if one is
                           // swallowed the open and closed states swap from there on and it ends
                           // open.
                           if (open_picker(*r.view)) std::printf("the picker is still open\n");
                       }});
    out.push_back({"do-not-disturb list of 100,000, notifications page",
                   [](vdrm_test::Model& m) {
                       Json list = Json::array();
                       // Distinct ids, so the list cannot shrink by dropping duplicates.
                       for (int i = 0; i < 100000; ++i) list.push_back(vdrm_test::user_id(100000 + i));
                       // at() adds no account: the demo model must already hold this one, the
                       // account the rig signs in with.
                       m.accounts.at("100000000000000001").prefs =
                           Json{{"notify", {{"dndBypass", std::move(list)}}}};
                   },
                   [](Rig& r) {
                       open_settings(*r.view, SettingsSection::Notifications);
                       r.frames(5);
                       close_settings(*r.view);
                       r.frames();
                   }});
    out.push_back(
        {"GIF page of 10,000", nullptr, [](Rig& r) {
             // Added once the client is up but before the picker opens, which is when the page is
             // asked for.
             r.server.add_route(
                 "GET", std::string(tamvex::testing::kApi) + "/gifs/trending", [](const vdrm_test::Request&) {
                     Json items = Json::array();
                     for (int i = 0; i < 10000; ++i)
                         items.push_back(
                             {{"id", "G" + std::to_string(i)}, {"title", "гиф"}, {"w", 200}, {"h", 150}});
                     // "more" is false, so the 10,000 items come as a single page and no second
                     // one is due.
                     return vdrm_test::Response::json({{"items", items}, {"next", 10000}, {"more", false}});
                 });
             open_channel_100(r);
             // Points the GIF media at the test server, and does so before the click that opens
             // the GIF page.
             r.view->chat.gif_media_host = r.server.base_url();
             r.click("xp-gif");
             r.wait_framed([&] { return !r.view->picker.gif_items.empty(); });
             r.frames(10);
             r.click("xp-gif");
             r.frames();
         }});
    out.push_back({"account record of 20,000 sessions (7 MB)",
                   [](vdrm_test::Model& m) {
                       Json sessions = Json::array();
                       // The agent text is 312 bytes long: 20,000 of them make 6.2 MB, and the
                       // other fields bring the record to about the 7 MB in the name.
                       const std::string ua =
                           "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/120.0.0.0 Safari/537.36 " +
                           std::string(200, 'x');
                       for (int i = 0; i < 20000; ++i)
                           sessions.push_back(
                               {{"id", std::to_string(i)}, {"ua", ua}, {"current", i == 0}, {"created", 1}});
                       m.security_of("100000000000000001").account["sessions"] = std::move(sessions);
                   },
                   [](Rig& r) {
                       open_settings(*r.view, SettingsSection::Security);
                       r.wait_framed([&] {
                           // The state may still be null right after the page opens, so it is
                           // looked up again on each check. The record counts as there only when
                           // it is set and no load is running.
                           SecurityState* s = security_state(*r.view);
                           return s && s->account && !s->loading;
                       });
                       r.frames(5);
                       close_settings(*r.view);
                       r.frames();
                   }});
    out.push_back({"hostile profile", nullptr,
                   [](Rig& r) {
                       r.server.add_route("GET", std::string(tamvex::testing::kApi) + "/users/{id}/profile",
                                          [](const vdrm_test::Request&) {
                                              // The move empties the global, so the route answers
                                              // one request with the full text;
                                              // make_hostile_profile() fills it again each time
                                              // the case is run.
                                              vdrm_test::Response res;
                                              // Handed over once: a copy would be the server's peak.
                                              res.body = std::move(g_hostile_profile);
                                              return res;
                                          });
                       // The card opens from the brief alone, and the full profile arrives later
                       // by the route above. That is why the wait below asks for both the card and
                       // its profile.
                       open_profile_card(*r.view, UserBrief{"100000000000000066", "huge", "", "Огромный", ""},
                                         100, 100, 16, 16);
                       r.wait_framed([&] {
                           return r.view->social.profile_card && r.view->social.profile_card->profile;
                       });
                       r.frames(5);
                       // The card is closed by dropping its state directly, so the view has to be
                       // notified by hand for the next frames to be drawn without it.
                       r.view->social.profile_card.reset();
                       r.view->notify();
                       r.frames();
                   },
                   make_hostile_profile});
    out.push_back({"10,000 edits of a message in the open channel", nullptr, [](Rig& r) {
                       open_channel_100(r);
                       // Events go straight into the view, past the network, so the case measures
                       // the client's handling alone. The message must exist before the edits
                       // below can find it.
                       r.view->dispatch_server_event(
                           Json{{"t", "message_new"}, {"message", message(90000, kChannel, "x")}});
                       r.frames();
                       // Each edit carries a different text, so a layout cached for one cannot
                       // serve the next.
                       for (int i = 0; i < 10000; ++i) {
                           r.view->dispatch_server_event(Json{
                               {"t", "message_edit"},
                               {"message", message(90000, kChannel, "правка номер " + std::to_string(i))}});
                           // A frame after i = 9, 19, 29 and so on: 1,000 frames for 10,000 edits.
                           // The nine edits between two frames change the message without being
                           // drawn.
                           if (i % 10 == 9) r.frames(1);
                       }
                       r.frames();
                   }});
    out.push_back({"21 hostile texts, each deleted", nullptr, [](Rig& r) {
                       open_channel_100(r);
                       // Three kinds of text in turn, seven of each.
                       for (int i = 0; i < 21; ++i) {
                           std::string text;
                           switch (i % 3) {
                               case 0:
                                   // 20,000 mentions of different users, 13 bytes each with the
                                   // blank: 260,000 bytes.
                                   for (int k = 0; k < 20000; ++k)
                                       text += "<@" + std::to_string(100000000 + k) + "> ";
                                   break;
                               case 1:
                                   // 100,000 emoji of four UTF-8 bytes: 400,000 bytes.
                                   for (int k = 0; k < 100000; ++k) text += "😀";
                                   break;
                               default:
                                   // A million letters without a blank, so there is no word end to
                                   // break the line at.
                                   text.assign(1'000'000, 'w');
                           }
                           const std::int64_t id = 91000 + i;
                           // The frames between arrival and deletion matter: the text has to be
                           // laid out and drawn first, or the deletion would leave nothing to
                           // measure. One such message exists at a time.
                           r.view->dispatch_server_event(Json{
                               {"t", "message_new"}, {"message", message(id, kChannel, std::move(text))}});
                           r.frames();
                           r.view->dispatch_server_event(
                               Json{{"t", "message_delete"}, {"id", id}, {"channel_id", kChannel}});
                           r.frames();
                       }
                   }});
    return out;
}

// The checks are for 0 or more, so "--split 0" still prints the split, with no mappings asked for.
int g_split = -1;  // mappings to list after each case; -1: none

// The order of the steps is the measurement: prepare, idle figure, reset of the high mark, the
// case, the peak, a rest, the figure after, the heap's counts and last the trim. Moving one of
// them changes what a printed number means.
void run_case(const Case& c) {
    Rig r;
    if (!r.start(c.seed)) {
        std::printf("%-52s  did not reach the main phase\n", c.name);
        return;
    }
    if (c.prepare) c.prepare();
    // Lets the window settle after prepare before the idle size is read.
    r.frames(5);
    const double idle = rss_mib();
    r.peak = idle;
    // Only after the idle figure, so that the high mark of the start and of prepare does not pass
    // for the case's peak.
    reset_peak_rss();
    if (g_split >= 0) {
        // uordblks counts the chunks in use inside the arenas, hblkhd the large blocks that malloc
        // maps on their own. Both are added, or big buffers would be missing from the sum.
        const struct mallinfo2 h0 = mallinfo2();
        std::printf("%s: idle (heap in use %.1f MiB, text cache %zu layouts, %.1f MiB)\n", c.name,
                    double(h0.uordblks + h0.hblkhd) / (1024.0 * 1024.0), tfw::text_cache().size(),
                    double(tfw::text_cache().bytes()) / (1024.0 * 1024.0));
        bench::print_rss_split("self", g_split);
    }
    c.run(r);
    r.frames(5);
    // The larger of the samples taken after frames and the kernel's mark, read before the rest so
    // that it covers the case and its closing frames.
    r.peak = std::max(r.peak, peak_rss_mib());
    // Half a second of rest, as a user's next look at the window comes: work the close handed to
    // other threads is done by then.
    std::this_thread::sleep_for(500ms);
    r.frames(2);
    const double after = rss_mib();
    // What the heap holds in use and what it keeps free: RSS that stays with the second is the
    // allocator's, with the first the program's.
    const struct mallinfo2 heap = mallinfo2();
    // What a trim of every arena would give back on top.
    return_freed_heap();
    // The heap's counts were taken before the trim, so they belong to the "after" figure; the
    // difference between "after" and this one is what the trim gave back.
    const double trimmed = rss_mib();
    std::printf(
        "%-52s  idle %6.1f MiB  peak %6.1f MiB  after %6.1f MiB  trimmed %6.1f MiB  (text cache %zu "
        "layouts, %.1f MiB; heap in use %.1f MiB, free %.1f MiB)\n",
        c.name, idle, r.peak, after, trimmed, tfw::text_cache().size(),
        double(tfw::text_cache().bytes()) / (1024.0 * 1024.0),
        double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0), double(heap.fordblks) / (1024.0 * 1024.0));
    if (g_split >= 0) bench::print_rss_split("self", g_split);  // after, trimmed
    // Written out before the teardown: into a pipe or a file stdout is buffered, and the line
    // would be lost if the process died in finish().
    std::fflush(stdout);
    r.finish();
}

}  // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a platform already set in the environment; otherwise the bench
    // needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::vector<Case> all = cases();
    std::vector<const char*> wanted_names;
    bool here = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--split") == 0 && i + 1 < argc)
            g_split = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--here") == 0)
            here = true;
        else
            wanted_names.push_back(argv[i]);
    }
    std::printf("memory_caps_bench: %zu cases, each in a child process\n", all.size());
    // Before the first fork, since the child would inherit a filled buffer and print the heading a
    // second time.
    std::fflush(stdout);
    for (const Case& c : all) {
        if (!wanted_names.empty()) {
            bool wanted = false;
            // One matching word is enough, anywhere in the case's name.
            for (const char* w : wanted_names) wanted |= std::strstr(c.name, w) != nullptr;
            if (!wanted) continue;
        }
        if (here) {
            bound_heap_arenas();
            ::testing::InitGoogleTest(&argc, argv);
            run_case(c);
            continue;
        }
        // The parent opens no window itself, so each child starts from the same small process and
        // nothing a case leaves behind reaches the next one's idle figure.
        const pid_t pid = ::fork();
        if (pid == 0) {
            bound_heap_arenas();  // as the program does
            ::testing::InitGoogleTest(&argc, argv);
            run_case(c);
            // _exit() below runs no exit handlers and flushes no streams, so the output has to be
            // written here.
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal has not "exited", so a crash is reported here and the loop
        // goes on. A case that did not reach the main phase has printed its own line and exits
        // with 0.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%-52s  ended abnormally\n", c.name);
    }
    return 0;
}
