#include <gtest/gtest.h>

#include <QApplication>
#include <QWheelEvent>
#include <cmath>

#include "tfw/clock.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

// A 100 px view over 30 rows of 20 px, as a virtual list or as a plain scroll container.
struct Scrolling : ::testing::Test, tt::TestWindows {
    void SetUp() override { tt::ensure_app(); }
    VirtualList list;
    Element root(bool virtual_rows) {
        auto row = [](std::size_t i) {
            return div(idf("c-", i)).h(20).no_shrink().on_drag([](DragStartEvent& e) { e.payload = 1; });
        };
        Element view = virtual_rows
                           ? virtual_list(
                                 "view", list, 30, [](std::size_t i) { return uint64_t(i + 1); }, row, 20)
                                 .h(100)
                           : div("view").h(100).scroll_y().col().children(30, row);
        return div("root").col().padding(20).size_full().child(view);
    }
    std::unique_ptr<Window> open(bool virtual_rows) {
        return TestWindows::open([this, virtual_rows](Window&) { return root(virtual_rows); },
                                 {.bounds = QRect(10, 10, 300, 300)});
    }
    // Top of a row relative to the view's top edge.
    float top_of(Window& w, std::size_t i) {
        return static_cast<float>(tt::bounds(w, idf("c-", i)).top() - 20);
    }
};

struct AlignCase {
    std::size_t from_row;  // scrolled to the top first
    std::size_t row;
    ScrollAlign align;
    float top;  // where the row ends up in the view
};

const AlignCase kAlignCases[] = {
    {0, 10, ScrollAlign::Start, 0},     {0, 10, ScrollAlign::Center, 40}, {0, 10, ScrollAlign::End, 80},
    {0, 10, ScrollAlign::IfNeeded, 80},  // below the view: its bottom at the bottom
    {15, 10, ScrollAlign::IfNeeded, 0},  // above the view: its top at the top
    {8, 10, ScrollAlign::IfNeeded, 40},  // in view already: nothing moves
    {0, 29, ScrollAlign::Start, 80},     // the end of the content stops it
    {20, 1, ScrollAlign::Center, 20},    // and so does the start
};

}  // namespace

TEST_F(Scrolling, ScrollToPlacesTheRowInAVirtualListAndInAPlainContainer) {
    for (bool virtual_rows : {true, false}) {
        for (const AlignCase& c : kAlignCases) {
            list = VirtualList();
            auto w = open(virtual_rows);
            if (virtual_rows)
                list.scroll_to(c.from_row);
            else
                w->scroll_to("view", idf("c-", c.from_row));
            w->run_frame();
            ASSERT_FLOAT_EQ(top_of(*w, c.from_row), c.from_row > 25 ? 80 - 20.f * (29 - c.from_row) : 0);
            if (virtual_rows)
                list.scroll_to(c.row, c.align);
            else
                w->scroll_to("view", idf("c-", c.row), c.align);
            w->run_frame();
            EXPECT_FLOAT_EQ(top_of(*w, c.row), c.top)
                << (virtual_rows ? "list" : "plain") << " from " << c.from_row << " to " << c.row << " align "
                << static_cast<int>(c.align);
        }
    }
}

TEST_F(Scrolling, PlainContainerOffsetsAndKeyboardPaging) {
    auto w = open(false);
    EXPECT_EQ(w->scroll_offset("view"), 0);
    w->set_scroll("view", 130);
    w->run_frame();
    EXPECT_EQ(w->scroll_offset("view"), 130);
    EXPECT_FLOAT_EQ(top_of(*w, 10), 70);
    w->scroll_by("view", 1000);
    w->run_frame();
    EXPECT_EQ(w->scroll_offset("view"), 500) << "clamped at the end";
    w->set_scroll("view", 0);
    tt::click(*w, "c-1");
    tt::key(*w, Qt::Key_PageDown);
    w->run_frame();
    EXPECT_EQ(w->scroll_offset("view"), 60) << "a page less a strip of 40 px";
    tt::key(*w, Qt::Key_End);
    w->run_frame();
    EXPECT_EQ(w->scroll_offset("view"), 500);
    tt::key(*w, Qt::Key_PageUp);
    w->run_frame();
    EXPECT_EQ(w->scroll_offset("view"), 440);
    tt::key(*w, Qt::Key_Home);
    w->run_frame();
    EXPECT_EQ(w->scroll_offset("view"), 0);
}

