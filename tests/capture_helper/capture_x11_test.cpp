#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "capture_helper/helper_process.h"
#include "capture_helper/test_pattern.h"
#include "capture_helper/x11_pattern.h"
#include "capture_source.h"
#include "frame_times.h"
#include "picture.h"
#include "platform/thread_priority.h"
#include "testing/tied_child.h"

using namespace tcap_test;
using namespace std::chrono_literals;

#define REQUIRE_DISPLAY() \
    if (!have_display()) GTEST_SKIP() << "no X display"

namespace {

std::vector<std::string> capture_args(const std::string& source, std::vector<std::string> extra) {
    std::vector<std::string> a{"--source", source, "--parent", std::to_string(::getpid())};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

bool is_main(uint8_t k) {
    return k == 2 || k == 3;
}
bool is_low(uint8_t k) {
    return k == 5 || k == 6;
}

// Next main-stream unit; low units and previews are counted on the way.
std::optional<Frame> next_main(HelperProcess& p, int* low_seen = nullptr, int* previews = nullptr) {
    for (;;) {
        auto f = p.read_frame(30000);
        if (!f) return std::nullopt;
        if (is_main(f->kind)) return f;
        if (is_low(f->kind) && low_seen) ++*low_seen;
        if (f->kind == 7 && previews) {
            EXPECT_EQ(f->payload.size(), tcap::kPreviewBytes);
            ++*previews;
        }
    }
}

}  // namespace

TEST(ScreenCapture, StreamRulesUnderCommands) {
    REQUIRE_DISPLAY();
    TestWindow win(100, 100, 640, 360);
    win.animate(20);
    HelperProcess p(
        capture_args("s:0", {"--width", "640", "--height", "360", "--fps", "30", "--low", "320x180"}));
    auto start = p.read_frame(30000);
    ASSERT_TRUE(start) << p.stderr_text();
    EXPECT_EQ(start->kind, 1);
    EXPECT_EQ(
        std::string(start->payload.begin(), start->payload.end()),
        R"({"codec":"avc1.64002a","height":360,"low":{"codec":"avc1.64002a","height":180,"width":320},"port":0,"width":640})");

    // A keyframe first, then the next one after exactly one GOP (60 pictures at 30 fps).
    int low_seen = 0, previews = 0;
    std::vector<bool> keys;
    std::optional<std::string> main_codec;
    for (int i = 0; i < 61; ++i) {
        auto f = next_main(p, &low_seen, &previews);
        ASSERT_TRUE(f) << p.stderr_text();
        if (i == 0) main_codec = sps_codec_string(f->payload);
        keys.push_back(f->kind == 2);
    }
    EXPECT_TRUE(keys[0]);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), true), 2);
    EXPECT_TRUE(keys[60]);
    EXPECT_EQ(low_seen, 0) << "no low stream before command 11";
    EXPECT_GE(previews, 2);

    // Command 10: an IDR on one of the next pictures (one may already be in the encoder).
    ASSERT_TRUE(p.command(10));
    bool key_soon = false;
    for (int i = 0; i < 3 && !key_soon; ++i) key_soon = next_main(p)->kind == 2;
    EXPECT_TRUE(key_soon);

    // Command 11: the low stream starts with a keyframe.
    ASSERT_TRUE(p.command(11));
    std::vector<uint8_t> low_kinds;
    std::optional<std::string> low_codec;
    while (low_kinds.size() < 5) {
        auto f = p.read_frame(30000);
        ASSERT_TRUE(f);
        if (!is_low(f->kind)) continue;
        if (low_kinds.empty()) low_codec = sps_codec_string(f->payload);
        low_kinds.push_back(f->kind);
    }
    // Both streams are what the start message names.
    EXPECT_EQ(main_codec, "avc1.64002a");
    EXPECT_EQ(low_codec, "avc1.64002a");
    EXPECT_EQ(low_kinds[0], 5);
    EXPECT_EQ(low_kinds[1], 6);

    // Command 12: after the last picture in flight, no more low units while main goes on.
    ASSERT_TRUE(p.command(12));
    const auto off_at = std::chrono::steady_clock::now();
    int late_low = 0, main_after = 0;
    while (std::chrono::steady_clock::now() - off_at < 1500ms) {
        auto f = p.read_frame(30000);
        ASSERT_TRUE(f);
        const bool late = std::chrono::steady_clock::now() - off_at > 500ms;
        if (is_low(f->kind) && late) ++late_low;
        if (is_main(f->kind) && late) ++main_after;
    }
    EXPECT_EQ(late_low, 0);
    EXPECT_GT(main_after, 5);

    p.close_stdin();
    EXPECT_EQ(p.wait_exit(30000), 0);
}

