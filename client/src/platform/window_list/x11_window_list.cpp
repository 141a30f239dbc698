#include "platform/window_list/window_list.h"

#include "platform/x11_errors/x11_errors.h"

#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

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

// A window that lies wholly on the screen is read directly (under a compositing manager that is
// its own backing picture); one that reaches beyond it goes through a composite pixmap, which holds
// all of it.
XImage* read_window(Display* d, Window w, int width, int height) {
    Window child = 0;
    int x = 0, y = 0;
    const Screen* screen = DefaultScreenOfDisplay(d);
    if (XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child) && x >= 0 && y >= 0 &&
        x + width <= WidthOfScreen(screen) && y + height <= HeightOfScreen(screen))
        if (XImage* image = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) return image;
    int event = 0, error = 0;
    if (!XCompositeQueryExtension(d, &event, &error)) return nullptr;
    XCompositeRedirectWindow(d, w, CompositeRedirectAutomatic);
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, w);
    XSync(d, False);
    XImage* image = pixmap ? XGetImage(d, pixmap, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap) : nullptr;
    if (pixmap) XFreePixmap(d, pixmap);
    XCompositeUnredirectWindow(d, w, CompositeRedirectAutomatic);
    XSync(d, False);
    return image;
}

std::optional<QImage> thumbnail_on(Display* d, std::uint64_t handle, std::uint32_t box_w, std::uint32_t box_h) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, Window(handle), &a) || a.map_state != IsViewable) return std::nullopt;
    const std::optional<ThumbSize> size = thumbnail_size(a.width, a.height, box_w, box_h);
    if (!size) return std::nullopt;
    XImage* image = read_window(d, Window(handle), a.width, a.height);
    if (!image) return std::nullopt;
    QImage out(int(size->w), int(size->h), QImage::Format_ARGB32);
    for (std::uint32_t y = 0; y < size->h; ++y) {
        const int sy = int(std::uint64_t(y) * std::uint64_t(a.height) / size->h);
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(int(y)));
        for (std::uint32_t x = 0; x < size->w; ++x) {
            const int sx = int(std::uint64_t(x) * std::uint64_t(a.width) / size->w);
            const unsigned long p = XGetPixel(image, sx, sy);
            row[x] = qRgba(int(channel(p, image->red_mask)), int(channel(p, image->green_mask)),
                           int(channel(p, image->blue_mask)), 255);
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
    return thumbnail_on(d.get(), handle, box_w, box_h);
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
            for (std::uint64_t h : handles) {
                if (stop_ || std::chrono::steady_clock::now() >= deadline) break;
                if (std::optional<QImage> image = thumbnail_on(d.get(), h, box_w, box_h))
                    made.emplace_back(h, std::move(*image));
            }
        }
        if (!stop_ && deliver) deliver(serial, std::move(made));
        busy_ = false;
    });
    return serial;
}

}  // namespace tamvex
