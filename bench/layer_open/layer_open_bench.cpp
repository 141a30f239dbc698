// Opening a window in the real client under X, as a user does: a click through the X server, then
// the client's own paint log read frame by frame. For the settings window, the server editor and
// the expression picker it prints the time from the click to the first painted frame that shows
// the window (any of its text drawn), the frames painted before that one, and the frames whose
// text inputs were drawn stronger than the layer that holds them (an input over the old view).
//
//   layer_open_bench [rounds] [--idle SECONDS]
//                                (TAMVEX_LIVE_CLIENT=<client> times another build's client;
//                                 LAYER_OPEN_TRACE=1 prints every frame of each opening,
//                                 LAYER_OPEN_TRACE=2 also every text on the screen then)
//
// With --idle the client first rests that long in the main phase, painting nothing, so that it
// gives back its start's code pages; the first opening of each window after the rest, which brings
// them back, is printed apart from the rounds.
//
// Run it on a display of its own, pinned, as the other benches: it clicks on the shared screen.
#include "live_harness.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace live;
using namespace std::chrono_literals;

struct Target {
    const char* name;
    const char* marker;  // a text only the opened window draws
    // Makes ready and returns what to click (the editor opens from the server menu's row).
    const Item* (*ready)(Live&);
};

const Item* settings_button(Live& l) {
    l.drain();
    return l.picture().id("u-gear");
}
const Item* editor_row(Live& l) {
    l.click_text("Тамвекс Лаунж");
    l.park_pointer();
    l.wait([](const Picture& p) { return p.shown("Настройки сервера"); }, steady_ms(), 1000);
    return l.picture().text("Настройки сервера");
}
const Item* picker_button(Live& l) {
    l.drain();
    return l.picture().id("xp-emo");
}

struct Opening {
    double first_shown = -1;  // ms from the click
    int frames_before = 0;    // painted after the click and before that one
    int inputs_over = 0;      // frames that drew an input stronger than its layer
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(p * double(v.size())) - 1))];
}

Opening open_once(Live& l, const Target& t) {
    Opening o;
    const Item* at = t.ready(l);
    if (!at) return o;
    const QPoint p = l.on_screen(at->box);
    l.x.move(p);
    std::this_thread::sleep_for(40ms);
    // The button goes down and, a hand's moment later, up: the release opens the window. The
    // hover and press looks painted before it are no frames of the opening.
    Display* d = l.x.display();
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(60ms);
    l.wait([](const Picture&) { return true; }, steady_ms(), 500, 40);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    const double clicked = steady_ms();
    std::uint64_t seen = l.picture().frames;
    const char* marker = t.marker;
    l.wait(
        [&](const Picture& pic) {
            if (pic.frames != seen) {
                seen = pic.frames;
                if (std::getenv("LAYER_OPEN_TRACE"))
                    std::printf("  %s frame %llu at +%.1f ms, area %.0f,%.0f %.0fx%.0f, marker %.2f\n",
                                t.name, static_cast<unsigned long long>(pic.frames), pic.ms - clicked,
                                pic.area.x(), pic.area.y(), pic.area.width(), pic.area.height(),
                                pic.text(marker) ? pic.text(marker)->opacity : -1.0);
                if (std::getenv("LAYER_OPEN_TRACE") && std::string_view(std::getenv("LAYER_OPEN_TRACE")) == "2")
                    std::printf("%s", pic.dump().c_str());
                const Item* m = pic.text(marker);
                if (o.first_shown < 0 && !pic.caret_only()) {
                    if (m && m->opacity > 0.01)
                        o.first_shown = pic.ms - clicked;
                    else
                        ++o.frames_before;
                }
                if (pic.editor_over_layer()) ++o.inputs_over;
            }
            return pic.shown(marker);
        },
        clicked, 1000);
    // Closed again, with the pointer off what it clicked.
    l.park_pointer();
    l.x.key("Escape");
    l.wait([marker](const Picture& pic) { return pic.gone(marker); }, steady_ms(), 1000);
    if (std::string_view(t.name) == "server editor") {
        // Escape may leave the server menu's guard: a moment for the next opening.
        std::this_thread::sleep_for(100ms);
    }
    return o;
}

// One opening on its own: the first after the rest.
void print_opening(const char* name, const Opening& o) {
    std::printf(
        "%-18s first opening after the rest: %5.1f ms to the first frame showing it, %d frames before it\n",
        name, o.first_shown, o.frames_before);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20, idle_s = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--idle" && i + 1 < argc)
            idle_s = std::max(0, std::atoi(argv[++i]));
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    Live l;
    std::string why;
    if (!l.start(why)) {
        std::printf("layer_open_bench: %s\n", why.c_str());
        return 0;
    }
    const double t0 = steady_ms();
    if (!l.wait([](const Picture& p) { return p.shown("Войти через браузер"); }, t0, 20000)) return 1;
    l.click_text("Войти через браузер");
    for (int i = 0; i < 250 && !l.server.last_device_code(); ++i) std::this_thread::sleep_for(20ms);
    if (auto code = l.server.last_device_code()) l.server.approve_device_login(*code, "100000000000000001");
    l.park_pointer();
    if (!l.wait([](const Picture& p) { return p.shown_id("rail-1"); }, steady_ms(), 8000)) return 1;
    l.click_id("rail-1");
    l.park_pointer();
    l.wait([](const Picture& p) { return p.shown("общий"); }, steady_ms(), 2000);
    l.click_text("общий");
    l.park_pointer();
    l.wait([](const Picture& p) { return p.shown("Всем привет!"); }, steady_ms(), 3000);

    const Target targets[] = {{"settings", "Настройки", &settings_button},
                              {"server editor", "Обзор сервера", &editor_row},
                              {"expression picker", "Стикеры", &picker_button}};
    if (idle_s > 0) {
        l.park_pointer();
        std::this_thread::sleep_for(std::chrono::seconds(idle_s));
        for (const Target& t : targets) print_opening(t.name, open_once(l, t));
    }
    std::vector<Opening> got[3];
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < 3; ++i) got[i].push_back(open_once(l, targets[i]));
    for (int i = 0; i < 3; ++i) {
        std::vector<double> ms;
        int before = 0, over = 0, missed = 0;
        for (const Opening& o : got[i]) {
            if (o.first_shown < 0) {
                ++missed;
                continue;
            }
            ms.push_back(o.first_shown);
            before += o.frames_before;
            over += o.inputs_over > 0;
        }
        std::printf(
            "%-18s click to the first frame showing it: p50 %5.1f ms, p95 %5.1f ms, max %5.1f ms; "
            "frames before it %.2f a time; openings with an input over its layer %d of %zu; missed %d\n",
            targets[i].name, percentile(ms, 0.5), percentile(ms, 0.95),
            ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()),
            ms.empty() ? 0.0 : double(before) / double(ms.size()), over, ms.size(), missed);
    }
    return 0;
}
