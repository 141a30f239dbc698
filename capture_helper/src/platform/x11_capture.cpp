#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "capture_source.h"
#include "cmdline.h"
#include "pipe_protocol.h"
#include "platform/thread_priority/thread_priority.h"

namespace tcap {

namespace {

// Xlib reports protocol errors through one process-wide handler; the capture thread reads them.
std::atomic<int> g_last_x_error{0};
int record_x_error(Display*, XErrorEvent* e) {
    g_last_x_error.store(e->error_code);
    return 0;
}

// A lost X connection cannot be resumed: end the share with a failure code the client can tell apart.
int x_connection_lost(Display*) {
    log_line("[capture] соединение с X-сервером потеряно");
    end_process(kExitSessionFailed);
}

Display* open_display(std::string& err) {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(record_x_error);
        XSetIOErrorHandler(x_connection_lost);
    });
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        err = "X-дисплей не открыт (DISPLAY=" + std::string(getenv("DISPLAY") ? getenv("DISPLAY") : "") + ")";
    return d;
}

bool bgrx_visual(Display* d, Visual* v, int depth) {
    return (depth == 24 || depth == 32) && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 &&
           v->blue_mask == 0xFF && ImageByteOrder(d) == LSBFirst;
}

// Copies an XImage (32 bpp) into a tight BGRA buffer of w x h, zero-filling what the image lacks.
bool copy_image(XImage* img, int32_t w, int32_t h, std::vector<uint8_t>& out) {
    if (!img || img->bits_per_pixel != 32) return false;
    out.resize(size_t(w) * size_t(h) * 4);
    const int32_t cw = std::min<int32_t>(w, img->width), ch = std::min<int32_t>(h, img->height);
    if (cw < w || ch < h) std::memset(out.data(), 0, out.size());
    for (int32_t y = 0; y < ch; ++y)
        std::memcpy(out.data() + size_t(y) * w * 4, img->data + size_t(y) * img->bytes_per_line,
                    size_t(cw) * 4);
    return true;
}

// Waits for an X event on the connection for at most ms.
void wait_for_events(Display* d, uint32_t ms) {
    if (XPending(d) > 0) return;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, int(ms));
}

// The part of the root window that shows the primary monitor.
struct ScreenArea {
    int32_t x = 0, y = 0, w = 1, h = 1;
    bool operator==(const ScreenArea&) const = default;
};

// RandR 1.5 monitors: the primary one, else the one holding the desktop origin, else the first;
// clipped to the root. Without monitors, the whole root.
ScreenArea primary_area(Display* d, Window root) {
    XWindowAttributes ra{};
    XGetWindowAttributes(d, root, &ra);
    const ScreenArea whole{0, 0, std::max(1, ra.width), std::max(1, ra.height)};
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &ev, &er) || !XRRQueryVersion(d, &major, &minor) || (major == 1 && minor < 5))
        return whole;
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &n);
    if (!mons) return whole;
    const XRRMonitorInfo* pick = nullptr;
    for (int i = 0; i < n && !pick; ++i)
        if (mons[i].primary) pick = &mons[i];
    for (int i = 0; i < n && !pick; ++i)
        if (mons[i].x <= 0 && mons[i].y <= 0 && mons[i].x + mons[i].width > 0 &&
            mons[i].y + mons[i].height > 0)
            pick = &mons[i];
    if (!pick && n > 0) pick = &mons[0];
    ScreenArea a = whole;
    if (pick) {
        const int32_t x0 = std::clamp(pick->x, 0, whole.w), y0 = std::clamp(pick->y, 0, whole.h);
        const int32_t x1 = std::clamp(pick->x + pick->width, 0, whole.w),
                      y1 = std::clamp(pick->y + pick->height, 0, whole.h);
        if (x1 - x0 >= 1 && y1 - y0 >= 1) a = {x0, y0, x1 - x0, y1 - y0};
    }
    XRRFreeMonitors(mons);
    return a;
}

// Screen size and monitor changes arrive as RandR events on the root.
int select_screen_changes(Display* d, Window root) {
    int ev = 0, er = 0;
    if (!XRRQueryExtension(d, &ev, &er)) return -1;
    XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    return ev;
}

