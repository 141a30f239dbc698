#include "platform/global_hotkeys/x11_hotkey_grabber.h"

#include "platform/global_hotkeys/key_capture.h"
#include "platform/global_hotkeys/vk_keysym.h"
#include "platform/x11_errors/x11_errors.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tamvex {

namespace {

Display* dpy(void* p) {
    return static_cast<Display*>(p);
}

unsigned x_mods(std::uint32_t modifiers) {
    unsigned m = 0;
    if (modifiers & kModAlt) m |= Mod1Mask;
    if (modifiers & kModCtrl) m |= ControlMask;
    if (modifiers & kModShift) m |= ShiftMask;
    if (modifiers & kModWin) m |= Mod4Mask;
    return m;
}

// The keyboard's map as the server has it now: a connection's own copy is not renewed while
// another reads its events, and the layouts may have changed since.
class Keymap {
  public:
    explicit Keymap(Display* d) : xkb_(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
        XkbStateRec state{};
        if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) active_ = state.group;
    }
    ~Keymap() {
        if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    }
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    KeySym base(unsigned keycode, int group) const {
        if (!xkb_ || keycode < xkb_->min_key_code || keycode > xkb_->max_key_code) return NoSymbol;
        const auto k = static_cast<KeyCode>(keycode);
        return group < XkbKeyNumGroups(xkb_, k) ? XkbKeySymEntry(xkb_, k, 0, group) : NoSymbol;
    }
    // The layout a key's place is read in: the active one when it has Latin letters, else the
    // first that has; none when no layout has.
    std::optional<int> latin_group() const {
        if (!xkb_) return std::nullopt;
        const auto latin = [&](int group) {
            for (unsigned k = xkb_->min_key_code; k <= xkb_->max_key_code; ++k)
                if (const KeySym s = base(k, group); s >= XK_a && s <= XK_z) return true;
            return false;
        };
        if (latin(active_)) return active_;
        for (int g = 0; g < XkbNumKbdGroups; ++g)
            if (g != active_ && latin(g)) return g;
        return std::nullopt;
    }
    // Where a Latin layout has the keysym, as a captured key's code was read; 0 when none has.
    KeyCode latin_key(KeySym sym) const {
        if (const std::optional<int> g = latin_group())
            for (unsigned k = xkb_->min_key_code; k <= xkb_->max_key_code; ++k)
                if (base(k, *g) == sym) return static_cast<KeyCode>(k);
        return 0;
    }

  private:
    XkbDescPtr xkb_;
    int active_ = 0;
};

// Caps Lock and Num Lock must not stop a hotkey.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

X11HotkeyGrabber::~X11HotkeyGrabber() {
    if (!display_) return;
    for (auto& [id, g] : grabs_) {
        if (g.left) set_repeat(g, true);
        for (unsigned extra : kIgnored)
            XUngrabKey(dpy(display_), static_cast<int>(g.keycode), g.mods | extra,
                       DefaultRootWindow(dpy(display_)));
    }
    XCloseDisplay(dpy(display_));
}

bool X11HotkeyGrabber::open() {
    if (display_) return true;
    if (open_failed_) return false;
    install_x_error_handler();
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        open_failed_ = true;
        return false;
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy(display_), True, &supported);
    // No key mask on the root: a grab delivers its own keys, and a selection would also hand us
    // every ungrabbed press that lands on the root, which then reads as a hotkey once grabbed again.
    return true;
}

std::optional<std::string> X11HotkeyGrabber::grab(int id, const Hotkey& hotkey) {
    ungrab(id);
    if (!open()) return std::string("нет дисплея X11");
    KeySym sym = vk_to_keysym(hotkey.vk);
    KeyCode code = sym ? Keymap(dpy(display_)).latin_key(sym) : 0;
    if (!code && sym) code = XKeysymToKeycode(dpy(display_), sym);
    if (!code) return std::string("нет такой клавиши");
    Grab g{code, x_mods(hotkey.modifiers)};
    // The server would let one connection grab a combination twice, as one grab: a press would
    // count for both ids, and letting go of either would free it for both.
    for (const auto& [other, held] : grabs_)
        if (held.keycode == g.keycode && held.mods == g.mods)
            return std::string("она уже у другого действия");
    if (const int err = take_key(g)) return "ошибка X11 " + std::to_string(err);
    // A program killed while the key was held never put its repeats back, a setting of the X server
    // that outlives it; a grab's key repeats whenever it is not held, as its release leaves it.
    set_repeat(g, true);
    XSync(dpy(display_), False);
    grabs_[id] = g;
    return std::nullopt;
}

int X11HotkeyGrabber::take_key(const Grab& g) {
    Window root = DefaultRootWindow(dpy(display_));
    // Errors of a grab arrive asynchronously: the sync hands them to this trap.
    XErrorTrap trap(dpy(display_));
    // The keyboard freezes at a press of the key until take_pressed lets go of it: the keys typed
    // meanwhile (another one pressed before the hotkey is up) wait at the server and then reach the
    // focused window, where an asynchronous grab would bring them here, to be lost.
    for (unsigned extra : kIgnored)
        XGrabKey(dpy(display_), static_cast<int>(g.keycode), g.mods | extra, root, True, GrabModeAsync,
                 GrabModeSync);
    XSync(dpy(display_), False);
    const int err = trap.error();
    if (err) {
        leave_key(g);
        XSync(dpy(display_), False);
    }
    return err;
}

