// Look steps handed to the X server straight from the backing store: what the server shows after
// each step is what a whole paint of the window gives at that moment. Needs an X server with
// MIT-SHM and a 24-bit screen: on Qt's X platform, not the offscreen one of the other framework
// tests.
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tfw/clock.h"
#include "tfw/input.h"
#include "tfw/paint.h"
#include "tfw/server_put.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/window.h"

#include "on_x.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

const Hsla kNavy = hsla_from_packed(0x1E2A44), kPanel = hsla_from_packed(0x2B2D31),
           kAccent = hsla_from_packed(0x5865F2), kWhite = hsla_from_packed(0xFFFFFF);

Hsla faded(Hsla c, float alpha) {
    c.a = alpha;
    return c;
}

xcb_connection_t* x_connection() {
    auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x ? x->connection() : nullptr;
}

// Waits until the server has handled every request sent so far.
void round_trip() {
    xcb_connection_t* c = x_connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The window's pixels as the X server has them; null unless the screen has 24-bit pixels.
QImage shown(Window& w) {
    round_trip();
    xcb_connection_t* c = x_connection();
    const QSize size = w.widget()->size();
    const auto win = static_cast<xcb_window_t>(w.widget()->winId());
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, 0, 0, uint16_t(size.width()),
                                          uint16_t(size.height()), ~0u),
                            nullptr);
    if (!reply) return {};
    QImage img;
    if (reply->depth == 24 && xcb_get_image_data_length(reply) >= size.width() * size.height() * 4)
        img = QImage(xcb_get_image_data(reply), size.width(), size.height(), QImage::Format_RGB32).copy();
    std::free(reply);
    return img;
}

// The raster engine's worker threads: how many there are, and how often they have been switched
// to or from (each task handed to them wakes one).
std::pair<int, long long> pool_threads() {
    std::pair<int, long long> out{0, 0};
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "Thread (pooled)") continue;
        ++out.first;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                out.second += std::stoll(line.substr(line.find(':') + 1));
    }
    return out;
}

// The same once they hold still: a thread that finished an earlier paint's task may be late going
// back to sleep on a busy machine, and that switch is no task of the paint measured next.
std::pair<int, long long> settled_pool_threads() {
    auto last = pool_threads();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = pool_threads();
        if (now == last) return now;
        last = now;
    }
    return last;
}

QImage whole(Window& w) {
    return tt::render(w).convertToFormat(QImage::Format_RGB32);
}

struct Present : ::testing::Test, tt::TestWindows {
    static void SetUpTestSuite() { tt::open_on_x(); }
    void SetUp() override {
        if (!tt::on_x()) GTEST_SKIP() << "needs an X server";
        set_animations_suppressed(false);
    }
    void TearDown() override { set_animations_suppressed(true); }