bool is_screen_change(Display* d, XEvent& e, int rr_base) {
    if (rr_base < 0 || (e.type != rr_base + RRScreenChangeNotify && e.type != rr_base + RRNotify))
        return false;
    XRRUpdateConfiguration(&e);
    return true;
}

// A shared-memory image the X server writes a drawable's pixels into: made once and read into
// again, so that a frame allocates nothing, makes no page and sends no pixel over the connection.
class ShmImage {
  public:
    ShmImage() = default;
    ~ShmImage() { drop(); }
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    // An image of w x h; with `scratch`, room behind it for parts read on their own (at most half
    // the image's area, one at a time).
    std::expected<void, std::string> make(Display* d, Visual* vis, int depth, int32_t w, int32_t h,
                                          bool scratch) {
        drop();
        d_ = d;
        vis_ = vis;
        depth_ = depth;
        img_ = XShmCreateImage(d, vis, unsigned(depth), ZPixmap, nullptr, &shm_, unsigned(w), unsigned(h));
        if (!img_) return std::unexpected("XShmCreateImage: образ не создан");
        image_bytes_ = size_t(img_->bytes_per_line) * size_t(img_->height);
        scratch_bytes_ = scratch ? image_bytes_ / 2 + size_t(img_->bytes_per_line) : 0;
        shm_.shmid = shmget(IPC_PRIVATE, image_bytes_ + scratch_bytes_, IPC_CREAT | 0600);
        if (shm_.shmid < 0) return fail(std::string("shmget: ") + std::strerror(errno));
        shm_.shmaddr = img_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            shm_.shmaddr = img_->data = nullptr;
            return fail(std::string("shmat: ") + std::strerror(errno));
        }
        // The first picture would otherwise land on pages that are made and zeroed one fault at a
        // time, in the server and again here while it is converted: they are made now, at once.
        const size_t bytes = image_bytes_ + scratch_bytes_;
        if (::madvise(shm_.shmaddr, bytes, MADV_POPULATE_WRITE) != 0) std::memset(shm_.shmaddr, 0, bytes);
        g_last_x_error.store(0);
        const bool attached = XShmAttach(d, &shm_);
        XSync(d, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
        attached_ = attached && g_last_x_error.load() == 0;
        if (!attached_) return fail("XShmAttach: сегмент не принят");
        return {};
    }

    void drop() {
        if (!img_) return;
        if (attached_) XShmDetach(d_, &shm_);
        attached_ = false;
        if (shm_.shmaddr) shmdt(shm_.shmaddr);
        shm_.shmaddr = nullptr;
        img_->data = nullptr;
        XDestroyImage(img_);
        img_ = nullptr;
    }

    XImage* image() const { return img_; }
    // Rows without padding are the picture itself.
    bool tight(int32_t w) const {
        return img_ && img_->bits_per_pixel == 32 && img_->bytes_per_line == w * 4;
    }

    // Reads the whole image's size of `from` at (x, y).
    bool read(Drawable from, int32_t x, int32_t y) {
        g_last_x_error.store(0);
        return XShmGetImage(d_, from, img_, x, y, AllPlanes) && g_last_x_error.load() == 0;
    }

    // Reads w x h of `from` at (x, y) into the segment, in rows of its own, at the image's start or
    // in the scratch room; gives the header over them (for drop_part), or null when the part does
    // not fit or the server refused.
    XImage* read_part(Drawable from, int32_t x, int32_t y, uint16_t w, uint16_t h, bool in_scratch) {
        char* at = shm_.shmaddr + (in_scratch ? image_bytes_ : 0);
        const size_t room = in_scratch ? scratch_bytes_ : image_bytes_;
        XImage* part = XShmCreateImage(d_, vis_, unsigned(depth_), ZPixmap, at, &shm_, w, h);
        if (!part) return nullptr;
        g_last_x_error.store(0);
        // Xlib sends the part's place in the segment: its data pointer less the segment's start.
        if (size_t(part->bytes_per_line) * size_t(h) > room || part->bits_per_pixel != 32 ||
            !XShmGetImage(d_, from, part, x, y, AllPlanes) || g_last_x_error.load() != 0) {
            drop_part(part);
            return nullptr;
        }
        return part;
    }
    static void drop_part(XImage* part) {
        part->data = nullptr;  // the segment belongs to the whole image
        XDestroyImage(part);
    }