// Window by id, still content: decoded pictures of the right size and quality; closing the window ends with
// 0.
TEST(WindowCapture, StillWindowRoundTripAndClose) {
    REQUIRE_DISPLAY();
    TestWindow win(50, 600, 640, 360);
    const auto still = pattern_bgra(640, 360, 0);
    win.draw(still);
    // Unchanged pictures are encoded once every 61: 60 fps keeps that near a second.
    HelperProcess p(
        capture_args("w:" + std::to_string(win.id()), {"--width", "640", "--height", "360", "--fps", "60"}));
    ASSERT_TRUE(p.read_until(1, 30000)) << p.stderr_text() << " exit " << p.wait_exit(1);
    std::vector<Frame> units;
    auto t0 = std::chrono::steady_clock::now();
    while (units.size() < 4) {
        auto f = next_main(p);
        ASSERT_TRUE(f) << p.stderr_text();
        units.push_back(*f);
        if (units.size() == 2) {
            EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms)
                << "an unchanged picture was encoded early";
            p.command(10);  // a still window still answers a keyframe request at once
            t0 = std::chrono::steady_clock::now();
        }
    }
    EXPECT_EQ(units[0].kind, 2);
    EXPECT_EQ(units[1].kind, 3);
    EXPECT_EQ(units[2].kind, 2);
    p.drain();
    auto decoded = decode_units(units, 640, 360);
    ASSERT_EQ(decoded.size(), units.size());
    EXPECT_EQ(decoded.back().w, 640u);
    EXPECT_EQ(decoded.back().h, 360u);
    EXPECT_GE(psnr(still, decoded.back().rgba, true), 38.0);

    win.destroy();
    EXPECT_EQ(p.wait_exit(30000), 0) << p.stderr_text();
}

TEST(WindowCapture, MovingWindowQuality) {
    REQUIRE_DISPLAY();
    TestWindow win(700, 600, 640, 360);
    win.animate(33);
    HelperProcess p(capture_args("w:" + std::to_string(win.id()), {"--width", "640", "--height", "360"}));
    ASSERT_TRUE(p.read_until(1, 30000)) << p.stderr_text() << " exit " << p.wait_exit(1);
    std::vector<Frame> units;
    while (units.size() < 30) {
        auto f = next_main(p);
        ASSERT_TRUE(f) << p.stderr_text();
        units.push_back(*f);
    }
    const uint32_t last_step = win.step();
    win.stop();
    auto decoded = decode_units(units, 640, 360);
    ASSERT_EQ(decoded.size(), units.size());
    // Each decoded picture matches one of the drawn steps.
    std::vector<std::vector<uint8_t>> drawn;
    for (uint32_t t = 0; t <= last_step; ++t) drawn.push_back(pattern_bgra(640, 360, t));
    double worst = 99;
    for (size_t i = 5; i < decoded.size(); ++i) {
        double best = 0;
        for (auto& d : drawn) best = std::max(best, psnr(d, decoded[i].rgba, true));
        worst = std::min(worst, best);
    }
    EXPECT_GE(worst, 32.0);
}