    // A shown window whose first frame the server has.
    std::unique_ptr<Window> open(Window::Build b, QRect bounds = QRect(40, 40, 320, 200)) {
        auto w = TestWindows::open(std::move(b), {.bounds = bounds, .focus = false});
        QElapsedTimer t;
        t.start();
        QWindow* win = w->widget()->windowHandle();
        while ((!win || !win->isExposed() || w->frames_painted() == 0 || w->frame_waiting()) &&
               t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            win = w->widget()->windowHandle();
        }
        return w;
    }
    // `n` steps of the window's looks, `set(i)` before each: each goes to the server from the
    // backing store (`asked` looks at the boxes it repainted), and the server then shows what a
    // whole paint draws.
    void steps_show_whole_paints(Window& w, int n, const std::function<void(int)>& set,
                                 const std::function<void(int, const QRegion&)>& asked) {
        const auto pump = [] {
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        pump();
        ASSERT_FALSE(shown(w).isNull()) << "no 24-bit picture from the server";
        const auto direct = w.direct_presents();
        w.take_repaints();
        for (int i = 0; i < n; ++i) {
            set(i);
            w.restyle_looks();
            asked(i, w.take_repaints());
            pump();
            clock.advance(33);
            ASSERT_EQ(tt::differing_pixels(shown(w), whole(w)), 0) << "step " << i;
        }
        EXPECT_EQ(w.direct_presents() - direct, uint64_t(n)) << "the steps went through widget repaints";
    }
    // Three pulsing dots with a glow on a rounded panel, as a typing line has them; `beside` adds
    // what else the panel holds.
    static Element dots_panel(const std::function<void(Element&)>& beside = {}) {
        Element panel =
            div("panel").absolute().left(20).top(20).w(280).h(160).radius(12).bg(kPanel).padding(16);
        Element row = div("dots").row().gap(3).items_center();
        for (int i = 0; i < 3; ++i) {
            const std::string id = "dot" + std::to_string(i);
            row.child(div(id).size(6).radius(3).bg(kAccent).animate_look(
                id, Animation{1100, nullptr, true}, [i](Element& e, float t) {
                    const float p = t - 0.2f * float(i);
                    e.opacity(0.25f + 0.75f * (p - std::floor(p)))
                        .shadow(Shadow{faded(kAccent, 0.6f * t), 0, 0, 2 + 4 * t, 0});
                }));
        }
        panel.child(row);
        if (beside) beside(panel);
        return div("root").size_full().bg(kNavy).child(panel);
    }
};

// Each step of the dots goes to the server from the backing store, without a whole frame or a
// widget repaint, and the server then shows what a whole paint draws.
TEST_F(Present, LookStepsGoStraightToTheServerAndItShowsAWholePaint) {
    auto w = open([](Window&) { return dots_panel(); });
    const QImage first = shown(*w);
    ASSERT_FALSE(first.isNull()) << "no 24-bit picture from the server";
    ASSERT_EQ(tt::differing_pixels(first, whole(*w)), 0) << "the first frame is not on the server";
    const auto built = w->frames_built(), direct = w->direct_presents();
    for (int i = 0; i < 12; ++i) {
        clock.advance(1000.0 / 30);  // the dots' wave steps 30 times a second
        ASSERT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0)
            << "step " << i << ", " << w->direct_presents() - direct << " straight to the server";
    }
    EXPECT_EQ(w->frames_built(), built) << "the steps built frames";
    EXPECT_GE(w->direct_presents() - direct, 12u) << "the steps went through widget repaints";
}

// A box painted after the dots whose shadow comes near their boxes: at each distance the shadow
// that reaches in (upward, by its blur, by its spread) is still drawn there, and so are the box's
// fill and border where its edge comes in; each step shows what a whole paint draws.
TEST_F(Present, AShadowNearTheDotsIsDrawnInTheirStepsWhereverItReachesThem) {
    const struct {
        const char* name;
        Shadow shadow;
    } cases[] = {
        {"hard, cast upward", Shadow{faded(kWhite, 0.5f), 0, -8, 0, 0}},
        {"hard, cast down", Shadow{faded(kWhite, 0.5f), 0, 2, 0, 0}},
        {"blurred", Shadow{faded(kWhite, 0.6f), 0, 0, 5, 0}},
        {"spread", Shadow{faded(kWhite, 0.5f), 0, 0, 0, 3}},
        {"blurred, cast sideways and up", Shadow{faded(kWhite, 0.6f), -3, -6, 3, 1}},
    };
    for (const auto& c : cases)
        for (float top = 72; top <= 99; ++top) {
            SCOPED_TRACE(std::string(c.name) + ", box at " + std::to_string(int(top)));
            auto w = open([&](Window&) {
                return dots_panel([&](Element& panel) {
                    panel.child(div("below")
                                    .absolute()
                                    .left(10)
                                    .top(top)
                                    .w(200)
                                    .h(30)
                                    .radius(6)
                                    .bg(kNavy)
                                    .border(1, kAccent)
                                    .shadow(c.shadow));
                });
            });
            ASSERT_FALSE(shown(*w).isNull()) << "no 24-bit picture from the server";
            const auto direct = w->direct_presents();
            for (int i = 0; i < 4; ++i) {
                clock.advance(1000.0 / 30);
                ASSERT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0) << "step " << i;
            }
            EXPECT_GE(w->direct_presents() - direct, 4u) << "the steps went through widget repaints";
        }
}