  private:
    std::expected<void, std::string> fail(std::string e) {
        drop();
        return std::unexpected(std::move(e));
    }

    Display* d_ = nullptr;
    Visual* vis_ = nullptr;
    int depth_ = 0;
    XImage* img_ = nullptr;
    XShmSegmentInfo shm_{};
    size_t image_bytes_ = 0, scratch_bytes_ = 0;
    bool attached_ = false;
};

// A window's picture of w x h, read with one round trip into shared memory kept across frames
// where the server offers it, else through the connection; a smaller drawable leaves the rest
// black. The caller waits for it in the ordinary class, as the screen's grab does.
class DrawableReader {
  public:
    void open(Display* d, Visual* vis, int depth, int32_t w, int32_t h) {
        d_ = d;
        w_ = w;
        h_ = h;
        close();
        if (!XShmQueryExtension(d)) return;
        if (auto r = shm_.make(d, vis, depth, w, h, false); !r)
            log_line("[capture] картинка читается без разделяемой памяти (" + r.error() + ")");
    }

    // Before the display closes.
    void close() {
        shm_.drop();
        in_segment_ = false;
    }

    // Reads rw x rh of `from` at (x, y); false when the server refused, and the last picture stays.
    bool read(Drawable from, int32_t x, int32_t y, int32_t rw, int32_t rh, std::vector<uint8_t>& buf) {
        if (shm_.image() && rw == w_ && rh == h_ && shm_.tight(w_)) {
            if (!shm_.read(from, x, y)) return false;
            in_segment_ = true;
            return true;
        }
        XImage* img = nullptr;
        if (shm_.image()) {
            img = shm_.read_part(from, x, y, uint16_t(rw), uint16_t(rh), false);
        } else {
            g_last_x_error.store(0);
            img = XGetImage(d_, from, x, y, unsigned(rw), unsigned(rh), AllPlanes, ZPixmap);
        }
        if (!img) return false;
        const bool ok = copy_image(img, w_, h_, buf);
        if (shm_.image())
            ShmImage::drop_part(img);
        else
            XDestroyImage(img);
        if (ok) in_segment_ = false;
        return ok;
    }

    // The last picture where it is in the shared segment; else it is in the caller's buffer.
    std::span<const uint8_t> picture() const {
        if (!in_segment_) return {};
        return {reinterpret_cast<const uint8_t*>(shm_.image()->data), size_t(w_) * size_t(h_) * 4};
    }

  private:
    Display* d_ = nullptr;
    int32_t w_ = 1, h_ = 1;
    ShmImage shm_;
    bool in_segment_ = false;
};

class ShmScreenCapture final : public CaptureSource {
  public:
    ~ShmScreenCapture() override {
        shm_.drop();
        if (d_) XCloseDisplay(d_);
    }

    std::expected<void, std::string> open() {
        std::string err;
        if (!(d_ = open_display(err))) return std::unexpected(err);
        if (!XShmQueryExtension(d_)) return std::unexpected("MIT-SHM: расширения нет");
        const int scr = DefaultScreen(d_);
        root_ = RootWindow(d_, scr);
        vis_ = DefaultVisual(d_, scr);
        depth_ = DefaultDepth(d_, scr);
        if (!bgrx_visual(d_, vis_, depth_))
            return std::unexpected("формат экрана не BGRX (глубина " + std::to_string(depth_) + ")");
        rr_base_ = select_screen_changes(d_, root_);
        area_ = primary_area(d_, root_);
        if (auto r = shm_.make(d_, vis_, depth_, area_.w, area_.h, true); !r) return r;
        int ev = 0, er = 0;
        if (XDamageQueryExtension(d_, &ev, &er)) {
            damage_event_ = ev + XDamageNotify;
            // Each event carries the bounding box of everything damaged since the last read: a
            // picture mostly changed is read at once, without first asking for the damaged parts.
            damage_ = XDamageCreate(d_, root_, XDamageReportBoundingBox);
            int fev = 0, fer = 0;
            if (XFixesQueryExtension(d_, &fev, &fer)) parts_ = XFixesCreateRegion(d_, nullptr, 0);
            XSync(d_, False);
        }
        return {};
    }

