// The first opening of a dialog, a panel or a tab in a fresh process, over the main window at
// 1280x800 (a server of 1,000 members and 40 roles the user owns, 200 friends, 50 pins), with
// animations off: from the command to the first frame that shows it, the fontconfig matches it
// asked for, then nine openings again (the members tab with the pointer over its tab, as a press
// finds it). One target a run, since a first opening is once a process:
//
//   first_openings_bench editor|members|invite|create-channel|profile|forward|pins|settings
//                        [--cold] [--animated]
//
// Before the opening the looks the program loads in idle time are loaded as it loads them; with
// --cold they are left to the opening. With --animated the openings run with animations on, as a
// user meets them, to the first frame of their entry (each closing runs its course before the
// next opening, and the editor's own opening before its members tab is pressed). Under callgrind
// only the first opening is measured (`valgrind --tool=callgrind --instr-atstart=no`).
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/layers/layer.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/settings/commands.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "frame/overlay_frames.h"
#include "tfw/testing/harness.h"
#include "tfw/text.h"
#include "ui/layer_kinds.h"
#include "ui/root_view.h"
#include "ui/settings/settings_window.h"

#include <valgrind/callgrind.h>

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

// Counts fontconfig's matches on the UI thread (FIRST_OPENINGS_TRACE=1 prints each pattern): each
// loads a font of a look met for the first time or walks the faces for a fallback.
namespace testing_fonts {
int& font_matches() {
    static int n = 0;
    return n;
}
}  // namespace testing_fonts

extern "C" void* FcFontMatch(void* config, void* pattern, void* result) {
    using Match = void* (*)(void*, void*, void*);
    using Unparse = unsigned char* (*)(void*);
    static const auto real = reinterpret_cast<Match>(::dlsym(RTLD_NEXT, "FcFontMatch"));
    static const auto unparse = reinterpret_cast<Unparse>(::dlsym(RTLD_DEFAULT, "FcNameUnparse"));
    // The emoji pictures' thread loads its own fonts, off the frame.
    if (gettid() == getpid()) ++testing_fonts::font_matches();
    if (std::getenv("FIRST_OPENINGS_TRACE") && unparse) {
        unsigned char* name = unparse(pattern);
        const std::string_view all = name ? reinterpret_cast<const char*>(name) : "?";
        const std::string_view family = all.substr(0, all.find_first_of(",:"));
        const std::size_t colon = all.find(':');
        const std::string_view rest = colon == all.npos ? "" : all.substr(colon, 160);
        std::fprintf(stderr, "match (thread %d): %.*s %.*s\n", int(gettid()), int(family.size()),
                     family.data(), int(rest.size()), rest.data());
        std::free(name);
    }
    return real(config, pattern, result);
}

using namespace tamvex;
using overlay_bench::ms;
using overlay_bench::Samples;