void X11HotkeyGrabber::leave_key(const Grab& g) {
    Window root = DefaultRootWindow(dpy(display_));
    for (unsigned extra : kIgnored)
        XUngrabKey(dpy(display_), static_cast<int>(g.keycode), g.mods | extra, root);
}

void X11HotkeyGrabber::set_repeat(const Grab& g, bool on) {
    XkbDescPtr xkb = XkbAllocKeyboard();
    if (!xkb) return;
    if (XkbGetControls(dpy(display_), XkbPerKeyRepeatMask, xkb) == Success && xkb->ctrls) {
        unsigned char& bits = xkb->ctrls->per_key_repeat[g.keycode / 8];
        const unsigned char bit = static_cast<unsigned char>(1u << (g.keycode % 8));
        bits = on ? (bits | bit) : (bits & ~bit);
        XkbSetControls(dpy(display_), XkbPerKeyRepeatMask, xkb);
    }
    XkbFreeKeyboard(xkb, 0, True);
}

void X11HotkeyGrabber::ungrab(int id) {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    if (display_) {
        if (it->second.left) set_repeat(it->second, true);
        leave_key(it->second);
        // A press not yet taken holds the keyboard frozen, and take_pressed, which would thaw it,
        // may not come again for a key let go of. Its press event stays queued all the same.
        XUngrabKeyboard(dpy(display_), CurrentTime);
        XSync(dpy(display_), False);
    }
    grabs_.erase(it);
}

void X11HotkeyGrabber::ungrab_all_passing_on() {
    if (display_) {
        // The keys first, so that none takes the press again; the grab its press began lasts.
        for (auto& [id, g] : grabs_) {
            if (g.left) set_repeat(g, true);
            leave_key(g);
        }
        // The press that froze the keyboard is handled again as though nothing were grabbed.
        XAllowEvents(dpy(display_), ReplayKeyboard, CurrentTime);
        XUngrabKeyboard(dpy(display_), CurrentTime);
        XSync(dpy(display_), False);
        // Its copy here goes: a key taken again later would read it as a new press.
        while (XPending(dpy(display_)) > 0) {
            XEvent ev;
            XNextEvent(dpy(display_), &ev);
        }
    }
    grabs_.clear();
}

std::vector<int> X11HotkeyGrabber::take_pressed() {
    std::vector<int> ids;
    if (!display_) return ids;
    bool any_down = false, let_go = false;
    while (XPending(dpy(display_)) > 0) {
        XEvent ev;
        XNextEvent(dpy(display_), &ev);
        if (ev.type != KeyPress && ev.type != KeyRelease) continue;
        // A grabbed key's press takes the whole keyboard until its release: the focused window
        // would lose the keys (and the desktop would count it inactive) while push to talk is
        // held. Let go of it at once; the key's state is read from the keyboard below.
        if (ev.type == KeyPress) {
            XUngrabKeyboard(dpy(display_), ev.xkey.time);
            let_go = true;
        }
        unsigned state = ev.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (auto& [id, g] : grabs_) {
            if (g.keycode != ev.xkey.keycode) continue;
            if (ev.type == KeyRelease) {
                g.down = false;
            } else if (state == g.mods && !g.down) {
                g.down = true;
                ids.push_back(id);
            }
        }
    }
    // While it is held the key itself is let go too: each of its repeats would take the keyboard
    // again until the next call, and a key typed then would come here, lost to the focused window.
    // Its repeats are switched off meanwhile, or they would type into that window (a letter key).
    for (auto& [id, g] : grabs_)
        if (g.down && !g.left) {
            leave_key(g);
            set_repeat(g, false);
            g.left = let_go = true;
        }
    if (let_go) XFlush(dpy(display_));
    for (const auto& [id, g] : grabs_) any_down |= g.down;
    if (any_down) {
        // Its release goes to the focused window now, not to this connection.
        char keys[32];
        XQueryKeymap(dpy(display_), keys);
        for (auto& [id, g] : grabs_)
            if (g.down) g.down = keys[g.keycode / 8] & (1 << (g.keycode % 8));
    }
    // Let go of, the key is taken again; one another program took meanwhile is tried again later.
    for (auto& [id, g] : grabs_)
        if (g.left && !g.down) {
            set_repeat(g, true);
            g.left = take_key(g) != 0;
            if (g.left) set_repeat(g, false);
        }
    return ids;
}

bool X11HotkeyGrabber::is_down(int id) const {
    auto it = grabs_.find(id);
    return it != grabs_.end() && it->second.down;
}

std::uint32_t vk_of_x_key(Display* display, unsigned keycode, unsigned long keysym) {
    // The key's character in a Latin layout, the place of the key as a Windows key code is, not
    // the sign a layout of other letters puts there ("." lies on the "/" key of the Russian one).
    if (display) {
        const Keymap map(display);
        if (const std::optional<int> g = map.latin_group())
            if (const std::uint32_t vk = keysym_to_vk(static_cast<std::uint32_t>(map.base(keycode, *g))))
                return vk;
    }
    return keysym_to_vk(static_cast<std::uint32_t>(keysym));
}

}  // namespace tamvex
