#include "platform/window_list/window_list.h"

#include "platform/x11_errors/x11_errors.h"
#include "util/shared_library.h"

#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <bit>
#include <limits>
#include <memory>

namespace tamvex {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A window that vanished between two requests raises an X error, which the process's handler drops
// (the default one would end the process): calls check their results instead.
DisplayPtr open_display() {
    install_x_error_handler();
    return DisplayPtr(XOpenDisplay(nullptr));
}

template <class T>
std::vector<T> property(Display* d, Window w, Atom prop, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    std::vector<T> out;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &actual, &format, &count, &rest, &data) != Success)
        return out;
    if (data && actual == type) {
        if (format == 32)
            for (unsigned long i = 0; i < count; ++i) out.push_back(T(reinterpret_cast<unsigned long*>(data)[i]));
        else if (format == 8)
            for (unsigned long i = 0; i < count; ++i) out.push_back(T(data[i]));
    }
    if (data) XFree(data);
    return out;
}

std::string window_title(Display* d, Window w) {
    const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    std::vector<char> bytes = property<char>(d, w, net_name, utf8);
    QString title;
    if (!bytes.empty()) {
        title = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    } else {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            title = QString::fromLocal8Bit(name);
            XFree(name);
        }
    }
    return title.trimmed().toStdString();
}

bool is_tool_window(Display* d, Window w) {
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const char* tool_kinds[] = {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP",
                                "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_SPLASH"};
    for (Atom kind : property<Atom>(d, w, type, XA_ATOM))
        for (const char* name : tool_kinds)
            if (kind == XInternAtom(d, name, True)) return true;
    return false;
}

std::vector<Window> top_level_windows(Display* d) {
    const Window root = DefaultRootWindow(d);
    // A window manager lists the client windows (its frames are the root's children).
    std::vector<Window> list = property<Window>(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW);
    if (!list.empty()) return list;
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, root, &r, &parent, &children, &n) && children) {
        list.assign(children, children + n);
        XFree(children);
    }
    return list;
}

bool is_capturable_window(Display* d, Window w, std::vector<CaptureWindow>& out) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return true;
    if (a.map_state != IsViewable || a.override_redirect || a.c_class == InputOnly) return true;
    if (is_tool_window(d, w)) return true;
    if (a.width < kMinCaptureSide || a.height < kMinCaptureSide) return true;
    const std::vector<long> pid = property<long>(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL);
    if (!pid.empty() && pid.front() == long(getpid())) return true;
    std::string title = window_title(d, w);
    if (title.empty()) return true;
    out.push_back({std::move(title), std::uint64_t(w)});
    return true;
}

std::uint32_t to_u32(float v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.f) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(v);
}

// 8 bits of a channel from a pixel and its mask.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long bits = mask >> shift;
    const unsigned long v = (pixel & mask) >> shift;
    return std::uint32_t(bits >= 255 ? v >> (std::bit_width(bits) - 8) : v * 255 / bits);
}