    GrabResult grab(std::vector<uint8_t>& buf, uint32_t timeout_ms) override {
        // The server sends its damage events and its replies, then its other clients' output (a
        // drawing program's replies) before it sleeps.
        const tamvex::OrdinaryWhileWaiting waiting;
        std::chrono::steady_clock::time_point changed_at{};
        if (damage_ && had_frame_) {
            bool damaged = drain_events();
            if (!damaged) {
                wait_for_events(d_, timeout_ms);
                damaged = drain_events();
            }
            if (!damaged) return GrabResult::nothing();
            changed_at = std::chrono::steady_clock::now();
            if (changed_at < not_before_) {
                std::this_thread::sleep_until(not_before_);
                drain_events();  // what changed meanwhile is read with it
            }
        } else {
            drain_events();
        }
        const auto read_at = std::chrono::steady_clock::now();
        if (changed_at == std::chrono::steady_clock::time_point{}) changed_at = read_at;
        if (area_changed_ || !shm_.image()) {
            area_changed_ = false;
            if (auto r = follow_area(); !r) return GrabResult::failed(r.error());
        }
        const bool mostly_damaged = damaged_area() * 2 >= int64_t(area_.w) * area_.h;
        box_ = {};
        if (damage_ && parts_ && had_frame_ && !mostly_damaged &&
            (own_picture() || buf.size() == size_t(area_.w) * size_t(area_.h) * 4)) {
            // Only the damaged parts of the last picture are read again, when they are few and small.
            XDamageSubtract(d_, damage_, None, parts_);
            int n = 0;
            XRectangle* rects = XFixesFetchRegion(d_, parts_, &n);
            std::vector<XRectangle> inside;
            int64_t area = 0;
            for (int i = 0; i < n; ++i) {
                const int32_t x0 = std::max<int32_t>(rects[i].x, area_.x),
                              y0 = std::max<int32_t>(rects[i].y, area_.y);
                const int32_t x1 = std::min<int32_t>(rects[i].x + rects[i].width, area_.x + area_.w),
                              y1 = std::min<int32_t>(rects[i].y + rects[i].height, area_.y + area_.h);
                if (x1 <= x0 || y1 <= y0) continue;
                inside.push_back({short(x0), short(y0), uint16_t(x1 - x0), uint16_t(y1 - y0)});
                area += int64_t(x1 - x0) * (y1 - y0);
            }
            if (rects) XFree(rects);
            if (inside.empty()) return GrabResult::nothing();  // changes on another monitor only
            if (inside.size() <= 16 && area * 2 < int64_t(area_.w) * area_.h) {
                if (read_parts(inside, buf)) return GrabResult::picture().read_from(changed_at, read_at);
            }
        } else if (damage_) {
            XDamageSubtract(d_, damage_, None, None);
        }
        if (!shm_.read(root_, area_.x, area_.y)) {
            // The screen may have shrunk before its event came: look again once.
            const int code = g_last_x_error.load();
            if (primary_area(d_, root_) != area_) {
                if (auto r = follow_area(); !r) return GrabResult::failed(r.error());
                return GrabResult::nothing();
            }
            return GrabResult::failed("XShmGetImage: ошибка " + std::to_string(code));
        }
        had_frame_ = true;
        // Rows without padding are the picture itself: no copy of 8 MB a frame at 1080p.
        if (!own_picture()) copy_image(shm_.image(), area_.w, area_.h, buf);
        return GrabResult::picture().read_from(changed_at, read_at);
    }

    std::span<const uint8_t> picture() const override {
        if (!own_picture() || !had_frame_) return {};
        return {reinterpret_cast<const uint8_t*>(shm_.image()->data), size_t(area_.w) * size_t(area_.h) * 4};
    }

    std::pair<int32_t, int32_t> size() const override { return {area_.w, area_.h}; }
    bool alive() override { return true; }
    bool paced() const override { return damage_ == 0; }
    void read_not_before(std::chrono::steady_clock::time_point t) override { not_before_ = t; }
    const char* kind() const override { return "shm"; }

  private:
    // The shared image is the picture when its rows are exactly width * 4 bytes.
    bool own_picture() const { return shm_.tight(area_.w); }

