// What stands on the rows of a virtual list, which are built while the frame is laid out: their
// tooltips, the selection's order across them, the hover under the pointer, and the partial
// repaint of looks that change with the pointer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QWindow>
#include <string>
#include <vector>

#include "tfw/clock.h"
#include "tfw/element.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

const Hsla kUnlit = hsla_from_packed(0x202020), kLit = hsla_from_packed(0x3355FF),
           kBar = hsla_from_packed(0xEEEEEE);

struct ListFixture : ::testing::Test, tt::TestWindows {
    void SetUp() override { tt::ensure_app(); }
    std::unique_ptr<Window> open(Window::Build b, QSize size = {400, 300}, bool show = false) {
        return TestWindows::open(std::move(b), {.bounds = QRect(QPoint(10, 10), size), .show = show});
    }
    // A list of rows "row <i>", each 30 px high with a hover look.
    Element rows(VirtualList& list, std::size_t count, bool tooltips) {
        return virtual_list(
                   "list", list, count, [](std::size_t i) { return uint64_t(i + 1); },
                   [tooltips](std::size_t i) {
                       Element row = div(idf("row", i)).h(30).bg(kUnlit).hover(StyleRef().bg(kLit));
                       if (tooltips) row.tooltip_text(arena_text("подсказка " + std::to_string(i)));
                       return row.child(text(arena_text("row " + std::to_string(i))).id(idf("rt", i)));
                   },
                   30)
            .w(pct(100))
            .flex1();
    }
};

}  // namespace

TEST_F(ListFixture, ARowOfAVirtualListShowsItsTooltip) {
    VirtualList list;
    auto w = open([&](Window&) { return div("root").col().size_full().child(rows(list, 20, true)); });
    tt::hover(*w, "row3");
    clock.advance(500);
    tt::settle(*w);
    ASSERT_TRUE(w->tooltip_visible());
    EXPECT_EQ(tt::text_of(*w, "tfw-tooltip"), "подсказка 3");
    EXPECT_GE(tt::bounds(*w, "tfw-tooltip").top(), tt::bounds(*w, "row3").bottom());
    // Another row's comes after its own delay; the first is gone at once.
    tt::hover(*w, "row5");
    tt::settle(*w);
    EXPECT_EQ(tt::find(*w, "tfw-tooltip"), nullptr);
    clock.advance(500);
    tt::settle(*w);
    EXPECT_EQ(tt::text_of(*w, "tfw-tooltip"), "подсказка 5");
}

// A row that comes in above the hovered one (a member joining) moves it from under a still pointer.
// The frame that moves it shows no tooltip of the row that went (not even once at its new place),
// and lights the row now under the pointer, which shows its own tip after the delay. The frame is
// read as it was laid out, before the frame the hover asks for next.
TEST_F(ListFixture, ARowComingInAboveTakesTheTipAndTheHoverFromTheRowItMoves) {
    std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7};
    VirtualList list;
    auto w = open([&](Window&) {
        return div("root").col().size_full().child(
            virtual_list(
                "list", list, items.size(), [&](std::size_t i) { return uint64_t(items[i] + 1); },
                [&](std::size_t i) {
                    const int n = items[i];
                    return div(idf("item", n))
                        .h(30)
                        .bg(kUnlit)
                        .hover(StyleRef().bg(kLit))
                        .tooltip_text(arena_text("подсказка " + std::to_string(n)));
                },
                30)
                .w(pct(100))
                .flex1());
    });
    tt::hover(*w, "item3");
    clock.advance(500);
    tt::settle(*w);
    ASSERT_EQ(tt::text_of(*w, "tfw-tooltip"), "подсказка 3");
    const QRectF was = tt::bounds(*w, "item3");
    items.insert(items.begin() + 1, 100);
    w->notify();
    w->flush();
    ASSERT_GT(w->find("item3")->rect().top(), was.top());
    EXPECT_EQ(w->find("tfw-tooltip"), nullptr) << "the tip of the row that moved away";
    EXPECT_EQ(w->find("item2")->cs->bg.a, kLit) << "the row now under the pointer";
    EXPECT_EQ(w->find("item3")->cs->bg.a, kUnlit) << "the row that moved away";
    clock.advance(500);
    tt::settle(*w);
    EXPECT_EQ(tt::text_of(*w, "tfw-tooltip"), "подсказка 2");
}

