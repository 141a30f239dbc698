/*
 * Runs a client program on an X display and judges it by the log it writes of its own paints. Live
 * starts the display, the tray host, the test server and then the client, whose environment points
 * at them and at a work folder made for the run. XInput sends the pointer and key events through a
 * connection of its own. PaintLog reads the log line by line into one Picture, which the waits ask
 * again and again until it is right. Places in a Picture are relative to the window, so a click
 * adds the window's origin to them first.
 */
#include "live_harness.h"

#include "program_paths.h"
#include "testing/x_display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace live {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Milliseconds on the monotonic clock. Live::wait subtracts these from the times in the paint log,
// so the client has to log on the same clock.
double steady_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- Notification area

namespace {
// The opcode by which an icon asks the system tray to take it in; it comes in the second long of
// the client message.
constexpr long kTrayRequestDock = 0;
// The host's window is 96 by 32 pixels, and an icon is put 4 pixels in from its left and top
// edges.
constexpr int kTrayWidth = 96, kTrayHeight = 32, kIconAt = 4;

// A window may go between being found and being looked at (a panel's icon, a client's own window
// as it closes): the harness's look at it then comes back empty, instead of Xlib ending the test
// program. Other errors go on to the handler there was.
XErrorHandler g_earlier_handler = nullptr;
// Xlib ignores what an error handler returns. The handler holds for the whole process, so it
// covers the tray's connection and the input's alike.
int x_error(Display* dpy, XErrorEvent* e) {
    if (e->error_code == BadWindow) return 0;
    return g_earlier_handler ? g_earlier_handler(dpy, e) : 0;
}
// Installed once for the process: a second installation would keep x_error as its own earlier
// handler, and any other error would then call it without end.
void ignore_gone_windows() {
    static std::once_flag handler;
    std::call_once(handler, [] { g_earlier_handler = XSetErrorHandler(&x_error); });
}
}  // namespace

TrayHost::~TrayHost() {
    stop();
}

// Takes the tray selection of the default screen and starts the thread that docks icons. It can be
// called again, as it stops an earlier run first. After a failure the connection stays open until
// stop() or the destructor closes it.
bool TrayHost::start(const std::string& display_name) {
    stop();
    stopping_ = false;
    dpy_ = XOpenDisplay(display_name.c_str());
    if (!dpy_) return false;
    ignore_gone_windows();
    const int screen = DefaultScreen(dpy_);
    const ::Window root = RootWindow(dpy_, screen);
    screen_width_ = DisplayWidth(dpy_, screen);
    XSetWindowAttributes attrs{};
    // A window manager leaves an override-redirect window where it was put, which icon() counts on
    // when it works out the icon's place from constants.
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(dpy_, screen);
    window_ =
        XCreateWindow(dpy_, root, DisplayWidth(dpy_, screen) - kTrayWidth, 0, kTrayWidth, kTrayHeight, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy_, window_);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(dpy_, name.c_str(), False);
    XSetSelectionOwner(dpy_, selection, window_, CurrentTime);
    // Setting the owner reports no failure of its own, so the owner is read back before anybody is
    // told of the tray.
    if (XGetSelectionOwner(dpy_, selection) != window_) return false;
    testing_x::announce_tray_owner(dpy_, root, selection, window_);
    XSync(dpy_, False);
    // Started last: from here on the thread is the one using this connection, until stop() has
    // joined it.
    thread_ = std::thread([this] { run(); });
    return true;
}