// A window made smaller than the stream is read at its own size with the rest black, and at the
// stream's size again once it grows back: each picture is the window's pixels.
TEST(WindowCapture, AWindowMadeSmallerAndLargerAgainIsReadAsItIs) {
    REQUIRE_DISPLAY();
    constexpr uint32_t kW = 320, kH = 180;
    TestWindow win(60, 60, kW, kH);
    const auto drawn = pattern_bgra(kW, kH, 3);
    win.draw(drawn);
    auto src = tcap::open_window_source(int64_t(win.id()));
    ASSERT_TRUE(src) << src.error();
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    std::vector<uint8_t> buf;
    // Grabs until a picture's pixels are `want`'s (blue, green, red), or gives the last picture.
    auto grab_until = [&](const std::vector<uint8_t>& want) {
        std::vector<uint8_t> got;
        for (int tries = 0; tries < 100; ++tries) {
            const auto g = (*src)->grab(buf, 100);
            if (g.kind == tcap::GrabResult::Picture) {
                const std::span<const uint8_t> own = (*src)->picture();
                const std::span<const uint8_t> pic = own.empty() ? std::span<const uint8_t>(buf) : own;
                got.assign(pic.begin(), pic.end());
                bool same = got.size() == want.size();
                for (size_t i = 0; same && i < got.size(); i += 4)
                    same = std::equal(&got[i], &got[i] + 3, &want[i]);
                if (same) break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return got;
    };
    auto bgr_equal = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); i += 4)
            if (!std::equal(&a[i], &a[i] + 3, &b[i])) return false;
        return true;
    };
    EXPECT_TRUE(bgr_equal(grab_until(drawn), drawn)) << "the whole window";

    XResizeWindow(d, Window(win.id()), kW / 2, kH / 2);
    XSync(d, False);
    win.draw(drawn);
    std::vector<uint8_t> corner(size_t(kW) * kH * 4, 0);
    for (uint32_t y = 0; y < kH / 2; ++y)
        std::copy_n(&drawn[size_t(y) * kW * 4], kW / 2 * 4, &corner[size_t(y) * kW * 4]);
    EXPECT_TRUE(bgr_equal(grab_until(corner), corner)) << "the smaller window in its corner, the rest black";

    XResizeWindow(d, Window(win.id()), kW, kH);
    XSync(d, False);
    win.draw(drawn);
    EXPECT_TRUE(bgr_equal(grab_until(drawn), drawn)) << "the whole window again";
    XCloseDisplay(d);
}

TEST(WindowCapture, UnknownWindowExits3) {
    REQUIRE_DISPLAY();
    HelperProcess p(capture_args("w:123456789", {}));
    auto start = p.read_frame(30000);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->kind, 1);
    EXPECT_EQ(p.wait_exit(30000), 3);
    EXPECT_NE(p.stderr_text().find("[capture] окно: "), std::string::npos) << p.stderr_text();
}