// A window of a program that never answers its Expose still gets a picture after this; a program
// that answers at all does so well within it, even on a busy machine.
constexpr auto kDrawWait = std::chrono::seconds(1);
// Its program's drawing may take a few requests after the first one shows.
constexpr auto kDrawSettle = std::chrono::milliseconds(20);

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool meets(const Rect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// The composite and damage libraries are loaded by the first picture taken: only a share's window
// list needs them. Without one, pictures are taken as on a server without its extension.
// clang-format off
#define TAMVEX_XCOMPOSITE_FUNCTIONS(X)                                                              \
    X(XCompositeQueryExtension) X(XCompositeQueryVersion) X(XCompositeRedirectWindow)              \
    X(XCompositeUnredirectWindow) X(XCompositeNameWindowPixmap)
#define TAMVEX_XDAMAGE_FUNCTIONS(X)                                                                 \
    X(XDamageQueryExtension) X(XDamageCreate) X(XDamageSubtract) X(XDamageDestroy)
// clang-format on

struct XCompositeLib {
    bool loaded = false;
    TAMVEX_XCOMPOSITE_FUNCTIONS(TAMVEX_LIB_MEMBER)
};
struct XDamageLib {
    bool loaded = false;
    TAMVEX_XDAMAGE_FUNCTIONS(TAMVEX_LIB_MEMBER)
};

TAMVEX_LIB_LOADER(XCompositeLib, xcomposite_lib, "libXcomposite.so.1", TAMVEX_XCOMPOSITE_FUNCTIONS)
TAMVEX_LIB_LOADER(XDamageLib, xdamage_lib, "libXdamage.so.1", TAMVEX_XDAMAGE_FUNCTIONS)

#define XCompositeQueryExtension (xcomposite_lib().XCompositeQueryExtension)
#define XCompositeQueryVersion (xcomposite_lib().XCompositeQueryVersion)
#define XCompositeRedirectWindow (xcomposite_lib().XCompositeRedirectWindow)
#define XCompositeUnredirectWindow (xcomposite_lib().XCompositeUnredirectWindow)
#define XCompositeNameWindowPixmap (xcomposite_lib().XCompositeNameWindowPixmap)
#define XDamageQueryExtension (xdamage_lib().XDamageQueryExtension)
#define XDamageCreate (xdamage_lib().XDamageCreate)
#define XDamageSubtract (xdamage_lib().XDamageSubtract)
#define XDamageDestroy (xdamage_lib().XDamageDestroy)

// Without a compositing manager the server keeps no pixels for the parts of a window that another
// one covers or that lie beyond the screen. Such windows are redirected off-screen while their
// pictures are made: each gets a picture of its own and an Expose, which its program answers by
// drawing into that picture. The redirection ends with this object (or with its connection).
class OffscreenWindows {
  public:
    OffscreenWindows(Display* d, const std::vector<Window>& windows) : d_(d) {
        int event = 0, error = 0, major = 0, minor = 2;
        if (!xcomposite_lib().loaded || !XCompositeQueryExtension(d, &event, &error) || !XCompositeQueryVersion(d, &major, &minor) ||
            (major == 0 && minor < 2))
            return;
        const bool managed = compositing_manager(d);
        const bool damage = xdamage_lib().loaded && XDamageQueryExtension(d, &damage_event_, &error);
        damage_event_ += XDamageNotify;
        const std::vector<Rect> stack = top_level_stack();
        XErrorTrap trap(d);  // takes the errors of windows that go away meanwhile
        for (Window w : windows) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
            Window child = 0;
            int x = 0, y = 0;
            if (!XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child)) continue;
            const Rect r{x, y, a.width, a.height};
            const bool off_screen =
                x < 0 || y < 0 || x + a.width > a.screen->width || y + a.height > a.screen->height;
            // A compositing manager keeps every window's picture: only the parts beyond the screen
            // need the window's own picture, and it is there already.
            if (!off_screen && (managed || !covered(w, r, stack))) continue;
            Entry e{w, a.border_width, 0, managed};
            if (!managed) {
                XCompositeRedirectWindow(d, w, CompositeRedirectAutomatic);
                if (damage) {
                    // A new damage object reports the whole window at once: emptied, it reports
                    // what the program draws, with the serials of this request on.
                    e.damage = XDamageCreate(d, w, XDamageReportNonEmpty);
                    e.drawing_from = NextRequest(d);
                    XDamageSubtract(d, e.damage, None, None);
                }
                e.drawn = !damage;
            }
            entries_.push_back(e);
        }
        // A window that went away meanwhile gives an error here and no picture later.
        XSync(d, False);
    }

    ~OffscreenWindows() {
        XErrorTrap trap(d_);
        for (const Entry& e : entries_) {
            if (e.damage) XDamageDestroy(d_, e.damage);
            if (!e.managed) XCompositeUnredirectWindow(d_, e.window, CompositeRedirectAutomatic);
        }
        XSync(d_, False);
    }

    OffscreenWindows(const OffscreenWindows&) = delete;
    OffscreenWindows& operator=(const OffscreenWindows&) = delete;

    // Waits until each redirected window's program has drawn, a short while more, or `deadline`.
    void wait_for_drawing(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop) {
        using Clock = std::chrono::steady_clock;
        if (std::none_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.damage != 0; }))
            return;
        deadline = std::min(deadline, Clock::now() + kDrawWait);
        std::optional<Clock::time_point> settled;
        for (;;) {
            if (stop && *stop) return;
            while (XPending(d_) > 0) {
                XEvent ev;
                XNextEvent(d_, &ev);
                if (ev.type != damage_event_) continue;
                const Damage damage = reinterpret_cast<XDamageNotifyEvent&>(ev).damage;
                for (Entry& e : entries_)
                    if (e.damage == damage && ev.xany.serial >= e.drawing_from) e.drawn = true;
            }
            const auto now = Clock::now();
            if (!settled &&
                std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.drawn; }))
                settled = now + kDrawSettle;
            const auto until = std::min(deadline, settled.value_or(deadline));
            if (now >= until) return;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            ::poll(&p, 1, int(std::clamp<long long>(left, 1, 10)));
        }
    }

    // The window's own picture (its inside, without the border), or none when it has no such
    // picture here.
    XImage* read(Window w, int width, int height) {
        auto it =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.window == w; });
        if (it == entries_.end()) return nullptr;
        XErrorTrap trap(d_);
        const Pixmap pixmap = XCompositeNameWindowPixmap(d_, w);
        XSync(d_, False);
        if (trap.error() != 0) return nullptr;
        XImage* image = XGetImage(d_, pixmap, it->border, it->border, unsigned(width), unsigned(height),
                                  AllPlanes, ZPixmap);
        XFreePixmap(d_, pixmap);
        return image;
    }

  private:
    struct Entry {
        Window window;
        int border;
        Damage damage;
        bool managed;
        bool drawn = true;
        unsigned long drawing_from = 0;
    };

    static bool compositing_manager(Display* d) {
        const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
        return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
    }

    // The root's children from the bottom up: the areas of the viewable ones with their borders,
    // the others empty.
    std::vector<Rect> top_level_stack() {
        stack_windows_.clear();
        std::vector<Rect> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n) || !children) return out;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            Rect r;
            if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable &&
                a.c_class == InputOutput)
                r = {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
            stack_windows_.push_back(children[i]);
            out.push_back(r);
        }
        XFree(children);
        return out;
    }

    // Whether a window above the one holding `w` (a child of the root) overlaps its area.
    bool covered(Window w, const Rect& area, const std::vector<Rect>& stack) {
        Window top = w;
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d_, top, &root, &parent, &children, &n)) return false;
            if (children) XFree(children);
            if (parent == root || parent == 0) break;
            top = parent;
        }
        auto it = std::find(stack_windows_.begin(), stack_windows_.end(), top);
        if (it == stack_windows_.end()) return false;
        for (auto i = std::size_t(it - stack_windows_.begin()) + 1; i < stack.size(); ++i)
            if (stack[i].meets(area)) return true;
        return false;
    }

    Display* d_;
    int damage_event_ = 0;
    std::vector<Entry> entries_;
    std::vector<Window> stack_windows_;
};