// The window moves or changes size under a pointer that stays where it is on the screen (a key
// that snaps the window, a resize from its top edge): no pointer event comes, and the row that now
// lies under the pointer takes the hover and, after the delay, the tip; one moved off the pointer
// leaves nothing lit. Where an enter already placed the pointer, the move does not shift it again.
TEST_F(ListFixture, AWindowMovedUnderAStillPointerHoversWhatNowLiesUnderIt) {
    struct Case {
        const char* what;
        QRect to;          // the window's new place on the screen (it starts at 10,10 400x300)
        const char* lit;   // the row under the pointer afterwards; none: the pointer is outside
        // The window shrank from under the pointer first, and the window system sends the
        // pointer's enter at its new place before the move that brings it back.
        bool enter_first = false;
    };
    const Case cases[] = {
        {"moved down by two rows", QRect(10, 70, 400, 300), "row1"},
        {"moved up by a row", QRect(10, -20, 400, 300), "row4"},
        {"its top edge dragged up by two rows", QRect(10, -50, 400, 360), "row5"},
        {"moved off the pointer", QRect(500, 10, 400, 300), nullptr},
        {"shrunk from under it, then moved back two rows lower", QRect(10, 70, 400, 300), "row1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualList list;
        auto w = open([&](Window&) { return div("root").col().size_full().child(rows(list, 20, true)); },
                      {400, 300}, true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w->widget()));
        tt::hover(*w, "row3");
        clock.advance(500);
        tt::settle(*w);
        ASSERT_EQ(tt::text_of(*w, "tfw-tooltip"), "подсказка 3");
        if (c.enter_first) {
            const QPointF screen = w->widget()->mapToGlobal(tt::bounds(*w, "row3").center());
            w->widget()->setGeometry(QRect(10, 10, 400, 80));
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(w->widget(), &leave);
            tt::settle(*w);
            const QPointF local = screen - QPointF(c.to.topLeft());
            QEnterEvent enter(local, local, screen);
            QApplication::sendEvent(w->widget(), &enter);
        }
        w->widget()->setGeometry(c.to);
        QCoreApplication::processEvents();
        tt::settle(*w);
        ASSERT_EQ(w->widget()->geometry(), c.to);
        EXPECT_EQ(tt::find(*w, "tfw-tooltip"), nullptr) << "the tip of the row the pointer left";
        for (const char* row : {"row1", "row3", "row4", "row5"})
            EXPECT_EQ(tt::find(*w, row)->cs->bg.a, c.lit && std::string_view(row) == c.lit ? kLit : kUnlit)
                << row;
        clock.advance(500);
        tt::settle(*w);
        if (c.lit)
            EXPECT_EQ(tt::text_of(*w, "tfw-tooltip"), "подсказка " + std::string(c.lit + 3));
        else
            EXPECT_EQ(tt::find(*w, "tfw-tooltip"), nullptr);
    }
}