namespace {

std::vector<uint8_t> solid_bgra(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> v(size_t(w) * h * 4, 255);
    for (size_t i = 0; i < v.size(); i += 4) {
        v[i] = b;
        v[i + 1] = g;
        v[i + 2] = r;
    }
    return v;
}

// Share of pixels of an RGBA picture near the colour (r, g, b).
double share_near(const std::vector<uint8_t>& rgba, uint8_t r, uint8_t g, uint8_t b) {
    size_t near = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        near +=
            std::abs(rgba[i] - r) < 40 && std::abs(rgba[i + 1] - g) < 40 && std::abs(rgba[i + 2] - b) < 40;
    return rgba.empty() ? 0 : double(near) / double(rgba.size() / 4);
}

// Main-stream units from the first one on, until `enough` says stop.
template <class F>
std::vector<Frame> collect_main(HelperProcess& p, F enough) {
    std::vector<Frame> units;
    while (!enough(units)) {
        auto f = next_main(p);
        if (!f) break;
        units.push_back(*f);
    }
    return units;
}

// RandR on the test display: a primary monitor over part of the screen, and screen sizes; what
// it changes is put back when it goes, since the tests share one server.
class RandrScreen {
  public:
    RandrScreen() {
        d_ = XOpenDisplay(nullptr);
        if (!d_) return;
        root_ = DefaultRootWindow(d_);
        int ev = 0, er = 0, major = 0, minor = 0;
        if (!XRRQueryExtension(d_, &ev, &er) || !XRRQueryVersion(d_, &major, &minor) ||
            (major == 1 && minor < 5))
            return;
        res_ = XRRGetScreenResourcesCurrent(d_, root_);
        if (!res_ || res_->noutput < 1) return;
        out_ = res_->outputs[0];
        XRROutputInfo* o = XRRGetOutputInfo(d_, res_, out_);
        if (o && o->crtc) {
            crtc_ = o->crtc;
            if (XRRCrtcInfo* c = XRRGetCrtcInfo(d_, res_, crtc_)) {
                first_mode_ = c->mode;
                XRRFreeCrtcInfo(c);
            }
        }
        if (o) XRRFreeOutputInfo(o);
        XWindowAttributes a{};
        XGetWindowAttributes(d_, root_, &a);
        first_w_ = a.width;
        first_h_ = a.height;
        ok_ = crtc_ && first_mode_;
    }
    ~RandrScreen() {
        if (monitor_) XRRDeleteMonitor(d_, root_, monitor_);
        if (ok_ && resized_) apply(first_mode_, first_w_, first_h_);
        for (RRMode m : made_) {
            XRRDeleteOutputMode(d_, out_, m);
            XRRDestroyMode(d_, m);
        }
        if (res_) XRRFreeScreenResources(res_);
        if (d_) {
            XSync(d_, False);
            XCloseDisplay(d_);
        }
    }
    bool ok() const { return ok_; }
    int width() const { return first_w_; }
    int height() const { return first_h_; }

    void add_primary_monitor(int x, int y, int w, int h) {
        XRRMonitorInfo m{};
        m.name = monitor_ = XInternAtom(d_, "TAMVEX-TEST-PRIMARY", False);
        m.primary = True;
        m.x = x;
        m.y = y;
        m.width = w;
        m.height = h;
        m.mwidth = w / 4;
        m.mheight = h / 4;
        XRRSetMonitor(d_, root_, &m);
        XSync(d_, False);
    }

    // A new mode of w x h on the output and the screen resized to it.
    bool resize(int w, int h) {
        XRRModeInfo info{};
        std::string name = "tamvex-" + std::to_string(w) + "x" + std::to_string(h);
        info.width = unsigned(w);
        info.height = unsigned(h);
        info.hTotal = unsigned(w);
        info.vTotal = unsigned(h);
        info.dotClock = uint64_t(w) * h * 60;
        info.name = name.data();
        info.nameLength = unsigned(name.size());
        const RRMode m = XRRCreateMode(d_, root_, &info);
        if (!m) return false;
        made_.push_back(m);
        XRRAddOutputMode(d_, out_, m);
        resized_ = true;
        return apply(m, w, h);
    }

  private:
    bool apply(RRMode mode, int w, int h) {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, root_, &a);
        const bool grow = w > a.width || h > a.height;
        const int mm_w = DisplayWidthMM(d_, 0), mm_h = DisplayHeightMM(d_, 0);
        if (grow) XRRSetScreenSize(d_, root_, std::max(w, a.width), std::max(h, a.height), mm_w, mm_h);
        XRRScreenResources* r = XRRGetScreenResourcesCurrent(d_, root_);
        const Status st = XRRSetCrtcConfig(d_, r, crtc_, CurrentTime, 0, 0, mode, RR_Rotate_0, &out_, 1);
        XRRFreeScreenResources(r);
        XRRSetScreenSize(d_, root_, w, h, mm_w, mm_h);
        XSync(d_, False);
        XGetWindowAttributes(d_, root_, &a);
        return st == RRSetConfigSuccess && a.width == w && a.height == h;
    }

