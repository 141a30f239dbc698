// Input to the first changed frame of the real client program, as the X server sees it: the
// program on the X display against the local test server (the live suite's harness), default
// preferences (animations on), input through the X server's test extension, and a frame counted
// when the X server reports damage to the program's window (its picture put). Each input waits
// until the window has drawn nothing for 250 ms, so every step starts at rest.
//   - a wheel notch in the chat of a channel of 3,000 messages (pages of older ones load as it goes);
//   - a wheel notch in the expression picker's emoji grid;
//   - a wheel notch in the server editor's member list (1,004 members);
//   - the clicks that open them: the picker's button, the server menu's "Настройки сервера", the
//     editor's "Участники" tab;
//   - the floor: as many wheel notches on a bare Qt Widgets window (bench_input_floor) started on
//     the same display after the client's, in the same run on the same cores: what this machine's
//     load leaves of a frame period to any Qt program.
// The program writes its debug paint log (the harness finds what to click in it), as every
// program timed here does.
//
//   input_latency_bench [steps] [--client PATH]...
//
// With --client given more than once the programs run in turns, each in a fresh server and data
// folder; p50/p95/max per program and case, with the load beside them.
#include "live/live_harness.h"
#include "program_paths.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using live::Live;
using live::Picture;
using live::steady_ms;
using vdrm_test::Json;
using namespace std::chrono_literals;

constexpr int kMessages = 3000, kMembers = 1000;

// Damage of one window, on a connection of its own to the display the program runs on (the
// harness starts an X server of its own: the bench's own DISPLAY is another screen).
class Damage {
  public:
    bool open(const char* display_name, unsigned long window) {
        dpy_ = XOpenDisplay(display_name);
        if (!dpy_ || !window) return false;
        int err = 0;
        if (!XDamageQueryExtension(dpy_, &event_, &err)) return false;
        damage_ = XDamageCreate(dpy_, window, XDamageReportNonEmpty);
        XSync(dpy_, False);
        return true;
    }
    ~Damage() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    // Waits up to `ms` for the next damage; its steady time, or a negative number.
    double next(double ms) {
        const double until = steady_ms() + ms;
        for (;;) {
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == event_ + XDamageNotify) {
                    const double at = steady_ms();
                    XDamageSubtract(dpy_, damage_, None, None);
                    XFlush(dpy_);
                    return at;
                }
            }
            const double left = until - steady_ms();
            if (left <= 0) return -1;
            pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&fd, 1, std::max(1, int(left)));
        }
    }
    // Until the window draws nothing for `quiet` ms (at most `ms` in all).
    void rest(double quiet = 250, double ms = 3000) {
        const double until = steady_ms() + ms;
        while (steady_ms() < until && next(quiet) >= 0) {
        }
    }

  private:
    Display* dpy_ = nullptr;
    int event_ = 0;
    ::Damage damage_ = 0;
};

struct Samples {
    std::vector<double> v;
    int unchanged = 0;  // inputs that changed nothing within a second
    double pct(double q) const {
        if (v.empty()) return -1;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, std::size_t(q * double(s.size() - 1) + 0.5))];
    }
};

// The demo's first server with a channel of 3,000 messages and 1,000 more members.
void seed(Live& l) {
    l.server.with_model([](vdrm_test::Model& m) {
        const char* words[] = {"привет",          "как дела",         "смотрите, что нашла",
                               "завтра в восемь", "кто идёт в рейд?", "отличная идея, давайте так и сделаем"};
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        auto& list = m.messages[100];
        std::vector<Json> older;
        for (int i = 0; i < kMessages; ++i) {
            const std::string tid = i % 3 == 0   ? "100000000000000002"
                                    : i % 3 == 1 ? "100000000000000003"
                                                 : "100000000000000004";
            std::string text = std::string(words[i % 6]) + " #" + std::to_string(i);
            if (i % 7 == 0)
                text += " — и ещё одна строка, чтобы сообщение заняло две строки в окне шириной 1280";
            older.push_back(m.new_message(100, tid, std::move(text), now - 3'300'000 + i * 1000));
        }
        list.insert(list.end(), older.begin(), older.end());
        Json& members = m.servers.front()["members"];
        for (int i = 0; i < kMembers; ++i) {
            const std::string tid = "b" + std::to_string(i);
            vdrm_test::Account& a = m.accounts[tid];
            a.tid = tid;
            a.login = "member" + std::to_string(i);
            a.display = "Участник " + std::to_string((i * 7919) % kMembers);
            members.push_back(Json{{"tid", tid},
                                   {"login", a.login},
                                   {"avatar", ""},
                                   {"role", ""},
                                   {"display", a.display},
                                   {"custom_status", ""},
                                   {"roles", Json::array()}});
        }
    });
}