// Where the widget repaint must do it: an editor in the stepped boxes (the canvas paint would go
// over it), a whole frame waiting, a hidden window. The steps still reach the screen, and the
// window keeps its picture right.
TEST_F(Present, AStepTheStoreCannotTakeAloneGoesThroughTheWidgetRepaint) {
    TextInput in;
    in.set_value("draft");
    struct Case {
        const char* name;
        bool editor_over_dots;
        bool frame_waiting;
        bool hidden;
    };
    const Case cases[] = {
        {"an editor over the dots", true, false, false},
        {"a whole frame waiting for its paint", false, true, false},
        {"a hidden window", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int builds = 0;
        auto w = open([&](Window&) {
            ++builds;
            return dots_panel([&](Element& panel) {
                if (c.editor_over_dots)
                    panel.child(input(in).id("ed").absolute().left(10).top(70).w(120).h(30));
                // Each frame changes this box: a frame built is a paint waiting.
                panel.child(
                    div("changes").absolute().left(200).top(100).size(20).bg(builds % 2 ? kWhite : kAccent));
            });
        });
        if (c.editor_over_dots) {
            ASSERT_TRUE(tt::bounds(*w, "ed").intersects(tt::bounds(*w, "dot0")))
                << "the editor misses the dots";
        }
        const auto direct = w->direct_presents();
        if (c.hidden) w->hide();
        for (int i = 0; i < 6; ++i) {
            if (c.frame_waiting) w->notify(), w->run_frame();  // built, its paint not yet run
            clock.advance(16);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(w->direct_presents(), direct);
        if (c.hidden) continue;
        for (int i = 0; i < 20 && w->frame_waiting(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!c.editor_over_dots) {
            EXPECT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0);
        }
    }
}

// After a paint at rest the canvas waits for the server to be done with the put, between frames,
// so that the next frame's paint need not; that wait paints nothing, keeps the picture the store
// and the server have, and is not taken while the dots step (a frame a period would pay it).
TEST_F(Present, AtRestTheStoreWaitsForTheServerBetweenFramesAndKeepsItsPicture) {
    const auto pump = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    const auto store_picture = [](Window& w) {
        const auto* image = dynamic_cast<const QImage*>(w.widget()->backingStore()->paintDevice());
        return image ? image->convertToFormat(QImage::Format_RGB32) : QImage();
    };
    int builds = 0;
    bool dots = false;
    auto w = open([&](Window&) {
        ++builds;
        Element root = dots ? dots_panel() : div("root").size_full().bg(kNavy);
        return root.child(
            div("changes").absolute().left(200).top(150).size(20).bg(builds % 2 ? kWhite : kAccent));
    });
    pump();
    ASSERT_FALSE(shown(*w).isNull()) << "no 24-bit picture from the server";
    for (const char* step : {"the first frame", "a changed box", "another change"}) {
        SCOPED_TRACE(step);
        if (std::string_view(step) != "the first frame") {
            w->notify();
            for (int i = 0; i < 20 && w->frame_waiting(); ++i) pump();
        }
        const auto painted = w->frames_painted(), settles = w->store_settles();
        pump();
        EXPECT_GT(w->store_settles(), 0u);
        EXPECT_LE(w->store_settles() - settles, 1u);
        EXPECT_EQ(w->frames_painted(), painted) << "the wait painted a frame";
        EXPECT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0) << "the server's picture changed";
        EXPECT_EQ(tt::differing_pixels(store_picture(*w), whole(*w)), 0) << "the store's picture changed";
    }
    dots = true;
    w->notify();
    for (int i = 0; i < 20 && w->frame_waiting(); ++i) pump();
    const auto settles = w->store_settles();
    for (int i = 0; i < 8; ++i) {
        clock.advance(16);
        pump();
    }
    EXPECT_EQ(w->store_settles(), settles) << "waited while the dots step";
    EXPECT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0);
}

// Looks that follow a value changed from outside (a call's speaking rings) step at rest, between
// whole frames: the canvas waits for the server once the steps pause, not after each of them, and
// what the server shows stays a whole paint's picture all along.
TEST_F(Present, FollowedStepsAtRestWaitForTheServerOnceThePausesCome) {
    const auto pump = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    float level = 0.2f;
    auto w = open([&level](Window&) {
        Element ring =
            div("ring").absolute().left(60).top(60).size(22).radius(11).bg(kAccent).border(2, kWhite);
        ring.follow_look([&level](Element& e) {
            e.border_color(faded(kWhite, 0.35f + 0.65f * level))
                .shadow(Shadow{faded(kAccent, 0.75f * level), 0, 0, 2 + 9 * level, 0});
            return false;
        });
        return div("root").size_full().bg(kNavy).child(
            div("panel").absolute().left(20).top(20).w(280).h(160).bg(kPanel).child(ring));
    });
    pump();
    ASSERT_FALSE(shown(*w).isNull()) << "no 24-bit picture from the server";
    ASSERT_TRUE(w->at_rest());
    const auto built = w->frames_built(), direct = w->direct_presents(), settles = w->store_settles();
    for (int i = 0; i < 8; ++i) {
        level = 0.1f * float(i % 5) + 0.1f;
        w->restyle_looks();
        pump();
        clock.advance(33);
        ASSERT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0) << "step " << i;
    }
    EXPECT_EQ(w->frames_built(), built) << "the steps built frames";
    EXPECT_EQ(w->direct_presents() - direct, 8u) << "the steps went through widget repaints";
    EXPECT_EQ(w->store_settles(), settles) << "waited for the server between the steps";
    clock.advance(200);
    pump();
    EXPECT_EQ(w->store_settles() - settles, 1u) << "no wait, or more than one, once the steps paused";
    EXPECT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0);
}