    Display* d_ = nullptr;
    Window root_ = 0;
    XRRScreenResources* res_ = nullptr;
    RROutput out_ = 0;
    RRCrtc crtc_ = 0;
    RRMode first_mode_ = 0;
    int first_w_ = 0, first_h_ = 0;
    bool ok_ = false, resized_ = false;
    Atom monitor_ = 0;
    std::vector<RRMode> made_;
};

}  // namespace

// The share shows the primary monitor only, not the whole desktop of all monitors.
TEST(ScreenCapture, CapturesThePrimaryMonitor) {
    REQUIRE_DISPLAY();
    RandrScreen rr;
    if (!rr.ok()) GTEST_SKIP() << "no RandR 1.5 on the test display";
    const int half = rr.width() / 2 & ~1;
    TestWindow left(0, 0, uint32_t(half), uint32_t(rr.height()));
    TestWindow right(half, 0, uint32_t(rr.width() - half), uint32_t(rr.height()));
    left.draw(solid_bgra(uint32_t(half), uint32_t(rr.height()), 0, 0, 255));                // red
    right.draw(solid_bgra(uint32_t(rr.width() - half), uint32_t(rr.height()), 255, 0, 0));  // blue
    rr.add_primary_monitor(half, 0, half, rr.height() / 2);
    HelperProcess p(capture_args("s:0", {"--width", "640", "--height", "360"}));
    // A still screen gives its first picture and then waits for changes.
    auto units = collect_main(p, [](auto& u) { return u.size() >= 1; });
    ASSERT_EQ(units.size(), 1u) << p.stderr_text();
    auto decoded = decode_units(units, 640, 360);
    ASSERT_FALSE(decoded.empty());
    EXPECT_GT(share_near(decoded.back().rgba, 0, 0, 255), 0.98) << "the primary monitor is all blue";
    p.close_stdin();
    EXPECT_EQ(p.wait_exit(30000), 0);
}

namespace {

// The w x h part at (x, y) of a picture `stride` pixels wide.
std::vector<uint8_t> crop(const std::vector<uint8_t>& px, uint32_t stride, int x, int y, int w, int h) {
    std::vector<uint8_t> out;
    for (int r = 0; r < h; ++r) {
        auto from = px.begin() + long((size_t(y + r) * stride + size_t(x)) * 4);
        out.insert(out.end(), from, from + long(w) * 4);
    }
    return out;
}

}  // namespace

// Small changes on a still screen are read as damaged parts: the picture still matches the screen.
// Two windows changing again and again: close together only their parts are read, in far corners
// their damage box covers most of the screen and the whole screen is read. The last picture shows
// both windows as the screen does.
TEST(ScreenCapture, DamagedPartsMatchTheScreen) {
    REQUIRE_DISPLAY();
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const int sw = DisplayWidth(d, 0), sh = DisplayHeight(d, 0);
    struct Layout {
        int ax, ay, bx, by;
    };
    for (const Layout& at : {Layout{100, 120, 900, 600}, Layout{0, 0, sw - 160, sh - 90}}) {
        SCOPED_TRACE(at.bx);
        TestWindow a(at.ax, at.ay, 320, 180), b(at.bx, at.by, 160, 90);
        a.draw(pattern_bgra(320, 180, 0));
        b.draw(pattern_bgra(160, 90, 0));
        HelperProcess p(capture_args(
            "s:0", {"--width", std::to_string(sw), "--height", std::to_string(sh), "--bitrate", "8000000"}));
        ASSERT_EQ(collect_main(p, [](auto& u) { return u.size() >= 1; }).size(), 1u) << p.stderr_text();
        for (uint32_t t = 1; t <= 12; ++t) {
            a.draw(pattern_bgra(320, 180, t * 5));
            if (t % 3 == 0) b.draw(pattern_bgra(160, 90, t * 7));
            std::this_thread::sleep_for(40ms);
        }
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(p.command(10));
        auto units = collect_main(p, [](auto& u) { return !u.empty() && u.back().kind == 2; });
        ASSERT_FALSE(units.empty()) << p.stderr_text();
        auto decoded = decode_units({units.back()}, uint32_t(sw), uint32_t(sh));
        ASSERT_EQ(decoded.size(), 1u);
        XImage* img =
            XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(sw), unsigned(sh), AllPlanes, ZPixmap);
        ASSERT_TRUE(img && img->bits_per_pixel == 32 && img->bytes_per_line == sw * 4);
        std::vector<uint8_t> screen(img->data, img->data + size_t(sw) * sh * 4);
        XDestroyImage(img);
        EXPECT_GE(psnr(crop(screen, uint32_t(sw), at.ax, at.ay, 320, 180),
                       crop(decoded[0].rgba, uint32_t(sw), at.ax, at.ay, 320, 180), true),
                  36.0);
        EXPECT_GE(psnr(crop(screen, uint32_t(sw), at.bx, at.by, 160, 90),
                       crop(decoded[0].rgba, uint32_t(sw), at.bx, at.by, 160, 90), true),
                  36.0);
        p.close_stdin();
        EXPECT_EQ(p.wait_exit(30000), 0);
    }
    XCloseDisplay(d);
}