TEST_F(Scrolling, KeyboardPagingInAVirtualList) {
    auto w = open(true);
    tt::click(*w, "c-1");
    tt::key(*w, Qt::Key_PageDown);
    w->run_frame();
    EXPECT_FLOAT_EQ(top_of(*w, 3), 0);
    tt::key(*w, Qt::Key_End);
    w->run_frame();
    EXPECT_FLOAT_EQ(top_of(*w, 29), 80);
    tt::key(*w, Qt::Key_Home);
    w->run_frame();
    EXPECT_FLOAT_EQ(top_of(*w, 0), 0);
}

// A box inside the page, as tall as its padded content (a few millionths of a pixel short of it
// once laid out): nothing in it scrolls, so the wheel and the page keys over it move the page.
TEST_F(Scrolling, TheWheelAndPageKeysOverABoxThatHoldsItsContentMoveThePage) {
    WindowOptions o;
    o.bounds = QRect(10, 10, 300, 300);
    o.clock = &clock;
    Window w(o, [](Window&) {
        Element page = div("page").col().h(200).scroll_y();
        page.child(
            div("inner").col().padding(4).no_shrink().scroll_y().child(div("in").h(56.62f).no_shrink()));
        page.child(div().h(1000).no_shrink());
        return div("root").col().size_full().child(page);
    });
    tt::settle(w);
    tt::wheel(w, "inner", -30);
    tt::settle(w);
    EXPECT_EQ(w.scroll_offset("page"), 30) << "the first turn of the wheel";
    tt::click(w, "in");
    tt::key(w, Qt::Key_PageDown);
    tt::settle(w);
    EXPECT_EQ(w.scroll_offset("page"), 190);
    EXPECT_EQ(w.scroll_offset("inner"), 0);
}

TEST_F(Scrolling, AWheelNotchGlidesOnTheClock) {
    for (bool virtual_rows : {false, true}) {
        list = VirtualList();
        auto w = open(virtual_rows);
        QPointF p = tt::bounds(*w, "view").center();
        // A notched wheel: no pixel delta, one step of 120 eighths of a degree (48 px).
        QWheelEvent ev(p, w->widget()->mapToGlobal(p), QPoint(), QPoint(0, -120), Qt::NoButton, {},
                       Qt::NoScrollPhase, false);
        const uint64_t built = w->frames_built();
        QApplication::sendEvent(w->widget(), &ev);
        tt::settle(*w);
        // The frame the notch asks for shows its first step: no frame that moves nothing, and no
        // wait for the glide's timer.
        const float first = top_of(*w, 0);
        EXPECT_EQ(w->frames_built(), built + 1);
        EXPECT_LT(first, -8) << "the input's own frame moves";
        EXPECT_GT(first, -48);
        clock.advance(40);
        tt::settle(*w);
        float mid = top_of(*w, 0);
        EXPECT_LT(mid, first);
        EXPECT_GT(mid, -48);
        clock.advance(200);
        tt::settle(*w);
        EXPECT_NEAR(top_of(*w, 0), -48, 0.01) << (virtual_rows ? "list" : "plain");
    }
}

TEST_F(Scrolling, DraggingNearTheBottomEdgeScrolls) {
    for (bool virtual_rows : {false, true}) {
        list = VirtualList();
        auto w = open(virtual_rows);
        QRectF view = tt::bounds(*w, "view");
        QPointF from = tt::bounds(*w, "c-1").center();
        tt::move_to(*w, from);
        tt::press_at(*w, from);
        tt::move_to(*w, QPointF(from.x(), view.center().y()), Qt::LeftButton);
        ASSERT_TRUE(w->dragging());
        clock.advance(100);
        tt::settle(*w);
        EXPECT_FLOAT_EQ(top_of(*w, 0), 0) << "the middle of the view does not scroll";
        tt::move_to(*w, QPointF(from.x(), view.bottom() - 4), Qt::LeftButton);
        clock.advance(100);
        tt::settle(*w);
        EXPECT_LT(top_of(*w, 0), -20) << (virtual_rows ? "list" : "plain");
        tt::release_at(*w, QPointF(from.x(), view.bottom() - 4));
        float at = top_of(*w, 0);
        clock.advance(100);
        tt::settle(*w);
        EXPECT_FLOAT_EQ(top_of(*w, 0), at) << "stops with the drag";
    }
}