// A menu that opens as an editor's first letter is typed, over the editor's box (its holder covers
// it, as a completion popup's does over a composer): the editor draws its text without a background
// of its own, so the canvas under it is painted anew and the placeholder it showed is gone.
TEST_F(Present, AMenuOpeningAsAnEditorChangesLeavesNoOldPixelsUnderTheEditor) {
    const auto pump = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    TextInput in(TextInput::Mode::MultiLine);
    in.set_placeholder("a long placeholder text");
    bool menu = false;
    std::unique_ptr<Window> w;
    in.on_change([&](const std::string& v) {
        menu = !v.empty();
        w->notify();
    });
    w = open([&](Window&) {
        Element root = div("root").size_full().bg(kNavy).child(
            div("panel").absolute().left(20).top(120).w(280).h(50).bg(kPanel).child(
                input(in).id("ed").absolute().left(10).top(10).w(260).h(30)));
        if (menu)
            root.child(div("holder").absolute().left(20).top(20).w(280).h(150).layer(8).child(
                div("menu").w(200).h(80).bg(kWhite).child(text("a row"))));
        return root;
    });
    pump();
    ASSERT_FALSE(shown(*w).isNull()) << "no 24-bit picture from the server";
    ASSERT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0) << "the placeholder is not on the server";
    tt::type(in, "@");
    for (int i = 0; i < 20 && w->frame_waiting(); ++i) pump();
    pump();
    ASSERT_TRUE(menu);
    // Past the typed letter and its caret, where the placeholder was.
    const QRect past = tt::bounds(*w, "ed").toAlignedRect().adjusted(30, 0, 0, 0);
    EXPECT_EQ(tt::differing_pixels(shown(*w).copy(past), whole(*w).copy(past)), 0);
    EXPECT_EQ(tt::differing_pixels(shown(*w).copy(tt::bounds(*w, "menu").toAlignedRect()),
                                   whole(*w).copy(tt::bounds(*w, "menu").toAlignedRect())),
              0);
}

// A card with a text and a ring that follows `level`.
Element ringed_card(const float& level, float h) {
    Element card = div("card").w(170).h(h).bg(kPanel).border(1, kWhite).padding(12).child(
        text("карточка").color(kWhite));
    card.follow_look([&level](Element& e) {
        e.border_color(faded(kAccent, 0.4f + 0.6f * level))
            .shadow(Shadow{faded(kAccent, 0.35f + 0.6f * level), 0, 0, 6 + 20 * level, 0});
        return false;
    });
    return card;
}

// A card's ring stepping beside a scroll box's tall thumb: each step repaints the band around the
// card, not its inside, and draws the glow and the thumb a box at a time; what the server shows
// stays a whole paint's picture.
TEST_F(Present, ACardsRingBesideAScrollBarStepsToAWholePaintsPicture) {
    const auto pump = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    float level = 0.2f;
    auto w = open([&level](Window&) {
        Element card = ringed_card(level, 100);
        Element list = div("list").absolute().left(0).top(0).w(300).h(200).scroll_y().bg(kNavy);
        list.child(div().col().padding(40, 0, 0, 110).child(std::move(card)).child(div().h(900)));
        return div("root").size_full().bg(kNavy).child(std::move(list));
    });
    pump();
    ASSERT_FALSE(shown(*w).isNull()) << "no 24-bit picture from the server";
    const QPoint inside = tt::bounds(*w, "card").center().toPoint();
    const auto direct = w->direct_presents();
    w->take_repaints();
    bool inside_asked = false;
    for (int i = 0; i < 8; ++i) {
        level = 0.12f * float(i % 6) + 0.3f;
        w->restyle_looks();
        inside_asked |= w->take_repaints().contains(inside);
        pump();
        clock.advance(33);
        ASSERT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0) << "step " << i;
    }
    EXPECT_EQ(w->direct_presents() - direct, 8u) << "the steps went through widget repaints";
    EXPECT_FALSE(inside_asked) << "a step repainted the card's inside";
}

}  // namespace

