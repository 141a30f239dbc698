// Three views of the main window at 1280x800 over a server of 1,000 members and 40 roles, driven by
// real mouse and wheel events. With a display the window is shown and every frame is handed to the X
// server as the program does (the backing store put, then a round trip the server answers once it
// has taken the put); without one the frames are painted into a picture. Prints p50/p95 and maxima:
//   - the settings window: opening at each section, to the first frame that shows the page; then
//     every wheel step (48 px, a notch's distance without its glide) of a page to its bottom and
//     back, three times, once the window has faded in; then switching the open window to the next
//     section, round the ten sections, with the text layouts the switches found held and shaped;
//   - the server editor: opening the "Участники" tab with 1,000 members from its click, then
//     every wheel step of the list from the first member to the last;
//   - the expression picker: opening from the composer's emoji button, from the press to the first
//     frame that shows the picker (the first open of the process apart, and the frames painted
//     between press and picker counted), then every wheel step of the emoji grid to its end.
// Those run with animations off, as frames at rest. With a display the bench then runs them again
// with animations on, as a user meets them, and times each input from its arrival at the X server
// (sent through its test extension) to the first picture the window puts there (its damage): a
// click (press and release together) of the picker's button, a wheel notch of the emoji grid, a
// click of the settings button, a notch of its page, a click of the editor's members tab and a
// notch of its list. Before all that, the settings window's fonts are prepared as the program
// prepares them in idle time.
#include "app/layers/layer.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/picker/state.h"
#include "app/servers/editor.h"
#include "app/settings/commands.h"
#include "frame/overlay_frames.h"
#include "tfw/emoji_pictures.h"
#include "tfw/text.h"
#include "ui/root_view.h"
#include "ui/settings/settings_window.h"

#include <valgrind/callgrind.h>

#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// Last: the X headers' names would clash with the ones above.
#include "x_seen.h"

using namespace tamvex;
using overlay_bench::ms;
using overlay_bench::Samples;

namespace {

constexpr std::int64_t kServer = 1, kChannel = 100;

void seed(AppView& app) {
    overlay_bench::open_owned_server(app, kChannel);
}

struct Run {
    overlay_bench::OfflineView offline;
    tfw::Window* w = nullptr;
    int left_out = 0;  // paints waited for by until_emoji_drawn that left emoji out

    void pump() {
        offline.clock.run_posted();
        QCoreApplication::processEvents();
    }
    // Runs the event loop until a frame that shows `id` is painted (and with the display), in ms
    // since `t` started; `frames` counts the frames painted before it.
    double until_shown(std::string_view id, const QElapsedTimer& t, std::uint64_t painted_before,
                       std::uint64_t* frames = nullptr) {
        for (int i = 0; i < 20000; ++i) {
            pump();
            if (w->find(id) && w->frames_painted() > painted_before) {
                // The frame that built it may still wait for its paint.
                w->flush();
                bench::present(*w);
                if (frames) *frames = w->frames_painted() - painted_before;
                return ms(t);
            }
        }
        return -1;
    }
    // Then until the emoji its paint left out are made and painted, in ms since `t` started
    // (pictures asked for ahead of their rows may still be on their way).
    double until_emoji_drawn(const QElapsedTimer& t) {
        w->flush();
        if (w->emoji_left_out()) ++left_out;
        for (int i = 0; i < 20000 && w->emoji_left_out(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            offline.clock.run_posted();
        }
        QCoreApplication::processEvents();
        w->flush();
        bench::present(*w);
        return ms(t);
    }
    // Frames until every entry animation has run its course (they run on the real clock).
    void rest() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 600) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            offline.clock.run_posted();
            w->flush();
        }
        bench::present(*w);
    }
    void send(QEvent::Type type, QPointF p) {
        QWidget* c = w->widget();
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent ev(type, p, c->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                       held, {});
        QApplication::sendEvent(c, &ev);
    }
    // A click as the program gets it: the pointer there, then press and release, the loop turning
    // between them.
    QElapsedTimer click(std::string_view id, bool from_press = true) {
        const QPointF p = w->find(id)->rect().center();
        const std::uint64_t before_move = w->frames_painted();
        send(QEvent::MouseMove, p);
        w->flush();
        bench::present(*w);
        move_frames = w->frames_painted() - before_move;
        painted_at_press = w->frames_painted();
        QElapsedTimer t;
        t.start();
        const std::uint64_t built = w->frames_built(), painted = w->frames_painted();
        send(QEvent::MouseButtonPress, p);
        pump();
        if (!from_press) t.restart();
        press_frames = {w->frames_built() - built, w->frames_painted() - painted};
        send(QEvent::MouseButtonRelease, p);
        return t;
    }
    // What the last click's press built and painted before its release.
    std::pair<std::uint64_t, std::uint64_t> press_frames;
    // Frames the pointer's arrival over the button painted, before the press; the count at the press.
    std::uint64_t move_frames = 0, painted_at_press = 0;
    // Wheel steps over `id` until `done`, each timed to its frame on the display (and, with
    // `drawn`, to the paint that holds every emoji in view). `left`: the pointer that far inside
    // the left edge, not at the middle, where a control may take the wheel.
    Samples scroll(std::string_view id, const std::function<bool()>& done, Samples* drawn = nullptr,
                   float left = -1, int dy = -48) {
        Samples out;
        for (int i = 0; i < 5000 && !done(); ++i) {
            const tfw::Node* n = w->find(id);
            if (!n) break;
            const QPointF p =
                left < 0 ? n->rect().center() : QPointF(n->rect().left() + left, n->rect().center().y());
            QElapsedTimer t;
            t.start();
            overlay_bench::wheel_frame(*w, offline.clock, p, dy);
            out.v.push_back(ms(t));
            if (drawn) drawn->v.push_back(until_emoji_drawn(t));
        }
        return out;
    }
};