// The capture thread waits for the screen's damage and its picture, or a window's picture, in the
// ordinary class, and is back in its own to convert and encode: woken in the real-time class it
// took the X server's core while the server still sent the drawing client its replies, and on
// shared cores the server then waited behind busy programs before it read the picture for us.
TEST(ScreenCapture, GrabsInTheOrdinaryClassAndEncodesInItsOwn) {
    REQUIRE_DISPLAY();
    TestWindow win(40, 40, 640, 360);
    win.animate(15);
    const struct {
        const char* what;
        bool screen;
    } cases[] = {{"screen", true}, {"window", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread([&] {
            if (tamvex::raise_to_realtime(tcap::capture_thread_ask(true)).got !=
                tamvex::ThreadClass::RealTime)
                GTEST_SKIP() << "the real-time class is not permitted here";
            auto src = c.screen ? tcap::open_screen_source() : tcap::open_window_source(int64_t(win.id()));
            ASSERT_TRUE(src) << src.error();
            std::vector<uint8_t> buf;
            ASSERT_EQ((*src)->grab(buf, 1000).kind, tcap::GrabResult::Picture);
            const pid_t self = ::gettid();
            std::atomic<bool> grabbing{true}, saw_ordinary{false};
            // A window's wait is one reply: looked at without a pause, else it passes unseen.
            std::thread watch([&] {
                while (grabbing.load())
                    if ((::sched_getscheduler(self) & ~SCHED_RESET_ON_FORK) == SCHED_OTHER)
                        saw_ordinary = true;
            });
            int pictures = 0;
            const auto give_up = std::chrono::steady_clock::now() + 5s;
            while ((!saw_ordinary.load() || pictures < 3) && std::chrono::steady_clock::now() < give_up) {
                const auto g = (*src)->grab(buf, 100);
                if (g.kind == tcap::GrabResult::Picture && !g.same) ++pictures;
                EXPECT_EQ(::sched_getscheduler(0), SCHED_RR);
                if ((*src)->paced()) std::this_thread::sleep_for(5ms);  // as the session paces it
            }
            grabbing = false;
            watch.join();
            EXPECT_TRUE(saw_ordinary.load());
            EXPECT_GE(pictures, 3);
        }).join();
    }
    win.stop();
}

// The frame loop notes when each stage of each frame ended: in their order within a frame, each
// frame after the one before and at least half an interval after it, a line for every unit sent;
// and a change is read only shortly before its turn.
TEST(ScreenCapture, EachFramesStagesAreNotedInTheirOrder) {
    REQUIRE_DISPLAY();
    TestWindow win(0, 0, 640, 360);
    win.animate(10);  // faster than the stream: most changes come before their frame is due
    const std::string path = ::testing::TempDir() + "frame-times-" + std::to_string(::getpid());
    std::remove(path.c_str());
    HelperProcess p(capture_args("s:0", {"--width", "640", "--height", "360", "--fps", "30"}),
                    {{"TAMVEX_CAPTURE_TIMES", path}});
    int units = 0;
    while (units < 40) {
        ASSERT_TRUE(next_main(p)) << p.stderr_text();
        ++units;
    }
    p.close_stdin();
    EXPECT_EQ(p.wait_exit(30000), 0);
    win.stop();

    std::ifstream in(path);
    std::vector<tcap::FrameTimes> frames;
    for (std::string line; std::getline(in, line);) {
        const auto t = tcap::parse_frame_times(line);
        ASSERT_TRUE(t) << line;
        frames.push_back(*t);
    }
    std::remove(path.c_str());
    ASSERT_GE(frames.size(), size_t(units));
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const tcap::FrameTimes& f = frames[i];
        EXPECT_LE(f.pass, f.changed);
        EXPECT_LE(f.changed, f.read);
        EXPECT_LE(f.read, f.got);
        EXPECT_LE(f.got, f.go);
        EXPECT_LE(f.due, f.go);
        EXPECT_LE(f.go, f.converted);
        EXPECT_LE(f.converted, f.encoded);
        EXPECT_LE(f.encoded, f.sent);
        if (i == 0) continue;
        EXPECT_LE(frames[i - 1].sent, f.pass);
        EXPECT_GE(f.go - frames[i - 1].go, 16666);
        // A change that came long before its turn was read only shortly before it (by at most a
        // quarter of the interval), so the picture sent is the newest.
        EXPECT_GE(f.read, std::max(f.changed, f.due - 8334));
    }
}

