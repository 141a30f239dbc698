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
    // The 100 px view of 30 rows of 20 px.
    template <class Row>
    Element view_of(bool virtual_rows, Row row) {
        return virtual_rows ? virtual_list(
                                  "view", list, 30, [](std::size_t i) { return uint64_t(i + 1); }, row, 20)
                                  .h(100)
                            : div("view").h(100).scroll_y().col().children(30, row);
    }
    Element root(bool virtual_rows) {
        auto row = [](std::size_t i) {
            return div(idf("c-", i)).h(20).no_shrink().on_drag([](DragStartEvent& e) { e.payload = 1; });
        };
        return div("root").col().padding(20).size_full().child(view_of(virtual_rows, row));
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

// A sideways strip inside a page that scrolls down (a row of tiles under a big one): the wheel
// turns the strip while it can go on, and the page once the strip is at its end, as over a box
// inside the page that scrolls down.
TEST_F(Scrolling, TheWheelOverASidewaysStripAtItsEndMovesThePage) {
    WindowOptions o;
    o.bounds = QRect(10, 10, 300, 300);
    o.clock = &clock;
    Window w(o, [](Window&) {
        Element strip = div("strip").row().w(200).h(40).no_shrink().scroll_x();
        for (std::size_t i = 0; i < 10; ++i) strip.child(div(idf("cell-", i)).w(50).h(40).no_shrink());
        Element page = div("page").col().h(200).scroll_y();
        page.child(div().h(100).no_shrink()).child(std::move(strip)).child(div().h(1000).no_shrink());
        return div("root").col().size_full().child(std::move(page));
    });
    tt::settle(w);
    const double start = tt::bounds(w, "cell-0").left();
    struct Case {
        const char* name;
        float dy;
        double strip;  // how far the strip has turned
        float page;
    };
    const Case cases[] = {
        {"down: the strip turns", -200, 200, 0},
        {"down: the strip to its end", -200, 300, 0},
        {"down at the strip's end: the page", -30, 300, 30},
        {"up: the strip first", 100, 200, 30},
        {"up: the strip to its start", 300, 0, 30},
        {"up at the strip's start: the page", 20, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tt::wheel(w, "strip", c.dy);
        tt::settle(w);
        EXPECT_DOUBLE_EQ(start - tt::bounds(w, "cell-0").left(), c.strip);
        EXPECT_EQ(w.scroll_offset("page"), c.page);
    }
}

// Virtual lists inside a page that scrolls down (a list of roles beside a form): one as tall as its
// rows has nothing to scroll, and the wheel over it moves the page; a longer one scrolls to its end
// first, and back to its start first.
TEST_F(Scrolling, TheWheelOverAListAtItsEndMovesThePage) {
    VirtualList short_list, long_list;
    WindowOptions o;
    o.bounds = QRect(10, 10, 300, 300);
    o.clock = &clock;
    Window w(o, [&](Window&) {
        auto row = [](const char* prefix) {
            return [prefix](std::size_t i) { return div(idf(prefix, i)).h(20).no_shrink(); };
        };
        auto key = [](std::size_t i) { return uint64_t(i + 1); };
        Element page = div("page").col().h(200).scroll_y();
        page.child(div().h(60).no_shrink())
            .child(virtual_list("short", short_list, 3, key, row("s-"), 20).h(60).no_shrink())
            .child(virtual_list("long", long_list, 10, key, row("l-"), 20).h(60).no_shrink())
            .child(div().h(1000).no_shrink());
        return div("root").col().size_full().child(std::move(page));
    });
    tt::settle(w);
    const auto list_moved = [&] { return tt::bounds(w, "long").top() - tt::bounds(w, "l-0").top(); };
    struct Case {
        const char* name;
        const char* over;
        float dy;
        double list;  // how far the long list has scrolled
        float page;
    };
    const Case cases[] = {
        {"down over the list that holds its rows: the page", "short", -20, 0, 20},
        {"up over it: the page", "short", 20, 0, 0},
        {"down over the long list: the list", "long", -100, 100, 0},
        {"down: the list to its end", "long", -100, 140, 0},
        {"down at its end: the page", "long", -30, 140, 30},
        {"up: the list first", "long", 40, 100, 30},
        {"up: the list to its start", "long", 200, 0, 30},
        {"up at its start: the page", "long", 10, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tt::wheel(w, c.over, c.dy);
        tt::settle(w);
        EXPECT_DOUBLE_EQ(list_moved(), c.list);
        EXPECT_EQ(w.scroll_offset("page"), c.page);
    }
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

// A press, or a key (a channel opened from the keyboard), stops a wheel's glide where it stands:
// the list stays as the user saw it then, and a list shown under the same id in its place (another
// channel's chat, opened at its foot) is not scrolled by the rest of the glide; nor is one the
// program put there with no input (the open channel deleted), or a state made anew in the old
// one's place (the member list of another server). A modifier alone leaves the glide.
TEST_F(Scrolling, APressOrAKeyStopsAWheelsGlideWhereItStands) {
    enum class By { Click, Key, Event, MadeAnew };
    for (const By by : {By::Click, By::Key, By::Event, By::MadeAnew}) {
        SCOPED_TRACE(by == By::Click   ? "a click"
                     : by == By::Key   ? "a key"
                     : by == By::Event ? "no input: the program switched"
                                       : "no input: the list made anew in place");
        VirtualList first(true), other(true);
        VirtualList* shown = &first;
        auto w = TestWindows::open(
            [&](Window&) {
                auto row = [&](std::size_t i) {
                    return div(idf("c-", i)).h(20).no_shrink().on_click([&](ClickEvent&) { shown = &other; });
                };
                return div("root")
                    .col()
                    .padding(20)
                    .size_full()
                    .on_key_down([&](KeyEvent& e) {
                        if (e.keystroke == "alt-down") shown = &other;
                    })
                    .child(virtual_list(
                               "view", *shown, 30, [](std::size_t i) { return uint64_t(i + 1); }, row, 20)
                               .h(100));
            },
            {.bounds = QRect(10, 10, 300, 300)});
        tt::settle(*w);
        const QPointF p = tt::bounds(*w, "view").center();
        // One notch up (48 px), half way through its glide.
        QWheelEvent ev(p, w->widget()->mapToGlobal(p), QPoint(), QPoint(0, 120), Qt::NoButton, {},
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(w->widget(), &ev);
        tt::settle(*w);
        clock.advance(30);
        tt::settle(*w);
        const float at_press = top_of(*w, 29);
        ASSERT_GT(at_press, 80.5) << "the glide has not begun";
        ASSERT_LT(at_press, 80 + 47.5) << "the glide has ended";
        float before_switch = at_press;
        if (by == By::Click) {
            tt::click_at(*w, p);
        } else if (by == By::Key) {
            tt::key(*w, Qt::Key_Alt, Qt::AltModifier);
            clock.advance(16);
            tt::settle(*w);
            before_switch = top_of(*w, 29);
            EXPECT_GT(before_switch, at_press) << "a modifier alone stopped the glide";
            tt::key(*w, Qt::Key_Down, Qt::AltModifier);
        } else if (by == By::Event) {
            shown = &other;
            w->notify();
        } else {
            first = VirtualList(true);
            w->notify();
        }
        tt::settle(*w);
        if (by == By::MadeAnew) {
            clock.advance(300);
            tt::settle(*w);
            EXPECT_TRUE(first.at_bottom()) << "the rest of the glide scrolled the list made in its place";
            EXPECT_NEAR(top_of(*w, 29), 80, 0.01);
            continue;
        }
        ASSERT_EQ(shown, &other);
        clock.advance(300);
        tt::settle(*w);
        EXPECT_TRUE(other.at_bottom()) << "the rest of the glide scrolled the list shown in its place";
        EXPECT_NEAR(top_of(*w, 29), 80, 0.01);
        shown = &first;
        w->notify();
        tt::settle(*w);
        EXPECT_NEAR(top_of(*w, 29), before_switch, 0.01) << "the glide went on after the stop";
    }
}

// A held thumb, or a selection held at the list's edge, scrolls the list it began on: once the
// program puts another list under the same id (another channel's chat) or makes the list anew,
// neither the clock nor moving on scrolls that one.
TEST_F(Scrolling, AHeldThumbOrSelectionLetsGoWhenAnotherListTakesItsPlace) {
    for (const bool thumb : {true, false})
        for (const bool anew : {false, true}) {
            SCOPED_TRACE(std::string(thumb ? "a held thumb, " : "a selection at the edge, ") +
                         (anew ? "the list made anew" : "another list under the id"));
            VirtualList first, other;
            VirtualList* shown = &first;
            auto w = TestWindows::open(
                [&](Window&) {
                    auto row = [](std::size_t i) {
                        return div(idf("c-", i)).h(20).no_shrink().child(text("row " + std::to_string(i)));
                    };
                    return div("root").col().padding(20).size_full().child(
                        virtual_list("view", *shown, 30, [](std::size_t i) { return uint64_t(i + 1); }, row, 20)
                            .h(100));
                },
                {.bounds = QRect(10, 10, 300, 300)});
            tt::settle(*w);
            const QRectF view = tt::bounds(*w, "view");
            const QPointF from = thumb ? QPointF(view.right() - 4, view.top() + 5) : QPointF(view.left() + 2, view.top() + 10);
            const QPointF held = thumb ? from + QPointF(0, 10) : QPointF(view.left() + 4, view.bottom() - 2);
            tt::move_to(*w, from);
            tt::press_at(*w, from);
            tt::move_to(*w, held, Qt::LeftButton);
            clock.advance(100);
            tt::settle(*w);
            ASSERT_GT(first.first_visible(), 0u) << "the held pointer scrolls its list";
            if (anew)
                first = VirtualList();
            else
                shown = &other;
            w->notify();
            tt::settle(*w);
            clock.advance(100);
            tt::settle(*w);
            tt::move_to(*w, held + QPointF(0, 30), Qt::LeftButton);
            clock.advance(100);
            tt::settle(*w);
            tt::release_at(*w, held + QPointF(0, 30));
            tt::settle(*w);
            EXPECT_EQ(shown->first_visible(), 0u) << "the held pointer scrolled the list put in its place";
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

namespace {

const Hsla kBadge = hsla_from_packed(0xff0000), kRow = hsla_from_packed(0x202020);

// The box's marks lie on its content: a badge over row 3, a mark over the last row's right edge.
struct AbsoluteInScroll : ::testing::Test, tt::TestWindows {
    void SetUp() override { tt::ensure_app(); }
    std::unique_ptr<Window> open() {
        return TestWindows::open(
            [](Window&) {
                Element view = div("view").h(100).w(200).scroll_y().col().relative().bg(kRow).children(
                    30, [](std::size_t i) { return div(idf("c-", i)).h(20).no_shrink(); });
                view.child(div("badge").absolute().left(10).top(65).size(10).bg(kBadge).on_click(
                    [](ClickEvent&) {}));
                view.child(div("mark").absolute().right(0).bottom(0).size(6).bg(kBadge));
                return div("root").col().padding(20).size_full().bg(hsla_from_packed(0x000000)).child(view);
            },
            {.bounds = QRect(10, 10, 300, 300)});
    }
};

}  // namespace

TEST_F(AbsoluteInScroll, AMarkOnTheContentMovesWithItAsTheBoxScrolls) {
    struct Case {
        float scroll;
        float badge_top;  // window coordinates
    } const cases[] = {{0, 85}, {40, 45}, {60, 25}, {200, -115}};
    for (const Case& c : cases) {
        auto w = open();
        w->set_scroll("view", c.scroll);
        w->run_frame();
        ASSERT_EQ(w->scroll_offset("view"), c.scroll);
        EXPECT_FLOAT_EQ(float(tt::bounds(*w, "badge").top()), c.badge_top) << "scrolled " << c.scroll;
        EXPECT_FLOAT_EQ(float(tt::bounds(*w, "badge").top() - tt::bounds(*w, "c-3").top()), 5)
            << "it keeps its place on row 3";
        // The mark at the padding box's bottom right corner stands at the end of the first page.
        EXPECT_FLOAT_EQ(float(tt::bounds(*w, "mark").bottom()), 120 - c.scroll);
        // What is drawn, and what the pointer meets there, follow the box.
        const QImage img = tt::render(*w);
        const QColor red(255, 0, 0);
        if (c.badge_top >= 20) {
            EXPECT_EQ(img.pixelColor(35, int(c.badge_top) + 5), red) << "scrolled " << c.scroll;
            EXPECT_EQ(w->hit_test(QPointF(35, c.badge_top + 5)), tt::find(*w, "badge"));
        }
        EXPECT_EQ(img.pixelColor(35, 90) == red, c.scroll == 0) << "where it stood unscrolled, " << c.scroll;
    }
}

TEST(ScrollBarRoom, ABoxThatKeepsItsBarRoomNarrowsItsContentOnlyWhileItScrolls) {
    tt::ensure_app();
    tt::TestWindows windows;
    struct Case {
        std::size_t rows;
        bool keep;
        float row_w;
    } const cases[] = {{3, false, 200}, {3, true, 200}, {5, true, 200}, {30, false, 200}, {30, true, 190}};
    for (const Case& c : cases) {
        auto w = windows.open(
            [&c](Window&) {
                Element view = div("view").h(100).w(200).scroll_y().col().children(
                    c.rows, [](std::size_t i) { return div(idf("c-", i)).h(20).no_shrink().bg(kBadge); });
                if (c.keep) view.keep_bar_room();
                return div("root").col().padding(20).size_full().bg(hsla_from_packed(0x000000)).child(view);
            },
            {.bounds = QRect(10, 10, 300, 300)});
        EXPECT_FLOAT_EQ(float(tt::bounds(*w, "c-0").width()), c.row_w) << c.rows << " rows, keep " << c.keep;
        // Nothing of the content lies under a bar that shows.
        const QImage img = tt::render(*w);
        if (c.rows == 30 && c.keep) {
            for (int x = 211; x < 220; ++x) EXPECT_NE(img.pixelColor(x, 30), QColor(255, 0, 0)) << x;
            EXPECT_EQ(img.pixelColor(209, 30), QColor(255, 0, 0));
        }
    }
}

namespace {

// A box whose height the test sets, at the bottom of the window, and a popup standing 8 px above
// it, placed from the box's last recorded place as a view does (`built_from`), and anchored to it.
struct Anchored : ::testing::Test, tt::TestWindows {
    void SetUp() override { tt::ensure_app(); }
    std::shared_ptr<Bounds> cell = std::make_shared<Bounds>();
    QRectF recorded;  // what the frame-end step of a view keeps
    float box_h = 40, slide = 0;
    bool anchored = true;
    static QPointF above(const QRectF& a, QSizeF own) { return {a.x(), a.y() - 8 - own.height()}; }
    std::unique_ptr<Window> open() {
        return TestWindows::open(
            [this](Window&) {
                Element box = div("box").h(box_h).margin(0, 30, 0, 30).bg(kRow).bounds(cell);
                Element pop = div("pop").absolute().h(50).w(float(recorded.width())).bg(kBadge);
                const QPointF at = above(recorded, QSizeF(0, 50));
                pop.left(float(at.x())).top(float(at.y()) + slide);
                if (anchored) pop.anchored(cell, recorded, &above, true);
                Element root = div("root")
                                   .col()
                                   .justify(Justify::End)
                                   .size_full()
                                   .child(box)
                                   .child(div().absolute().left(0).top(0).size(0).child(pop));
                return root.on_layout([this](const QRectF&) {
                    recorded = cell->rect;
                    cell->valid = false;
                });
            },
            {.bounds = QRect(10, 10, 300, 300)});
    }
};

}  // namespace

TEST_F(Anchored, ALayerStandsByItsAnchorsBoxOfTheSameFrame) {
    for (bool on : {false, true}) {
        anchored = on;
        recorded = {};
        box_h = 40;
        auto w = open();
        w->run_frame();
        ASSERT_EQ(tt::bounds(*w, "box"), QRectF(30, 260, 240, 40));
        EXPECT_EQ(tt::bounds(*w, "pop"), QRectF(30, 202, 240, 50));
        // The box grows by a line: in that very frame the popup stands over its new top.
        box_h = 60;
        w->notify();
        w->run_frame();
        ASSERT_EQ(tt::bounds(*w, "box").top(), 240);
        if (on)
            EXPECT_EQ(tt::bounds(*w, "pop"), QRectF(30, 182, 240, 50));
        else
            EXPECT_EQ(tt::bounds(*w, "pop").top(), 202) << "without the anchor it stands a frame late";
    }
}

TEST_F(Anchored, AnOffsetInItsInsetsStaysAsItFollowsTheAnchor) {
    auto w = open();
    w->run_frame();
    slide = 6;  // an entry slide under way
    box_h = 70;
    w->notify();
    w->run_frame();
    EXPECT_EQ(tt::bounds(*w, "pop"), QRectF(30, 230 - 58 + 6, 240, 50));
}

// A tooltip shown over a row goes when the wheel takes the row from under the pointer, in a virtual
// list (whose rows are built anew) as in a plain scroll box; the row that comes under the pointer
// shows its own only after the delay.
TEST(ScrolledTooltip, GoesWithTheRowTheWheelTakesAway) {
    tt::ensure_app();
    for (bool virtual_rows : {true, false}) {
        SCOPED_TRACE(virtual_rows ? "list" : "plain");
        tt::TestWindows windows;
        VirtualList list;
        auto row = [](std::size_t i) {
            return div(idf("c-", i)).h(20).no_shrink().tooltip_text("строка " + std::to_string(i));
        };
        auto w = windows.open(
            [&](Window&) {
                Element view = virtual_rows
                                   ? virtual_list(
                                         "view", list, 30, [](std::size_t i) { return uint64_t(i + 1); }, row, 20)
                                         .h(100)
                                   : div("view").h(100).scroll_y().col().children(30, row);
                return div("root").col().padding(20).size_full().child(view);
            },
            {.bounds = QRect(10, 10, 300, 300)});
        tt::hover(*w, "c-2");
        windows.clock.advance(600);
        tt::settle(*w);
        ASSERT_TRUE(w->tooltip_visible());
        ASSERT_EQ(tt::text_of(*w, "tfw-tooltip"), "строка 2");
        tt::wheel(*w, "view", -120);
        windows.clock.advance(400);  // the glide ends
        tt::settle(*w);
        EXPECT_FALSE(w->tooltip_visible()) << tt::text_of(*w, "tfw-tooltip");
        windows.clock.advance(600);
        tt::settle(*w);
        ASSERT_TRUE(w->tooltip_visible());
        EXPECT_NE(tt::text_of(*w, "tfw-tooltip"), "строка 2");
    }
}

namespace {

const Hsla kLit = hsla_from_packed(0x3355ff);

// Rows the width of the view, each a button with a text that reaches under the scroll bar.
struct ScrollBarPress : Scrolling {
    std::vector<std::string> heard;
    std::unique_ptr<Window> open(bool virtual_rows) {
        auto row = [this](std::size_t i) {
            const std::string id = "r-" + std::to_string(i);
            return div(id)
                .h(20)
                .no_shrink()
                .bg(kRow)
                .hover(StyleRef().bg(kLit))
                .cursor_pointer()
                .on_mouse_down([this, id](MouseEvent&) { heard.push_back("down " + id); })
                .on_click([this, id](ClickEvent&) { heard.push_back("click " + id); })
                .child(text("строка номер " + std::to_string(i) + " длинная, до самого края")
                           .id(idf("t-", i))
                           .nowrap()
                           .w_full());
        };
        return TestWindows::open(
            [this, virtual_rows, row](Window&) {
                return div("root").col().padding(20).size_full().child(view_of(virtual_rows, row));
            },
            {.bounds = QRect(10, 10, 300, 300)});
    }
};

}  // namespace

// The bar's strip lies over the rows: a press there is the bar's, wherever the pointer goes then.
TEST_F(ScrollBarPress, APressOnTheBarReachesNoRowAndItsReleaseClicksNothing) {
    for (bool virtual_rows : {false, true}) {
        SCOPED_TRACE(virtual_rows ? "list" : "plain");
        list = VirtualList();
        heard.clear();
        auto w = open(virtual_rows);
        const QRectF view = tt::bounds(*w, "view");
        const QPointF on_bar(view.right() - 4, view.top() + 10);
        tt::move_to(*w, on_bar);
        tt::press_at(*w, on_bar);
        tt::release_at(*w, on_bar);
        tt::settle(*w);
        EXPECT_TRUE(heard.empty()) << heard.front();
        EXPECT_EQ(w->selected_text(), "");

        // The thumb dragged below the window and let go there, then the pointer comes back over
        // a row: the rows moved under the bar, none was pressed or clicked.
        tt::press_at(*w, on_bar);
        tt::move_to(*w, QPointF(on_bar.x(), 400), Qt::LeftButton);
        tt::settle(*w);
        tt::release_at(*w, QPointF(on_bar.x(), 400));
        tt::settle(*w);
        EXPECT_NEAR(tt::bounds(*w, "r-29").bottom(), view.bottom(), 0.5) << "the thumb went to the end";
        EXPECT_TRUE(heard.empty()) << heard.front();

        // Let go over a row, away from the bar: that row lights, and is not clicked.
        tt::press_at(*w, on_bar);
        const QPointF over_row(view.center().x(), view.top() + 50);
        tt::move_to(*w, over_row, Qt::LeftButton);
        tt::settle(*w);
        tt::release_at(*w, over_row);
        tt::settle(*w);
        EXPECT_TRUE(heard.empty()) << heard.front();
        Node* under = w->hit_test(over_row);
        while (under && !under->id.starts_with("r-")) under = under->parent;
        ASSERT_NE(under, nullptr);
        EXPECT_EQ(tt::style(*w, under->id).bg.a, kLit)
            << "the row under the pointer takes its look at the release";

        // And the next press on a row is an ordinary click.
        tt::click_at(*w, over_row);
        EXPECT_EQ(heard, (std::vector<std::string>{"down " + std::string(under->id),
                                                   "click " + std::string(under->id)}));
    }
}

// A held thumb has the pointer: the rows that pass under it, or that it is dragged over beside the
// bar, stay unlit until the release, which lights the one under the pointer.
TEST_F(ScrollBarPress, RowsStayUnlitWhileTheThumbIsHeldAndTheOneUnderLightsAtItsRelease) {
    for (bool virtual_rows : {false, true}) {
        SCOPED_TRACE(virtual_rows ? "list" : "plain");
        list = VirtualList();
        auto w = open(virtual_rows);
        const QRectF view = tt::bounds(*w, "view");
        const auto lit = [&] {
            std::vector<std::string> out;
            for (int i = 0; i < 30; ++i)
                if (const std::string id = "r-" + std::to_string(i);
                    w->find(id) && tt::style(*w, id).bg.a == kLit)
                    out.push_back(id);
            return out;
        };
        const QPointF on_bar(view.right() - 4, view.top() + 10);
        tt::move_to(*w, on_bar);
        tt::press_at(*w, on_bar);
        tt::settle(*w);
        EXPECT_EQ(lit(), std::vector<std::string>{}) << "lit under the pressed thumb";
        for (int step = 1; step <= 4; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            tt::move_to(*w, QPointF(on_bar.x(), on_bar.y() + 15 * step), Qt::LeftButton);
            tt::settle(*w);
            EXPECT_EQ(lit(), std::vector<std::string>{});
        }
        const QPointF over_row(view.center().x(), view.top() + 70);
        tt::move_to(*w, over_row, Qt::LeftButton);
        tt::settle(*w);
        EXPECT_EQ(lit(), std::vector<std::string>{}) << "lit beside the held thumb";
        tt::release_at(*w, over_row);
        tt::settle(*w);
        Node* under = w->hit_test(over_row);
        while (under && !under->id.starts_with("r-")) under = under->parent;
        ASSERT_NE(under, nullptr);
        EXPECT_EQ(lit(), std::vector<std::string>{std::string(under->id)});
    }
}

namespace {

// A 100 px view of 30 one-line texts, a header above it and a footer text below it, both outside
// the view.
struct SelectingPastTheEdge : Scrolling {
    std::unique_ptr<Window> open(bool virtual_rows) {
        auto row = [](std::size_t i) {
            return div(idf("c-", i))
                .h(20)
                .no_shrink()
                .child(text("строка " + std::to_string(i)).id(idf("t-", i)));
        };
        return TestWindows::open(
            [this, virtual_rows, row](Window&) {
                return div("root")
                    .col()
                    .padding(20)
                    .size_full()
                    .child(div("header").h(30).child(text("заголовок").id("head")))
                    .child(view_of(virtual_rows, row))
                    .child(div("footer").h(30).child(text("подвал").id("foot")));
            },
            {.bounds = QRect(10, 10, 300, 300)});
    }
    // The window with a press at the start of the third line's text.
    std::unique_ptr<Window> open_pressed(bool virtual_rows) {
        list = VirtualList();
        auto w = open(virtual_rows);
        const QRectF from = tt::bounds(*w, "t-2");
        tt::move_to(*w, from.center());
        tt::press_at(*w, QPointF(from.left() + 1, from.center().y()));
        return w;
    }
    // Held still: the auto-scroll ticks and the frames they ask for.
    void hold(Window& w, double ms) {
        for (double t = 0; t < ms; t += 16) {
            clock.advance(16);
            tt::settle(w);
        }
    }
};

}  // namespace

TEST_F(SelectingPastTheEdge, TheSelectionScrollsItsBoxAndFollowsWhatComesUnderThePointer) {
    struct Case {
        bool virtual_rows;
        float y;  // where the pointer is held, relative to the view
        const char* what;
    } const cases[] = {
        {false, -40, "above the header"},    {true, -40, "above the header"},
        {false, -200, "above the window"},   {true, -200, "above the window"},
        {false, 3, "in the top edge strip"}, {true, 3, "in the top edge strip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.virtual_rows ? ", list" : ", plain"));
        list = VirtualList();
        auto w = open(c.virtual_rows);
        w->scroll_to("view", "c-10", ScrollAlign::Start);
        list.scroll_to(10);
        w->run_frame();
        const QRectF view = tt::bounds(*w, "view");
        const QRectF from = tt::bounds(*w, "t-12");
        tt::move_to(*w, from.center());
        tt::press_at(*w, QPointF(from.left() + 1, from.center().y()));
        const QPointF held(from.left() + 1, view.top() + c.y);
        tt::move_to(*w, held, Qt::LeftButton);
        tt::settle(*w);
        hold(*w, 600);
        EXPECT_EQ(tt::bounds(*w, "t-0").top(), view.top()) << "scrolled to the start";
        const std::string sel = w->selected_text();
        EXPECT_TRUE(sel.starts_with("строка 0\n")) << sel;
        EXPECT_TRUE(sel.ends_with("\nстрока 11\n") || sel.ends_with("\nстрока 11")) << sel;
        EXPECT_EQ(sel.find("заголовок"), std::string::npos) << "the pointer never was on the header's text";
        tt::release_at(*w, held);
        tt::settle(*w);
        EXPECT_EQ(w->selected_text(), sel) << "the release keeps it";
        tt::move_to(*w, tt::bounds(*w, "t-2").center());
        tt::settle(*w);
        EXPECT_EQ(w->selected_text(), sel) << "a move with no button held does not select";
    }
}

// A release that another program's grab took leaves only a move with the button up: the selection
// ends there, and its box stops scrolling instead of running on to its end by itself.
TEST_F(SelectingPastTheEdge, AMoveWithTheButtonUpEndsASelectionWhoseReleaseWentElsewhere) {
    for (bool virtual_rows : {false, true}) {
        SCOPED_TRACE(virtual_rows ? "list" : "plain");
        auto w = open_pressed(virtual_rows);
        const QPointF below_the_window(tt::bounds(*w, "view").left() + 2, 400);
        tt::move_to(*w, below_the_window, Qt::LeftButton);
        tt::settle(*w);
        hold(*w, 100);
        const std::string held = w->selected_text();
        ASSERT_TRUE(held.starts_with("строка 2\n")) << held;
        ASSERT_EQ(held.find("строка 29"), std::string::npos) << "still scrolling: " << held;
        tt::move_to(*w, below_the_window);
        tt::settle(*w);
        hold(*w, 1000);
        EXPECT_EQ(w->selected_text(), held);
        tt::move_to(*w, tt::bounds(*w, "view").center(), Qt::LeftButton);
        tt::settle(*w);
        EXPECT_EQ(w->selected_text(), held) << "a move with the button down but no press of ours";
    }
}

TEST_F(SelectingPastTheEdge, BelowTheViewTheSelectionEndsAtItsLastTextShown) {
    for (bool virtual_rows : {false, true}) {
        SCOPED_TRACE(virtual_rows ? "list" : "plain");
        auto w = open_pressed(virtual_rows);
        // Over the footer, right of its text and of the lines.
        const QPointF over_footer(tt::bounds(*w, "foot").center().x() + 100,
                                  tt::bounds(*w, "foot").center().y());
        tt::move_to(*w, over_footer, Qt::LeftButton);
        tt::settle(*w);
        const std::string first = w->selected_text();
        EXPECT_EQ(first.find("подвал"), std::string::npos) << first;
        EXPECT_TRUE(first.starts_with("строка 2\n")) << first;
        hold(*w, 1000);
        tt::release_at(*w, over_footer);
        const std::string sel = w->selected_text();
        EXPECT_TRUE(sel.starts_with("строка 2\nстрока 3\n")) << sel;
        EXPECT_TRUE(sel.ends_with("\nстрока 29")) << "to the end of the last line: " << sel;
        EXPECT_EQ(sel.find("подвал"), std::string::npos) << sel;
    }
}

// A list builds only what is near the view: the row a selection starts in stays built however
// far the selection scrolls it away, so the selection and its copy keep every line. A list held
// to its bottom, as a chat is, with the selection starting in its last row, once stopped above
// its first row and left a gap there.
TEST_F(SelectingPastTheEdge, ASelectionKeepsTheRowItStartsInWhenTheListScrollsFarFromIt) {
    struct Case {
        bool bottom_anchored;
        std::size_t from;  // the row the selection starts in
    } const cases[] = {{false, 27}, {true, 29}, {true, 27}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bottom_anchored ? "held to its bottom" : "from the top") + ", from row " +
                     std::to_string(c.from));
        VirtualList fresh(c.bottom_anchored);
        std::swap(list, fresh);
        auto w = open(true);
        list.scroll_to(25);
        w->run_frame();
        const QRectF view = tt::bounds(*w, "view");
        const QRectF from = tt::bounds(*w, idf("t-", c.from));
        tt::move_to(*w, from.center());
        tt::press_at(*w, QPointF(from.right() - 1, from.center().y()));
        // Held above the list, left of where its lines begin.
        const QPointF held(view.left() - 10, view.top() - 40);
        tt::move_to(*w, held, Qt::LeftButton);
        hold(*w, 1000);
        tt::release_at(*w, held);
        tt::settle(*w);
        ASSERT_EQ(tt::bounds(*w, "t-0").top(), view.top()) << "scrolled to the start, 500 px from where it began";
        std::string want = "строка 0";
        for (std::size_t i = 1; i <= c.from; ++i) want += "\nстрока " + std::to_string(i);
        EXPECT_EQ(w->selected_text(), want);
        // Once the selection is gone the list builds only what is near the view again.
        const std::size_t built = list.rows_built();
        w->clear_selection();
        w->notify();
        tt::settle(*w);
        EXPECT_LT(list.rows_built(), built);
        EXPECT_EQ(tt::bounds(*w, "t-0").top(), view.top()) << "and stays at the start";
    }
}

namespace {

// A window of a list of `rows` one-line texts ("строка <n>", ids "t-<n>" in rows "c-<n>"), its view
// `view_h` px tall.
std::unique_ptr<Window> open_lines(tt::TestWindows& windows, VirtualList& list, std::size_t rows, float view_h) {
    return windows.open(
        [&list, rows, view_h](Window&) {
            return div("root").col().padding(20).size_full().child(
                virtual_list(
                    "view", list, rows, [](std::size_t i) { return uint64_t(i + 1); },
                    [](std::size_t i) {
                        return div(idf("c-", i))
                            .h(20)
                            .no_shrink()
                            .child(text("строка " + std::to_string(i)).id(idf("t-", i)));
                    },
                    20)
                    .h(view_h));
        },
        {.bounds = QRect(10, 10, 300, 300)});
}

// The start or the end of a line's text.
QPointF line_end(Window& w, std::size_t i, bool start) {
    const QRectF t = tt::bounds(w, idf("t-", i));
    return QPointF(start ? t.left() + 0.5 : t.right() - 0.5, t.center().y());
}

}  // namespace

// A selection reaching farther than the rows a list keeps built around its first one: the rows
// between still show it selected, and its copy holds every line, up the list and down it.
TEST(FarSelection, ASelectionOverMoreRowsThanTheListKeepsBuiltIsShownAndCopiedWhole) {
    tt::ensure_app();
    tt::TestWindows windows;
    constexpr std::size_t kRows = 400;
    static_assert(kRows > VirtualList::kHeldRowsMax + 100);
    const struct { std::size_t from, to; } cases[] = {{350, 0}, {10, kRows - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        VirtualList list;
        auto w = open_lines(windows, list, kRows, 200);
        const bool up = c.to < c.from;
        const auto end_of = [&](std::size_t i, bool start) { return line_end(*w, i, start); };
        list.scroll_to(c.from, ScrollAlign::Center);
        w->run_frame();
        const QRectF view = tt::bounds(*w, "view");
        tt::move_to(*w, end_of(c.from, !up));
        tt::press_at(*w, end_of(c.from, !up));
        tt::move_to(*w, view.center(), Qt::LeftButton);
        list.scroll_to(c.to, ScrollAlign::Center);
        w->notify();
        tt::settle(*w);
        tt::move_to(*w, end_of(c.to, up), Qt::LeftButton);
        tt::release_at(*w, end_of(c.to, up));
        tt::settle(*w);
        ASSERT_GT(list.rows_built(), 0u);
        ASSERT_FALSE(w->find(idf("c-", c.from))) << "the first row is still built: nothing to see";
        const QImage selected = tt::render(*w);
        std::string want;
        for (std::size_t i = std::min(c.from, c.to); i <= std::max(c.from, c.to); ++i)
            want += (want.empty() ? "" : "\n") + std::string("строка ") + std::to_string(i);
        EXPECT_EQ(w->selected_text(), want);
        // The copy's frame built the rows for it; the next is as small as before.
        w->notify();
        tt::settle(*w);
        EXPECT_LT(list.rows_built(), VirtualList::kHeldRowsMax);
        w->clear_selection();
        tt::settle(*w);
        EXPECT_NE(tt::differing_pixels(selected, tt::render(*w)), 0)
            << "the rows in view were not shown selected";
    }
}

// A selection made and let go, then the list scrolled away past the row it started in, on the
// side away from where it ends: the row it ends in was dropped from the build, and the selection
// with it, so Ctrl+C there copied nothing. Back in view it shows as it was.
TEST(FarSelection, ASelectionKeepsTheRowItEndsInWhenTheListScrollsPastItsStart) {
    tt::ensure_app();
    tt::TestWindows windows;
    constexpr std::size_t kRows = 600;
    constexpr std::size_t kFar = VirtualList::kHeldRowsMax + 50;
    const struct Case {
        std::size_t from, to, view;  // the rows it starts and ends in, and the row scrolled to
        bool bottom_anchored;
    } cases[] = {
        {250, 253, 0, false},         // down, then up to the top
        {253, 250, kRows - 1, false},  // up, then down to the end
        {253, 250, kRows - 1, true},   // the same held to its bottom
        {250, 253, 0, true},
        {250, 253, 150, false},           // its rows and those between kept built
        {253, 250, 253 + kFar, false},     // both ends beyond the rows kept built
        {250, 253, 250 - kFar, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + ", then to row " +
                     std::to_string(c.view) + (c.bottom_anchored ? ", held to its bottom" : ""));
        VirtualList list(c.bottom_anchored);
        auto w = open_lines(windows, list, kRows, 100);
        const bool up = c.to < c.from;
        const auto end_of = [&](std::size_t i, bool start) { return line_end(*w, i, start); };
        list.scroll_to(std::min(c.from, c.to));
        w->run_frame();
        tt::move_to(*w, end_of(c.from, !up));
        tt::press_at(*w, end_of(c.from, !up));
        tt::move_to(*w, end_of(c.to, up), Qt::LeftButton);
        tt::release_at(*w, end_of(c.to, up));
        tt::settle(*w);
        std::string want;
        for (std::size_t i = std::min(c.from, c.to); i <= std::max(c.from, c.to); ++i)
            want += (want.empty() ? "" : "\n") + std::string("строка ") + std::to_string(i);
        ASSERT_EQ(w->selected_text(), want);
        list.scroll_to(c.view);
        w->notify();
        tt::settle(*w);
        ASSERT_TRUE(w->find(idf("c-", c.view))) << "the list did not scroll";
        EXPECT_EQ(w->selected_text(), want) << "scrolled away";
        list.scroll_to(std::min(c.from, c.to));
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(w->selected_text(), want) << "back in view";
        w->clear_selection();
    }
}