// The settings page's scroller inside its content box (named by the window's opening), when the
// page is taller than the window.
const tfw::Node* page_scroller(const tfw::Node* content) {
    const tfw::Node* n = content ? content->first : nullptr;
    return n && n->max_scroll_y > 0 ? n : nullptr;
}

void print(const char* what, const Samples& s) {
    std::printf("  %-34s n %4zu  p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, s.v.size(), s.pct(0.5),
                s.pct(0.95), s.pct(1));
}

// The same views with animations on, each input through the X server and timed to the first
// picture it brings there.
void seen(Run& run, AppView& app) {
    tfw::Window& w = *run.w;
    bench::XSeen x;
    if (!x.open(w.widget())) {
        std::printf("with animations on: no test or damage extension on the display\n");
        return;
    }
    tfw::set_animations_suppressed(false);
    const auto pump = [&run] {
        run.offline.clock.run_posted();
        QCoreApplication::processEvents();
    };
    const auto over = [&](std::string_view id) {
        w.flush();
        const tfw::Node* n = w.find(id);
        if (!n) return false;
        x.move(w.widget()->mapToGlobal(n->rect().center().toPoint()));
        return true;
    };
    const auto add = [](Samples& s, double ms) {
        if (ms >= 0) s.v.push_back(ms);
    };
    Samples picker, grid, settings, page, tab, members;
    for (int k = 0; k < 10; ++k) {
        if (!over("xp-emo")) break;
        add(picker, x.press(1, pump));
        x.rest(pump, 400);
        if (k == 0 && over("xp-emoji-list"))
            for (int i = 0; i < 30; ++i) add(grid, x.press(5, pump));
        close_expression_picker(app, false);
        x.rest(pump, 400);
        run.offline.clock.advance(std::chrono::milliseconds(500));
    }
    for (int k = 0; k < 5; ++k) {
        if (!over("u-gear")) break;
        add(settings, x.press(1, pump));
        x.rest(pump, 400);
        // The first page taller than the window, wheeled in its left margin (its middle holds
        // controls), down and back.
        for (int sec = 0; k == 0 && sec <= 9; ++sec) {
            open_settings(app, SettingsSection(sec));
            x.rest(pump, 400);
            w.flush();
            const tfw::Node* content = w.find("set-content");
            if (!content || !page_scroller(content)) continue;
            const QPointF at(content->rect().left() + 20, content->rect().center().y());
            x.move(w.widget()->mapToGlobal(at.toPoint()));
            for (int i = 0; i < 20; ++i) add(page, x.press(i < 10 ? 5 : 4, pump));
            break;
        }
        close_settings(app);
        x.rest(pump, 400);
    }
    for (int k = 0; k < 5; ++k) {
        open_server_editor(app, kServer, 0);
        x.rest(pump, 400);
        if (!over("ed-tab-2")) break;
        add(tab, x.press(1, pump));
        x.rest(pump, 400);
        if (k == 0 && over("ed-content"))
            for (int i = 0; i < 30; ++i) add(members, x.press(5, pump));
        close_server_editor(app);
        x.rest(pump, 400);
    }
    tfw::set_animations_suppressed(true);
    std::printf("with animations on, input to the first picture at the X server\n");
    print("picker button press", picker);
    print("emoji grid wheel notch", grid);
    print("settings button press", settings);
    print("settings page wheel notch", page);
    print("members tab press", tab);
    print("members list wheel notch", members);
}

}  // namespace