    // Reads each rectangle into the scratch part of the shared segment (behind the whole picture)
    // and copies its rows into place: into the shared picture, or into `buf`.
    bool read_parts(const std::vector<XRectangle>& rects, std::vector<uint8_t>& buf) {
        uint8_t* to = own_picture() ? reinterpret_cast<uint8_t*>(shm_.image()->data) : buf.data();
        for (const XRectangle& r : rects) {
            XImage* part = shm_.read_part(root_, r.x, r.y, r.width, r.height, true);
            if (!part) return false;
            const size_t row = size_t(r.width) * 4;
            for (int y = 0; y < r.height; ++y)
                std::memcpy(to + (size_t(r.y - area_.y + y) * size_t(area_.w) + size_t(r.x - area_.x)) * 4,
                            part->data + size_t(y) * size_t(part->bytes_per_line), row);
            ShmImage::drop_part(part);
        }
        return true;
    }

    // A new screen size or primary monitor: a new image of the new size, and a picture at once.
    std::expected<void, std::string> follow_area() {
        const ScreenArea a = primary_area(d_, root_);
        if (a == area_ && shm_.image()) return {};
        log_line("[capture] экран: " + std::to_string(a.w) + "×" + std::to_string(a.h) + " с " +
                 std::to_string(a.x) + "," + std::to_string(a.y));
        area_ = a;
        had_frame_ = false;
        return shm_.make(d_, vis_, depth_, area_.w, area_.h, true);
    }

    // The part of the monitor inside the damage boxes reported since the last read.
    int64_t damaged_area() const {
        const int32_t x0 = std::max(box_.x0, area_.x), y0 = std::max(box_.y0, area_.y);
        const int32_t x1 = std::min(box_.x1, area_.x + area_.w), y1 = std::min(box_.y1, area_.y + area_.h);
        return x1 > x0 && y1 > y0 ? int64_t(x1 - x0) * (y1 - y0) : 0;
    }

    bool drain_events() {
        bool any = false;
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == damage_event_) {
                any = true;
                // Boxes of events sent before the last read add to it: a superset, never less.
                const XRectangle& r = reinterpret_cast<XDamageNotifyEvent&>(e).area;
                const bool empty = box_.x1 <= box_.x0 || box_.y1 <= box_.y0;
                box_.x0 = empty ? r.x : std::min<int32_t>(box_.x0, r.x);
                box_.y0 = empty ? r.y : std::min<int32_t>(box_.y0, r.y);
                box_.x1 = empty ? r.x + r.width : std::max<int32_t>(box_.x1, r.x + r.width);
                box_.y1 = empty ? r.y + r.height : std::max<int32_t>(box_.y1, r.y + r.height);
            }
            if (is_screen_change(d_, e, rr_base_)) area_changed_ = any = true;
        }
        return any;
    }

    Display* d_ = nullptr;
    Window root_ = 0;
    Visual* vis_ = nullptr;
    int depth_ = 0;
    ScreenArea area_;
    ShmImage shm_;
    std::chrono::steady_clock::time_point not_before_{};
    Damage damage_ = 0;
    struct Box {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    } box_;
    XserverRegion parts_ = 0;
    int damage_event_ = -1;
    int rr_base_ = -1;
    bool area_changed_ = false;
    bool had_frame_ = false;
};

// Plain image reads of a drawable: the fallback for the screen and for windows.
class PlainCapture final : public CaptureSource {
  public:
    PlainCapture(bool window) : window_(window) {}
    ~PlainCapture() override {
        reader_.close();
        if (d_) XCloseDisplay(d_);
    }

    std::expected<void, std::string> open_screen() {
        std::string err;
        if (!(d_ = open_display(err))) return std::unexpected(err);
        const int scr = DefaultScreen(d_);
        if (!bgrx_visual(d_, DefaultVisual(d_, scr), DefaultDepth(d_, scr)))
            return std::unexpected("формат экрана не BGRX");
        target_ = RootWindow(d_, scr);
        vis_ = DefaultVisual(d_, scr);
        depth_ = DefaultDepth(d_, scr);
        area_ = primary_area(d_, target_);
        w_ = area_.w;
        h_ = area_.h;
        reader_.open(d_, vis_, depth_, w_, h_);
        return {};
    }