// Looks for dock requests every 10 ms. XNextEvent is called just when an event is pending, since
// it would otherwise block and the thread would not see stopping_.
void TrayHost::run() {
    const Atom opcode = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
    while (!stopping_) {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            // A tray message carries a timestamp, then the opcode, then for a dock request the
            // icon's window. Messages of other kinds are passed over.
            if (e.type != ClientMessage || e.xclient.message_type != opcode ||
                e.xclient.data.l[1] != kTrayRequestDock)
                continue;
            const auto icon = ::Window(e.xclient.data.l[2]);
            // Put back on the screen when the host's connection closes, as a panel that quits does.
            XAddToSaveSet(dpy_, icon);
            XReparentWindow(dpy_, icon, window_, kIconAt, kIconAt);
            XMapRaised(dpy_, icon);
            XSync(dpy_, False);
            // icon() is called from the test's thread, so the window's id is handed over under the
            // lock, and not before the icon is mapped in the host.
            std::lock_guard lock(mutex_);
            icon_ = icon;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// The order matters: the flag ends the loop, the join waits for the thread's last Xlib call, and
// then the connection it used can be closed. Closing it also takes down the host's window. With
// nothing started it does no harm, so start() and the destructor both call it.
void TrayHost::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    std::lock_guard lock(mutex_);
    icon_ = 0;
}

// A point to click within the docked icon, in screen coordinates, or nothing while no icon has
// docked. On a screen 1920 wide it is 1920 - 96 + 4 + 11 = 1839 across and 15 down.
std::optional<QPoint> TrayHost::icon() const {
    std::lock_guard lock(mutex_);
    if (!icon_) return std::nullopt;
    return QPoint(screen_width_ - kTrayWidth + kIconAt + 11, kIconAt + 11);
}

// ---- Picture

namespace {

// Capitals drawn letter-spaced come one letter a text: compared without case.
bool same_text(const std::string& drawn, std::string_view want, bool part) {
    // The plain comparison of bytes comes first as the cheap one. The second goes through QString,
    // so that upper-casing works on Cyrillic letters too and not just on ASCII.
    if (part ? drawn.find(want) != std::string::npos : drawn == want) return true;
    const QString a = QString::fromStdString(drawn).toUpper();
    const QString b = QString::fromUtf8(want.data(), qsizetype(want.size())).toUpper();
    return part ? a.contains(b) : a == b;
}

// Letters drawn one a text, side by side on one line of one element, read as the word they make
// (a wider gap is a space): added as one more item.
void join_letters(std::vector<Item>& items) {
    // Letters in reading order: a paint of part of the window logs its letters after those it
    // kept from the paints before, so one word's letters need not lie side by side in the list.
    const auto letter = [&items](std::size_t k) {
        // Counted in UTF-16 units, so that a Cyrillic letter, two bytes in UTF-8, is one letter
        // here.
        return items[k].kind == 't' && QString::fromStdString(items[k].text).size() == 1;
    };
    // Indices are sorted and not the items, whose own order in the list stays as the client logged
    // it.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < items.size(); ++k)
        if (letter(k)) order.push_back(k);
    // By element, then line, then place from left to right. Tops within half a pixel of each other
    // count as one line.
    std::stable_sort(order.begin(), order.end(), [&items](std::size_t a, std::size_t b) {
        const Item &x = items[a], &y = items[b];
        if (x.id != y.id) return x.id < y.id;
        if (std::abs(x.box.y() - y.box.y()) > 0.5) return x.box.y() < y.box.y();
        return x.box.x() < y.box.x();
    });
    // The words are gathered apart and appended after the loop, because growing the list while it
    // runs could move the items that first, next and prev refer to.
    std::vector<Item> runs;
    for (std::size_t i = 0; i < order.size();) {
        const Item& first = items[order[i]];
        std::size_t j = i + 1;
        Item run = first;
        for (; j < order.size(); ++j) {
            const Item& next = items[order[j]];
            const Item& prev = items[order[j - 1]];
            if (next.id != first.id || std::abs(next.box.y() - first.box.y()) > 0.5) break;
            // The gap is measured against half the width of the letter before. After a letter 10
            // wide, a gap of 4 continues the word and a gap of 7 puts a space in.
            if (next.box.x() - prev.box.right() > prev.box.width() * 0.5) run.text += ' ';
            run.text += next.text;
            run.box = run.box.united(next.box);
            // A word is as opaque as its faintest letter, so shown() refuses it while one of its
            // letters is still fading in.
            run.opacity = std::min(run.opacity, next.opacity);
        }
        // The mark lets PaintLog::next drop the word at the next partial paint and build it anew
        // from the letters then on the window.
        run.joined = true;
        // A letter standing alone gives no word, since it is in the list as itself already.
        if (j - i > 1) runs.push_back(std::move(run));
        i = j;
    }
    for (Item& r : runs) items.push_back(std::move(r));
}

}  // namespace

// The first match in the list's order, whatever its opacity. The pointer goes into this picture's
// items, so it is good until the next paint is read from the log.
const Item* Picture::text(std::string_view t, bool part) const {
    for (const Item& i : items)
        if (i.kind == 't' && same_text(i.text, t, part)) return &i;
    return nullptr;
}

// A kind of zero takes an item of any kind; otherwise both the id and the kind have to match.
const Item* Picture::id(std::string_view want, char kind) const {
    for (const Item& i : items)
        if (i.id == want && (!kind || i.kind == kind)) return &i;
    return nullptr;
}

bool Picture::shown(std::string_view t, bool part) const {
    for (const Item& i : items)
        if (i.kind == 't' && i.opacity >= 0.999 && same_text(i.text, t, part)) return true;
    return false;
}

bool Picture::shown_id(std::string_view want) const {
    for (const Item& i : items)
        if (i.id == want && i.opacity >= 0.999) return true;
    return false;
}

// Finds an editor that shows more strongly than the field painted under it. An editor at 0.9 needs
// an overlapping item of kind 'i' at 0.85 or more; with a field at 0.5 it is returned. Editors at
// 0.02 or less count as invisible and are passed over.
const Item* Picture::editor_over_layer() const {
    for (const Item& e : editors) {
        if (e.opacity <= 0.02) continue;
        const bool painted = std::any_of(items.begin(), items.end(), [&e](const Item& i) {
            return i.kind == 'i' && i.box.intersects(e.box) && i.opacity >= e.opacity - 0.05;
        });
        if (!painted) return &e;
    }
    return nullptr;
}

// The first editor logged as focused, or null when none has the focus.
const Item* Picture::focused_editor() const {
    for (const Item& e : editors)
        if (e.focused) return &e;
    return nullptr;
}

const Item* Picture::ring() const {
    for (const Item& i : items)
        if (i.kind == 'r') return &i;
    return nullptr;
}

// The lowest editor in the window, leaving out one that overlaps the search field when that field
// is painted. Null when no other editor is there.
const Item* Picture::composer_editor() const {
    const Item* search = id("xp-search", 'i');
    const Item* low = nullptr;
    for (const Item& i : editors)
        if ((!search || !search->box.intersects(i.box)) && (!low || i.box.y() > low->box.y())) low = &i;
    return low;
}

// The lowest text of a message, found by its id's prefix. Texts less than 20 high are left out, so
// a smaller text further down is not taken for the message.
const Item* Picture::lowest_message() const {
    const Item* m = nullptr;
    for (const Item& i : items)
        if (i.kind == 't' && i.id.starts_with("msgsel-") && i.box.height() >= 20 &&
            (!m || i.box.y() > m->box.y()))
            m = &i;
    return m;
}

// Tells a caret's blink from a real paint by the area of the last paint: at most 12 by 48 pixels,
// not empty, and touching an item of kind 'i'. The waits and frame counts pass such paints over.
bool Picture::caret_only() const {
    // A caret is a couple of pixels wide; the strip painted for it is a few more.
    if (area.isEmpty() || area.width() > 12 || area.height() > 48) return false;
    return std::any_of(items.begin(), items.end(),
                       [this](const Item& i) { return i.kind == 'i' && area.intersects(i.box); });
}

// The text of a tooltip that has fully appeared; tooltip_drawn() also says yes to one still
// fading.
const Item* Picture::tooltip() const {
    for (const Item& i : items)
        if (i.kind == 't' && i.opacity >= 0.999 && i.id.starts_with("tfw-tooltip")) return &i;
    return nullptr;
}

// Any item of a tooltip at any opacity counts, so a test that wants no tooltip at all should ask
// this one.
bool Picture::tooltip_drawn() const {
    return std::any_of(items.begin(), items.end(),
                       [](const Item& i) { return i.id.starts_with("tfw-tooltip"); });
}

// For a failure message. The heading counts the items of every kind, while the lines below it are
// the texts alone, each cut to 60 bytes, which is 30 Cyrillic letters.
std::string Picture::dump() const {
    std::ostringstream out;
    out << "frame " << frames << ", " << items.size() << " items\n";
    for (const Item& i : items) {
        if (i.kind != 't') continue;
        out << "  " << i.id << " \"" << i.text.substr(0, 60) << "\" at " << i.box.x() << "," << i.box.y()
            << " " << i.box.width() << "x" << i.box.height() << " opacity " << i.opacity << "\n";
    }
    return out.str();
}

// ---- PaintLog

bool PaintLog::next() {
    // The client makes the log file, perhaps well after the first call. Until then each call tries
    // to open it again and reports that there is nothing new.
    if (!in_.is_open()) {
        in_.open(path_, std::ios::binary);
        if (!in_.is_open()) return false;
    }
    // One call takes in one paint: true once a line has changed the picture, false when no whole
    // line is left. Callers that want the newest picture therefore call until it is false.
    for (;;) {
        char buf[65536];
        // An earlier read that reached the end leaves the stream in a failed state, and without
        // clearing it the lines the client has added since would not be read.
        in_.clear();
        std::string line;
        // The client may be in the middle of writing a line, so what has no line end yet waits in
        // partial_ for the rest.
        const auto nl = partial_.find('\n');
        if (nl != std::string::npos) {
            line = partial_.substr(0, nl);
            partial_.erase(0, nl + 1);
        } else {
            in_.read(buf, sizeof buf);
            const auto got = in_.gcount();
            if (got <= 0) return false;
            partial_.append(buf, static_cast<std::size_t>(got));
            continue;
        }
        // Parsing is told not to throw: a line that is no JSON object, or has no texts, is skipped
        // and the loop goes on to the next.
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("texts")) continue;
        // A paint of part of the window keeps what lies outside that part.
        const auto& a = j["area"];
        const QRectF area(a[0].get<double>(), a[1].get<double>(), a[2].get<double>(), a[3].get<double>());
        const auto& sz = j["size"];
        // A paint that covers the window from its corner to its full size starts from an empty
        // list, and nothing of the picture before is carried over.
        const bool whole = area.contains(QRectF(0, 0, sz[0].get<double>(), sz[1].get<double>()));
        std::vector<Item> kept, repainted;
        if (!whole)
            for (Item& i : picture_.items) {
                // Joined words are left behind, as join_letters makes them again below. Kept, they
                // would stand in the list twice, or outlive their letters.
                if (i.joined) continue;
                (area.intersects(i.box) ? repainted : kept).push_back(std::move(i));
            }
        // An entry holds the kind, the text, the id, then x, y, width and height, then the
        // opacity.
        for (const auto& t : j["texts"]) {
            Item i;
            i.kind = t[0].get<std::string>()[0];
            i.text = t[1].get<std::string>();
            i.id = t[2].get<std::string>();
            i.box = QRectF(t[3].get<double>(), t[4].get<double>(), t[5].get<double>(), t[6].get<double>());
            i.opacity = t[7].get<double>();
            // A part that cuts through a text logs only its piece inside the part; the rest of it
            // is still on the window from the paint before.
            for (const Item& was : repainted)
                if (was.kind == i.kind && was.text == i.text && was.id == i.id && !area.contains(was.box) &&
                    was.box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(i.box) &&
                    (was.box & area).adjusted(-0.5, -0.5, 0.5, 0.5).contains(i.box)) {
                    // Say a text spans 0 to 100 and the paint covers 60 to 80: the log gives 60 to
                    // 80, which fits the overlap of the old box with the area to half a pixel, so
                    // the box goes back to 0 to 100. Without this a click on its centre, and every
                    // later comparison, would go by the piece.
                    i.box = was.box;
                    break;
                }
            kept.push_back(std::move(i));
        }
        // Joining waits until kept and new letters are together, since a partial paint may redraw
        // just some letters of a word.
        join_letters(kept);
        picture_.items = std::move(kept);
        // Unlike the items, the editors are taken afresh from each paint, whatever its area. A
        // line without inputs leaves none.
        picture_.editors.clear();
        if (j.contains("inputs"))
            for (const auto& e : j["inputs"]) {
                Item i;
                i.kind = 'n';
                i.box =
                    QRectF(e[0].get<double>(), e[1].get<double>(), e[2].get<double>(), e[3].get<double>());
                i.opacity = e[4].get<double>();
                // Focus, value and veil are read when the entry is long enough, so a shorter one
                // still gives the editor's box and opacity.
                i.focused = e.size() > 5 && e[5].get<double>() > 0;
                if (e.size() > 6) i.value = e[6].get<std::string>();
                if (e.size() > 7) i.veil = e[7].get<double>();
                picture_.editors.push_back(std::move(i));
            }
        picture_.origin = QPoint(j["origin"][0].get<int>(), j["origin"][1].get<int>());
        picture_.size = QSize(sz[0].get<int>(), sz[1].get<int>());
        picture_.ms = j["ms"].get<double>();
        picture_.area = area;
        // Numbers the paints taken in, the caret's among them. FrameWatch tells by this number
        // whether it has looked at a picture yet.
        ++picture_.frames;
        return true;
    }
}