TEST_F(ListFixture, ASelectionAcrossRowsFollowsReadingOrderWhateverTheBuildOrder) {
    for (const bool bottom : {true, false}) {
        SCOPED_TRACE(bottom ? "bottom-anchored" : "top-anchored");
        VirtualList list(bottom);
        // Scrolled into the middle, a top-anchored list builds the rows above its anchor upwards.
        if (!bottom) list.scroll_to(6);
        auto w = open([&](Window&) {
            return div("root")
                .col()
                .size_full()
                .child(text("заголовок").id("head").h(20))
                .child(rows(list, 12, false))
                .child(text("подвал").id("foot").h(20));
        });
        const std::size_t first = bottom ? 5 : 6;
        const QRectF a = tt::bounds(*w, idf("rt", first)), b = tt::bounds(*w, idf("rt", first + 2));
        ASSERT_FALSE(a.isEmpty());
        ASSERT_FALSE(b.isEmpty());
        tt::drag(*w, QPointF(a.left() + 1, a.center().y()), QPointF(b.right() - 1, b.center().y()));
        // Whatever frame comes next (a message arriving) builds the rows again.
        w->notify();
        tt::settle(*w);
        const std::string want = "row " + std::to_string(first) + "\nrow " + std::to_string(first + 1) +
                                 "\nrow " + std::to_string(first + 2);
        EXPECT_EQ(w->selected_text(), want);
        // Upwards from a row to the header above the list.
        const QRectF h = tt::bounds(*w, "head");
        tt::drag(*w, QPointF(a.right() - 1, a.center().y()), QPointF(h.left() + 1, h.center().y()));
        w->notify();
        tt::settle(*w);
        EXPECT_TRUE(w->selected_text().starts_with("заголовок\n")) << w->selected_text();
        EXPECT_TRUE(w->selected_text().ends_with("row " + std::to_string(first))) << w->selected_text();
    }
}

// Only what is painted is selected: a time that only the row under the pointer shows, an invisible
// text and a fully transparent one stay out of the copy even while the drag passes over them.
TEST_F(ListFixture, ASelectionTakesOnlyTheTextsThatArePainted) {
    auto w = open([&](Window&) {
        Element col = div("root").col().size_full();
        for (std::uint64_t i = 0; i < 4; ++i)
            col.child(div(idf("row", i))
                          .group("msg")
                          .h(30)
                          .row()
                          .child(div()
                                     .w(40)
                                     .opacity(0)
                                     .group_hover("msg", StyleRef().opacity(1.f))
                                     .child(text("02:02").id(idf("time", i))))
                          .child(text("скрыто").invisible())
                          .child(div().opacity(0).child(text("прозрачно")))
                          .child(text(arena_text("row " + std::to_string(i))).id(idf("rt", i))));
        return col;
    });
    const QRectF a = tt::bounds(*w, "rt0"), b = tt::bounds(*w, "rt2");
    tt::drag(*w, QPointF(a.left() + 1, a.center().y()), QPointF(b.right() - 1, b.center().y()));
    tt::settle(*w);
    EXPECT_EQ(w->selected_text(), "row 0\nrow 1\nrow 2");
    ASSERT_TRUE(w->copy_selection());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "row 0\nrow 1\nrow 2");
    // A press on the time of the hovered row starts no selection of it.
    const QRectF t = tt::bounds(*w, "time3");
    tt::hover(*w, "row3");
    tt::drag(*w, QPointF(t.left() + 1, t.center().y()), QPointF(t.right() - 1, t.center().y()));
    EXPECT_EQ(w->selected_text(), "");
}