    std::expected<void, std::string> open_window(Window win) {
        std::string err;
        if (!(d_ = open_display(err))) return std::unexpected(err);
        XWindowAttributes a{};
        g_last_x_error.store(0);
        if (!XGetWindowAttributes(d_, win, &a) || g_last_x_error.load() != 0)
            return std::unexpected("окно не существует");
        if (!bgrx_visual(d_, a.visual, a.depth)) return std::unexpected("формат окна не BGRX");
        target_ = win;
        vis_ = a.visual;
        depth_ = a.depth;
        w_ = a.width < 2 ? 1 : a.width;
        h_ = a.height < 2 ? 1 : a.height;
        reader_.open(d_, vis_, depth_, w_, h_);
        return {};
    }

    GrabResult grab(std::vector<uint8_t>& buf, uint32_t) override {
        // Each request here is a round trip: awaited in the ordinary class, as the screen's grab.
        const tamvex::OrdinaryWhileWaiting waiting;
        if (window_) {
            XWindowAttributes a{};
            g_last_x_error.store(0);
            if (!XGetWindowAttributes(d_, target_, &a) || g_last_x_error.load() != 0) {
                gone_ = true;
                return GrabResult::nothing();
            }
            if (a.map_state != IsViewable) return GrabResult::nothing();  // minimised: no picture
        }
        if (reader_.read(target_, area_.x, area_.y, w_, h_, buf)) return GrabResult::picture();
        if (!window_) {
            // The screen may have changed its size: read the new area from the next pass on.
            area_ = primary_area(d_, target_);
            if (area_.w != w_ || area_.h != h_) reader_.open(d_, vis_, depth_, area_.w, area_.h);
            w_ = area_.w;
            h_ = area_.h;
        }
        return GrabResult::nothing();
    }

    std::span<const uint8_t> picture() const override { return reader_.picture(); }

    std::pair<int32_t, int32_t> size() const override { return {w_, h_}; }
    bool alive() override { return !gone_; }
    bool paced() const override { return true; }
    const char* kind() const override { return window_ ? "window-plain" : "screen-plain"; }

  private:
    bool window_;
    Display* d_ = nullptr;
    Window target_ = 0;
    Visual* vis_ = nullptr;
    int depth_ = 0;
    ScreenArea area_;  // the screen's primary monitor; (0, 0) of a window
    int32_t w_ = 1, h_ = 1;
    DrawableReader reader_;
    bool gone_ = false;
};

// A window redirected off-screen: its contents stay readable while covered.
class CompositeWindowCapture final : public CaptureSource {
  public:
    ~CompositeWindowCapture() override {
        if (d_) {
            reader_.close();
            if (pixmap_) XFreePixmap(d_, pixmap_);
            XCloseDisplay(d_);
        }
    }

    std::expected<void, std::string> open(Window win) {
        std::string err;
        if (!(d_ = open_display(err))) return std::unexpected(err);
        int ev = 0, er = 0, major = 0, minor = 2;
        if (!XCompositeQueryExtension(d_, &ev, &er) || !XCompositeQueryVersion(d_, &major, &minor) ||
            (major == 0 && minor < 2))
            return std::unexpected("Composite: расширения нет");
        XWindowAttributes a{};
        g_last_x_error.store(0);
        if (!XGetWindowAttributes(d_, win, &a) || g_last_x_error.load() != 0)
            return std::unexpected("CreateForWindow: окно " + std::to_string(win) + " не существует");
        if (!bgrx_visual(d_, a.visual, a.depth)) return std::unexpected("формат окна не BGRX");
        win_ = win;
        w_ = a.width < 2 ? 1 : a.width;
        h_ = a.height < 2 ? 1 : a.height;
        XSelectInput(d_, win_, StructureNotifyMask);
        XCompositeRedirectWindow(d_, win_, CompositeRedirectAutomatic);
        int dev = 0, derr = 0;
        if (XDamageQueryExtension(d_, &dev, &derr)) {
            damage_event_ = dev + XDamageNotify;
            damage_ = XDamageCreate(d_, win_, XDamageReportNonEmpty);
        }
        XSync(d_, False);
        if (g_last_x_error.load() != 0)
            return std::unexpected("XCompositeRedirectWindow: ошибка " +
                                   std::to_string(g_last_x_error.load()));
        mapped_ = a.map_state == IsViewable;
        rename_pixmap();
        reader_.open(d_, a.visual, a.depth, w_, h_);
        return {};
    }