namespace {
// A "Name:   value" line of a /proc file of the process, the value's first word.
std::string proc_field(int pid, const char* file, const std::string& name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(f, line);)
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream rest(line.substr(name.size() + 1));
            std::string value;
            rest >> value;
            return value;
        }
    return {};
}
}  // namespace

// The encoder asks for huge pages for its pictures, which on a machine whose memory is full of
// cached files stalled the share's first pictures while the kernel made room for each: the
// capture helper's memory has ordinary pages only, its encoders' pictures among them.
TEST(ScreenCapture, TheEncodersPicturesAreInOrdinaryPages) {
    REQUIRE_DISPLAY();
    TestWindow win(0, 0, 1280, 720);
    win.animate(20);
    HelperProcess p(capture_args("s:0", {"--width", "1280", "--height", "720", "--fps", "30"}));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(next_main(p)) << p.stderr_text();
    EXPECT_EQ(proc_field(p.pid(), "status", "THP_enabled"), "0");
    EXPECT_EQ(proc_field(p.pid(), "smaps_rollup", "AnonHugePages"), "0");
    p.close_stdin();
    EXPECT_EQ(p.wait_exit(30000), 0) << p.stderr_text();
    win.stop();
}

// A new screen size is followed: no failed grabs, and the pictures show the whole new screen.
TEST(ScreenCapture, FollowsAScreenSizeChange) {
    REQUIRE_DISPLAY();
    RandrScreen rr;
    if (!rr.ok()) GTEST_SKIP() << "no RandR 1.5 on the test display";
    TestWindow green(0, 0, 1280, 720);
    green.draw(solid_bgra(1280, 720, 0, 255, 0));
    HelperProcess p(capture_args("s:0", {"--width", "640", "--height", "360", "--fps", "30"}));
    auto before = collect_main(p, [](auto& u) { return u.size() >= 1; });
    ASSERT_EQ(before.size(), 1u) << p.stderr_text();
    ASSERT_TRUE(rr.resize(1280, 720)) << "RandR refused 1280x720";
    // Without backing store the resize exposes the window blank: draw it again.
    green.draw(solid_bgra(1280, 720, 0, 255, 0));
    // Pictures go on; a keyframe asked for after the change shows the new screen whole. On a busy
    // machine the redraw can land after the first keyframe, so a few are asked for in turn.
    double green_share = 0;
    for (int tries = 0; tries < 10 && green_share <= 0.98; ++tries) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(p.command(10));
        auto after = collect_main(p, [](auto& u) { return u.size() >= 1 && u.back().kind == 2; });
        ASSERT_FALSE(after.empty()) << p.stderr_text();
        std::vector<Frame> from_key{after.back()};
        auto decoded = decode_units(from_key, 640, 360);
        ASSERT_EQ(decoded.size(), 1u);
        green_share = share_near(decoded[0].rgba, 0, 255, 0);
    }
    EXPECT_GT(green_share, 0.98) << "the whole 1280x720 screen is the green window";
    EXPECT_EQ(p.stderr_text().find("[capture] grab ("), std::string::npos) << p.stderr_text();
    p.close_stdin();
    EXPECT_EQ(p.wait_exit(30000), 0) << p.stderr_text();
}