// ---- XInput

bool XInput::open(const char* display_name) {
    // Returns false when there is no display or no XTest extension; in the second case the
    // connection stays open until close().
    dpy_ = XOpenDisplay(display_name);
    if (!dpy_) return false;
    ignore_gone_windows();
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor)) return false;
    // Spare key codes for characters the keymap lacks (Cyrillic on a plain Xvfb).
    int min_kc = 0, max_kc = 0, per = 0;
    XDisplayKeycodes(dpy_, &min_kc, &max_kc);
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    // From the highest code down, up to 40 codes with no symbol on any level. The table has per
    // entries for each code, so with a lowest code of 8 and per 7, code 10 has entries 14 to 20.
    for (int kc = max_kc; kc >= min_kc && spare_.size() < 40; --kc) {
        bool empty = true;
        for (int k = 0; k < per; ++k)
            if (map[(kc - min_kc) * per + k] != NoSymbol) empty = false;
        if (empty) spare_.push_back(static_cast<unsigned long>(kc));
    }
    XFree(map);
    return true;
}

XInput::~XInput() {
    close();
}

// Takes the symbols off the borrowed key codes again, as the display may be the machine's own and
// outlive the test. A second call finds no connection and does nothing.
void XInput::close() {
    if (!dpy_) return;
    for (unsigned long kc : restore_) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(dpy_, static_cast<int>(kc), 1, &none, 1);
    }
    XSync(dpy_, False);
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    restore_.clear();
}