bool wait_for(Live& l, const std::function<bool(const Picture&)>& done, double within = 5000) {
    return l.wait(done, steady_ms(), within, 150).has_value();
}

// A text of the list, told by its element id and its text: where it was before the input.
struct Mark {
    std::string id, text;
    double y = 0;
};
const live::Item* find(const Picture& p, const Mark& m) {
    for (const live::Item& i : p.items)
        if (i.kind == 't' && i.id == m.id && i.text == m.text) return &i;
    return nullptr;
}
// The text nearest the pointer (in window coordinates), with an element id of its own.
std::optional<Mark> mark_near(const Picture& p, QPointF at) {
    std::optional<Mark> best;
    double dist = 1e9;
    for (const live::Item& i : p.items) {
        if (i.kind != 't' || i.id.empty() || i.text.empty() || i.opacity < 1) continue;
        const double d = std::abs(i.box.center().y() - at.y()) + std::abs(i.box.center().x() - at.x()) / 4;
        if (d < dist) dist = d, best = Mark{i.id, i.text, i.box.y()};
    }
    return best;
}

// A press and release of the button together, timed from the press to the first damage after it;
// gives when the press went out.
double press_timed(Display* x, Damage& d, unsigned button, Samples& out) {
    const double t0 = steady_ms();
    XTestFakeButtonEvent(x, button, True, CurrentTime);
    XTestFakeButtonEvent(x, button, False, CurrentTime);
    XFlush(x);
    const double at_x = d.next(1000);
    if (at_x < 0)
        ++out.unchanged;
    else
        out.v.push_back(at_x - t0);
    return t0;
}

// One notch (negative: up) with the pointer at `at` (on the screen), timed to the first damage
// after it and to the painted frame that first shows the text nearest the pointer moved.
void notch(Live& l, Damage& d, QPoint at, int dir, Samples& out, Samples& moved) {
    d.rest();
    l.drain();
    const std::optional<Mark> m = mark_near(l.picture(), QPointF(at - l.picture().origin));
    const double t0 = press_timed(l.x.display(), d, dir > 0 ? 5 : 4, out);
    if (!m) return;
    const auto took = l.wait(
        [&](const Picture& p) {
            const live::Item* i = find(p, *m);
            return !i || std::abs(i->box.y() - m->y) > 0.5;
        },
        t0, 1000, 0);
    if (took)
        moved.v.push_back(*took);
    else
        ++moved.unchanged;
}

// A click (press and release together) timed from its press to the first damage after it: the
// button acts on the release, and a press that changes nothing paints nothing.
void timed_click(Live& l, Damage& d, QPoint at, Samples& out) {
    l.x.move(at);
    d.rest();
    press_timed(l.x.display(), d, 1, out);
}

struct Figures {
    Samples chat, grid, members, picker_open, editor_open, tab_open;
    Samples chat_moved, grid_moved, members_moved;
    // Each list's first notch of the run: the first of the process to build and paint its rows.
    Samples chat_first, grid_first, members_first;
    Samples floor;
    std::string load;
};