namespace {

constexpr std::int64_t kServer = 1, kChannel = 100;

void seed(AppView& app) {
    overlay_bench::open_owned_server(app, kChannel);
    for (int i = 0; i < 200; ++i)
        app.social.friends.push_back(UserBrief{.tid = "f" + std::to_string(i),
                                               .login = "friend" + std::to_string(i),
                                               .display = i % 2 ? "Друг " + std::to_string(i) : ""});
}

struct Target {
    const char* name;
    const char* shown;                                  // an element only the opened view has
    std::function<void(AppView&, tfw::Window&)> ready;  // before the timed command
    std::function<void(AppView&, tfw::Window&)> open;
    std::function<void(AppView&)> close;
    // The pointer coming to what it presses, once what `ready` opened stands.
    std::function<void(AppView&, tfw::Window&)> aim = nullptr;
};

void drop_open_dialog(AppView& app) {
    drop_dialog(app);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    bool cold = false, animated = false;
    for (int i = 2; i < argc; ++i) {
        cold = cold || std::strcmp(argv[i], "--cold") == 0;
        animated = animated || std::strcmp(argv[i], "--animated") == 0;
    }
    const auto nothing = [](AppView&, tfw::Window&) {};
    const Target targets[] = {
        {"editor", "ed-nav", nothing, [](AppView& a, tfw::Window&) { open_server_editor(a, kServer, 0); },
         [](AppView& a) { close_server_editor(a); }},
        {"members", "emrow-0",
         [](AppView& a, tfw::Window& w) {
             open_server_editor(a, kServer, 0);
             overlay_bench::flush_present(w);
         },
         [](AppView& a, tfw::Window&) {
             switch_editor_tab(a, 2);
             a.notify();
         },
         [](AppView& a) { close_server_editor(a); },
         // The pointer comes to the tab before it presses.
         [](AppView&, tfw::Window& w) {
             tfw::testing::hover(w, "ed-tab-2");
             overlay_bench::flush_present(w);
         }},
        {"invite", "inv-friends", nothing, [](AppView& a, tfw::Window&) { open_invite_dialog(a, kServer); },
         drop_open_dialog},
        {"create-channel", "dlg", nothing,
         [](AppView& a, tfw::Window&) { open_create_channel_dialog(a, kServer, "text", std::nullopt); },
         drop_open_dialog},
        {"profile", "uprof", nothing,
         [](AppView& a, tfw::Window&) {
             open_profile_card(a, UserBrief{"100000000000000005", "login5", "", "Участник 5", ""}, 1000, 120,
                               232, 42);
         },
         [](AppView& a) { close_profile_card(a); }},
        {"forward", "fwd-list", nothing,
         [](AppView& a, tfw::Window&) { open_forward_dialog(a, kChannel, {1000}); },
         [](AppView& a) {
             close_layer<ForwardDialog>(a.layers);
             a.notify();
         }},
        {"pins", "pins-list", nothing,
         [](AppView& a, tfw::Window&) {
             open_layer(a.layers,
                        PinsPanel{kChannel, overlay_bench::fifty_pins(kChannel), std::nullopt, false});
             a.notify();
         },
         [](AppView& a) {
             close_layer<PinsPanel>(a.layers);
             a.notify();
         }},
        {"settings", "set-content", nothing,
         [](AppView& a, tfw::Window&) { open_settings(a, SettingsSection::Profile); },
         [](AppView& a) { close_settings(a); }},
    };
    const Target* target = nullptr;
    for (const Target& t : targets)
        if (which == t.name) target = &t;
    if (!target) {
        std::fprintf(
            stderr,
            "first_openings_bench editor|members|invite|create-channel|profile|forward|pins|settings "
            "[--cold] [--animated]\n");
        return 2;
    }
    tfw::set_animations_suppressed(!animated);
    overlay_bench::RootView view(seed);
    AppView& app = *view.app;
    tfw::Window& w = view.w;
    const auto pump = [&] {
        view.offline.clock.run_posted();
        QCoreApplication::processEvents();
    };
    if (!cold) {
        QElapsedTimer t;
        t.start();
        const int before = testing_fonts::font_matches();
        std::vector<tfw::TextLook> looks = ui::settings_text_looks();
        if (!std::getenv("FIRST_OPENINGS_SETTINGS_ONLY"))
            for (const tfw::TextLook& l : ui::dialog_text_looks()) looks.push_back(l);
        for (const tfw::TextLook& look : looks) tfw::prepare_text_look(look);
        std::printf("looks loaded ahead: %zu, %d matches, %.2f ms\n", looks.size(),
                    testing_fonts::font_matches() - before, ms(t));
    }
    // The frames of an opening or a closing on the real clock, until the window is still.
    const auto run_course = [&] {
        QElapsedTimer rest;
        rest.start();
        while (rest.elapsed() < 600) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            view.offline.clock.run_posted();
            w.flush();
        }
        bench::present(w);
    };
    Samples again;
    double first = 0;
    int first_matches = 0;
    for (int k = 0; k < 10; ++k) {
        target->ready(app, w);
        pump();
        overlay_bench::flush_present(w);
        // A tab is pressed once its window stands: the window's own opening runs its course first.
        if (animated) run_course();
        if (target->aim) target->aim(app, w);
        const std::uint64_t painted = w.frames_painted();
        const int matches = testing_fonts::font_matches();
        if (k == 0) CALLGRIND_START_INSTRUMENTATION;
        QElapsedTimer t;
        t.start();
        target->open(app, w);
        double took = -1;
        for (int i = 0; i < 1000 && took < 0; ++i) {
            pump();
            // A frame that follows the first one painted (an entry's next step) is not its part.
            if (!w.find(target->shown) || w.frames_painted() == painted) w.flush();
            if (w.find(target->shown) && w.frames_painted() > painted) {
                bench::present(w);
                took = ms(t);
            }
        }
        if (k == 0) {
            CALLGRIND_STOP_INSTRUMENTATION;
            first = took;
            first_matches = testing_fonts::font_matches() - matches;
        } else {
            again.v.push_back(took);
        }
        target->close(app);
        pump();
        overlay_bench::flush_present(w);
        if (animated) run_course();
    }
    std::printf("%-15s first %7.2f ms, %d font matches; again p50 %7.2f ms, max %7.2f ms%s%s\n", target->name,
                first, first_matches, again.pct(0.5), again.pct(1), cold ? " (cold)" : "",
                animated ? " (animated)" : "");
    return 0;
}