// Coordinates are the screen's, and -1 stands for the screen the pointer is on. XSync returns once
// the X server has taken the event, which does not yet mean that the client has handled it.
void XInput::move(QPoint p) {
    XTestFakeMotionEvent(dpy_, -1, p.x(), p.y(), CurrentTime);
    XSync(dpy_, False);
}

// Shift goes down before the button and up after it, so that both the press and the release carry
// it.
void XInput::click(QPoint p, int button, bool shift) {
    move(p);
    std::this_thread::sleep_for(30ms);  // the pointer's arrival is its own event, as a hand's is
    const unsigned shift_kc = XKeysymToKeycode(dpy_, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(dpy_, shift_kc, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), True, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(20ms);
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy_, shift_kc, False, CurrentTime);
    XSync(dpy_, False);
}

// Buttons 4 and 5 are the wheel's up and down, one press and release for each notch: 3 scrolls
// down three notches, -3 up three, and 0 just moves the pointer.
void XInput::wheel(QPoint p, int clicks) {
    move(p);
    const unsigned button = clicks > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(clicks); ++i) {
        XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
    }
    XSync(dpy_, False);
}

void XInput::tap(unsigned kc, bool shift) {
    const unsigned shift_kc = XKeysymToKeycode(dpy_, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(dpy_, shift_kc, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy_, shift_kc, False, CurrentTime);
    XSync(dpy_, False);
}

// The name is an X key symbol's, such as Return or Escape. Control is held around the whole tap,
// outside Shift.
void XInput::key(std::string_view name, bool ctrl, bool shift) {
    const KeySym sym = XStringToKeysym(std::string(name).c_str());
    const unsigned kc = XKeysymToKeycode(dpy_, sym);
    const unsigned ctrl_kc = XKeysymToKeycode(dpy_, XK_Control_L);
    if (ctrl) XTestFakeKeyEvent(dpy_, ctrl_kc, True, CurrentTime);
    tap(kc, shift);
    if (ctrl) XTestFakeKeyEvent(dpy_, ctrl_kc, False, CurrentTime);
    XSync(dpy_, False);
}

// Works in two passes: the first finds or makes a key for each character, the second taps them. A
// character with no key is left out once the spare codes have run out, and Live::type then sees
// that the text did not arrive whole.
void XInput::type(std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // Each character's key: the keymap's own, or a spare key code given the character's symbol.
    struct Press {
        unsigned kc;
        bool shift;
    };
    std::vector<Press> presses;
    std::map<KeySym, unsigned> added;
    bool remapped = false;
    for (const char32_t c : text.toUcs4()) {
        // X gives Latin-1 characters their own code as symbol and others the code with 0x01000000
        // added: the Cyrillic capital U+041F becomes 0x0100041F.
        const KeySym sym = c < 0x100 ? KeySym(c) : KeySym(0x01000000 | c);
        // For a capital A the key's unshifted symbol is a small a, so Shift is asked for. A symbol
        // already given a spare code in this call goes on to the lookup below and uses that code
        // again.
        if (const unsigned kc = XKeysymToKeycode(dpy_, sym); kc && !added.count(sym)) {
            // Upper-case Latin letters sit on the shifted level of their key.
            presses.push_back({kc, XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(kc), 0, 0) != sym});
            continue;
        }
        auto it = added.find(sym);
        if (it == added.end()) {
            if (spare_.empty()) continue;
            const unsigned long kc = spare_.back();
            spare_.pop_back();
            restore_.push_back(kc);
            // The same symbol on both levels, so that the key gives the character with Shift or
            // without.
            KeySym syms[2] = {sym, sym};
            XChangeKeyboardMapping(dpy_, static_cast<int>(kc), 2, syms, 1);
            it = added.emplace(sym, static_cast<unsigned>(kc)).first;
            remapped = true;
        }
        presses.push_back({it->second, false});
    }
    // The server has the new symbols before the first key goes down, or the key would arrive while
    // it still means nothing.
    if (remapped) XSync(dpy_, False);
    for (const Press& p : presses) tap(p.kc, p.shift);
}

// Counts the pixels that stand out from the background, taken to be the commonest colour in the
// rectangle. It reads the screen itself, not the paint log, so it sees what really got there.
int XInput::inked_pixels(QRect r) const {
    const int sw = DisplayWidth(dpy_, DefaultScreen(dpy_)), sh = DisplayHeight(dpy_, DefaultScreen(dpy_));
    // Asking for an image beyond the root window is an X error, so the rectangle is first cut to
    // the screen. Nothing left of it counts as no ink.
    r &= QRect(0, 0, sw, sh);
    if (r.isEmpty()) return 0;
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), r.x(), r.y(), static_cast<unsigned>(r.width()),
                            static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
    if (!img) return 0;
    std::map<unsigned long, int> counts;
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) ++counts[XGetPixel(img, x, y)];
    const unsigned long bg = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                 return a.second < b.second;
                             })->first;
    auto channel = [](unsigned long px, int shift) { return static_cast<int>((px >> shift) & 0xff); };
    int inked = 0;
    for (const auto& [px, n] : counts) {
        int diff = 0;
        for (int shift : {16, 8, 0}) diff = std::max(diff, std::abs(channel(px, shift) - channel(bg, shift)));
        // One channel more than 85 away is enough. On a background of 0x202020, a pixel of
        // 0xE0E0E0 differs by 192 and counts, while 0x606060 differs by 64 and does not, which
        // keeps faint edges out.
        if (diff > 85) inked += n;
    }
    XDestroyImage(img);
    return inked;
}

