#pragma once

#include "platform/global_hotkeys/hotkey.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamvex {

// Global hotkeys of one thread over its own X connection (XGrabKey on the root window). Presses are
// collected by take_pressed(); a held key reports once, like a hotkey registered without repeat.
class X11HotkeyGrabber {
  public:
    X11HotkeyGrabber() = default;
    ~X11HotkeyGrabber();
    X11HotkeyGrabber(const X11HotkeyGrabber&) = delete;
    X11HotkeyGrabber& operator=(const X11HotkeyGrabber&) = delete;

    // Grabs the key under id (replacing an earlier grab of that id). The error text names the cause:
    // "нет дисплея X11", "нет такой клавиши", "она уже у другого действия" (another id of this grabber
    // has the combination), or "ошибка X11 <code>" (10 = taken by another program).
    std::optional<std::string> grab(int id, const Hotkey& hotkey);
    void ungrab(int id);
    // Lets go of every key; a press of one that came before and was not taken yet goes on to the
    // focused window, with the keys typed after it, instead of being lost (a key capture starting
    // gets the key pressed as it starts).
    void ungrab_all_passing_on();
    // Ids whose key went down since the last call.
    std::vector<int> take_pressed();
    // Whether the key of a grab is held, as of the last take_pressed (the keyboard's state is read
    // there: a press lets go of the keyboard and of the key at once, so its repeats and its release
    // go to the focused window; the key is taken again once released).
    bool is_down(int id) const;

  private:
    struct Grab {
        unsigned keycode;
        unsigned mods;
        bool down = false;
        bool left = false;  // let go of while held, to be taken again once released
    };
    bool open();
    // The key's own repeats, off while it is held and let go of.
    void set_repeat(const Grab& g, bool on);
    int take_key(const Grab& g);  // the X error code, 0 when taken
    void leave_key(const Grab& g);
    void* display_ = nullptr;
    bool open_failed_ = false;
    std::map<int, Grab> grabs_;
};

}  // namespace tamvex