TEST_F(ListFixture, HoverFollowsThePointerOntoANativeInputAndThroughAWheelStep) {
    VirtualList list(true);
    TextInput composer(TextInput::Mode::MultiLine);
    auto w = open(
        [&](Window&) {
            return div("root")
                .col()
                .size_full()
                .child(rows(list, 40, false))
                .child(
                    div("composer-box").h(60).padding(10).child(input(composer).id("composer").size_full()));
        },
        {400, 300}, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->widget()));
    QWindow* win = w->widget()->windowHandle();
    const auto lit = [&](std::size_t i) {
        const Node* n = tt::find(*w, idf("row", i));
        return n && n->cs->bg.a == kLit;
    };
    // The last row, then straight onto the input: Qt gives the move to the input's own widget.
    Node* last = tt::find(*w, "row39");
    ASSERT_NE(last, nullptr);
    QTest::mouseMove(win, last->rect().center().toPoint());
    tt::settle(*w);
    ASSERT_TRUE(lit(39));
    QTest::mouseMove(win, tt::bounds(*w, "composer").center().toPoint());
    tt::settle(*w);
    EXPECT_FALSE(lit(39)) << "the row kept its hover while the pointer rests on the input";

    // Back over a row; the pointer leaves and comes back with no move (a grab ended), then the
    // wheel moves the rows under it.
    const QPoint at = tt::bounds(*w, "row35").center().toPoint();
    QTest::mouseMove(win, at);
    tt::settle(*w);
    ASSERT_TRUE(lit(35));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w->widget(), &leave);
    tt::settle(*w);
    ASSERT_FALSE(lit(35));
    QEnterEvent enter(at, at, w->widget()->mapToGlobal(at));
    QApplication::sendEvent(w->widget(), &enter);
    tt::settle(*w);
    EXPECT_TRUE(lit(35)) << "the pointer came back over the row";
    QWheelEvent wheel(at, w->widget()->mapToGlobal(at), QPoint(0, 90), QPoint(0, 225), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->widget(), &wheel);
    for (int i = 0; i < 20; ++i) {
        clock.advance(16);
        tt::settle(*w);
    }
    Node* under = w->hit_test(at);
    while (under && !std::string_view(under->id).starts_with("row")) under = under->parent;
    ASSERT_NE(under, nullptr);
    EXPECT_NE(under->id, "row35") << "the wheel moved no row";
    EXPECT_EQ(under->cs->bg.a, kLit) << "the row that came under the pointer shows no hover";
}

// Two cells side by side: the first's hover only paints, the second's moves a bar inside it. A
// pointer that goes from one straight to the other changes both looks in one restyle.
TEST_F(ListFixture, ALookChangedWithARelayoutIsRepainted) {
    auto w = open(
        [&](Window&) {
            return div("root")
                .row()
                .size_full()
                .child(div("a").size(60).bg(kUnlit).hover(StyleRef().bg(kLit)))
                .child(div("b").group("b").size(60).relative().bg(kUnlit).child(
                    div("b-bar").absolute().left(0).top(20).w(4).h(8).bg(kBar).group_hover(
                        "b", StyleRef().top(10).h(40))));
        },
        {300, 100}, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->widget()));
    tt::settle(*w);
    QImage kept = tt::paint_whole(*w);
    w->take_repaints();
    // What the window paints: the parts asked for, over the last picture.
    const auto paint = [&](const char* what) {
        w->repaint_part(kept, w->take_repaints());
        EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(*w)), 0) << what;
    };
    tt::move_to(*w, tt::bounds(*w, "a").center());
    paint("on a");
    tt::move_to(*w, tt::bounds(*w, "b").center());
    tt::settle(*w);
    paint("on b");
    tt::move_to(*w, QPointF(250, 50));
    tt::settle(*w);
    paint("off both");
}

// An input asked for the focus while a layer covered it takes it when a frame places it again: the
// look built for it without the focus is built again, with it.
TEST_F(ListFixture, AnInputGivenTheFocusByItsPlacementIsBuiltAgainFocused) {
    TextInput composer(TextInput::Mode::MultiLine);
    bool covered = true;
    std::vector<bool> built_focused;
    auto w = open(
        [&](Window&) {
            built_focused.push_back(composer.has_focus());
            Element root =
                div("root").size_full().child(div("box")
                                                  .w(200)
                                                  .h(40)
                                                  .border(1, composer.has_focus() ? kLit : kUnlit)
                                                  .child(input(composer).id("composer").size_full()));
            if (covered) root.child(div("cover").absolute().inset(0).bg(kUnlit).layer(5));
            return root;
        },
        {400, 300}, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->widget()));
    composer.focus();  // covered: it waits for its frame
    EXPECT_FALSE(composer.has_focus());
    covered = false;
    w->notify();
    tt::settle(*w);
    ASSERT_TRUE(composer.has_focus());
    tt::settle(*w);
    ASSERT_FALSE(built_focused.empty());
    EXPECT_TRUE(built_focused.back()) << "no frame was built after the input took the focus";
    EXPECT_EQ(tt::style(*w, "box").border_color, kLit);
}