// A press or a release alone, so that a test can move the pointer between the two.
void XInput::button(int button, bool down) {
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XSync(dpy_, False);
}

// Colours row by row, so the pixel at x, y of the rectangle is at y * width + x. The rectangle is
// not cut to the screen here and has to lie within it. An empty result means that the image could
// not be had.
std::vector<std::uint32_t> XInput::pixels(QRect r) const {
    std::vector<std::uint32_t> out;
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), r.x(), r.y(), static_cast<unsigned>(r.width()),
                            static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(std::size_t(r.width()) * std::size_t(r.height()));
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            out.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF));
    XDestroyImage(img);
    return out;
}

namespace {

// The next event for `window` of one of the types, within `ms`; false when none came.
bool next_event(Display* dpy, ::Window window, std::initializer_list<int> types, XEvent& ev, double ms,
                const std::function<void(XEvent&)>& other = {}) {
    // Polls until the time is up, so that a window that does not answer cannot hang the test.
    const double until = steady_ms() + ms;
    while (steady_ms() < until) {
        while (XPending(dpy)) {
            XNextEvent(dpy, &ev);
            if (ev.xany.window == window && std::find(types.begin(), types.end(), ev.type) != types.end())
                return true;
            // Events that are not the awaited one are handed on: drag_files has to answer requests
            // for its data while it waits for the target's reply.
            if (other) other(ev);
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

}  // namespace

// Asks the clipboard's owner for its text the X way: the owner writes it as a property on the
// window made here and then sends SelectionNotify. Nothing comes back when no answer arrives
// within a second, or when the owner has no such text to give.
std::optional<std::string> XInput::clipboard_text() {
    const ::Window me = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(dpy_, "CLIPBOARD", False),
               utf8 = XInternAtom(dpy_, "UTF8_STRING", False),
               into = XInternAtom(dpy_, "TAMVEX_LIVE_CLIP", False);
    XConvertSelection(dpy_, clipboard, utf8, into, me, CurrentTime);
    XFlush(dpy_);
    std::optional<std::string> out;
    XEvent ev;
    if (next_event(dpy_, me, {SelectionNotify}, ev, 1000) && ev.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is in units of four bytes, so up to 4 MiB is read, and the property is
        // deleted with the reading.
        XGetWindowProperty(dpy_, me, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                           &data);
        if (data) {
            out = std::string(reinterpret_cast<char*>(data), n);
            XFree(data);
        }
    }
    XDestroyWindow(dpy_, me);
    return out;
}

// Plays the source of an XDND file drag: enter, one position for each point, then a drop or a
// leave. The result tells for each point whether the window would take the files there, and
// whether the drop was finished. Without points nothing is sent.
XInput::Dragged XInput::drag_files(unsigned long target, const std::vector<QPoint>& points,
                                   const std::vector<std::string>& paths) {
    Dragged out;
    if (points.empty()) return out;
    const auto atom = [this](const char* name) { return XInternAtom(dpy_, name, False); };
    const Atom selection = atom("XdndSelection"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
               status = atom("XdndStatus"), leave = atom("XdndLeave"), drop = atom("XdndDrop"),
               finished = atom("XdndFinished"), copy = atom("XdndActionCopy"), uris = atom("text/uri-list"),
               targets = atom("TARGETS");
    std::string list;
    for (const std::string& p : paths)
        list += "file://" + QString::fromStdString(p).toUtf8().toPercentEncoding("/").toStdString() + "\r\n";
    const ::Window source = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, source, PropertyChangeMask);
    XSetSelectionOwner(dpy_, selection, source, CurrentTime);
    // Every XDND message from a source carries the source's window first, by which the target
    // knows whom to answer and ask.
    const auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.display = dpy_;
        ev.xclient.window = target;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(source);
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        XSendEvent(dpy_, target, False, NoEventMask, &ev);
        XFlush(dpy_);
    };
    // What the window asks of the dragged data while it decides or takes the drop.
    const auto answer = [&](XEvent& ev) {
        // Serves the dragged data from the connection that waits, as the source window belongs to
        // it. The reply echoes the request's fields, so that the asker can match it.
        if (ev.type != SelectionRequest || ev.xselectionrequest.owner != source) return;
        const XSelectionRequestEvent& rq = ev.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = rq.requestor;
        reply.xselection.selection = rq.selection;
        reply.xselection.target = rq.target;
        reply.xselection.time = rq.time;
        reply.xselection.property = rq.property;
        // TARGETS asks which formats there are; the answer names the two that are served here.
        if (rq.target == targets) {
            Atom offered[2] = {targets, uris};
            XChangeProperty(dpy_, rq.requestor, rq.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 2);
        } else if (rq.target == uris) {
            XChangeProperty(dpy_, rq.requestor, rq.property, uris, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()),
                            static_cast<int>(list.size()));
        } else {
            // A reply without a property tells the asker that this format is not to be had, so it
            // need not wait for data.
            reply.xselection.property = None;
        }
        XSendEvent(dpy_, rq.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
    };
    // The top byte holds the protocol's version, 5. The lowest bit stays clear, which says that
    // the formats are all in this message, here the one for file lists.
    send(enter, 5L << 24, static_cast<long>(uris), 0, 0);
    bool last = false;
    for (const QPoint& p : points) {
        // The screen position is packed into one number, x above y: 100 across and 50 down gives
        // 6553650.
        send(position, 0, (long(p.x()) << 16) | (p.y() & 0xFFFF), CurrentTime, static_cast<long>(copy));
        XEvent ev;
        // One position at a time: the next goes once the window answered this one.
        last = next_event(dpy_, source, {ClientMessage}, ev, 2000, answer) &&
               ev.xclient.message_type == status && (ev.xclient.data.l[1] & 1);
        out.accepted.push_back(last);
        std::this_thread::sleep_for(30ms);
    }
    // The answer at the last point decides. A refusal there, another message or no answer within
    // two seconds ends the drag with a leave, even if an earlier point was accepted.
    if (!last) {
        send(leave, 0, 0, 0, 0);
    } else {
        send(drop, 0, CurrentTime, 0, 0);
        XEvent ev;
        // The target usually asks for the file list after the drop, so requests are answered
        // during this wait too. Five seconds without XdndFinished leave dropped false.
        out.dropped = next_event(dpy_, source, {ClientMessage}, ev, 5000, answer) &&
                      ev.xclient.message_type == finished;
    }
    XDestroyWindow(dpy_, source);
    XSync(dpy_, False);
    return out;
}

// The process's windows now on screen, with their sizes, found by the process id they carry.
// Windows that carry none cannot be told apart and are left out.
std::vector<std::pair<unsigned long, QSize>> XInput::windows_of(int pid) const {
    const Atom pid_atom = XInternAtom(dpy_, "_NET_WM_PID", False);
    std::vector<std::pair<unsigned long, QSize>> out;
    const Atom managed = XInternAtom(dpy_, "WM_STATE", False);
    // The root's children, and under a window manager those of its frames: the windows it manages
    // there (marked so), not the icons a tray host holds.
    const auto look = [&](auto&& self, ::Window under, bool frames) -> void {
        ::Window root_ret = 0, parent = 0, *kids = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy_, under, &root_ret, &parent, &kids, &n)) return;
        for (unsigned int i = 0; i < n; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy_, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) != Success ||
                !data) {
                // Without a process id a child of the root may be a window manager's frame, so its
                // own children are looked at, one level down and no further.
                if (frames) self(self, kids[i], false);
                continue;
            }
            // Xlib hands over 32-bit properties as an array of long, whatever the size of a long,
            // hence the cast.
            const long owner = items ? *reinterpret_cast<long*>(data) : 0;
            XFree(data);
            if (!frames) {
                unsigned char* state = nullptr;
                if (XGetWindowProperty(dpy_, kids[i], managed, 0, 1, False, managed, &type, &format, &items,
                                       &after, &state) != Success ||
                    !state)
                    continue;
                XFree(state);
            }
            XWindowAttributes a;
            // Windows made but not mapped are passed over, and so is one that went away since the
            // tree was read.
            if (owner != pid || !XGetWindowAttributes(dpy_, kids[i], &a) || a.map_state != IsViewable) continue;
            out.push_back({kids[i], QSize(a.width, a.height)});
        }
        if (kids) XFree(kids);
    };
    look(look, DefaultRootWindow(dpy_), true);
    return out;
}