// The bare Qt window's notches, on the display the client ran on, with the pointer at its middle.
void floor_notches(Live& l, int steps, Samples& out) {
    bench::Child floor;
    if (!bench::spawn(floor, {TAMVEX_INPUT_FLOOR_BIN}, {"DISPLAY=" + std::string(DisplayString(l.x.display()))},
                      bench::Pipe::Nothing))
        return;
    unsigned long window = 0;
    for (int i = 0; i < 250 && !(window = l.x.window_of(floor.pid)); ++i) std::this_thread::sleep_for(20ms);
    Damage d;
    if (!window || !d.open(DisplayString(l.x.display()), window)) return;
    d.rest();  // its map and first paint
    Display* x = l.x.display();
    int sx = 0, sy = 0;
    ::Window child = 0;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 640, 400, &sx, &sy, &child);
    l.x.move(QPoint(sx, sy));
    for (int i = 0; i < steps; ++i) {
        d.rest();
        press_timed(x, d, 5, out);
    }
}

bool run(const std::string& program, int steps, Figures& f) {
    Live l;
    l.program = program;
    std::string why;
    if (!l.start(why)) {
        std::printf("%s: %s\n", program.c_str(), why.c_str());
        return false;
    }
    seed(l);
    if (!wait_for(
            l, [](const Picture& p) { return p.shown("Войти через браузер"); }, 20000))
        return false;
    l.click_text("Войти через браузер");
    l.park_pointer();
    for (int i = 0; i < 250 && !l.server.last_device_code(); ++i) std::this_thread::sleep_for(20ms);
    if (auto code = l.server.last_device_code()) l.server.approve_device_login(*code, "100000000000000001");
    if (!wait_for(
            l, [](const Picture& p) { return p.shown_id("rail-1"); }, 10000))
        return false;
    l.click_id("rail-1");
    l.park_pointer();
    if (!wait_for(l, [](const Picture& p) { return p.shown("общий"); })) return false;
    l.click_text("общий");
    l.park_pointer();
    const std::string last = "отличная идея, давайте так и сделаем #" + std::to_string(kMessages - 1);
    if (!wait_for(l, [&](const Picture& p) { return p.shown(last); })) return false;
    Damage d;
    if (!d.open(DisplayString(l.x.display()), l.client_window())) {
        std::printf("%s: no damage on its window\n", program.c_str());
        return false;
    }
    const Picture& p = l.picture();
    const QPoint origin = p.origin;
    // The chat: the middle of the message column, up through the history.
    const QPoint chat = origin + QPoint(p.size.width() / 2, p.size.height() / 2);
    l.x.move(chat);
    for (int i = 0; i < steps; ++i) notch(l, d, chat, -1, f.chat, f.chat_moved);
    if (!f.chat.v.empty()) f.chat_first.v.push_back(f.chat.v.front());

    // The expression picker, opened from the composer's emoji button, then its grid.
    l.drain();
    if (const live::Item* b = l.picture().id("xp-emo")) {
        timed_click(l, d, l.on_screen(b->box), f.picker_open);
        // The grid's cells: emoji "xp-e-<n>", 16 a row, the first under a heading of its own.
        if (wait_for(l, [](const Picture& q) { return q.id("xp-e-16") != nullptr; })) {
            l.drain();
            const live::Item* g = l.picture().id("xp-e-19");
            const QPoint at = g ? l.on_screen(g->box) : QPoint();
            if (g) {
                l.x.move(at);
                for (int i = 0; i < steps; ++i) notch(l, d, at, 1, f.grid, f.grid_moved);
                if (!f.grid.v.empty()) f.grid_first.v.push_back(f.grid.v.front());
            }
        }
        l.x.key("Escape");
        wait_for(l, [](const Picture& q) { return q.id("xp-e-16") == nullptr; });
    }

    // The server editor: the server menu, "Настройки сервера", then the members tab.
    l.click_text("Тамвекс Лаунж");
    if (wait_for(l, [](const Picture& q) { return q.shown("Настройки сервера"); })) {
        if (const live::Item* i = l.picture().text("Настройки сервера"))
            timed_click(l, d, l.on_screen(i->box), f.editor_open);
        if (wait_for(l, [](const Picture& q) { return q.shown("Участники"); })) {
            l.drain();
            if (const live::Item* t = l.picture().text("Участники"))
                timed_click(l, d, l.on_screen(t->box), f.tab_open);
            if (wait_for(l, [](const Picture& q) { return q.id("emrow-0") != nullptr; })) {
                l.drain();
                const live::Item* row = l.picture().id("emrow-3");
                if (!row) row = l.picture().id("emrow-0");
                const QPoint at = l.on_screen(row->box);
                l.x.move(at);
                for (int i = 0; i < steps; ++i) notch(l, d, at, 1, f.members, f.members_moved);
                if (!f.members.v.empty()) f.members_first.v.push_back(f.members.v.front());
            }
        }
    }
    floor_notches(l, steps, f.floor);
    f.load = bench::load_average();
    return true;
}