// A window that keeps its pixels on the screen is read directly (under a compositing manager that
// is its own picture); the others through their off-screen pictures.
XImage* read_window(Display* d, Window w, const XWindowAttributes& a, OffscreenWindows& offscreen) {
    if (XImage* image = offscreen.read(w, a.width, a.height)) return image;
    Window child = 0;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child) || x < 0 || y < 0 ||
        x + a.width > a.screen->width || y + a.height > a.screen->height)
        return nullptr;
    return XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
}

std::optional<QImage> thumbnail_on(Display* d, std::uint64_t handle, std::uint32_t box_w, std::uint32_t box_h,
                                   OffscreenWindows& offscreen) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, Window(handle), &a) || a.map_state != IsViewable) return std::nullopt;
    const std::optional<ThumbSize> size = thumbnail_size(a.width, a.height, box_w, box_h);
    if (!size) return std::nullopt;
    XImage* image = read_window(d, Window(handle), a, offscreen);
    if (!image) return std::nullopt;
    // A pixmap's image carries no colour masks: they are the window's visual's.
    const unsigned long red = a.visual->red_mask, green = a.visual->green_mask, blue = a.visual->blue_mask;
    QImage out(int(size->w), int(size->h), QImage::Format_ARGB32);
    for (std::uint32_t y = 0; y < size->h; ++y) {
        const int sy = int(std::uint64_t(y) * std::uint64_t(a.height) / size->h);
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(int(y)));
        for (std::uint32_t x = 0; x < size->w; ++x) {
            const int sx = int(std::uint64_t(x) * std::uint64_t(a.width) / size->w);
            const unsigned long p = XGetPixel(image, sx, sy);
            row[x] = qRgba(int(channel(p, red)), int(channel(p, green)), int(channel(p, blue)), 255);
        }
    }
    XDestroyImage(image);
    return out;
}

}  // namespace