// The write calls this thread has made so far.
long long writes_of_this_thread() {
    std::ifstream io("/proc/thread-self/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("syscw:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// A large card's ring (its band a quarter of a megabyte and more, as a stage card's is, in boxes
// round the card): each step goes to the server in one write, the connection having room for it, so
// the painting thread does not sleep until the server has read part of it, nor wake the server once
// a box; and the server shows a whole paint's picture.
TEST_F(Present, ALargeRingsStepFitsTheConnectionsRoomAndShowsAWholePaint) {
    const auto pump = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    float level = 0.2f;
    auto w = open(
        [&level](Window&) {
            Element card = div("card").absolute().left(60).top(60).w(700).h(400).bg(kPanel).border(1, kWhite);
            card.follow_look([&level](Element& e) {
                e.border_color(faded(kAccent, 0.4f + 0.6f * level))
                    .shadow(Shadow{faded(kAccent, 0.35f * level), 0, 0, 6 + 20 * level, 0});
                return false;
            });
            return div("root").size_full().bg(kNavy).child(std::move(card));
        },
        QRect(40, 40, 820, 520));
    pump();
    ASSERT_FALSE(shown(*w).isNull()) << "no 24-bit picture from the server";
    const auto direct = w->direct_presents();
    w->take_repaints();
    long long largest = 0;
    for (int i = 0; i < 6; ++i) {
        level = i % 2 ? 1.f : 0.1f;
        // What the connection held queued goes before: the step's own writes are counted.
        xcb_flush(x_connection());
        const long long writes = writes_of_this_thread();
        w->restyle_looks();
        // The first step also looks the window up and makes the server's drawing context for it.
        if (writes >= 0 && i > 0) {
            EXPECT_EQ(writes_of_this_thread() - writes, 1) << "step " << i;
        }
        long long bytes = 0;
        int boxes = 0;
        for (const QRect& r : w->take_repaints()) bytes += 4ll * r.width() * r.height(), ++boxes;
        ASSERT_GT(boxes, 2) << "step " << i << " is one box: no test of a step in several";
        largest = std::max(largest, bytes);
        pump();
        clock.advance(33);
        ASSERT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0) << "step " << i;
    }
    ASSERT_GE(w->direct_presents() - direct, 6u) << "the steps went through widget repaints";
    ASSERT_GT(largest, 212992) << "the band fits the socket's usual room: no test of a larger one";
    int room = 0;
    socklen_t len = sizeof room;
    ASSERT_EQ(getsockopt(xcb_get_file_descriptor(x_connection()), SOL_SOCKET, SO_SNDBUF, &room, &len), 0);
    EXPECT_GE(room, largest) << "a step's band waits for the server to read its first part";
}

// A stage card as a call shows a speaker: the card's ring and glow, and inside it the avatar's and
// the name's, all following one level. The boxes beside the card's sides cut them into pieces of a
// few rows each: every step still shows what a whole paint draws.
TEST_F(Present, ACardsRingsRoundItsAvatarAndNameStepToAWholePaintsPicture) {
    float level = 0.2f;
    auto w = open(
        [&level](Window&) {
            Element card = div("card").absolute().left(50).top(40).w(460).h(260).row().center().gradient(
                160, hsla_from_packed(0x3A3550), hsla_from_packed(0x1E1B2A));
            card.border(1, kWhite).follow_look([&level](Element& e) {
                e.border_color(faded(kAccent, 0.4f + 0.6f * level))
                    .shadow(Shadow{faded(kAccent, 0.35f * level), 0, 0, 6 + 20 * level, 0});
                return false;
            });
            Element avatar = div("avatar").size(96).bg(kPanel).border(2, kWhite).overflow_hidden().child(
                div().size_full().bg(hsla_from_packed(0x8E7CC3)));
            avatar.follow_look([&level](Element& e) {
                e.border_color(faded(kAccent, 0.25f + 0.75f * level))
                    .shadow(Shadow{faded(kAccent, 0.6f * level), 0, 0, 4 + 18 * level, 0});
                return false;
            });
            Element name =
                div("name").absolute().left(8).bottom(8).h(24).padding(0, 8).row().items_center().bg(
                    faded(kNavy, 0.9f));
            name.border(1, kWhite).follow_look([&level](Element& e) {
                e.border_color(faded(kAccent, 0.6f * level));
                return false;
            });
            name.child(text("Алиса").text_size(13).color(kWhite));
            card.child(std::move(avatar)).child(std::move(name));
            for (const bool right : {false, true})
                for (const bool bottom : {false, true}) {
                    Element mark = div().absolute().size(8);
                    (right ? mark.right(0) : mark.left(0));
                    (bottom ? mark.bottom(0) : mark.top(0));
                    card.child(std::move(mark).follow_look([&level](Element& e) {
                        e.bg(faded(kAccent, level));
                        return false;
                    }));
                }
            return div("root").size_full().bg(kNavy).child(std::move(card));
        },
        QRect(40, 40, 560, 340));
    steps_show_whole_paints(
        *w, 8, [&level](int i) { level = i % 2 ? 0.95f - 0.05f * float(i) : 0.1f + 0.04f * float(i); },
        [](int i, const QRegion& asked) {
            ASSERT_GT(asked.rectCount(), 8) << "step " << i << " is in a few boxes: no test of pieces";
        });
}

// A card's ring in a list that cuts it, stepping with two rings just outside the list whose bands
// reach in across its edges: the card's glow and border stop at the list's edge in the boxes of
// the rings beside it too.
TEST_F(Present, ARingCutByItsListStepsWithRingsBesideTheListToAWholePaintsPicture) {
    float level = 0.2f;
    const auto ring = [&level](Element e, float strength) {
        return std::move(e).follow_look([&level, strength](Element& x) {
            x.border_color(faded(kAccent, 0.3f + 0.7f * level))
                .shadow(Shadow{faded(kAccent, strength * level), 0, 0, 6 + 18 * level, 0});
            return false;
        });
    };
    // On whole pixels, and between them (its border's edges smoothed).
    for (const float off : {0.f, 0.4f}) {
        SCOPED_TRACE(off);
        auto w = open(
            [&](Window&) {
                Element card =
                    div("card").absolute().left(16 + off).top(16 + off).w(150 + off).h(240).bg(kPanel).border(1, kWhite);
                Element list = div("list").absolute().left(60).top(40).w(240).h(200).overflow_hidden().bg(kNavy);
                list.child(ring(std::move(card), 0.6f));
                Element left = div("left").absolute().left(34).top(80).w(12).h(100).bg(kPanel).border(1, kWhite);
                Element below = div("below").absolute().left(80).top(248).w(100).h(12).bg(kPanel).border(1, kWhite);
                return div("root").size_full().bg(kNavy).child(std::move(list)).child(ring(std::move(left), 0.9f)).child(
                    ring(std::move(below), 0.9f));
            },
            QRect(40, 40, 360, 340));
        steps_show_whole_paints(
            *w, 6, [&level](int i) { level = i % 2 ? 0.9f - 0.1f * float(i) : 0.15f + 0.05f * float(i); },
            [](int, const QRegion&) {});
    }
}

// A step whose box alone is larger than a plain request may carry (a panel's whole fill following
// a value): it still reaches the server whole.
TEST_F(Present, AStepOfABoxLargerThanAPlainRequestShowsAWholePaint) {
    float level = 0.2f;
    auto w = open(
        [&level](Window&) {
            Element panel = div("panel").absolute().left(20).top(20).w(420).h(300).bg(kPanel);
            panel.follow_look([&level](Element& e) {
                e.bg(faded(kAccent, 0.3f + 0.6f * level));
                return false;
            });
            return div("root").size_full().bg(kNavy).child(std::move(panel));
        },
        QRect(40, 40, 520, 400));
    steps_show_whole_paints(
        *w, 3, [&level](int i) { level = i % 2 ? 1.f : 0.f; },
        [](int i, const QRegion& asked) {
            long long largest = 0;
            for (const QRect& r : asked) largest = std::max(largest, 4ll * r.width() * r.height());
            ASSERT_GT(largest, 0xffff * 4) << "step " << i << ": no box larger than a plain request";
        });
}

// A widget repaint of two boxes far apart (the system clip the window's paint gets), over a tall
// card with a gradient ground and a glow, a tall blended fill and a tiled one: the raster engine's
// worker threads take none of it, and the server shows a whole paint's picture.
TEST_F(Present, AWidgetRepaintOfTallFillsLeavesTheWorkerThreadsIdle) {
    const auto pump = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    auto w = open(
        [](Window&) {
            QImage tile(8, 8, QImage::Format_ARGB32_Premultiplied);
            tile.fill(Qt::transparent);
            for (int i = 0; i < 8; ++i) tile.setPixelColor(i, 0, QColor(255, 255, 255, 40));
            Element grid =
                canvas(1, [tile](QPainter& p, const QRectF& r) { fill_within_clip(p, r, QBrush(tile)); });
            return div("root")
                .size_full()
                .bg(kNavy)
                .child(grid.absolute().left(0).top(0).w(800).h(480))
                .child(div("veil").absolute().left(20).top(20).w(640).h(420).bg(faded(kWhite, 0.08f)))
                .child(div("card")
                           .absolute()
                           .left(120)
                           .top(60)
                           .w(360)
                           .h(300)
                           .gradient(160, kPanel, kAccent)
                           .shadow(Shadow{faded(kAccent, 0.5f), 0, 0, 18, 0}));
        },
        QRect(40, 40, 800, 480));
    pump();
    ASSERT_FALSE(shown(*w).isNull()) << "no 24-bit picture from the server";
    // Made beforehand by something else in the program, or here: either way, they wake for a task.
    const QRegion asked = QRegion(90, 30, 120, 400) + QRegion(440, 30, 120, 400);
    w->widget()->repaint(asked);
    pump();
    const auto before = settled_pool_threads();
    w->widget()->repaint(asked);
    EXPECT_EQ(pool_threads(), before) << "the repaint handed fills to the worker threads";
    pump();
    EXPECT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0);
}