// Under callgrind (`--instr-atstart=no`) only the settings window's openings are measured.
// `views_bench picker|settings|editor|seen` runs that part alone (for a profile of it);
// `views_bench settings N` opens only section N, fifty times; `views_bench switch` only switches
// sections, two hundred times.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const int only_section = only == "settings" && argc > 2 ? std::atoi(argv[2]) : -1;
    const auto runs = [&only](const char* part) { return only.empty() || only == part; };
    tfw::set_animations_suppressed(true);
    Run run;
    AppView& app = *run.offline.app;
    seed(app);
    tfw::Window window(overlay_bench::bench_window(),
                       [&app](tfw::Window& w) { return ui::render_root_view(app, w); });
    run.w = &window;
    run.offline.window = &window;
    window.notify();
    overlay_bench::flush_present(window);
    std::printf("views at 1280x800, 1,000 members, frames %s\n",
                bench::on_x_server() ? "handed to the X server" : "painted into a picture (no display)");
    // As the program does once its window has been still a moment in the main phase: the fonts of
    // the settings window loaded ahead (TAMVEX_BENCH_COLD_FONTS=1 leaves them to the openings).
    if (!std::getenv("TAMVEX_BENCH_COLD_FONTS")) {
        QElapsedTimer t;
        t.start();
        const auto looks = ui::settings_text_looks();
        for (const tfw::TextLook& look : looks) tfw::prepare_text_look(look);
        std::printf("fonts of the settings window prepared in idle time: %zu looks, %.2f ms\n", looks.size(),
                    ms(t));
    }

    // The expression picker first: its first open of the process is the one a user meets first.
    Samples first_open, open, grid, drawn, grid_drawn;
    std::uint64_t first_frames = 0, frames_max = 0;
    double first_drawn = 0;
    int grid_left_out = 0;
    for (int k = 0; k < 20 && runs("picker"); ++k) {
        std::uint64_t frames = 0;
        QElapsedTimer t = run.click("xp-emo");
        const double took = run.until_shown("xp-emoji-list", t, run.painted_at_press, &frames);
        const double all_drawn = run.until_emoji_drawn(t);
        (k == 0 ? first_open : open).v.push_back(took);
        if (k == 0) first_drawn = all_drawn;
        if (k > 0) drawn.v.push_back(all_drawn);
        if (k == 0) {
            first_frames = frames;
            std::printf(
                "first open: the pointer's arrival over the button painted %llu frames; the press "
                "built %llu and painted %llu before the release\n",
                static_cast<unsigned long long>(run.move_frames),
                static_cast<unsigned long long>(run.press_frames.first),
                static_cast<unsigned long long>(run.press_frames.second));
        }
        if (k > 0) frames_max = std::max(frames_max, frames);
        if (k == 0) {
            PickerState& p = app.picker;
            run.left_out = 0;
            grid = run.scroll(
                "xp-emoji-list",
                [&p, last = std::size_t(-1), same = 0]() mutable {
                    same = p.emoji_list.first_visible() == last ? same + 1 : 0;
                    last = p.emoji_list.first_visible();
                    return same >= 3;
                },
                &grid_drawn);
            grid_left_out = run.left_out;
        }
        close_expression_picker(app, false);
        run.pump();
        overlay_bench::flush_present(window);
        // Past the reopen guard of a click on the same button.
        run.offline.clock.advance(std::chrono::milliseconds(500));
    }
    std::printf("expression picker\n");
    print("first open (press to frame)", first_open);
    std::printf("  %-34s %llu\n", "  frames painted from press to it",
                static_cast<unsigned long long>(first_frames));
    std::printf("  %-34s %7.2f ms\n", "  every emoji in view drawn", first_drawn);
    print("open again (press to frame)", open);
    std::printf("  %-34s %llu\n", "  most frames from press to it",
                static_cast<unsigned long long>(frames_max));
    print("  every emoji in view drawn", drawn);
    print("emoji grid wheel step", grid);
    print("  every emoji in view drawn", grid_drawn);
    std::printf("  %-34s %d of %zu\n", "  steps whose paint left emoji out", grid_left_out, grid.v.size());

    // The settings window at each section.
    Samples settings_open, settings_scroll, by_section[10];
    float settings_height = 0, settings_end = 0;
    int settings_page = -1;
    for (int k = 0; k < (only_section < 0 ? 5 : 50) && runs("settings"); ++k)
        for (int sec = std::max(0, only_section); sec <= (only_section < 0 ? 9 : only_section); ++sec) {
            const std::uint64_t before = window.frames_painted();
            QElapsedTimer t;
            t.start();
            CALLGRIND_START_INSTRUMENTATION;
            open_settings(app, SettingsSection(sec));
            settings_open.v.push_back(run.until_shown("set-content", t, before));
            CALLGRIND_STOP_INSTRUMENTATION;
            by_section[sec].v.push_back(settings_open.v.back());
            // The first page taller than the window is wheeled to its bottom.
            const tfw::Node* scroller = page_scroller(window.find("set-content"));
            if (k == 0 && only_section < 0 && settings_scroll.v.empty() && scroller) {
                const std::string scroller_id(scroller->id);
                settings_page = sec;
                settings_height = scroller->max_scroll_y;
                // Once the window has come to rest: wheel steps while it fades in would time the
                // fade's own frames.
                run.rest();
                // In the page's left margin (the middle holds its controls), down to the bottom and
                // back up, three times.
                for (int round = 0; round < 6; ++round) {
                    const Samples steps = run.scroll(
                        "set-content",
                        [&window, &scroller_id, last = -1.f, same = 0]() mutable {
                            const float y = window.scroll_offset(scroller_id);
                            same = y == last ? same + 1 : 0;
                            last = y;
                            return same >= 3;
                        },
                        nullptr, 20, round % 2 ? 48 : -48);
                    settings_scroll.v.insert(settings_scroll.v.end(), steps.v.begin(), steps.v.end());
                    if (round == 0) settings_end = window.scroll_offset(scroller_id);
                }
            }
            close_settings(app);
            run.pump();
            overlay_bench::flush_present(window);
        }
    std::printf("settings window\n");
    print("open at a section (to frame)", settings_open);
    for (int sec = 0; sec <= 9 && only_section < 0 && !by_section[0].v.empty(); ++sec)
        std::printf("  %-34s section %d  p50 %7.2f ms  max %7.2f ms\n", "  open at", sec,
                    by_section[sec].pct(0.5), by_section[sec].pct(1));
    print("page wheel step", settings_scroll);
    std::printf("  %-34s section %d, %.0f of %.0f px\n", "  scrolled", settings_page, settings_end,
                settings_height);

    // Switching the open window from one section to the next, as its side list does, to the first
    // frame that paints the new page.
    Samples switches;
    if (runs("settings") || only == "switch") {
        QElapsedTimer opened;
        opened.start();
        open_settings(app, SettingsSection(0));
        run.until_shown("set-content", opened, window.frames_painted());
        // What the text cache brings to the switches: the layouts it holds from the openings
        // before, and those the switches shape anew.
        const tfw::TextCache& texts = tfw::text_cache();
        const std::size_t held = texts.size(), held_bytes = texts.bytes();
        const std::uint64_t misses = texts.misses();
        for (int k = 0; k < (only == "switch" ? 20 : 5); ++k)
            for (int sec = 1; sec <= 10; ++sec) {
                const std::uint64_t before = window.frames_painted();
                QElapsedTimer t;
                t.start();
                open_settings(app, SettingsSection(sec % 10));
                switches.v.push_back(run.until_shown("set-content", t, before));
            }
        close_settings(app);
        run.pump();
        overlay_bench::flush_present(window);
        print("switch to the next section", switches);
        std::printf("  %-34s %zu held (%zu KiB) at the first, %llu shaped in the switches\n",
                    "  text layouts", held, held_bytes >> 10,
                    static_cast<unsigned long long>(texts.misses() - misses));
    }

    // The server editor's members tab.
    Samples tab_open, members_scroll;
    for (int k = 0; k < 10 && runs("editor"); ++k) {
        open_server_editor(app, kServer, 0);
        run.pump();
        overlay_bench::flush_present(window);
        const std::uint64_t before = window.frames_painted();
        QElapsedTimer t = run.click("ed-tab-2", false);
        tab_open.v.push_back(run.until_shown("emrow-0", t, before));
        if (k == 0) {
            const std::string last =
                "emrow-" + std::to_string(app.servers.servers.front().members.size() - 1);
            members_scroll = run.scroll("ed-content", [&window, last] {
                const tfw::Node* n = window.find(last);
                return n && n->rect().bottom() <= window.logical_size().height();
            });
        }
        close_server_editor(app);
        run.pump();
        overlay_bench::flush_present(window);
    }
    std::printf("server editor, 1,000 members\n");
    print("members tab open (click to frame)", tab_open);
    print("members list wheel step", members_scroll);
    if (bench::on_x_server() && runs("seen")) seen(run, app);
    run.offline.window = nullptr;
    return 0;
}