void print(const char* what, const Samples& s) {
    std::printf("  %s: n %zu, p50 %.1f, p95 %.1f, max %.1f ms", what, s.v.size(), s.pct(0.5), s.pct(0.95),
                s.v.empty() ? -1.0 : *std::max_element(s.v.begin(), s.v.end()));
    if (s.unchanged) std::printf("  (%d changed nothing)", s.unchanged);
    std::printf("\n");
}

void append(Samples& to, const Samples& from) {
    to.v.insert(to.v.end(), from.v.begin(), from.v.end());
    to.unchanged += from.unchanged;
}

}  // namespace

int main(int argc, char** argv) {
    int steps = 30, rounds = 1;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--client" && i + 1 < argc)
            programs.push_back(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            steps = std::max(1, std::atoi(argv[i]));
    }
    if (programs.empty()) programs.push_back(TAMVEX_CLIENT_BIN);
    std::printf(
        "input to the first changed frame at the X server, %d notches a list, %d round(s) (load %s)\n", steps,
        rounds, bench::load_average().c_str());
    std::map<std::string, Figures> all;
    std::map<std::string, std::vector<std::string>> loads;
    for (int r = 0; r < rounds; ++r)
        for (const std::string& prog : programs) {
            Figures f;
            if (!run(prog, steps, f)) {
                std::printf("%s: the run did not get through\n", prog.c_str());
                continue;
            }
            Figures& a = all[prog];
            append(a.chat, f.chat), append(a.grid, f.grid), append(a.members, f.members);
            append(a.picker_open, f.picker_open), append(a.editor_open, f.editor_open);
            append(a.tab_open, f.tab_open);
            append(a.chat_moved, f.chat_moved), append(a.grid_moved, f.grid_moved);
            append(a.members_moved, f.members_moved);
            append(a.chat_first, f.chat_first), append(a.grid_first, f.grid_first);
            append(a.members_first, f.members_first);
            append(a.floor, f.floor);
            loads[prog].push_back(f.load);
        }
    for (const auto& [prog, f] : all) {
        std::printf("\n%s (load after each round:", prog.c_str());
        for (const auto& l : loads[prog]) std::printf(" %s;", l.c_str());
        std::printf(")\n");
        print("chat wheel notch (3,000 messages), first damage", f.chat);
        print("  its first frame that moves the rows (painted)", f.chat_moved);
        print("  the run's first notch, first damage", f.chat_first);
        print("emoji grid wheel notch, first damage", f.grid);
        print("  its first frame that moves the rows (painted)", f.grid_moved);
        print("  the run's first notch, first damage", f.grid_first);
        print("editor member list wheel notch (1,004), first damage", f.members);
        print("  its first frame that moves the rows (painted)", f.members_moved);
        print("  the run's first notch, first damage", f.members_first);
        print("picker button press", f.picker_open);
        print("\"Настройки сервера\" press", f.editor_open);
        print("\"Участники\" tab press", f.tab_open);
        print("the floor: a bare Qt window's wheel notch, first damage", f.floor);
    }
    return 0;
}