// A ring whose level comes back puts back the picture its earlier step finished, and shows a whole
// paint's picture all the same: after a level it never had, after a hover restyle of a box under
// its glow, a new frame with another ground there, a scroll of its list, a frame that brings the
// ring another level. A frame that changes only a box away from the ring (a call's clock) keeps
// the pictures.
TEST_F(Present, ARingsLevelThatComesBackShowsAWholePaintOverWhatLiesUnderItNow) {
    const auto pump = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    struct Frame {
        Hsla ground = kPanel, far = kNavy;
        float level = 0.2f;
    };
    struct Case {
        const char* name;
        // What happens between the level's first turns and its return.
        std::function<void(Window&, Frame&)> between;
        bool under;       // what lies under the glow, or the ring's own look, changed
        bool elsewhere;   // the picture changed away from the ring
    };
    const Case cases[] = {
        {"nothing", [](Window&, Frame&) {}, false, false},
        {"a hover under the glow", [](Window& w, Frame&) { tt::move_to(w, tt::bounds(w, "strip").center()); },
         true, false},
        {"a frame with another ground",
         [](Window& w, Frame& f) {
             f.ground = hsla_from_packed(0x40503A);
             w.notify();
         },
         true, false},
        {"a scroll", [](Window& w, Frame&) { w.set_scroll("list", 14); }, true, false},
        {"a frame that changes a box away from the ring",
         [](Window& w, Frame& f) {
             f.far = kWhite;
             w.notify();
         },
         false, true},
        {"a frame with the ring at another level",
         [](Window& w, Frame& f) {
             f.level = 0.3f;
             w.notify();
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        float& level = f.level;
        auto w = open(
            [&](Window&) {
                Element card = ringed_card(level, 110);
                Element strip = div("strip").absolute().left(72).top(30).w(30).h(150).bg(f.ground).hover(
                    StyleRef().bg(kWhite));
                Element list = div("list").absolute().left(0).top(0).w(320).h(240).scroll_y();
                list.child(div().relative().col().padding(40, 0, 0, 110).child(std::move(strip)).child(std::move(card)).child(
                    div().h(900)));
                return div("root").size_full().bg(kNavy).child(std::move(list)).child(
                    div("far").absolute().left(326).top(246).w(10).h(10).bg(f.far));
            },
            QRect(40, 40, 340, 260));
        pump();
        ASSERT_FALSE(shown(*w).isNull()) << "no 24-bit picture from the server";
        const auto step = [&](float l, const char* what) {
            level = l;
            w->restyle_looks();
            pump();
            clock.advance(33);
            ASSERT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0) << what << " " << l;
        };
        // 0.85 comes back from further than it was first reached from: its band then is larger.
        for (const float l : {0.3f, 0.8f, 0.3f, 0.8f, 0.85f, 0.3f, 0.85f, 0.8f}) step(l, "first turns");
        const uint64_t hits = w->steps_from_finished();
        EXPECT_GT(hits, 0u) << "no level came back from a finished picture";
        EXPECT_GT(w->finished_bytes(), 0u);
        const QImage was = whole(*w);
        const uint64_t frames = w->frames_built();
        c.between(*w, f);
        pump();
        clock.advance(33);
        pump();
        const bool changed = c.under;
        ASSERT_EQ(tt::differing_pixels(was, whole(*w)) > 0, c.under || c.elsewhere)
            << "the change is not what the case says";
        if (c.elsewhere) {
            ASSERT_GT(w->frames_built(), frames) << "no frame came";
        }
        ASSERT_EQ(tt::differing_pixels(shown(*w), whole(*w)), 0) << "after the change";
        for (const float l : {0.3f, 0.8f}) step(l, "back");
        if (changed)
            EXPECT_EQ(w->steps_from_finished(), hits) << "a picture finished over other pixels came back";
        else
            EXPECT_GT(w->steps_from_finished(), hits);
        const uint64_t before_new = w->steps_from_finished();
        step(0.55f, "a new level");
        EXPECT_EQ(w->steps_from_finished(), before_new) << "a level it never had came from a picture";
    }
}

// A put's boxes reach the window byte for byte however their rows lie in the picture: rows end to
// end (the picture's whole width), rows apart, more rows than one write takes as pieces, and a box
// past the picture's edge, which is cut to it. Pixels outside the boxes keep what was there.
TEST_F(Present, APutsBoxesShowThePicturesRowsWhereverTheyLie) {
    QWindow win;
    win.setSurfaceType(QSurface::RasterSurface);
    win.setGeometry(30, 30, 300, 1000);
    win.show();
    QElapsedTimer t;
    t.start();
    while (!win.isExposed() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(win.isExposed());
    const QSize size = win.size();
    const auto pattern = [&](uint32_t seed) {
        QImage img(size, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) row[x] = 0xff000000u | ((uint32_t(x * 7 + y * 131) ^ seed) & 0xffffff);
        }
        return img;
    };
    const auto on_server = [&] {
        round_trip();
        xcb_connection_t* c = x_connection();
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(win.winId()), 0, 0, uint16_t(size.width()),
                          uint16_t(size.height()), ~0u),
            nullptr);
        QImage img;
        if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) >= size.width() * size.height() * 4)
            img = QImage(xcb_get_image_data(reply), size.width(), size.height(), QImage::Format_RGB32).copy();
        std::free(reply);
        return img;
    };
    const QImage ground = pattern(0x5a5a5a), picture = pattern(0xa5c3e1);
    const QRect all(QPoint(0, 0), size);
    struct Case {
        const char* name;
        QRegion boxes;
    };
    const auto columns = [](int n, int w, int h) {
        QRegion r;
        for (int i = 0; i < n; ++i) r += QRect(10 + i * (w + 5), 20, w, h);
        return r;
    };
    const Case cases[] = {
        {"rows end to end", QRegion(0, 100, 300, 40)},
        {"rows apart", QRegion(17, 33, 60, 50) + QRegion(120, 300, 90, 70)},
        {"rows end to end beside rows apart", QRegion(0, 500, 300, 30) + QRegion(40, 10, 30, 30)},
        {"more rows than a write's pieces", columns(4, 20, 400)},
        {"a box past the edge", QRegion(250, 900, 100, 150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerPut put;
        ASSERT_TRUE(put.fits(&win, ground)) << "no 24-bit window";
        ASSERT_TRUE(put.put(ground, QRegion(all)));
        ASSERT_TRUE(put.put(picture, c.boxes));
        const QImage got = on_server();
        ASSERT_FALSE(got.isNull());
        QImage want = ground.copy();
        for (const QRect& r : c.boxes & all)
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(want.scanLine(y) + r.x() * 4, picture.constScanLine(y) + r.x() * 4, size_t(r.width()) * 4);
        EXPECT_EQ(tt::differing_pixels(got, want), 0);
    }
}