namespace {
pid_t spawn_sleeper() {
    return testing_children::spawn_tied({"/bin/sleep", "60"});
}
}  // namespace

TEST(ParentWatchdog, HelperEndsWithItsParent) {
    REQUIRE_DISPLAY();
    const pid_t parent = spawn_sleeper();
    ASSERT_GT(parent, 0);
    HelperProcess p(
        {"--source", "s:0", "--parent", std::to_string(parent), "--width", "320", "--height", "180"});
    ASSERT_TRUE(p.read_until(2, 30000)) << "capturing while the parent lives";
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    EXPECT_EQ(p.wait_exit(30000), 0);

    // A parent that is already gone ends the helper right after start-up.
    const pid_t gone = spawn_sleeper();
    ::kill(gone, SIGKILL);
    ::waitpid(gone, nullptr, 0);
    HelperProcess q({"--source", "s:0", "--parent", std::to_string(gone)});
    EXPECT_EQ(q.wait_exit(30000), 0);
}

// A still screen delivers no new picture, yet a keyframe request is answered from the last one.
TEST(ScreenCapture, StillScreenAnswersKeyframeRequest) {
    REQUIRE_DISPLAY();
    HelperProcess p(capture_args("s:0", {"--width", "320", "--height", "180", "--fps", "30"}));
    ASSERT_TRUE(p.read_until(2, 30000)) << p.stderr_text();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(p.command(10));
        EXPECT_TRUE(p.read_until(2, 30000)) << "request " << i;
    }
    p.close_stdin();
    EXPECT_EQ(p.wait_exit(30000), 0);
}

namespace {

// An X server of our own that the test can take away.
struct PrivateX {
    pid_t pid = -1;
    std::string display;
    PrivateX() {
        // A display number of our own, free of any lock file.
        for (int n = 200 + ::getpid() % 100, tries = 0; tries < 100; ++tries, n = 200 + (n - 199) % 100) {
            if (::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
            display = ":" + std::to_string(n);
            break;
        }
        if (display.empty()) return;
        pid = testing_children::spawn_tied(
            {"Xvfb", display, "-screen", "0", "320x240x24", "-nolisten", "tcp", "-noreset"});
        // Ready once a client gets in.
        for (int i = 0; i < 200 && pid > 0; ++i) {
            if (Display* d = XOpenDisplay(display.c_str())) {
                XCloseDisplay(d);
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        display.clear();
    }
    void kill_server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);  // a clean end frees the display number for the next run
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~PrivateX() { kill_server(); }
};

}  // namespace

TEST(ScreenCapture, LostXServerIsAFailureNotANormalEnd) {
    PrivateX x;
    if (x.display.empty()) GTEST_SKIP() << "no private X server";
    HelperProcess p(capture_args("s:0", {"--width", "320", "--height", "180"}), {{"DISPLAY", x.display}});
    ASSERT_TRUE(p.read_until(2, 30000)) << p.stderr_text();
    x.kill_server();
    EXPECT_EQ(p.wait_exit(30000), 4) << p.stderr_text();
}
