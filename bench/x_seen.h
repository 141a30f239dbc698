#pragma once

// Input through the X server to a window of the bench's own process, and the first picture the X
// server then gets from it (its damage), on a connection of their own: what a user's click or
// wheel notch takes to show, as the X server sees it, with the event loop (and `pump`) running
// in between as the program's would.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <thread>
#include <vector>

namespace bench {

class XSeen {
  public:
    // Watches the top-level window of `w`; false without a display or the extensions.
    bool open(QWidget* w) {
        dpy_ = XOpenDisplay(nullptr);
        int base = 0, err = 0, major = 0, minor = 0;
        if (!dpy_ || !XDamageQueryExtension(dpy_, &event_, &err) ||
            !XTestQueryExtension(dpy_, &base, &err, &major, &minor))
            return false;
        damage_ = XDamageCreate(dpy_, static_cast<Window>(w->window()->winId()), XDamageReportNonEmpty);
        XSync(dpy_, False);
        return true;
    }
    ~XSeen() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    void move(QPoint global) {
        XTestFakeMotionEvent(dpy_, -1, global.x(), global.y(), CurrentTime);
        XSync(dpy_, False);
    }
    // Until the window has put nothing for `quiet_ms`.
    void rest(const std::function<void()>& pump, double quiet_ms = 200) {
        while (next(pump, quiet_ms) >= 0) {
        }
    }
    // A button pressed and let go (1: a click of the left one; 4 and 5: a wheel notch up and down),
    // timed from the press to the first damage after it; negative when none came within a second.
    // A click acts on its release, and a press that changes nothing paints nothing.
    double press(int button, const std::function<void()>& pump) {
        rest(pump);
        QElapsedTimer t;
        t.start();
        XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), True, CurrentTime);
        XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), False, CurrentTime);
        XFlush(dpy_);
        return next(pump, 1000, &t);
    }

    // A pointer move, timed the same way.
    double move_timed(QPoint global, const std::function<void()>& pump) {
        rest(pump);
        QElapsedTimer t;
        t.start();
        XTestFakeMotionEvent(dpy_, -1, global.x(), global.y(), CurrentTime);
        XFlush(dpy_);
        return next(pump, 1000, &t);
    }

    // A key (an X keysym) pressed and released, timed the same way.
    double key(unsigned long keysym, const std::function<void()>& pump) {
        rest(pump);
        const KeyCode code = XKeysymToKeycode(dpy_, keysym);
        QElapsedTimer t;
        t.start();
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        XFlush(dpy_);
        return next(pump, 1000, &t);
    }

    // What the program runs on its own (a command its handler would run), timed the same way.
    double after(const std::function<void()>& act, const std::function<void()>& pump) {
        rest(pump);
        QElapsedTimer t;
        t.start();
        act();
        return next(pump, 1000, &t);
    }

    // `count` wheel notches (button 5: down, 4: up) with the pointer at `global`, each timed the
    // same way; the ones that brought no picture within a second are left out.
    std::vector<double> notches(QPoint global, int button, int count, const std::function<void()>& pump) {
        move(global);
        std::vector<double> out;
        for (int i = 0; i < count; ++i)
            if (const double took = press(button, pump); took >= 0) out.push_back(took);
        return out;
    }

  private:
    // The next damage within `ms`, in ms after `since` (or after the call); negative when none.
    double next(const std::function<void()>& pump, double ms, const QElapsedTimer* since = nullptr) {
        QElapsedTimer t;
        t.start();
        const QElapsedTimer& from = since ? *since : t;
        while (t.elapsed() < ms) {
            pump();
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == event_ + XDamageNotify) {
                    XDamageSubtract(dpy_, damage_, None, None);
                    XFlush(dpy_);
                    return double(from.nsecsElapsed()) / 1e6;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return -1;
    }
    Display* dpy_ = nullptr;
    int event_ = 0;
    Damage damage_ = 0;
};

}  // namespace bench
