/*
 * Tests the thumbnail size rule and the list order on plain values, then listing and thumbnails
 * against a live X server, and last the background job that makes many thumbnails. The X tests
 * share a fixture that skips without DISPLAY; they make windows, let them settle and then call the
 * code under test. Windows are filled with one colour, so the middle pixel tells whose picture a
 * thumbnail holds.
 */
#include "platform/window_list/window_list.h"


#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros clash with names in the headers above.
#include "platform/x11_errors/x11_errors.h"
#include "testing/x_display.h"

#include <X11/extensions/Xcomposite.h>

namespace tamvex {
namespace {

TEST(ThumbnailSize, FitsTheBoxNeverEnlargesAndKeepsTwoPixels) {
    struct Case {
        int w, h;
        std::uint32_t bw, bh;
        std::optional<ThumbSize> want;
    };
    // The scale is the smaller of the two box-to-window ratios, and at most 1. For 1000x100 that
    // is 320 / 1000 = 0.32, giving 320x32; for 4000x40 it is 0.08, and 3.2 is cut to 3. A window
    // with either side under 40 gets no size, however long the other side is.
    const Case cases[] = {
        {200, 100, 320, 180, ThumbSize{200, 100}},   // smaller than the box: as it is
        {1920, 1080, 320, 180, ThumbSize{320, 180}},
        {1000, 100, 320, 180, ThumbSize{320, 32}},
        {40, 40, 320, 180, ThumbSize{40, 40}},
        {4000, 40, 320, 180, ThumbSize{320, 3}},
        {40000, 40, 320, 180, ThumbSize{320, 2}},    // a side of 0 pixels gets 2
        {39, 500, 320, 180, std::nullopt},
        {500, 39, 320, 180, std::nullopt},
        {30, 30, 320, 180, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(thumbnail_size(c.w, c.h, c.bw, c.bh), c.want);
    }
}

TEST(CaptureWindowOrder, LowerCasedTitleStableAndAtMost64) {
    std::vector<CaptureWindow> w{{"beta", 1}, {"Alpha", 2}, {"alpha", 3}, {"Ärger", 4}, {"alp", 5}};
    // The keys compared are beta, alpha, alpha, ärger and alp. Handles 2 and 3 share a key and
    // keep their order, and ä sorts after b, which puts 4 at the end.
    sort_capture_windows(w);
    std::vector<std::uint64_t> order;
    for (const auto& e : w) order.push_back(e.handle);
    // A prefix sorts first; equal keys keep their order; non-ASCII letters lower-case too.
    EXPECT_EQ(order, (std::vector<std::uint64_t>{5, 2, 3, 1, 4}));

    std::vector<CaptureWindow> many;
    // Added from w169 down to w100, so a cut made before the sort would keep w106 to w169 and fail
    // below. Starting at 100 gives each number three digits, so text order is number order.
    for (int i = 69; i >= 0; --i) many.push_back({"w" + std::to_string(100 + i), std::uint64_t(i)});
    sort_capture_windows(many);
    ASSERT_EQ(many.size(), 64u);
    EXPECT_EQ(many.front().title, "w100");
    EXPECT_EQ(many.back().title, "w163");
}

// Test windows on the test's X server, drawn in one colour each.
class XWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        // After a skip or a fatal failure in SetUp the test body does not run, so the tests use d
        // without checking it.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        x = std::make_unique<testing_x::PlainWindows>();
        ASSERT_NE(x->d, nullptr);
        d = x->d;
    }
    Window make(const std::string& title, int w, int h, unsigned long colour = 0xFF0000, bool map = true) {
        return x->make(title, w, h, colour, map);
    }
    void set_atom(Window w, const char* prop, const char* value) {
        Atom a = XInternAtom(d, value, False);
        // Xlib takes format 32 data as an array of longs, also where a long has 64 bits; an Atom
        // already has that size.
        XChangeProperty(d, w, XInternAtom(d, prop, False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&a), 1);
    }
    void settle() { x->settle(); }
    // The listed windows that this test made, titles in list order.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const CaptureWindow& c : list_capture_windows())
            if (std::find(x->made.begin(), x->made.end(), Window(c.handle)) != x->made.end()) out.push_back(c.title);
        return out;
    }
    std::unique_ptr<testing_x::PlainWindows> x;
    Display* d = nullptr;
};