// The largest window by area, so the main window at 1280 by 800 wins over a menu at 300 by 200.
// Zero when the process shows none yet.
unsigned long XInput::window_of(int pid) const {
    unsigned long best = 0;
    long best_area = 0;
    for (const auto& [w, size] : windows_of(pid))
        if (long(size.width()) * size.height() > best_area)
            best = w, best_area = long(size.width()) * size.height();
    return best;
}

void XInput::resize(unsigned long window, QSize size) {
    XResizeWindow(dpy_, window, static_cast<unsigned>(size.width()), static_cast<unsigned>(size.height()));
    XSync(dpy_, False);
}

namespace {

// Monitors set by a client came with RandR 1.5, which gives 105 here; 1.4 gives 104 and is
// refused.
bool has_monitors(Display* dpy) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
           major * 100 + minor >= 105;
}

}  // namespace

// Lays one named monitor over the whole screen with the physical size asked for, which sets the
// density a program works out: 1920 pixels over 508 mm, or 20 inches, make 96 to the inch. False
// when RandR is too old or the screen has no output to tie the monitor to.
bool XInput::set_monitor(const char* name, QSize millimetres) {
    if (!has_monitors(dpy_)) return false;
    const ::Window root = DefaultRootWindow(dpy_);
    XRRScreenResources* res = XRRGetScreenResources(dpy_, root);
    if (!res) return false;
    const bool any = res->noutput > 0;
    if (any) {
        XRRMonitorInfo* m = XRRAllocateMonitor(dpy_, 1);
        m->name = XInternAtom(dpy_, name, False);
        m->x = m->y = 0;
        m->width = DisplayWidth(dpy_, DefaultScreen(dpy_));
        m->height = DisplayHeight(dpy_, DefaultScreen(dpy_));
        m->mwidth = millimetres.width();
        m->mheight = millimetres.height();
        m->outputs[0] = res->outputs[0];
        XRRSetMonitor(dpy_, root, m);
        XRRFreeMonitors(m);
    }
    XRRFreeScreenResources(res);
    XSync(dpy_, False);
    return any;
}

// True says that RandR is new enough and the request went out, not that a monitor of that name was
// there.
bool XInput::delete_monitor(const char* name) {
    if (!has_monitors(dpy_)) return false;
    XRRDeleteMonitor(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, name, False));
    XSync(dpy_, False);
    return true;
}

// ---- Live

Live::Live() = default;

Live::~Live() {
    // A client that ended before the scenario did says how, whatever the scenario checked.
    if (client_.pid > 0 && !client_alive()) std::printf("the client had ended: %s\n", client_end().c_str());
    // The client goes first, while its server and display still stand, so that it does not run
    // into their loss. The work folder goes last, as the client writes its log and errors there.
    client_.stop();
    server.stop();
    x.close();
    // With an error code, a folder that cannot be removed does not throw out of the destructor.
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
}

// Takes the display away from under the client, for a display started here; the machine's own is
// left alone and gives false. The harness's connections close first, since Xlib ends the program
// when a server it is connected to goes.
bool Live::stop_display() {
    if (display_.pid <= 0) return false;
    tray.stop();
    x.close();
    display_.stop();
    return true;
}