void sort_capture_windows(std::vector<CaptureWindow>& windows) {
    std::vector<std::pair<std::string, CaptureWindow>> keyed;
    keyed.reserve(windows.size());
    for (CaptureWindow& w : windows) keyed.emplace_back(QString::fromStdString(w.title).toLower().toStdString(), std::move(w));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    windows.clear();
    for (auto& [key, w] : keyed) {
        if (windows.size() == kMaxCaptureWindows) break;
        windows.push_back(std::move(w));
    }
}

std::vector<CaptureWindow> list_capture_windows() {
    std::vector<CaptureWindow> out;
    DisplayPtr d = open_display();
    if (!d) return out;
    for (Window w : top_level_windows(d.get())) is_capturable_window(d.get(), w, out);
    sort_capture_windows(out);
    return out;
}

std::optional<ThumbSize> thumbnail_size(int w, int h, std::uint32_t box_w, std::uint32_t box_h) {
    if (w < kMinCaptureSide || h < kMinCaptureSide) return std::nullopt;
    const float sw = float(box_w) / float(w), sh = float(box_h) / float(h);
    float scale = std::isnan(sh) ? sw : std::min(sw, sh);
    scale = std::min(scale, 1.f);
    return ThumbSize{std::max<std::uint32_t>(to_u32(float(w) * scale), 2), std::max<std::uint32_t>(to_u32(float(h) * scale), 2)};
}

std::optional<QImage> window_thumbnail(std::uint64_t handle, std::uint32_t box_w, std::uint32_t box_h) {
    DisplayPtr d = open_display();
    if (!d) return std::nullopt;
    OffscreenWindows offscreen(d.get(), {Window(handle)});
    offscreen.wait_for_drawing(std::chrono::steady_clock::now() + kDrawWait, nullptr);
    return thumbnail_on(d.get(), handle, box_w, box_h, offscreen);
}

WindowThumbnailJob::~WindowThumbnailJob() {
    cancel();
}

void WindowThumbnailJob::cancel() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    stop_ = false;
}

std::uint64_t WindowThumbnailJob::start(std::vector<std::uint64_t> handles, std::uint32_t box_w, std::uint32_t box_h,
                                        std::chrono::milliseconds cap, Deliver deliver) {
    cancel();
    const std::uint64_t serial = ++serial_;
    busy_ = true;
    worker_ = std::thread([this, handles = std::move(handles), box_w, box_h, cap, serial,
                           deliver = std::move(deliver)] {
        const auto deadline = std::chrono::steady_clock::now() + cap;
        std::vector<std::pair<std::uint64_t, QImage>> made;
        // Its own connection: the UI thread's is never touched from here.
        if (DisplayPtr d = open_display()) {
            // All redirected at once: their programs draw side by side.
            OffscreenWindows offscreen(d.get(), std::vector<Window>(handles.begin(), handles.end()));
            offscreen.wait_for_drawing(deadline, &stop_);
            for (std::uint64_t h : handles) {
                if (stop_ || std::chrono::steady_clock::now() >= deadline) break;
                if (std::optional<QImage> image = thumbnail_on(d.get(), h, box_w, box_h, offscreen))
                    made.emplace_back(h, std::move(*image));
            }
        }
        if (!stop_ && deliver) deliver(serial, std::move(made));
        busy_ = false;
    });
    return serial;
}

}  // namespace tamvex