TEST_F(XWindows, ListsQualifyingWindowsSortedAndSkipsTheOthers) {
    make("beta", 200, 100);
    make("Alpha", 200, 100);
    make("alpha", 200, 100);
    // 40x40 is the smallest size listed, and the title comes back without its blanks. The title of
    // blanks alone, further down, keeps its window off the list.
    make("  edge  ", 40, 40);
    make("small", 30, 30);
    // One side under 40 is enough to be left out.
    make("thin", 39, 500);
    make("   ", 200, 100);
    make("hidden", 200, 100, 0xFF0000, false);
    set_atom(make("tool", 200, 100), "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY");
    // A window that carries this process's own id is left out, though it qualifies in size and
    // title.
    const Window own = make("own", 200, 100);
    // Widened to a long, as format 32 properties need; passing the address of a pid_t would let
    // Xlib read past it.
    const long pid = long(getpid());
    XChangeProperty(d, own, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    settle();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha", "alpha", "beta", "edge"}));
}

TEST_F(XWindows, SeventyWindowsGiveTheFirst64) {
    // 37 and 70 have no common factor, so i * 37 % 70 takes each value from 0 to 69 once, in mixed
    // order: 0, 37, 4, 41 and so on. The titles run from win 100 to win 169, and the cut drops the
    // last six.
    for (int i = 0; i < 70; ++i) make("win " + std::to_string(100 + (i * 37) % 70), 60, 60);
    settle();
    const std::vector<std::string> got = listed();
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.front(), "win 100");
    EXPECT_EQ(got.back(), "win 163");
}

TEST_F(XWindows, ThumbnailsHaveTheBoxSizesAndTheWindowsPixels) {
    struct Case {
        int w, h;
        unsigned long colour;
        int want_w, want_h;
    };
    // A single colour stays the same when scaled, so the middle pixel can be compared exactly even
    // for the two shrunken windows.
    const Case cases[] = {{200, 100, 0xFF0000, 200, 100}, {1000, 100, 0x00FF00, 320, 32}, {1920, 1080, 0x0000FF, 320, 180}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Window w = make("pic", c.w, c.h, c.colour);
        settle();
        const std::optional<QImage> image = window_thumbnail(w, 320, 180);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), QSize(c.want_w, c.want_h));
        const QRgb px = image->pixel(image->width() / 2, image->height() / 2);
        EXPECT_EQ(qAlpha(px), 255);
        EXPECT_EQ(px & 0xFFFFFF, c.colour);
    }
    EXPECT_FALSE(window_thumbnail(make("small", 30, 30), 320, 180).has_value());
    // A request for an unknown window raises an X error, and Xlib's default handler ends the
    // process; the call has to come back empty instead.
    EXPECT_FALSE(window_thumbnail(0x7FFFFFF, 320, 180).has_value()) << "no such window";
}

// A window drawn as applications draw theirs: the server paints no background, its own program
// (a thread with a connection of its own) fills it with its colour at every Expose.
class PaintedWindow {
  public:
    // Returns once the window has been filled for the first time or the connection has failed.
    // run() sets win_ before it takes the mutex to report either a paint, so after this wait
    // window() can be read without a lock.
    PaintedWindow(const std::string& title, int x, int y, int w, int h, unsigned long colour)
        : thread_([=, this] { run(title, x, y, w, h, colour); }) {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return paints_ > 0 || failed_; });
    }
    // The loop in run() notices the flag within about 10 ms when idle. The join has to finish
    // before the members the thread uses are destroyed.
    ~PaintedWindow() {
        stop_ = true;
        thread_.join();
    }
    Window window() const { return win_; }

  private:
    // The connection, window and graphics context are made, used and freed on this one thread, so
    // the connection needs no locking.
    void run(const std::string& title, int x, int y, int w, int h, unsigned long colour) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            std::lock_guard l(mu_);
            // Lets the constructor return instead of waiting for a paint that cannot come; win_
            // stays 0.
            failed_ = true;
            cv_.notify_all();
            return;
        }
        XSetWindowAttributes a{};
        // With no background the server does not clear the window, so a picture taken before this
        // thread has filled it need not show its colour.
        a.background_pixmap = None;
        a.event_mask = ExposureMask;
        win_ = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &a);
        XStoreName(d, win_, title.c_str());
        XMapWindow(d, win_);
        const GC gc = XCreateGC(d, win_, 0, nullptr);
        XSetForeground(d, gc, colour);
        XFlush(d);
        while (!stop_) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            // XPending comes first because events may already sit in Xlib's own queue, where a
            // poll on the socket would miss them. The 10 ms limit lets the loop look at stop_
            // again.
            if (XPending(d) == 0) ::poll(&p, 1, 10);
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                // count tells how many Expose events of the same batch still follow; only the
                // last, with 0, leads to a fill of the whole window.
                if (e.type != Expose || e.xexpose.count != 0) continue;
                XFillRectangle(d, win_, gc, 0, 0, unsigned(w), unsigned(h));
                // The server must have done the fill before it is counted, or the constructor
                // could return with the window still unpainted.
                XSync(d, False);
                std::lock_guard l(mu_);
                ++paints_;
                cv_.notify_all();
            }
        }
        XFreeGC(d, gc);
        XDestroyWindow(d, win_);
        XCloseDisplay(d);
    }

    std::mutex mu_;
    std::condition_variable cv_;
    // This and failed_ are guarded by mu_; cv_ is notified after either changes.
    int paints_ = 0;
    bool failed_ = false;
    // Atomic because the destructor sets it while the loop reads it without the mutex.
    std::atomic<bool> stop_{false};
    Window win_ = 0;
    // Declared last: the thread starts during construction and uses the members above, which must
    // exist by then.
    std::thread thread_;
};