    GrabResult grab(std::vector<uint8_t>& buf, uint32_t) override {
        // The read is a round trip: awaited in the ordinary class, as the screen's grab.
        const tamvex::OrdinaryWhileWaiting waiting;
        process_events();
        if (closed_) return GrabResult::nothing();
        if (!mapped_ || !pixmap_) return has_frame_ ? GrabResult::picture(true) : GrabResult::nothing();
        // Without new damage the window looks as it did: no copy needed.
        if (damage_ && has_frame_ && !damaged_) return GrabResult::picture(true);
        damaged_ = false;
        if (damage_) XDamageSubtract(d_, damage_, None, None);
        const bool ok = reader_.read(pixmap_, 0, 0, std::min(w_, cur_w_), std::min(h_, cur_h_), buf);
        if (ok) has_frame_ = true;
        return has_frame_ ? GrabResult::picture(!ok) : GrabResult::nothing();
    }

    std::span<const uint8_t> picture() const override {
        return has_frame_ ? reader_.picture() : std::span<const uint8_t>();
    }

    std::pair<int32_t, int32_t> size() const override { return {w_, h_}; }
    bool alive() override {
        process_events();
        return !closed_;
    }
    bool paced() const override { return true; }
    const char* kind() const override { return "composite"; }

  private:
    void rename_pixmap() {
        if (pixmap_) XFreePixmap(d_, pixmap_);
        pixmap_ = 0;
        if (!mapped_) return;
        g_last_x_error.store(0);
        pixmap_ = XCompositeNameWindowPixmap(d_, win_);
        XSync(d_, False);
        if (g_last_x_error.load() != 0) pixmap_ = 0;
    }

    void process_events() {
        bool changed = false;
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == damage_event_) {
                damaged_ = true;
                continue;
            }
            if (e.xany.window != win_) continue;
            switch (e.type) {
                case DestroyNotify:
                    closed_ = true;
                    break;
                case UnmapNotify:
                    mapped_ = false;
                    changed = true;
                    break;
                case MapNotify:
                    mapped_ = true;
                    changed = true;
                    break;
                case ConfigureNotify:
                    if (e.xconfigure.width != cur_w_ || e.xconfigure.height != cur_h_) {
                        cur_w_ = e.xconfigure.width;
                        cur_h_ = e.xconfigure.height;
                        changed = true;
                    }
                    break;
                default:
                    break;
            }
        }
        if (changed && !closed_) {
            rename_pixmap();
            damaged_ = true;
        }
    }

    Display* d_ = nullptr;
    Window win_ = 0;
    Pixmap pixmap_ = 0;
    int32_t w_ = 1, h_ = 1;
    int32_t cur_w_ = 1 << 30, cur_h_ = 1 << 30;
    bool mapped_ = false, closed_ = false, has_frame_ = false;
    DrawableReader reader_;
    Damage damage_ = 0;
    int damage_event_ = -1;
    bool damaged_ = false;
};

}  // namespace

std::expected<SourcePtr, std::string> open_screen_source() {
    auto shm = std::make_unique<ShmScreenCapture>();
    auto r = shm->open();
    if (r) return SourcePtr(std::move(shm));
    log_line("[capture] разделяемая память недоступна (" + r.error() + ") — обычное чтение экрана");
    auto plain = std::make_unique<PlainCapture>(false);
    auto r2 = plain->open_screen();
    if (r2) return SourcePtr(std::move(plain));
    log_line("[capture] чтение экрана тоже: " + r2.error());
    return std::unexpected(r2.error());
}

std::expected<SourcePtr, std::string> open_window_source(int64_t window) {
    const Window win = Window(uint64_t(window));
    auto comp = std::make_unique<CompositeWindowCapture>();
    auto r = comp->open(win);
    if (r) return SourcePtr(std::move(comp));
    log_line("[capture] Composite недоступен (" + r.error() + ") — чтение окна напрямую");
    auto plain = std::make_unique<PlainCapture>(true);
    auto r2 = plain->open_window(win);
    if (r2) return SourcePtr(std::move(plain));
    log_line("[capture] окно: " + r2.error());
    return std::unexpected(r2.error());
}

}  // namespace tcap