// Brings everything up in the order of need, the client last. At the first thing missing it gives
// the reason in why and returns false; what had been started by then is left to the destructor.
bool Live::start(std::string& why) {
    // ctest reads this line as a skip rather than a pass (the SKIP_REGULAR_EXPRESSION of every live group).
    const auto skip = [&why](const char* reason) {
        why = reason;
        std::printf("%s%s\n", kLiveSkipText, reason);
        std::fflush(stdout);
        return false;
    };
    // A display of its own, so that runs of the suite need not wait for each other's screen and
    // keyboard; the machine's where there is no X server to start.
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    // With -displayfd the server picks a free number itself and writes it to standard output when
    // it is ready, so 99 read there becomes :99. If no number comes, the display from the
    // environment stays.
    if (fs::exists("/usr/bin/Xvfb") && bench::spawn(display_,
                                                    {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                     "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                                                    {}, bench::Pipe::Stdout))
        if (const auto n = bench::read_line(display_.out); n && !n->empty()) display = ":" + *n;
    if (display.empty()) return skip("no X display");
    display_name_ = display;
    if (with_tray && !tray.start(display)) return skip("no notification area on the display");
    if (!x.open(display.c_str())) return skip("the X display has no test extension");
    if (!server.start()) return skip("the test server did not start");
    char tmpl[] = "/tmp/tamvex-live-XXXXXX";
    if (!mkdtemp(tmpl)) return skip("no work folder");
    work_ = tmpl;
    for (const char* d : {"data", "keys", "cache", "config", "bin"}) fs::create_directories(work_ / d);
    // The browser the device sign-in opens: a stand-in that notes the address.
    {
        // The bin folder stands first in the client's PATH below, so this script is found before
        // the system's opener. It appends its first argument as a line to the file that
        // opened_urls() reads.
        const fs::path opener = work_ / "bin" / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (work_ / "opened").string()
                              << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
    }
    const fs::path log = work_ / "paint.log";
    // The file does not exist yet; PaintLog keeps trying until the client has made it.
    log_.open(log);
    const char* path = std::getenv("PATH");
    std::vector<std::string> env{"VDRM_API_URL=" + server.base_url(),
                                 "VDRM_DATA_DIR=" + (work_ / "data").string(),
                                 "VDRM_KEY_DIR=" + (work_ / "keys").string(),
                                 "XDG_CACHE_HOME=" + (work_ / "cache").string(),
                                 "XDG_CONFIG_HOME=" + (work_ / "config").string(),
                                 "VDRM_AUDIO=null",
                                 "QT_QPA_PLATFORM=xcb",
                                 "DISPLAY=" + display,
                                 "TAMVEX_PAINT_LOG=" + log.string(),
                                 // No session bus to start: with none named, the bus library forks
                                 // a launcher from its own thread, and under the sanitizers that
                                 // child can hang on an allocator lock taken at the fork, the
                                 // client waiting on it before its first frame.
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (work_ / "no-bus").string(),
                                 "PATH=" + (work_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
    for (const std::string& own : client_env) {
        // The name is taken with its equals sign, so that setting PATH does not also remove a
        // variable whose name merely begins so. The default entry goes before the test's own is
        // added, and the list holds the name once.
        const std::string name = own.substr(0, own.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(own);
    }
    // Done after the additions, so a name both set and unset ends up out of the list.
    for (const std::string& name : client_env_unset)
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    // A bench may time another build's client against this one.
    const char* bin = std::getenv("TAMVEX_LIVE_CLIENT");
    // The test's own choice of program comes first, then the environment's if it is not empty,
    // then the client built along with the tests.
    const std::string chosen = !program.empty() ? program
                               : bin && *bin    ? std::string(bin)
                                                : std::string(TAMVEX_CLIENT_BIN);
    if (!bench::spawn(client_, {chosen}, env, bench::Pipe::Nothing, (work_ / "client.stderr").string()))
        return skip("the client program did not start");
    return true;
}

// Says in words how the client stands or ended, with the last 40 lines of its standard error at
// most.
std::string Live::client_end() {
    // A client still running is told with its log too: one that never paints says why there.
    std::string out = client_alive()        ? std::string("running")
                      : client_.end_status ? bench::describe_end(*client_.end_status)
                                           : std::string("not started");
    std::ifstream err(work_ / "client.stderr");
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);) {
        lines.push_back(std::move(line));
        if (lines.size() > 40) lines.erase(lines.begin());
    }
    out += lines.empty() ? "; nothing on standard error" : "; standard error ends:";
    for (const auto& line : lines) out += "\n  " + line;
    return out;
}

// Waits until the picture is right and has drawn nothing more for quiet ms, and gives the time
// from since to the last right frame. With since 1000, right frames at 1080 and 1120 and quiet 50,
// it returns 120 once the clock is at 1170. A wrong frame in between starts the search anew. The
// result may be longer than within, so a caller with a limit has to compare it.
std::optional<double> Live::wait(const std::function<bool(const Picture&)>& done, double since, double within,
                                 double quiet) {
    // Past the time asked for, a little more is read, so that a late picture shows as late and not
    // as missing.
    const double give_up = since + within + 2000;
    std::optional<double> held;  // when the picture last became or stayed right
    for (;;) {
        const double now = steady_ms();
        if (log_.next()) {
            // A focused input's caret blinks on its own timer, whatever the scenario did.
            if (log_.picture().caret_only()) continue;
            held = done(log_.picture()) ? std::optional<double>(log_.picture().ms) : std::nullopt;
            continue;
        }
        // The picture may have been right before the wait began and no frame need follow. It then
        // counts from since, so a frame at 900 with since 1000 gives 0.
        if (!held && done(log_.picture())) held = std::max(since, log_.picture().ms);
        if (held && now - std::max(*held, since) >= quiet) return std::max(0.0, *held - since);
        // Reached when the log has been read to its end, so the last frames of a client that ended
        // are still judged before the wait gives up.
        if (now >= give_up || !client_alive()) return std::nullopt;
        std::this_thread::sleep_for(3ms);
    }
}

// Counts the paints logged over the given time. Those logged before the call are read away first
// and do not count.
std::uint64_t Live::frames_during(double ms) {
    drain();
    // A focused input's caret blinks on its own timer: those paints are no frames of the window.
    std::uint64_t frames = 0;
    const auto read = [&] {
        while (log_.next())
            if (!log_.picture().caret_only()) ++frames;
    };
    const double end = steady_ms() + ms;
    while (steady_ms() < end) {
        read();
        std::this_thread::sleep_for(20ms);
    }
    // Picks up what was logged during the last sleep.
    read();
    return frames;
}

// Moves the pointer away after a click, so that no hover effect or tooltip disturbs the pictures
// that follow. The place comes from the last picture read, so one has to have been read before.
void Live::park_pointer() {
    // The middle of the title bar, above the channel's header: nothing there reacts to a pointer.
    const Picture& p = log_.picture();
    x.move(p.origin + QPoint(p.size.width() / 2 + 40, 14));
}

void Live::drain() {
    while (log_.next()) {
    }
}

// Adds the window's place on the screen to the middle of a box, as XInput works in screen
// coordinates. After a move of the window it holds once a paint with the new origin has been read.
QPoint Live::on_screen(const QRectF& box) const {
    return log_.picture().origin + box.center().toPoint();
}

void Live::click(const Item& at, int button) {
    x.click(on_screen(at.box), button);
}

// Reads the log to its end first, so that the click goes where the text is now. A text not found
// means no click and no error here; the caller's next wait shows it.
void Live::click_text(std::string_view text, int button) {
    drain();
    if (const Item* i = picture().text(text)) click(*i, button);
}

void Live::click_id(std::string_view id, char kind, int button) {
    drain();
    if (const Item* i = picture().id(id, kind)) click(*i, button);
}

// A right click just inside the text's corner: the small box's centre is 5 across and 7 down from
// the top left, so even a very short text is hit.
bool Live::open_message_menu(const Item& text) {
    x.click(on_screen(QRectF(text.box.topLeft() + QPointF(4, 6), QSizeF(2, 2))), 3);
    park_pointer();
    // The menu's entry motion, and a busy machine's share of it.
    return wait([](const Picture& p) { return p.shown("Переслать"); }, steady_ms(), 120 + 150).has_value();
}

// Puts a message by the given user into the server's model and then tells the connected clients,
// as if somebody else had written it. The channel has to belong to a server in the model, as its
// server is looked up without a check. Returns the message's id.
std::int64_t Live::post_as(const std::string& tid, std::int64_t channel, const std::string& content) {
    nlohmann::ordered_json event;
    std::int64_t id = 0;
    server.with_model([&](vdrm_test::Model& m) {
        id = m.next_message_id;
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const auto msg = m.new_message(channel, tid, content, now);
        m.messages[channel].push_back(msg);
        event = {{"t", "message_new"}, {"message", msg}, {"server_id", *m.server_of_channel(channel)}};
    });
    server.hub().broadcast(event);
    return id;
}

// How long the client's main thread has stood ready without getting a processor, since it began; a
// test takes the difference of two readings. On Linux the main thread's id is the process id,
// hence the pid twice in the path. Zero when the file cannot be read.
double Live::ui_thread_waited_ms() const {
    const std::string pid = std::to_string(client_.pid);
    const auto s = bench::read_schedstat("/proc/" + pid + "/task/" + pid + "/schedstat");
    return s ? double(s->wait_ns) / 1e6 : 0;
}

// Goes through the browser sign-in without a browser: click the button, wait for the client to ask
// the server for a device code, approve that code on the server, and wait for the server rail to
// appear.
bool Live::sign_in() {
    if (!wait([](const Picture& p) { return p.shown("Войти через браузер"); }, steady_ms(), 20000, 0))
        return false;
    click_text("Войти через браузер");
    park_pointer();
    // Up to 250 looks 20 ms apart, so five seconds, for a request that the client sends on its own
    // time and that no paint announces.
    for (int i = 0; i < 250 && !server.last_device_code(); ++i) std::this_thread::sleep_for(20ms);
    const auto code = server.last_device_code();
    if (!code) return false;
    server.approve_device_login(*code, "100000000000000001");
    return wait([](const Picture& p) { return p.shown_id("rail-1"); }, steady_ms(), 8000, 0).has_value();
}

// Needs the rail on the window already, so it comes after sign_in().
bool Live::open_lounge() {
    click_id("rail-" + std::to_string(vdrm_test::demo::kLounge));
    park_pointer();
    return wait([](const Picture& p) { return p.shown(vdrm_test::demo::kGeneralName); }, steady_ms(), 8000, 0)
        .has_value();
}

// The whole way from a fresh client to an open channel; a step that fails stops the ones after it.
bool Live::open_general() {
    if (!sign_in() || !open_lounge()) return false;
    click_text(vdrm_test::demo::kGeneralName);
    park_pointer();
    return wait([](const Picture& p) { return p.shown(vdrm_test::demo::kHello); }, steady_ms(), kContent + kSlack)
        .has_value();
}

bool Live::focus_composer() {
    drain();
    const Item* low = nullptr;
    for (const Item& i : picture().items)
        if (i.kind == 'i' && (!low || i.box.y() > low->box.y())) low = &i;
    if (!low) return false;
    // Copied, because the wait below reads new paints and low would then point into a list that is
    // gone.
    const QRectF box = low->box;
    click(*low);
    return wait(
               [box](const Picture& p) {
                   // Focus anywhere is not enough: the focused editor has to overlap the field
                   // that was clicked.
                   const Item* f = p.focused_editor();
                   return f && f->box.intersects(box);
               },
               steady_ms(), 1000, 0)
        .has_value();
}

// Types into whichever editor has the focus and waits for the client to log the text there. The
// value need just end with it, so text already in front does not matter.
bool Live::type(std::string_view utf8) {
    x.type(utf8);
    return wait(
               [utf8](const Picture& p) {
                   const Item* f = p.focused_editor();
                   return f && f->value.ends_with(utf8);
               },
               steady_ms(), 1000, 0)
        .has_value();
}

// The addresses the client has opened so far, oldest first. Empty before the first, when the file
// does not exist yet.
std::vector<std::string> Live::opened_urls() const {
    std::vector<std::string> out;
    std::ifstream in(work_ / "opened");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace live