// The colour at the middle of a thumbnail, 0xRRGGBB; -1 without one.
long middle(const std::optional<QImage>& image) {
    if (!image) return -1;
    return long(image->pixel(image->width() / 2, image->height() / 2) & 0xFFFFFF);
}

TEST_F(XWindows, CoveredWindowsAndPartsBeyondTheScreenShowTheirOwnPixels) {
    const int sw = DisplayWidth(d, DefaultScreen(d));
    PaintedWindow under("under", 100, 100, 300, 200, 0x2040C0);
    // Starts 150 pixels before the right edge and is 400 wide, so its middle column lies 50 pixels
    // beyond the screen. The right colour there cannot come from the screen's own picture.
    PaintedWindow beyond("beyond", sw - 150, 400, 400, 200, 0x20A040);
    PaintedWindow open_one("open", 700, 100, 200, 150, 0xC0A020);
    // Over the first one wholly, with a background the server paints.
    const Window cover = make("cover", 500, 400, 0xC02020);
    // Now covers 50 to 550 across and 50 to 450 down, which holds the 300x200 window at 100,100
    // and stops short of the one at 700.
    XMoveWindow(d, cover, 50, 50);
    settle();
    struct Case {
        const char* what;
        Window window;
        long colour;
    };
    const Case cases[] = {{"covered", under.window(), 0x2040C0},
                          {"beyond the screen", beyond.window(), 0x20A040},
                          {"in the open", open_one.window(), 0xC0A020},
                          {"the covering one", cover, 0xC02020}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(middle(window_thumbnail(c.window, 320, 180)), c.colour);
    }

    // The picker's job redirects them all at once.
    std::vector<std::uint64_t> handles;
    for (const Case& c : cases) handles.push_back(c.window);
    // Declared outside the block, so it outlives the job whose callback fills it, and is read only
    // once the job is gone.
    std::vector<std::pair<std::uint64_t, QImage>> got;
    {
        WindowThumbnailJob job;
        job.start(handles, 320, 180, std::chrono::seconds(10),
                  [&](std::uint64_t, std::vector<std::pair<std::uint64_t, QImage>> pics) {
                      got = std::move(pics);
                  });
        while (job.running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Pictures come back in the order of the handles.
        EXPECT_EQ(got[i].first, std::uint64_t(cases[i].window));
        EXPECT_EQ(middle(got[i].second), cases[i].colour);
    }

    // Nothing stays redirected: a window that is not has no off-screen picture to name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XErrorTrap trap(d);
        const Pixmap p = XCompositeNameWindowPixmap(d, c.window);
        // Requests are buffered and errors arrive later, so the error is known only after a round
        // trip.
        XSync(d, False);
        EXPECT_NE(trap.error(), 0);
        if (trap.error() == 0) XFreePixmap(d, p);
    }
}

// Has no time limit of its own: the cap given to start() is what ends the wait.
void wait_done(const WindowThumbnailJob& job) {
    while (job.running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(XWindows, ANewThumbnailJobCancelsTheOldAndTheCapEndsIt) {
    std::vector<std::uint64_t> handles;
    for (int i = 0; i < 24; ++i) handles.push_back(make("job", 400, 300, 0x808080));
    settle();
    // Guards got against a delivery that comes while this thread is reading it.
    std::mutex lock;
    std::vector<std::pair<std::uint64_t, std::size_t>> got;
    auto deliver = [&](std::uint64_t serial, std::vector<std::pair<std::uint64_t, QImage>> pics) {
        std::lock_guard g(lock);
        got.emplace_back(serial, pics.size());
    };
    {
        WindowThumbnailJob job;
        const std::uint64_t first = job.start(handles, 320, 180, std::chrono::seconds(10), deliver);
        const std::uint64_t second = job.start(handles, 320, 180, std::chrono::seconds(10), deliver);
        // The serials differ, so a receiver can tell which start a delivery belongs to.
        EXPECT_NE(first, second);
        job.cancel();
        {
            std::lock_guard g(lock);
            // The first one ran at most until the second started; nothing comes after a cancel.
            for (const auto& [serial, n] : got) EXPECT_TRUE(serial == first || serial == second);
        }
        // Cleared without the lock, which counts on no delivery coming after cancel().
        got.clear();
        job.start(handles, 320, 180, std::chrono::seconds(10), deliver);
        wait_done(job);
    }
    // A job left to finish delivers once, with all 24 pictures.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front().second, 24u);

    got.clear();
    {
        WindowThumbnailJob job;
        // The time is up at the start, yet deliver is still called once, so a caller waiting for
        // an answer gets one.
        job.start(handles, 320, 180, std::chrono::milliseconds(0), deliver);
        wait_done(job);
    }
    // A job out of time delivers what it had: nothing here.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front().second, 0u);
}

}  // namespace
}  // namespace tamvex
