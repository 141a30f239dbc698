#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLine>
#include <QThread>
#include <optional>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testing/emoji_runs.h"
#include "tfw/text.h"

#include "tfw/clock.h"
#include "tfw/element.h"
#include "tfw/emoji_pictures.h"
#include "tfw/input.h"
#include "tfw/kit_theme.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

const Hsla kRed = hsla_from_packed(0xFF0000), kBlue = hsla_from_packed(0x0000FF),
           kGreen = hsla_from_packed(0x00FF00);

struct Fixture : ::testing::Test, tt::TestWindows {
    void SetUp() override { tt::ensure_app(); }
    std::unique_ptr<Window> open(Window::Build b, QSize size = {400, 300}) {
        return TestWindows::open(std::move(b), {.bounds = QRect(QPoint(10, 10), size)});
    }
    // A fresh frame, then Tab from the window's own box: the picture with the ring on the first stop.
    static QImage ring_first_stop(tfw::Window& w) {
        w.run_frame();
        tt::click(w, "root");
        tt::key(w, Qt::Key_Tab);
        tt::settle(w);
        EXPECT_TRUE(w.focus_ring_shown());
        return tt::render(w);
    }
};

}  // namespace

TEST_F(Fixture, CaptureThenBubbleAndStopPropagation) {
    std::vector<std::string> log;
    bool stop_in_mid_capture = false;
    auto w = open([&](Window&) {
        auto rec = [&log](const char* what) { return [&log, what](MouseEvent&) { log.push_back(what); }; };
        return div("root")
            .size_full()
            .on_mouse_down_capture(rec("root-cap"))
            .on_mouse_down(rec("root-down"))
            .child(div("mid")
                       .size(200)
                       .on_mouse_down_capture([&](MouseEvent& e) {
                           log.push_back("mid-cap");
                           if (stop_in_mid_capture) e.stop_propagation();
                       })
                       .on_mouse_down(rec("mid-down"))
                       .child(div("leaf").size(50).on_mouse_down([&](MouseEvent& e) {
                           log.push_back("leaf-down");
                           EXPECT_EQ(e.target->id, "leaf");
                       })));
    });
    tt::click(*w, "leaf");
    EXPECT_EQ(log, (std::vector<std::string>{"root-cap", "mid-cap", "leaf-down", "mid-down", "root-down"}));
    log.clear();
    stop_in_mid_capture = true;
    w->notify();
    tt::click(*w, "leaf");
    EXPECT_EQ(log, (std::vector<std::string>{"root-cap", "mid-cap"}));
}

TEST_F(Fixture, ClickNeedsPressAndReleaseOnTheElement) {
    int a = 0, b = 0, right = 0;
    auto w = open([&](Window&) {
        return div("root")
            .row()
            .size_full()
            .child(div("a").size(50).on_click([&](ClickEvent&) { ++a; }).on_right_press([&](MouseEvent& e) {
                EXPECT_EQ(e.button, Qt::RightButton);
                ++right;
            }))
            .child(div("b").size(50).on_click([&](ClickEvent&) { ++b; }));
    });
    tt::click(*w, "a");
    EXPECT_EQ(a, 1);
    tt::press_at(*w, tt::bounds(*w, "a").center());
    tt::release_at(*w, tt::bounds(*w, "b").center());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    tt::click(*w, "a", Qt::RightButton);
    EXPECT_EQ(right, 1);
    EXPECT_EQ(a, 1);
}

// A drag that starts in a box holding the pointer (a slider's cells) stays with it when it leaves:
// it goes on at the box's nearest edge, another slider and a button under the pointer neither
// light nor hear the moves and the release, and the looks come back at the release.
TEST_F(Fixture, ADragFromAHoldingBoxStaysWithItOutsideIt) {
    std::vector<std::string> heard;
    const auto slider = [&](std::string name) {
        Element cells = div(name).row().w(200).h(20).holds_pointer();
        for (int i = 0; i < 4; ++i) {
            const std::string cell = name + "-" + std::to_string(i);
            cells.child(div(cell)
                            .flex1()
                            .h(20)
                            .bg(kRed)
                            .hover(StyleRef().bg(kBlue))
                            .on_mouse_move([&heard, cell](MouseEvent& e) {
                                if (e.button == Qt::LeftButton) heard.push_back("drag " + cell);
                            })
                            .on_mouse_up([&heard, cell](MouseEvent&) { heard.push_back("up " + cell); }));
        }
        return cells;
    };
    int clicks = 0;
    auto w = open([&](Window&) {
        return div("root")
            .col()
            .size_full()
            .padding(20)
            .gap(20)
            .child(slider("a"))
            .child(slider("b"))
            .child(div("btn").size(40).bg(kRed).hover(StyleRef().bg(kBlue)).on_click([&](ClickEvent&) {
                ++clicks;
            }));
    });
    const QPointF start = tt::bounds(*w, "a-1").center();
    tt::press_at(*w, start);
    // Down over the other slider's last cell, then over the button, the button held.
    tt::move_to(*w, tt::bounds(*w, "b-3").center(), Qt::LeftButton);
    w->run_frame();
    EXPECT_EQ(tt::style(*w, "b-3").bg.a, kRed) << "the other slider does not light";
    tt::move_to(*w, tt::bounds(*w, "btn").center(), Qt::LeftButton);
    w->run_frame();
    EXPECT_EQ(tt::style(*w, "btn").bg.a, kRed) << "the button does not light";
    tt::release_at(*w, tt::bounds(*w, "btn").center());
    w->run_frame();
    EXPECT_EQ(heard, (std::vector<std::string>{"drag a-3", "drag a-0", "up a-0"}));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(tt::style(*w, "btn").bg.a, kBlue) << "the pointer's look comes back at the release";
    // With no button held the box holds nothing.
    heard.clear();
    tt::move_to(*w, tt::bounds(*w, "b-2").center());
    w->run_frame();
    EXPECT_EQ(tt::style(*w, "b-2").bg.a, kBlue);
    tt::click(*w, "btn");
    EXPECT_EQ(clicks, 1);
}

TEST_F(Fixture, HoverAndGroupHoverResolution) {
    auto w = open([&](Window&) {
        return div("root")
            .col()
            .size_full()
            .child(div("btn").size(40).bg(kRed).hover(StyleRef().bg(kBlue)))
            .child(div("row")
                       .group("msg")
                       .h(40)
                       .row()
                       .child(div("tool").size(20).opacity(0).group_hover("msg", StyleRef().opacity(1)))
                       .child(div("both")
                                  .size(20)
                                  .bg(kRed)
                                  .group_hover("msg", StyleRef().bg(kGreen))
                                  .hover(StyleRef().bg(kBlue))))
            .child(div("away").h(40));
    });
    EXPECT_EQ(tt::style(*w, "btn").bg.a, kRed);
    tt::hover(*w, "btn");
    EXPECT_EQ(tt::style(*w, "btn").bg.a, kBlue);
    EXPECT_EQ(tt::style(*w, "tool").opacity, 0);
    // Pointer over the row (not over the tool): the group hover applies.
    QRectF row = tt::bounds(*w, "row");
    tt::move_to(*w, QPointF(row.right() - 5, row.center().y()));
    EXPECT_EQ(tt::style(*w, "btn").bg.a, kRed);
    EXPECT_EQ(tt::style(*w, "tool").opacity, 1);
    EXPECT_EQ(tt::style(*w, "both").bg.a, kGreen);
    // The element's own hover lies over its group hover.
    tt::hover(*w, "both");
    EXPECT_EQ(tt::style(*w, "both").bg.a, kBlue);
    // Survives a rebuild.
    w->run_frame();
    EXPECT_EQ(tt::style(*w, "both").bg.a, kBlue);
    tt::hover(*w, "away");
    EXPECT_EQ(tt::style(*w, "tool").opacity, 0);
}

// A hover restyles only what changes state, with what lies inside it: after every move the looks,
// keys and text order of the whole tree are those a frame built afresh gives it.
TEST_F(Fixture, AHoverRestylesTheTreeAsAFreshFrameWould) {
    auto w = open([&](Window&) {
        Element root = div("root").col().size_full().color(kRed);
        for (const char* id : {"a", "b"})
            root.child(div(std::string("row-") + id)
                           .group("msg")
                           .h(60)
                           .row()
                           .hover(StyleRef().color(kBlue).bg(kGreen))
                           .child(text(std::string("name ") + id))  // takes the row's colour
                           .child(div().size(30).bg(kRed).hover(StyleRef().bg(kBlue)).child(text("in")))
                           .child(div().size(20).opacity(0).group_hover("msg", StyleRef().opacity(1))));
        return root.child(div().h(40).child(text("after"))).child(div("away").h(40));
    });
    struct Seen {
        uint64_t key;
        uint32_t seq;
        Style look;
    };
    const auto seen = [&w] {
        std::vector<Seen> out;
        const auto walk = [&out](auto&& self, const Node* n) -> void {
            out.push_back({n->key, n->seq, *n->cs});
            for (const Node* c = n->first; c; c = c->next) self(self, c);
        };
        walk(walk, w->root());
        return out;
    };
    const QRectF a = tt::bounds(*w, "row-a"), b = tt::bounds(*w, "row-b");
    const QPointF box = w->find("row-a")->first->next->rect().center();  // no id: named by its place
    const struct {
        const char* what;
        QPointF at;
    } moves[] = {
        {"onto a row", {a.right() - 5, a.center().y()}},
        {"onto the box in it", box},
        {"onto the other row", {b.right() - 5, b.center().y()}},
        {"off the rows", tt::bounds(*w, "away").center()},
        {"straight onto a box", box},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.what);
        tt::move_to(*w, m.at);
        const std::vector<Seen> restyled = seen();
        w->notify();
        w->run_frame();
        const std::vector<Seen> fresh = seen();
        ASSERT_EQ(restyled.size(), fresh.size());
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(restyled[i].key, fresh[i].key);
            EXPECT_EQ(restyled[i].seq, fresh[i].seq);
            EXPECT_TRUE(restyled[i].look.same_bytes(fresh[i].look));
        }
    }
    tt::move_to(*w, {a.right() - 5, a.center().y()});
    EXPECT_EQ(tt::style(*w, "row-a").color, kBlue);
    EXPECT_EQ(tt::style(*w, "row-b").color, kRed);
}

// Rows that share a group name light up one at a time: a group hover follows the nearest element
// above it that declares the group, also when the outer one carries the same name.
TEST_F(Fixture, AGroupHoverBelongsToItsOwnRow) {
    auto w = open([&](Window&) {
        Element root = div("root").col().size_full().group("msg");
        for (const char* id : {"a", "b", "c"})
            root.child(div(std::string("row-") + id)
                           .group("msg")
                           .h(40)
                           .child(div(std::string("bar-") + id)
                                      .size(20)
                                      .opacity(0)
                                      .group_hover("msg", StyleRef().opacity(1))));
        return root.child(div("away").h(40));
    });
    tt::hover(*w, "row-b");
    EXPECT_EQ(tt::style(*w, "bar-a").opacity, 0);
    EXPECT_EQ(tt::style(*w, "bar-b").opacity, 1);
    EXPECT_EQ(tt::style(*w, "bar-c").opacity, 0);
    w->run_frame();
    EXPECT_EQ(tt::style(*w, "bar-a").opacity, 0);
    EXPECT_EQ(tt::style(*w, "bar-b").opacity, 1);
    tt::hover(*w, "away");
    for (const char* id : {"bar-a", "bar-b", "bar-c"}) EXPECT_EQ(tt::style(*w, id).opacity, 0) << id;
}

TEST_F(Fixture, HoverRepaintsOnlyWhatChanged) {
    auto w = open(
        [&](Window&) {
            Element root = div("root").row().wrap().size_full();
            for (int i = 0; i < 50; ++i)
                root.child(div(idf("cell", i)).size(40).bg(kRed).hover(StyleRef().bg(kBlue)));
            return root;
        },
        {400, 400});
    w->widget()->show();
    tt::settle(*w);
    uint64_t built = w->frames_built();
    tt::hover(*w, "cell3");
    QApplication::processEvents();
    EXPECT_EQ(w->frames_built(), built) << "a hover with a paint-only style rebuilds nothing";
    QRect r = w->last_paint_rect();
    EXPECT_LE(r.width(), 60);
    EXPECT_LE(r.height(), 60);
    EXPECT_LT(w->last_painted_elements(), 10u);
}

// A canvas keyed by what it draws from is painted again only when a frame changes its key or its
// box; one without a key with every frame, however little that frame changes elsewhere. A tall
// canvas behind a small counter would otherwise repaint all its height with each tick.
TEST_F(Fixture, AKeyedCanvasIsPaintedAgainOnlyWhenItsKeyOrItsBoxChanges) {
    struct Case {
        const char* what;
        bool keyed;
        uint64_t key_after;
        float h_after;
        bool repainted;
    };
    const Case cases[] = {
        {"only the counter above it changes", true, 7, 240, false},
        {"its key changes", true, 8, 240, true},
        {"its box changes", true, 7, 200, true},
        {"a canvas without a key", false, 7, 240, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int count = 0;
        uint64_t key = 7;
        float h = 240;
        auto w = open(
            [&](Window&) {
                const auto draw = [](QPainter& p, const QRectF& r) { p.fillRect(r, QColor(Qt::red)); };
                return div("root")
                    .col()
                    .size_full()
                    .child(text(idf("tick ", uint64_t(count))).id("counter").h(20))
                    .child((c.keyed ? canvas(key, draw) : canvas(draw)).id("lines").w(300).h(h));
            },
            {400, 300});
        w->widget()->show();
        tt::settle(*w);
        w->take_repaints();
        ++count, key = c.key_after, h = c.h_after;
        w->notify();
        tt::settle(*w);
        const QRegion asked = w->take_repaints();
        EXPECT_FALSE(asked.isEmpty()) << "the counter is repainted";
        EXPECT_EQ(asked.intersects(QRect(0, 60, 300, 120)), c.repainted)
            << asked.boundingRect().width() << "x" << asked.boundingRect().height();
    }
}

// A press on a text starts a selection that holds nothing yet, a double click one that holds a word;
// frames after either repaint only what changed, as before the press.
TEST_F(Fixture, APressOnATextLeavesLaterFramesPartial) {
    int ticks = 0;
    auto w = open(
        [&](Window&) {
            return div("root")
                .col()
                .size_full()
                .child(text("a header the user pressed").id("head"))
                .child(div("tick").size(20).bg(ticks % 2 ? kRed : kBlue));
        },
        {400, 400});
    w->widget()->show();
    struct Case {
        const char* what;
        bool dbl;
    };
    for (const Case& c : {Case{"click", false}, Case{"double-click", true}}) {
        SCOPED_TRACE(c.what);
        tt::settle(*w);
        if (c.dbl)
            tt::double_click(*w, "head");
        else
            tt::click(*w, "head");
        ASSERT_EQ(w->selected_text().empty(), !c.dbl);
        tt::settle(*w);
        w->take_repaints();
        ++ticks;
        w->notify();
        tt::settle(*w);
        const QRect asked = w->take_repaints().boundingRect();
        EXPECT_TRUE(asked.contains(tt::bounds(*w, "tick").toAlignedRect()));
        EXPECT_LE(asked.width() * asked.height(), 40 * 40) << asked.width() << "x" << asked.height();
    }
}

// A row coming or going past the window's edge paints nothing the window shows: the boxes that
// hold it paint as they did, though what their subtrees may paint grows or shrinks with it. A row
// in view changing at the same time repaints only itself.
TEST_F(Fixture, ARowPastTheWindowsEdgeRepaintsNothingOfTheBoxesHoldingIt) {
    struct Shown {
        int rows = 12;  // 28 px each, past the window's 300 from the eleventh on
        Hsla first = kGreen;
    } st;
    auto w = open(
        [&](Window&) {
            Element list = div("list").col().gap(2);
            for (int i = 0; i < st.rows; ++i)
                list.child(
                    div(idf("row", i)).h(26).w(200).bg(i == 0 ? st.first : kBlue).child(text(idf("", i))));
            return div("root").size_full().bg(kRed).child(std::move(list));
        },
        {400, 300});
    w->widget()->show();
    tt::settle(*w);
    QImage kept = tt::paint_whole(*w);
    w->take_repaints();
    const struct {
        const char* what;
        std::function<void()> change;
        int most;  // of the repaint's area, in pixels
    } steps[] = {
        {"a row comes past the bottom", [&] { st.rows = 14; }, 0},
        {"it goes", [&] { st.rows = 13; }, 0},
        {"one comes as the first row lights", [&] { st.rows = 14, st.first = kRed; }, 40 * 240},
        {"two go as it goes dark", [&] { st.rows = 12, st.first = kGreen; }, 40 * 240},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        w->notify();
        tt::settle(*w);
        const QRegion asked = w->take_repaints();
        w->repaint_part(kept, asked);
        EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(*w)), 0);
        const QRect r = asked.boundingRect();
        EXPECT_LE(r.width() * r.height(), step.most)
            << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }
}

// A press repaints only what it changes: a click on a button that changes nothing repaints no
// more than the button, while a press that clears a selection or a double-click that makes one
// still shows it, the kept pixels matching a whole paint after each step.
TEST_F(Fixture, APressRepaintsOnlyWhatItChanges) {
    int clicks = 0;
    auto w = open(
        [&](Window&) {
            return div("root")
                .col()
                .size_full()
                .gap(8)
                .padding(8)
                .child(text("some words to select here").id("words"))
                .child(div("go").size(40).bg(kRed).cursor_pointer().on_click([&](ClickEvent&) { ++clicks; }));
        },
        {400, 300});
    w->widget()->show();
    tt::settle(*w);
    QImage kept = tt::paint_whole(*w);
    w->take_repaints();
    const QRectF words = tt::bounds(*w, "words");
    const struct Step {
        const char* what;
        std::function<void()> act;
        bool selected;
        bool small;  // the repaint stays within the button's neighbourhood
    } steps[] = {
        {"a click on the button, nothing selected", [&] { tt::click(*w, "go"); }, false, true},
        {"a drag over the words",
         [&] { tt::drag(*w, words.topLeft() + QPointF(1, 4), words.bottomRight() - QPointF(1, 4)); },
         true, false},
        {"a click on the button clears the selection", [&] { tt::click(*w, "go"); }, false, false},
        {"a double-click selects a word", [&] { tt::double_click(*w, "words"); }, true, false},
        {"a click on the words clears it (past the triple-click's time)",
         [&] {
             clock.advance(1000);
             tt::click(*w, "words");
         },
         false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        tt::settle(*w);
        const QRegion asked = w->take_repaints();
        w->repaint_part(kept, asked);
        EXPECT_EQ(w->selected_text().empty(), !step.selected);
        EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(*w)), 0);
        if (step.small) {
            EXPECT_LT(asked.boundingRect().width(), 100) << asked.boundingRect().width() << "x"
                                                         << asked.boundingRect().height();
        }
    }
    EXPECT_EQ(clicks, 2);
}

// A hover look restyles the kept frame in place; the next frame built for another reason (here a
// counter) lays out only the boxes given another look, and what inherits from them, anew. Their
// boxes and ink, and the pixels kept from the parts repainted, are those of a window that built the
// same looks from the start; the rest of the tree is taken over from the last frame.
TEST_F(Fixture, AFrameAfterAHoverLaysOutOnlyTheRestyledBoxesAnew) {
    const StyleRef lit = StyleRef().bg(kBlue).color(kGreen).shadow(Shadow{kRed, 0, 2, 6, 1, false});
    int count = 0;
    auto tree = [&](const char* lit_card) {
        Element root = div("root").col().gap(4).padding(8).size_full();
        for (const char* id : {"card-a", "card-b"}) {
            Element card = div(id).padding(6).radius(4).bg(kRed).child(text("a line of text").id(idf(id, 1)));
            if (lit_card && std::string_view(lit_card) == id)
                card.style_mut().apply(lit.s);
            else if (!lit_card)
                card.hover(lit);
            root.child(card);
        }
        Element rest = div("rest").col();
        for (int i = 0; i < 20; ++i)
            rest.child(div(idf("row-", i)).h(8).child(text(idf("row ", i)).text_size(6)));
        return root.child(rest).child(text(idf("count ", count)).id("count"));
    };
    auto w = open([&](Window&) { return tree(nullptr); });
    w->widget()->show();
    tt::settle(*w);
    QImage kept = tt::paint_whole(*w);
    w->take_repaints();
    const struct {
        const char* hovered;  // the pointer over it, or over the rest
        const char* lit;
    } steps[] = {{"card-a", "card-a"}, {"card-b", "card-b"}, {"row-3", nullptr}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.hovered);
        tt::hover(*w, step.hovered);
        QApplication::processEvents();
        w->repaint_part(kept, w->take_repaints());
        ++count;
        w->notify();
        tt::settle(*w);
        w->repaint_part(kept, w->take_repaints());
        EXPECT_TRUE(tt::find(*w, "rest")->prev) << "the rest was laid out anew";
        auto plain = open([&](Window&) { return tree(step.lit ? step.lit : ""); });
        for (const char* id : {"card-a", "card-b", "card-a1", "card-b1", "rest", "count"}) {
            EXPECT_EQ(tt::bounds(*w, id), tt::bounds(*plain, id)) << id;
            EXPECT_EQ(tt::find(*w, id)->ink, tt::find(*plain, id)->ink) << id;
        }
        EXPECT_EQ(tt::find(*w, "root")->ink, tt::find(*plain, "root")->ink);
        EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(*plain)), 0);
    }
}

namespace {

// The pieces of the layer pictures below: a grid of cells, a dialog on a dim backdrop and a menu.
Element layer_cells(Hsla cell, Hsla rest = kGreen) {
    Element root = div("root").row().wrap().size_full().gap(2);
    for (int i = 0; i < 120; ++i)
        root.child(div(idf("cell", i))
                       .size(28)
                       .radius(4)
                       .bg(i == 7 ? cell : rest)
                       .child(text(idf("", i)).text_size(9)));
    return root;
}

Element layer_dialog(float opacity, int left, std::string_view says, bool inner) {
    return div("dim")
        .absolute()
        .inset(0)
        .opacity(opacity)
        .bg(hsla_from_packed(0x000000, 0.5f))
        .layer(5)
        .child(div("dialog")
                   .absolute()
                   .left(left)
                   .top(60)
                   .w(160)
                   .h(120)
                   .radius(8)
                   .bg(kBlue)
                   .shadow(Shadow{hsla_from_packed(0x000000, 0.4f), 0, 4, 12, 0, false})
                   .child(text(says))
                   .when(inner, [](Element& e) {
                       e.child(div("inner").absolute().left(10).top(10).size(20).bg(kRed).layer(1));
                   }));
}

// Its row lies where the tests leave the pointer: lit as it opens.
Element layer_menu(float opacity) {
    return div("menu")
        .absolute()
        .left(210)
        .top(40)
        .w(90)
        .h(70)
        .radius(6)
        .opacity(opacity)
        .bg(hsla_from_packed(0xFFFFFF, 0.8f))
        .shadow(Shadow{hsla_from_packed(0x000000, 0.5f), 0, 2, 8, 1, false})
        .layer(8)
        .child(div("row").h(20).hover(StyleRef().bg(kRed)).child(text("a row")));
}

// Opaque, under the menu, its text where the menu opens: the menu's glass shows it.
Element layer_panel() {
    return div("panel").absolute().left(200).top(50).size(100).padding(6).bg(kGreen).layer(3).child(
        text("a panel"));
}

struct LayerStep {
    const char* what;
    std::function<void()> change;
    std::optional<bool> over;  // only the layer's elements painted (unset: not checked)
    // The most elements such a paint takes: the layer's, and those around a box under it that
    // changed in the step (the tree holds 241).
    uint64_t most = 10;
};

// Once a frame after the `painted`th is painted and none waits, the canvas's own pixels.
QImage shown_once_painted(Window& w, uint64_t painted) {
    for (int i = 0; i < 50 && (w.frames_painted() == painted || w.frame_waiting()); ++i)
        QApplication::processEvents();
    EXPECT_GT(w.frames_painted(), painted);
    auto* img = dynamic_cast<QImage*>(w.widget()->backingStore()->paintDevice());
    return img ? img->convertToFormat(QImage::Format_ARGB32_Premultiplied) : QImage();
}

// The paint log in a file of its own while it lives.
struct PaintLogFile {
    std::string path = "/tmp/tfw-paint-log-XXXXXX";
    PaintLogFile() {
        const int fd = ::mkstemp(path.data());
        EXPECT_GE(fd, 0);
        ::close(fd);
        EXPECT_TRUE(set_paint_log(path));
    }
    ~PaintLogFile() {
        set_paint_log("");
        std::remove(path.c_str());
    }
    nlohmann::json last_line() const {
        std::ifstream in(path);
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty()) last = line;
        return nlohmann::json::parse(last, nullptr, false);
    }
};

// The texts, one a line with box and opacity as the log writes them, in order.
std::vector<std::string> logged_texts(const nlohmann::json& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts)
        out.push_back(t[0].get<std::string>() + " " + t[1].get<std::string>() + " " +
                      t[2].get<std::string>() +
                      QStringLiteral(" %1 %2 %3 %4 %5")
                          .arg(t[3].get<double>(), 0, 'f', 2)
                          .arg(t[4].get<double>(), 0, 'f', 2)
                          .arg(t[5].get<double>(), 0, 'f', 2)
                          .arg(t[6].get<double>(), 0, 'f', 2)
                          .arg(t[7].get<double>(), 0, 'f', 2)
                          .toStdString());
    std::ranges::sort(out);
    return out;
}

// The last line of the log names, in the part it painted, the texts a whole paint of that part
// draws: what a reader of the log takes for the window's picture there.
void expect_log_tells_whole_paint(Window& w, const PaintLogFile& log) {
    const nlohmann::json line = log.last_line();
    ASSERT_TRUE(line.is_object());
    const auto& a = line["area"];
    const QRect area(a[0].get<int>(), a[1].get<int>(), a[2].get<int>(), a[3].get<int>());
    QImage img(w.widget()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<PaintedText> texts;
    w.repaint_part(img, area, &texts);
    nlohmann::json whole = nlohmann::json::array();
    for (const PaintedText& t : texts)
        whole.push_back({std::string(1, t.kind), std::string(t.text), std::string(t.id), t.box.x(), t.box.y(),
                         t.box.width(), t.box.height(), t.opacity});
    EXPECT_EQ(logged_texts(line["texts"]), logged_texts(whole));
}

// Each step's frame is painted, and the canvas's own pixels are those of a whole paint. With the
// paint log on, the same paints are made and each line tells what a whole paint would.
void paint_layer_steps(Window& w, const std::vector<LayerStep>& steps, const PaintLogFile* log = nullptr) {
    w.widget()->show();
    tt::settle(w);
    tt::move_to(w, {250, 50});
    tt::settle(w);
    for (const LayerStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const uint64_t painted = w.frames_painted();
        w.notify();
        tt::settle(w);
        // A hover's repaint may come first: the frame's own paint is waited for too.
        for (int i = 0; i < 50 && (w.frames_painted() == painted || w.frame_waiting()); ++i)
            QApplication::processEvents();
        ASSERT_GT(w.frames_painted(), painted);
        auto* img = dynamic_cast<QImage*>(w.widget()->backingStore()->paintDevice());
        ASSERT_TRUE(img && !img->isNull());
        const QImage shown = img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(tt::differing_pixels(shown, tt::paint_whole(w)), 0);
        if (step.over) {
            EXPECT_EQ(w.last_painted_elements() < step.most, *step.over) << w.last_painted_elements();
        }
        if (log) expect_log_tells_whole_paint(w, *log);
    }
}

}  // namespace

// A frame that only brings a new layer on top paints that layer over the pixels the canvas holds,
// not the tree under it again, also when a box that paints nothing itself comes to hold it, the
// pointer lights a row of it or a box under it changes too (painted anew first); a layer under an
// older one or a layer going paints the whole part. The paint log changes none of that.
TEST_F(Fixture, ANewTopLayerIsPaintedOverThePixelsThere) {
    for (const bool logged : {false, true}) {
        SCOPED_TRACE(logged ? "with the paint log" : "without it");
        std::optional<PaintLogFile> log;
        if (logged) log.emplace();
        struct Shown {
            bool menu = false, dialog = false, low = false, held = false, panel = false;
            Hsla cell = kRed;
        } st;
        auto w = open(
            [&](Window&) {
                Element root = layer_cells(st.cell);
                if (st.low) root.child(div("low").absolute().left(30).top(30).size(80).bg(kBlue).layer(2));
                if (st.panel) root.child(layer_panel());
                if (st.dialog) root.child(layer_dialog(1, 100, "a dialog", true));
                if (st.menu)
                    root.child(st.held ? div().absolute().left(0).top(0).child(layer_menu(1))
                                       : layer_menu(1));
                return root;
            },
            {400, 300});
        paint_layer_steps(
            *w,
            {
                {"a menu opens", [&] { st.menu = true; }, true},
                {"the menu goes", [&] { st.menu = false; }, false},
                {"a dialog with a layer inside opens", [&] { st.dialog = true; }, true},
                // The dialog's own layer is painted after every layer on the tree.
                {"a menu opens above it", [&] { st.menu = true; }, false},
                {"both go", [&] { st.menu = st.dialog = false; }, false},
                {"a low layer opens", [&] { st.low = true; }, true},
                {"a menu opens above it", [&] { st.menu = true; }, true},
                {"a layer opens under the menu", [&] { st.dialog = true; }, false},
                {"all go", [&] { st.menu = st.dialog = st.low = false; }, false},
                {"a menu opens as a cell changes", [&] { st.menu = true, st.cell = kBlue; }, true, 20},
                {"it goes", [&] { st.menu = false; }, false},
                {"a menu opens in a holder", [&] { st.menu = st.held = true; }, true},
                {"both go", [&] { st.menu = st.held = false; }, false},
                {"an opaque panel with a text opens", [&] { st.panel = true; }, true},
                {"a menu opens over its text", [&] { st.menu = true; }, true},
                {"both go", [&] { st.menu = st.panel = false; }, false},
            },
            log ? &*log : nullptr);
    }
}

// While only the top layer changes (a fade, its own text), a frame puts back the pixels kept under
// it and paints the layer over them; a frame that changes anything else, or another layer coming
// or going, paints the whole part, and the next that changes the layer alone keeps the pixels
// under it anew. A layer that came, laid over the pixels there (a box under it that changed with
// it painted anew first), keeps those as it comes. The paint log changes none of that.
TEST_F(Fixture, AChangedTopLayerIsPaintedOverThePixelsKeptUnderIt) {
    for (const bool logged : {false, true}) {
        SCOPED_TRACE(logged ? "with the paint log" : "without it");
        std::optional<PaintLogFile> log;
        if (logged) log.emplace();
        struct Shown {
            float dialog = 0, menu = 0;  // opacity; 0: not there
            Hsla cell = kRed;
            int left = 100;
            const char* says = "a dialog";
            bool inner = true, low = false, panel = false;
        } st;
        auto w = open(
            [&](Window&) {
                Element root = layer_cells(st.cell);
                if (st.low) root.child(div("low").absolute().left(30).top(30).size(80).bg(kBlue).layer(2));
                if (st.panel) root.child(layer_panel());
                if (st.dialog > 0) root.child(layer_dialog(st.dialog, st.left, st.says, st.inner));
                if (st.menu > 0) root.child(layer_menu(st.menu));
                return root;
            },
            {400, 300});
        paint_layer_steps(
            *w,
            {
                // Laid over the pixels there, the changed cell painted anew under it: kept.
                {"a dialog comes as a cell changes", [&] { st.dialog = 0.2f, st.cell = kBlue; }, true, 20},
                {"it fades in", [&] { st.dialog = 0.5f; }, true},
                {"and on", [&] { st.dialog = 0.8f; }, true},
                {"a cell changes as it fades", [&] { st.dialog = 0.9f, st.cell = kRed; }, false},
                {"it ends its fade", [&] { st.dialog = 1; }, false},
                {"its text changes", [&] { st.says = "another text"; }, true},
                {"it moves", [&] { st.left = 120; }, true},
                // The dialog's own layer is painted after every layer on the tree, a menu too.
                {"a menu opens over it and its inner layer", [&] { st.menu = 0.3f; }, false},
                {"the menu fades under the inner layer", [&] { st.menu = 0.6f; }, false},
                {"the inner layer goes", [&] { st.inner = false; }, false},
                {"the menu fades on top", [&] { st.menu = 0.8f; }, false},
                {"and on", [&] { st.menu = 0.9f; }, true},
                {"the menu goes", [&] { st.menu = 0; }, false},
                {"the dialog fades out", [&] { st.dialog = 0.6f; }, false},
                {"the inner layer comes as it fades", [&] { st.dialog = 0.5f, st.inner = true; }, true},
                {"a cell changes", [&] { st.cell = kBlue; }, false},
                {"the inner layer goes as it fades", [&] { st.dialog = 0.4f, st.inner = false; }, false},
                {"and comes", [&] { st.dialog = 0.3f, st.inner = true; }, true},
                // The inner layer that goes lies under the menu: what it covered is painted anew
                // (a few cells), the menu laid over.
                {"a menu opens above it", [&] { st.inner = false, st.menu = 0.3f; }, true, 60},
                {"the menu fades in over what it kept", [&] { st.menu = 0.6f; }, true},
                {"and on", [&] { st.menu = 1; }, true},
                {"the dialog changes under the menu", [&] { st.says = "a dialog"; }, false},
                {"the menu goes", [&] { st.menu = 0; }, false},
                {"the dialog fades in", [&] { st.dialog = 0.6f; }, false},
                {"and on", [&] { st.dialog = 0.8f; }, true},
                {"it goes", [&] { st.dialog = 0; }, false},
                {"it comes again", [&] { st.dialog = 0.4f; }, true},
                {"its fade goes on", [&] { st.dialog = 0.7f; }, true},
                {"and on", [&] { st.dialog = 1; }, true},
                // What the opaque low layer covers is painted by it alone, then kept.
                {"an opaque layer comes under it", [&] { st.low = true; }, false},
                {"it fades out over that", [&] { st.dialog = 0.6f; }, false},
                {"and on", [&] { st.dialog = 0.3f; }, true},
                {"the dialog and the opaque layer go, a panel with a text comes",
                 [&] { st.dialog = 0, st.low = false, st.panel = true; }, false},
                {"a menu comes over its text", [&] { st.menu = 0.3f; }, true},
                {"and fades in over what it kept", [&] { st.menu = 0.6f; }, true},
            },
            log ? &*log : nullptr);
    }
}

// A dialog comes, and a second frame changes it or what lies under it (a toast moved clear of it)
// before the first is painted: the paint lays the dialog over the pixels there with the boxes
// changed under it painted anew, as a whole paint shows them; a change of most of the tree paints
// the whole part.
TEST_F(Fixture, ANewLayerChangedAgainBeforeItsPaintStillPaintsTheBoxChangedUnderIt) {
    struct Shown {
        bool dialog = false;
        Hsla cell = kRed, rest = kGreen;
        const char* says = "a dialog";
        float toast = 0;           // the height of a toast in a holder across the window's foot; 0: none
        bool toast_layer = false;  // the holder a layer under the dialog's
    };
    struct Case {
        const char* what;
        std::function<void(Shown&)> first, second;
        bool over;                                     // the tree under the dialog not painted again
        std::function<void(Shown&)> before = nullptr;  // what the window shows before the dialog
    };
    const Case cases[] = {
        {"a cell changes with it, then its text", [](Shown& st) { st.dialog = true, st.cell = kBlue; },
         [](Shown& st) { st.says = "another text"; }, true},
        {"a cell under it changes after it", [](Shown& st) { st.dialog = true; },
         [](Shown& st) { st.cell = kBlue; }, true},
        {"a cell changes with it, then back with its text",
         [](Shown& st) { st.dialog = true, st.cell = kBlue; },
         [](Shown& st) { st.cell = kRed, st.says = "another text"; }, true},
        {"every other cell changes after it", [](Shown& st) { st.dialog = true; },
         [](Shown& st) { st.rest = kBlue; }, false},
        // The holder grows with it but paints nothing of its own: only the toast's box is painted.
        {"a toast across the foot grows after it", [](Shown& st) { st.dialog = true; },
         [](Shown& st) { st.toast = 44; }, true, [](Shown& st) { st.toast = 20; }},
        {"a toast in a layer across the foot grows after it", [](Shown& st) { st.dialog = true; },
         [](Shown& st) { st.toast = 44; }, true, [](Shown& st) { st.toast = 20, st.toast_layer = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shown st;
        if (c.before) c.before(st);
        auto w = open(
            [&](Window&) {
                Element root = layer_cells(st.cell, st.rest);
                if (st.toast > 0)
                    root.child(div("foot")
                                   .absolute()
                                   .bottom(0)
                                   .w_full()
                                   .col()
                                   .items_center()
                                   .when(st.toast_layer, [](Element& e) { e.layer(3); })
                                   .child(div("toast").w(24).h(st.toast).radius(4).bg(kRed)));
                if (st.dialog) root.child(layer_dialog(0.4f, 100, st.says, false));
                return root;
            },
            {400, 300});
        w->widget()->show();
        tt::settle(*w);
        const uint64_t painted = w->frames_painted();
        c.first(st);
        w->run_frame();
        c.second(st);
        w->run_frame();
        EXPECT_EQ(w->frames_painted(), painted) << "the first frame was painted before the second";
        const QImage shown = shown_once_painted(*w, painted);
        if (c.over) {
            EXPECT_LT(w->last_painted_elements(), 20u) << "the tree under the dialog was painted again";
        }
        EXPECT_EQ(tt::differing_pixels(shown, tt::paint_whole(*w)), 0);
    }
}

// An opaque sheet with square corners over all of the window but a bar at its top (a settings
// window): what its fill covers is painted over whole, so its opening copies out, and its changes put
// back, only the few rows of pixels around it. Once it fades, what lies under it shows: the first
// step paints the tree again and keeps what lies under, the next ones put that back, and the close
// shows what a whole paint does. Every step is one frame.
TEST_F(Fixture, AnOpaqueSheetKeepsNoPixelsItsFillCovers) {
    struct Shown {
        float sheet = 0;  // opacity; 0: not there
        const char* says = "a sheet";
    } st;
    auto w = open(
        [&](Window&) {
            Element root = layer_cells(kRed);
            if (st.sheet > 0)
                root.child(div("sheet")
                               .absolute()
                               .top(20)
                               .left(0)
                               .right(0)
                               .bottom(0)
                               .opacity(st.sheet)
                               .bg(kBlue)
                               .layer(5)
                               .child(text(st.says)));
            return root;
        },
        {400, 300});
    const uint64_t window_bytes = 400 * 300 * 4;
    struct Step {
        const char* what;
        std::function<void()> change;
        bool over;       // only the sheet's elements painted
        bool few_bytes;  // under a tenth of the window's bytes copied out or put back
    };
    const Step steps[] = {
        {"it opens", [&] { st.sheet = 1; }, true, true},
        {"its text changes", [&] { st.says = "another text"; }, true, true},
        {"and again", [&] { st.says = "a third text"; }, true, true},
        {"it fades out", [&] { st.sheet = 0.6f; }, false, false},
        {"and on", [&] { st.sheet = 0.3f; }, true, false},
        // Kept whole while it faded: only what its fill leaves goes back.
        {"it fades in again", [&] { st.sheet = 1; }, true, true},
        {"its text changes at full strength", [&] { st.says = "a sheet"; }, true, true},
        {"it closes", [&] { st.sheet = 0; }, false, true},
        {"it opens again", [&] { st.sheet = 1; }, true, true},
        {"and closes", [&] { st.sheet = 0; }, false, true},
    };
    w->widget()->show();
    tt::settle(*w);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const uint64_t painted = w->frames_painted(), bytes = w->under_bytes();
        w->notify();
        tt::settle(*w);
        for (int i = 0; i < 50 && (w->frames_painted() == painted || w->frame_waiting()); ++i)
            QApplication::processEvents();
        EXPECT_EQ(w->frames_painted(), painted + 1);
        auto* img = dynamic_cast<QImage*>(w->widget()->backingStore()->paintDevice());
        ASSERT_TRUE(img && !img->isNull());
        const QImage shown = img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(tt::differing_pixels(shown, tt::paint_whole(*w)), 0);
        // The tree holds 241 elements.
        EXPECT_EQ(w->last_painted_elements() < 10, step.over) << w->last_painted_elements();
        EXPECT_EQ(10 * (w->under_bytes() - bytes) < window_bytes, step.few_bytes) << w->under_bytes() - bytes;
    }
}

// A dialog on a dim backdrop over an editor (an invitation over the composer): its opening lays the
// dialog over the pixels there and paints the tree anew only under the editor, whose own text lies
// in those pixels; a change of the dialog alone (a tab) then puts back what lay under it. Each
// picture is a whole paint's outside the editor's box, where the editor draws itself.
TEST_F(Fixture, ADialogOverAnEditorIsPaintedOverThePixelsThereAndThenOverThoseKeptUnderIt) {
    TextInput field;
    field.set_placeholder("a placeholder under the dialog");
    struct Shown {
        bool dialog = false;
        const char* says = "a dialog";
    } st;
    auto w = open(
        [&](Window&) {
            Element root = layer_cells(kRed);
            root.child(input(field).id("field").absolute().left(20).top(240).w(200).h(24));
            if (st.dialog) root.child(layer_dialog(1, 100, st.says, false));
            return root;
        },
        {400, 300});
    w->widget()->show();
    tt::settle(*w);
    const QRect editor = tt::bounds(*w, "field").toAlignedRect();
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"the dialog opens", [&] { st.dialog = true; }},
        {"its text changes", [&] { st.says = "another text"; }},
        {"and again", [&] { st.says = "a third text"; }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const uint64_t painted = w->frames_painted();
        w->notify();
        tt::settle(*w);
        for (int i = 0; i < 50 && (w->frames_painted() == painted || w->frame_waiting()); ++i)
            QApplication::processEvents();
        ASSERT_GT(w->frames_painted(), painted);
        // The tree holds 241 elements; the editor's box crosses a few cells.
        EXPECT_LT(w->last_painted_elements(), 60u);
        auto* img = dynamic_cast<QImage*>(w->widget()->backingStore()->paintDevice());
        ASSERT_TRUE(img && !img->isNull());
        QImage shown = img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage want = tt::paint_whole(*w).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter(&shown).fillRect(editor, Qt::black);
        QPainter(&want).fillRect(editor, Qt::black);
        EXPECT_EQ(tt::differing_pixels(shown, want), 0);
    }
}

// A layer drawn fainter than the raster engine shows (a window's first step of its fade, a moment
// after the click) paints none of its boxes and renders none of its editors off screen; a layer
// inside it still paints at its own strength. The picture is that of the window without the faint
// layer's boxes, and once the layer shows at all, its editor (changed meanwhile) is rendered again.
TEST_F(Fixture, ALayerTooFaintToShowPaintsNothingButTheLayersInsideIt) {
    TextInput field;
    field.set_value("a text in the dialog");
    tt::PaintCount paints;
    field.widget()->installEventFilter(&paints);
    struct Shown {
        float dim = 0;       // the dialog's opacity; 0: not there
        bool inner = false;  // the dialog's inner layer alone, where the dialog puts it
    } st;
    auto w = open(
        [&](Window&) {
            Element root = layer_cells(kRed);
            if (st.dim > 0)
                root.child(layer_dialog(st.dim, 100, "a dialog", true)
                               .child(input(field).id("field").absolute().left(20).top(240).w(200).h(24)));
            else if (st.inner)
                root.child(div("inner").absolute().left(110).top(70).size(20).bg(kRed).layer(1));
            return root;
        },
        {400, 300});
    w->widget()->show();
    tt::settle(*w);
    const auto shown_after = [&](const std::function<void()>& change) {
        change();
        const uint64_t painted = w->frames_painted();
        w->notify();
        tt::settle(*w);
        return shown_once_painted(*w, painted);
    };
    const struct {
        float dim;
        bool shows;
    } cases[] = {{0.0035f, false}, {0.3f, true}, {0.0035f, false}, {0.006f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dim);
        const int renders = paints.n;
        const QImage faint = shown_after([&] {
            st.dim = c.dim;
            field.set_value("a text in the dialog at " + std::to_string(c.dim));
        });
        EXPECT_EQ(paints.n > renders, c.shows) << "the editor rendered " << paints.n - renders << " times";
        EXPECT_TRUE(field.widget()->isVisible());
        const QImage bare = shown_after([&] { st.dim = 0, st.inner = true; });
        EXPECT_EQ(tt::differing_pixels(faint, bare) == 0, !c.shows);
        shown_after([&] { st.inner = false; });
    }
}

// An editor under a layer fading in over it is rendered off screen once while it looks the same:
// the fade's next steps blend and tint that picture again; a change of its text renders it again.
// Each picture is that of a window which renders the editor afresh in the same state.
TEST_F(Fixture, AnEditorUnderAFadeIsRenderedOnceWhileItStaysAsItIs) {
    struct Shown {
        float dim = 0;  // the dialog's opacity; 0: not there
        const char* says = "a text under the dialog";
    };
    struct Opened {
        TextInput field;
        tt::PaintCount renders;
        Shown st;
        std::unique_ptr<Window> w;
    };
    const auto open_one = [&](Opened& o) {
        o.field.widget()->installEventFilter(&o.renders);
        o.field.set_value(o.st.says);
        o.w = open(
            [&o](Window&) {
                Element root = layer_cells(kRed);
                root.child(input(o.field).id("field").absolute().left(20).top(240).w(200).h(24));
                if (o.st.dim > 0) root.child(layer_dialog(o.st.dim, 100, "a dialog", false));
                return root;
            },
            {400, 300});
        o.w->widget()->show();
        tt::settle(*o.w);
    };
    Opened fading;
    open_one(fading);
    const struct {
        float dim;
        const char* says;
        bool renders;
    } steps[] = {
        {0.002f, "a text under the dialog", true},  // the effect comes: its first render
        {0.2f, "a text under the dialog", false},   // the veil shows now: tinted, not rendered
        {0.5f, "a text under the dialog", false},
        {0.7f, "the text under a dialog", true},  // as long, the caret where it was
        {0.9f, "the text under a dialog", false},
        {1, "the text under a dialog", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.dim);
        const int renders = fading.renders.n;
        fading.st.dim = step.dim;
        if (fading.st.says != std::string_view(step.says)) fading.field.set_value(step.says);
        fading.st.says = step.says;
        const uint64_t painted = fading.w->frames_painted();
        fading.w->notify();
        tt::settle(*fading.w);
        const QImage shown = shown_once_painted(*fading.w, painted);
        EXPECT_EQ(fading.renders.n > renders, step.renders) << fading.renders.n - renders << " renders";
        Opened fresh;
        fresh.st = fading.st;
        open_one(fresh);
        const QImage want = shown_once_painted(*fresh.w, 0);
        EXPECT_EQ(tt::differing_pixels(shown, want), 0);
    }
}

// A dialog's paint left out an emoji whose picture was not made yet; the picture comes in after the
// frame of a change of the dialog alone was built and before its paint. That paint still puts back
// the pixels kept under the dialog and paints the dialog over them, emoji and all, as a whole paint
// does, rather than the tree under it again.
TEST_F(Fixture, AnEmojiComingInForATopLayerLeavesThePixelsKeptUnderIt) {
    struct Shown {
        bool dialog = false;
        const char* says = "a tab";
    } st;
    // A picture no other test makes, at a size no earlier run made: not made as the dialog opens.
    const int px = testing_emoji::unmade_px(31);
    auto w = open(
        [&](Window&) {
            Element root = layer_cells(kRed);
            if (st.dialog)
                root.child(div("dim")
                               .absolute()
                               .inset(0)
                               .bg(hsla_from_packed(0x000000, 0.5f))
                               .layer(5)
                               .child(div("dialog")
                                          .absolute()
                                          .left(100)
                                          .top(60)
                                          .w(160)
                                          .h(120)
                                          .col()
                                          .bg(kBlue)
                                          .child(text("🦔").font("Segoe UI Emoji").text_size(px))
                                          .child(text(st.says))));
            return root;
        },
        {400, 300});
    w->widget()->show();
    tt::settle(*w);
    // Paints what the window asked for, and nothing else the event loop holds (the pictures).
    const auto paint_alone = [&w] {
        const uint64_t painted = w->frames_painted();
        for (int i = 0; i < 50 && w->frames_painted() == painted; ++i) {
            QCoreApplication::sendPostedEvents(w->widget(), QEvent::UpdateRequest);
            QCoreApplication::sendPostedEvents(w->widget()->windowHandle(), QEvent::UpdateRequest);
            if (w->frames_painted() == painted) QThread::msleep(2);
        }
        return w->frames_painted() > painted;
    };
    st.dialog = true;
    w->run_frame();
    ASSERT_TRUE(paint_alone());
    ASSERT_TRUE(w->emoji_left_out());
    st.says = "another tab";
    w->run_frame();
    QElapsedTimer t;
    t.start();
    while (emoji_pictures_pending() > 0 && t.elapsed() < 5000) {
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        QThread::msleep(1);
    }
    ASSERT_EQ(emoji_pictures_pending(), 0u);
    ASSERT_TRUE(paint_alone());
    EXPECT_FALSE(w->emoji_left_out());
    // The dim backdrop, the dialog and its two texts; the tree holds 241 elements.
    EXPECT_LT(w->last_painted_elements(), 10u);
    auto* img = dynamic_cast<QImage*>(w->widget()->backingStore()->paintDevice());
    ASSERT_TRUE(img && !img->isNull());
    EXPECT_EQ(
        tt::differing_pixels(img->convertToFormat(QImage::Format_ARGB32_Premultiplied), tt::paint_whole(*w)),
        0);
}

// Under a fading menu, rows built and laid out as in the frame before are compared with it as a
// whole; whatever does change inside them shows in the next frame: a text, a picture drawn by a
// paint function, a hover look, a look animation, the focus ring.
TEST_F(Fixture, WhatChangesInsideAnUnchangedBodyShowsUnderAFadingMenu) {
    set_animations_suppressed(false);
    struct Shown {
        float menu = 0;
        const char* says = "row 3";
        int drawn = 0;
        bool pulse = false;
    } st;
    auto w = open(
        [&](Window&) {
            Element root = div("root").col().size_full().gap(2).padding(4);
            for (int i = 0; i < 8; ++i) {
                Element row = div(idf("row-", i)).row().items_center().h(26).gap(4).padding(2, 6);
                row.hover(StyleRef().bg(kBlue))
                    .child(div().size(8).bg(kGreen))
                    .child(div().col().child(text(i == 3 ? std::string_view(st.says) : idf("row ", i))));
                if (i == 2)
                    row.child(
                        div("row-2-go").size(16).bg(kRed).cursor_pointer().on_click([](ClickEvent&) {}));
                if (i == 5)
                    row.child(canvas([n = st.drawn](QPainter& p, const QRectF& r) {
                                  p.fillRect(r.adjusted(0, 0, -n, 0), QColor(Qt::red));
                              }).size(20));
                if (i == 6 && st.pulse)
                    row.child(div("row-6-dot")
                                  .size(10)
                                  .bg(kRed)
                                  .animate_look("row-6-dot", Animation{400, ease_linear, true},
                                                [](Element& e, float t) { e.opacity(0.2f + 0.8f * t); }));
                root.child(row);
            }
            if (st.menu > 0) root.child(layer_menu(st.menu));
            return root;
        },
        {400, 300});
    const auto row_at = [&](const char* id) { return tt::bounds(*w, id).topLeft() + QPointF(30, 10); };
    paint_layer_steps(
        *w, {
                {"the menu comes", [&] { st.menu = 0.3f; }, {}},
                {"a row's text changes as it fades", [&] { st.menu = 0.4f, st.says = "another"; }, false},
                {"a paint function draws anew as it fades", [&] { st.menu = 0.5f, st.drawn = 12; }, {}},
                {"the pointer lights a row under it",
                 [&] {
                     st.menu = 0.6f;
                     tt::move_to(*w, row_at("row-1"));
                 },
                 {}},
                {"and another", [&] { tt::move_to(*w, row_at("row-4")), st.menu = 0.7f; }, {}},
                {"a look starts beside it", [&] { st.menu = 0.8f, st.pulse = true; }, {}},
                {"the look steps", [&] { clock.advance(100), st.menu = 0.9f; }, {}},
                {"the ring comes to a row's button", [&] { w->focus_next(), st.menu = 1; }, {}},
            });
    EXPECT_TRUE(w->focus_ring_shown());
}

TEST_F(Fixture, TooltipAfterDelayOnTheVirtualClock) {
    auto w = open([&](Window&) {
        return div("root").size_full().child(div("icon").size(24).tooltip_text("Выключить звук"));
    });
    tt::hover(*w, "icon");
    clock.advance(499);
    tt::settle(*w);
    EXPECT_FALSE(w->tooltip_visible());
    EXPECT_EQ(tt::find(*w, "tfw-tooltip"), nullptr);
    clock.advance(1);
    tt::settle(*w);
    ASSERT_TRUE(w->tooltip_visible());
    EXPECT_EQ(tt::text_of(*w, "tfw-tooltip"), "Выключить звук");
    QRectF tip = tt::bounds(*w, "tfw-tooltip"), icon = tt::bounds(*w, "icon");
    EXPECT_GE(tip.top(), icon.bottom());
    tt::move_to(*w, QPointF(300, 250));
    tt::settle(*w);
    EXPECT_FALSE(w->tooltip_visible());
    EXPECT_EQ(tt::find(*w, "tfw-tooltip"), nullptr);
}

// A frame under a shown tip repaints what it changes and the tip's place, not the whole window:
// a counter ticking each second under a tip repainted all of it. Where the tip lay and lies now
// is painted anew as it comes, moves to another element and goes.
TEST_F(Fixture, AFrameUnderAShownTipRepaintsItsChangeAndTheTipsPlaceOnly) {
    int tick = 0;
    auto w = open(
        [&](Window&) {
            Element cells = div("cells").row().wrap().w(560);
            for (int i = 0; i < 60; ++i) cells.child(div(idf("cell", i)).size(40).bg(i % 2 ? kBlue : kGreen));
            return div("root")
                .size_full()
                .col()
                .bg(kRed)
                .child(div("bar")
                           .row()
                           .gap(40)
                           .child(div("icon").size(24).bg(kBlue).tooltip_text("Выключить звук"))
                           .child(div("wide").size(24).bg(kGreen).tooltip_text(
                               "Подсказка подлиннее, чем первая"))
                           .child(div("tick").size(24).child(text(idf("n", uint64_t(tick))))))
                .child(cells);
        },
        {600, 400});
    w->widget()->show();
    tt::settle(*w);
    struct Step {
        const char* what;
        std::function<void()> change;
        bool tip_after;
    };
    const Step steps[] = {
        {"the tip comes", [&] { tt::hover(*w, "icon"), clock.advance(500); }, true},
        {"a text beside it changes", [&] { ++tick; }, true},
        {"the tip moves to another element", [&] { tt::hover(*w, "wide"), clock.advance(500); }, true},
        {"the text changes again", [&] { ++tick; }, true},
        {"the tip goes", [&] { tt::move_to(*w, QPointF(300, 200)); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint64_t painted = w->frames_painted();
        step.change();
        w->notify();
        tt::settle(*w);
        const QImage shown = shown_once_painted(*w, painted);
        EXPECT_EQ(w->tooltip_visible(), step.tip_after);
        EXPECT_EQ(tt::differing_pixels(shown, tt::paint_whole(*w)), 0);
        EXPECT_LT(w->last_painted_elements(), 40u) << "a whole paint takes about 70";
    }
}

// A column of rows with tips beside a menu layer (and a small note layer at the window's foot):
// the tip of the row next to the menu would lie over the menu's rows.
struct TipsBesideALayer {
    bool menu = true;
    Element build() const {
        Element rows = div("rows").col().w(200);
        for (int i = 0; i < 8; ++i)
            rows.child(div(idf("row-", i)).h(30).tooltip_text(i == 0 ? "Обо всём" : "Строка"));
        Element root = div("root").size_full().child(rows);
        if (menu)
            root.child(div("menu").absolute().left(100).top(36).w(160).h(100).col().bg(kBlue).layer(3).child(
                div("menu-row").h(30).tooltip_text("Пункт")));
        root.child(div("note").absolute().right(8).bottom(8).w(120).h(30).bg(kGreen).layer(5));
        return root;
    }
};

TEST_F(Fixture, ATipIsHeldBackFromOverALayerAboveItsElementUntilTheLayerGoes) {
    TipsBesideALayer ui;
    auto w = open([&](Window&) { return ui.build(); });
    tt::hover(*w, "row-0");
    clock.advance(600);
    tt::settle(*w);
    EXPECT_FALSE(w->tooltip_visible()) << "the row's tip is drawn over the open menu";
    EXPECT_EQ(tt::find(*w, "tfw-tooltip"), nullptr);
    // The menu closes under the resting pointer: the tip that was due shows.
    ui.menu = false;
    w->notify();
    tt::settle(*w);
    ASSERT_TRUE(w->tooltip_visible());
    EXPECT_EQ(tt::text_of(*w, "tfw-tooltip"), "Обо всём");
}

// What lies clear of every layer above it shows its tip as ever: a row whose tip misses the menu,
// and a row of the menu itself, whose tip may cover the rows under the menu.
TEST_F(Fixture, TipsClearOfTheLayersAboveTheirElementShow) {
    TipsBesideALayer ui;
    auto w = open([&](Window&) { return ui.build(); });
    for (const char* id : {"row-6", "menu-row"}) {
        SCOPED_TRACE(id);
        tt::move_to(*w, QPointF(390, 5));
        tt::settle(*w);
        tt::hover(*w, id);
        clock.advance(600);
        tt::settle(*w);
        EXPECT_TRUE(w->tooltip_visible());
    }
}

// A key pressed while a tip shows puts it away, whether a field or the window has the keys: it may
// lie over the text being typed. It stays away while the pointer rests on its control, and shows
// again once the pointer has left and come back. A modifier alone keeps it (a tip telling what
// Shift does).
TEST_F(Fixture, AKeyPressPutsAShownTipAwayUntilThePointerComesBack) {
    TextInput field(TextInput::Mode::SingleLine);
    auto w = open([&](Window&) {
        return div("root").size_full().col().gap(10).child(div("icon").size(24).tooltip_text("Выключить звук"))
            .child(input(field).id("field").w(200).h(30));
    });
    auto tip_after_rest = [&] {
        clock.advance(600);
        tt::settle(*w);
        return w->tooltip_visible();
    };
    for (const bool in_field : {false, true}) {
        SCOPED_TRACE(in_field ? "typing in a field" : "keys on the window");
        if (in_field) field.focus();
        auto press = [&](Qt::Key k, Qt::KeyboardModifiers m, const QString& text) {
            in_field ? tt::key_focused(*w, k, m, text) : tt::key(*w, k, m);
            tt::settle(*w);
        };
        tt::move_to(*w, QPointF(300, 250));
        tt::hover(*w, "icon");
        ASSERT_TRUE(tip_after_rest());
        press(Qt::Key_Shift, Qt::ShiftModifier, {});
        EXPECT_TRUE(w->tooltip_visible()) << "Shift alone";
        press(Qt::Key_A, {}, "a");
        EXPECT_FALSE(w->tooltip_visible());
        EXPECT_EQ(tt::find(*w, "tfw-tooltip"), nullptr);
        tt::move_to(*w, tt::bounds(*w, "icon").center() + QPointF(2, 2));
        EXPECT_FALSE(tip_after_rest()) << "the pointer still rests on its control";
        tt::move_to(*w, QPointF(300, 250));
        tt::hover(*w, "icon");
        EXPECT_TRUE(tip_after_rest()) << "back on its control";
    }
    EXPECT_EQ(field.value(), "a");
}

TEST_F(Fixture, AnimationValuesAndIdleAfterwards) {
    set_animations_suppressed(false);
    std::vector<float> seen;
    auto w = open([&](Window&) {
        return div("root").size_full().child(div("menu-7").size(50).animate(
            "menu-7", Animation{200, ease_linear, false}, [&](Element& e, float t) {
                seen.push_back(t);
                e.opacity(t);
            }));
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_FLOAT_EQ(seen.back(), 0.f);
    clock.advance(100);
    tt::settle(*w);
    EXPECT_NEAR(seen.back(), 0.5f, 0.09f);  // the frame timer fires on 16 ms steps
    EXPECT_NEAR(tt::style(*w, "menu-7").opacity, seen.back(), 1e-6);
    clock.advance(120);
    tt::settle(*w);
    EXPECT_FLOAT_EQ(seen.back(), 1.f);
    // At rest: no frame timer stays behind, and the id does not animate again.
    EXPECT_EQ(clock.pending(), 0u);
    w->run_frame();
    EXPECT_FLOAT_EQ(seen.back(), 1.f);

    set_animations_suppressed(true);
    seen.clear();
    auto w2 = open([&](Window&) {
        return div("r").child(
            div("x").animate("fresh-id", Animation{300}, [&](Element&, float t) { seen.push_back(t); }));
    });
    EXPECT_FLOAT_EQ(seen.front(), 1.f);
    set_animations_suppressed(false);
}

// A window its program hid after it showed (put away in the notification area), or a minimised
// one, builds no frames for what moves in it: the frame timer stops, and the animation goes on when
// it shows again. A window not shown yet (a test's, a hidden start's) keeps its frames.
TEST_F(Fixture, AWindowPutAwayBuildsNoAnimationFramesUntilItShowsAgain) {
    set_animations_suppressed(false);
    const auto pulse = [](int& builds) {
        return [&builds](Window&) {
            ++builds;
            return div("r").child(div("x").size(20).animate("pulse", Animation{100, ease_linear, true},
                                                            [](Element& e, float t) { e.opacity(t); }));
        };
    };
    const auto step = [&](Window& w, int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance(16);
            tt::settle(w);
        }
    };
    int builds = 0;
    auto w = open(pulse(builds));
    step(*w, 4);
    ASSERT_GE(builds, 4);
    w->widget()->hide();
    step(*w, 2);  // the frame the timer had asked for
    const int away = builds;
    step(*w, 20);
    EXPECT_EQ(builds, away) << "frames built for a window put away";
    EXPECT_EQ(clock.pending(), 0u);
    w->widget()->show();
    tt::settle(*w);
    step(*w, 4);
    EXPECT_GE(builds, away + 4) << "the animation did not go on";

    // Minimised, but left on the screen: the offscreen platform keeps the window exposed, as an X
    // display with no window manager does. Only a window the window system took away rests.
    w->widget()->showMinimized();
    tt::settle(*w);
    ASSERT_TRUE(w->widget()->isMinimized() && w->widget()->windowHandle()->isExposed());
    const int minimised = builds;
    step(*w, 4);
    EXPECT_GE(builds, minimised + 4) << "the animation stopped in a window still on the screen";
    w->widget()->showNormal();
    tt::settle(*w);
    step(*w, 4);
    EXPECT_GE(builds, minimised + 8) << "the animation did not go on after the minimise";

    int unshown = 0;
    WindowOptions o;
    o.bounds = QRect(10, 10, 100, 100);
    o.show = false;
    o.clock = &clock;
    Window never(o, pulse(unshown));
    tt::settle(never);
    const int first = unshown;
    step(never, 4);
    EXPECT_GE(unshown, first + 4);
}

// An animation's frames start a period (16 ms) after each other's start, however long each takes
// to build: the build's own time does not stretch the period; one longer than a period is followed
// by the next frame at once.
TEST_F(Fixture, AnimationFramesStartAPeriodApartWhateverTheirBuildTakes) {
    set_animations_suppressed(false);
    const struct { double build_ms, period_ms; } cases[] = {{0, 16}, {5, 16}, {15, 16}, {24, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE("a build of " + std::to_string(c.build_ms) + " ms");
        std::vector<double> starts;
        bool slow = false;
        auto w = open([&](Window&) {
            starts.push_back(clock.now_ms());
            if (slow) clock.advance(c.build_ms);
            return div("root").size_full().child(div("fading").size(50).animate(
                "fading", Animation{400, ease_linear, false}, [](Element& e, float t) { e.opacity(t); }));
        });
        slow = true;
        starts.clear();
        for (int i = 0; i < 120 && starts.size() < 5; ++i) {
            clock.advance(1);
            tt::settle(*w);
        }
        ASSERT_GE(starts.size(), 5u);
        for (std::size_t i = 1; i < starts.size(); ++i)
            EXPECT_DOUBLE_EQ(starts[i] - starts[i - 1], c.period_ms);
    }
}

TEST_F(Fixture, RepeatingAnimationWrapsAndEasingApplies) {
    std::vector<float> seen;
    auto w = open([&](Window&) {
        return div("r").child(div("x").animate("pulse", Animation{100, ease_out_cubic, true},
                                               [&](Element&, float t) { seen.push_back(t); }));
    });
    clock.advance(150);  // half-way through the second round
    w->run_frame();
    EXPECT_NEAR(seen.back(), ease_out_cubic(0.5f), 1e-4);
    EXPECT_GT(clock.pending(), 0u) << "a repeating animation keeps the frame timer";
}

// A look animation steps on the frame the window has, repainting only its box; one whose step
// would change a size gets a whole frame, and the pixels always match a whole paint.
TEST_F(Fixture, LookAnimationsStepOnTheKeptFrameAndAWholeFrameTakesOverASizeChange) {
    set_animations_suppressed(false);
    int builds = 0;
    auto w = open([&](Window&) {
        ++builds;
        return div("root")
            .size_full()
            .bg(kBlue)
            .child(div("pad").size(100))
            .child(div("dot").size(20).bg(kRed).animate_look(
                "dot", Animation{400, ease_linear, true}, [](Element& e, float t) {
                    e.opacity(0.2f + 0.8f * t);
                    if (t > 0.75f) e.w(40);  // past three quarters: more than a look
                }));
    });
    QImage kept = tt::paint_whole(*w);
    w->take_repaints();
    const QRectF dot = tt::bounds(*w, "dot");
    const int built = builds;
    const auto steps = w->look_steps();
    std::set<float> looks;
    QRegion asked;
    // A repeating look steps every 33 ms.
    for (int i = 0; i < 9; ++i) {  // 297 ms: before the size change
        clock.advance(33);
        tt::settle(*w);
        const QRegion part = w->take_repaints();
        asked += part;
        w->repaint_part(kept, part);
        looks.insert(tt::find(*w, "dot")->cs->opacity);
    }
    EXPECT_EQ(builds, built) << "a step of looks built a frame";
    EXPECT_GE(w->look_steps() - steps, 8u);
    EXPECT_GE(looks.size(), 7u);
    EXPECT_TRUE(dot.adjusted(-3, -3, 3, 3).toAlignedRect().contains(asked.boundingRect()));
    EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(*w)), 0);
    for (int i = 0; i < 3; ++i) {  // across the size change, to 396 ms
        clock.advance(33);
        tt::settle(*w);
        w->repaint_part(kept, w->take_repaints());
    }
    EXPECT_GT(builds, built) << "the size change got no frame";
    EXPECT_EQ(tt::bounds(*w, "dot").width(), 40);
    EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(*w)), 0);
}

// A look that repeats (a wave of dots) steps 30 times a second; a fade that runs once beside it
// takes the steps to 60 while it runs, not the 62.5 of whole 16 ms waits.
TEST_F(Fixture, RepeatingLooksStepAtHalfTheRateOfAFadeThatRunsOnce) {
    set_animations_suppressed(false);
    struct Case {
        const char* name;
        bool fade;
        unsigned least, most;  // look steps in 1,980 ms
    };
    const Case cases[] = {{"the wave alone", false, 58, 60}, {"the wave beside a fade", true, 117, 119}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = open([&](Window&) {
            Element root = div("root").size_full().bg(kBlue).child(div("dot").size(20).bg(kRed).animate_look(
                "dot", Animation{400, ease_linear, true},
                [](Element& e, float t) { e.opacity(0.2f + 0.8f * t); }));
            if (c.fade)
                root.child(div("fade").size(20).bg(kRed).animate_look(
                    "fade", Animation{2000, ease_linear}, [](Element& e, float t) { e.opacity(t); }));
            return root;
        });
        const auto steps = w->look_steps();
        for (int ms = 0; ms < 1980; ++ms) clock.advance(1);
        tt::settle(*w);
        EXPECT_GE(w->look_steps() - steps, c.least);
        EXPECT_LE(w->look_steps() - steps, c.most);
    }
}

// The steps of a dot repaint the same part, painted from the opaque box under it; a step of the
// box's own look that fades it leaves the later steps of the dot painting from further down, where
// what shows through the box is painted too. The kept pixels stay a whole paint's throughout.
TEST_F(Fixture, AStepThatFadesTheBoxUnderAPartPaintsThatPartFromBelowIt) {
    set_animations_suppressed(false);
    auto w = open([](Window&) {
        Element dot = div("dot")
                          .absolute()
                          .left(15)
                          .top(15)
                          .size(10)
                          .bg(hsla_from_packed(0xFFFFFF))
                          .animate_look("dot", Animation{400, ease_linear, true},
                                        [](Element& e, float t) { e.opacity(0.2f + 0.8f * t); });
        Element box = div("box").absolute().left(30).top(30).size(40).bg(kRed).child(std::move(dot));
        box.animate_look("box", Animation{400, ease_linear, false},
                         [](Element& e, float t) { e.opacity(t < 0.5f ? 1.f : 0.5f); });
        return div("root").size_full().bg(kBlue).child(
            div("card").absolute().left(10).top(10).size(100).bg(kGreen).child(std::move(box)));
    });
    QImage kept = tt::paint_whole(*w);
    w->take_repaints();
    int faded = 0, differ = 0;
    for (int i = 0; i < 20; ++i) {
        clock.advance(16);
        tt::settle(*w);
        w->repaint_part(kept, w->take_repaints());
        faded += tt::find(*w, "box")->cs->opacity < 1;
        // A whole paint of the tree that is not a part's: the next step's part finds what it found.
        differ += tt::differing_pixels(kept, tt::render(*w)) > 0;
    }
    EXPECT_GE(faded, 5) << "the box did not fade";
    EXPECT_EQ(differ, 0) << "a step drew otherwise than a whole paint";
}

// Looks that follow a clock and a value of their own: a row slides in by its relative insets and
// a ring's glow follows a level, both on the frame the window has. The pixels kept from the parts
// repainted are a whole paint's and a frame's built afresh at the same moment; a step that would
// change a size builds a frame.
TEST_F(Fixture, FollowedLooksMoveAndRestyleTheKeptFrameAsAFreshFrameDraws) {
    set_animations_suppressed(false);
    float level = 0.3f;
    const double arrived = clock.now_ms();
    const auto build = [&](Window& win) {
        Element list = div("list").col().gap(4).padding(8).size_full().overflow_hidden().bg(kBlue);
        for (int i = 0; i < 3; ++i)
            list.child(div(idf("row-", i)).row().h(30).bg(kGreen).child(text("строка")));
        Element ring = div("ring").size(20).border_w(2).follow_look([&](Element& e) {
            Hsla c = kRed;
            c.a = level;
            Hsla glow = kRed;
            glow.a = 0.6f * level;
            e.border_color(c).shadow(Shadow{glow, 0, 0, 4 + 18 * level, 0});
            if (level > 0.9f) e.w(30);  // more than a look
            return false;
        });
        Element row = div("new")
                          .row()
                          .gap(8)
                          .h(40)
                          .opacity(0.9f)
                          .bg(kGreen)
                          .child(std::move(ring))
                          .child(text("новая"));
        row.follow_look([&](Element& e) {
            const double t = (win.clock().now_ms() - arrived) / 220;
            if (t >= 1) return false;
            e.left(float((1 - t) * -14)).top(float((1 - t) * 6)).opacity(float(std::min(1.0, 1.4 * t)));
            return true;
        });
        return list.child(std::move(row));
    };
    int builds = 0;
    auto w = open([&](Window& win) {
        ++builds;
        return build(win);
    });
    auto fresh = open(build);
    tt::settle(*w);
    const QSize size = w->widget()->size();
    const auto whole = [&](Window& win) {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::magenta);
        win.repaint_part(img, QRect(QPoint(0, 0), size));
        return img;
    };
    // Qt's raster engine may leave the last column of a part it paints a level off a whole
    // paint, a partial frame's as well: a pixel off by more is a fault.
    const auto unlike = [](const QImage& a, const QImage& b) {
        int far = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                far += std::abs(qRed(p) - qRed(q)) > 1 || std::abs(qGreen(p) - qGreen(q)) > 1 ||
                       std::abs(qBlue(p) - qBlue(q)) > 1;
            }
        return far;
    };
    QImage kept = whole(*w);
    w->take_repaints();
    const int built = builds;
    const auto steps = w->look_steps();
    QRegion asked;
    int differ = 0, moved = 0;
    for (int i = 0; i < 18; ++i) {   // past the slide's 220 ms
        clock.advance(1000.0 / 60);  // on the steps of the look timer
        if (i == 6) level = 0.7f, w->restyle_looks();
        tt::settle(*w);
        const QRegion part = w->take_repaints();
        asked += part;
        w->repaint_part(kept, part);
        if (i < 12 && tt::bounds(*w, "new").x() < 7.5) ++moved;
        fresh->run_frame();
        differ += unlike(kept, whole(*fresh)) + unlike(kept, whole(*w));
    }
    EXPECT_EQ(builds, built) << "a followed look built a frame";
    EXPECT_GE(w->look_steps() - steps, 13u);
    EXPECT_GE(moved, 10) << "the row did not slide";
    EXPECT_EQ(tt::bounds(*w, "new").x(), 8) << "the row did not come to its place";
    EXPECT_EQ(differ, 0) << "the kept frame draws otherwise than a whole paint or a fresh frame";
    EXPECT_TRUE(tt::bounds(*w, "new").adjusted(-40, -40, 40, 40).contains(asked.boundingRect()));
    // At rest, a new level repaints the ring alone.
    level = 0.5f;
    w->restyle_looks();
    const QRegion ring = w->take_repaints();
    EXPECT_FALSE(ring.isEmpty());
    EXPECT_TRUE(tt::bounds(*w, "ring").adjusted(-30, -30, 30, 30).contains(ring.boundingRect()));
    w->repaint_part(kept, ring);
    fresh->run_frame();
    EXPECT_EQ(unlike(kept, whole(*fresh)), 0);
    EXPECT_EQ(builds, built);
    // A size change takes a whole frame.
    level = 0.95f;
    w->restyle_looks();
    tt::settle(*w);
    w->repaint_part(kept, w->take_repaints());
    EXPECT_GT(builds, built) << "the size change got no frame";
    EXPECT_EQ(tt::bounds(*w, "ring").width(), 30);
    fresh->run_frame();
    EXPECT_EQ(unlike(kept, whole(*fresh)), 0);
}

// A ring's step repaints its band, not the inside of its border, only where the box's own fill
// hides what its glow draws under it: over a translucent fill, under a faded parent, or when the
// fill itself changes, the whole box. Either way the kept pixels are a whole paint's.
TEST_F(Fixture, ARingsStepRepaintsItsBandWhereItsFillHidesTheGlowUnderIt) {
    set_animations_suppressed(false);
    struct Case {
        const char* what;
        float fill_alpha, parent_opacity, radius;
        bool fill_follows;  // the step changes the fill too
        bool inside_kept;   // the middle of the box is left out of the repaint
        float gradient = -1;  // the fill's angle when it is a gradient (a voice card's)
        float off_grid = 0;   // how far the box lies off whole pixels
        bool glows = true;    // the step changes a glow too, not only the border
    };
    const Case cases[] = {
        {"square, opaque", 1, 1, 0, false, true},
        {"rounded, opaque", 1, 1, 14, false, true},
        {"translucent fill", 0.6f, 1, 0, false, false},
        {"faded parent", 1, 0.8f, 0, false, false},
        {"the fill changes", 1, 1, 0, true, false},
        // Gradients, the band cut from them as from a plain fill.
        {"a slanted gradient", 1, 1, 0, false, true, 160},
        {"a rounded slanted gradient", 1, 1, 14, false, true, 160},
        {"a gradient across", 1, 1, 0, false, true, 90},
        {"a gradient down", 1, 1, 0, false, true, 180},
        {"a slanted gradient off whole pixels", 1, 1, 0, false, true, 160, 0.4f},
        {"a rounded slanted gradient off whole pixels", 1, 1, 14, false, true, 160, 0.4f},
        // No glow: the border alone changes, whatever the fill lets through (a name's chip).
        {"the border alone over a translucent fill", 0.6f, 1, 0, false, true, -1, 0, false},
        {"the rounded border alone over a translucent fill", 0.6f, 1, 14, false, true, -1, 0, false},
        {"the border alone over no fill", 0, 1, 0, false, true, -1, 0, false},
        {"the border alone under a faded parent", 0.6f, 0.8f, 0, false, false, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float level = 0.2f;
        auto w = open(
            [&](Window&) {
                Hsla fill = kBlue;
                fill.a = c.fill_alpha;
                Element ring = div("ring")
                                   .size(80)
                                   .border_w(2)
                                   .radius(c.radius)
                                   .bg(fill)
                                   .when(c.gradient >= 0,
                                         [&](Element& e) {
                                             e.gradient(c.gradient, hsla_from_packed(0x3060C0),
                                                        hsla_from_packed(0x101830));
                                         })
                                   .overflow_hidden()
                                   .child(text("ab").text_size(12).color(kGreen))
                                   .follow_look([&level, &c](Element& e) {
                                       Hsla glow = kRed;
                                       glow.a = 0.4f + 0.6f * level;
                                       e.border_color(glow);
                                       if (c.glows) e.shadow(Shadow{glow, 0, 0, 2 + 16 * level, 0});
                                       if (c.fill_follows)
                                           e.bg(hsla_from_packed(0x0000FF - int(100 * level)));
                                       return false;
                                   });
                return div("root")
                    .size_full()
                    .bg(hsla_from_packed(0x202040))
                    .padding(40 + c.off_grid)
                    .child(div("holder").opacity(c.parent_opacity).child(std::move(ring)));
            },
            {240, 200});
        tt::settle(*w);
        const QSize size = w->widget()->size();
        const auto whole = [&] {
            QImage img(size, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::magenta);
            w->repaint_part(img, QRect(QPoint(0, 0), size));
            return img;
        };
        QImage kept = whole();
        w->take_repaints();
        const QPoint middle = tt::bounds(*w, "ring").center().toPoint();
        bool middle_asked = false;
        for (const float l : {0.5f, 0.9f, 0.1f, 0.6f}) {
            level = l;
            w->restyle_looks();
            const QRegion part = w->take_repaints();
            ASSERT_FALSE(part.isEmpty());
            middle_asked |= part.contains(middle);
            w->repaint_part(kept, part);
            EXPECT_EQ(tt::differing_pixels(kept, whole()), 0) << "level " << l;
        }
        EXPECT_EQ(middle_asked, !c.inside_kept);
    }
}

// A ring's glow over a gradient panel, between a row above and its own name: while only the
// ring changes, a step puts back the pixels it kept under the ring and paints the ring and what
// lies over it; what else changes those pixels (the row's hover, the ring above stepping, a frame)
// makes the next step paint them anew; two rings changing at once keep them under the first, and
// under an opaque layer over the ring a step paints nothing. The canvas's pixels are a whole paint's
// after every step.
TEST_F(Fixture, ARingStepPaintsOverThePixelsKeptUnderIt) {
    set_animations_suppressed(false);
    struct Shown {
        float level = 0, above = 0;  // the two rings' glow
        const char* says = "Я";
        bool menu = false, sheet = false;
    } st;
    const auto red = [](float a) {
        Hsla c = kRed;
        c.a = a;
        return c;
    };
    const auto ring = [red](const char* id, const float& level) {
        return div(id)
            .size(22)
            .border(1, kGreen)
            .bg(kBlue)
            .overflow_hidden()
            .child(div().size_full().bg(kGreen))
            .follow_look([&level, red](Element& e) {
                e.border_color(red(0.35f + 0.65f * level))
                    .shadow(Shadow{red(0.75f * level), 0, 0, 2 + 9 * level, 0});
                return false;
            });
    };
    auto w = open(
        [&](Window&) {
            const auto row = [](const char* id, Element avatar, const char* name) {
                return div(id)
                    .row()
                    .items_center()
                    .gap(8)
                    .padding(3, 10, 3, 32)
                    .hover(StyleRef().bg(kGreen))
                    .child(std::move(avatar))
                    .child(text(name).text_size(14).color(hsla_from_packed(0xFFFFFF)));
            };
            Element root =
                div("root").size_full().gradient(180, hsla_from_packed(0x202040), hsla_from_packed(0x101020));
            root.child(div("list")
                           .col()
                           .padding(40, 0, 0, 0)
                           .child(row("above", ring("ring-above", st.above), st.says))
                           .child(row("speaker", ring("ring", st.level), "Алиса"))
                           .child(row("below", div().size(22).bg(kBlue), "Боб")));
            if (st.menu)
                root.child(div("menu")
                               .absolute()
                               .left(60)
                               .top(60)
                               .w(90)
                               .h(40)
                               .radius(6)
                               .bg(hsla_from_packed(0xFFFFFF, 0.8f))
                               .layer(8));
            if (st.sheet) root.child(div("sheet").absolute().left(0).top(0).w(200).h(200).bg(kBlue).layer(8));
            return root;
        },
        {400, 300});
    w->widget()->show();
    tt::settle(*w);
    tt::move_to(*w, {390, 290});
    tt::settle(*w);
    struct Step {
        const char* what;
        std::function<void()> change;
        bool kept;  // the step put back the pixels under the ring
        bool paints = true;
    };
    const auto glow = [&](float l) { return [&st, l] { st.level = l; }; };
    const Step steps[] = {
        {"the ring glows its brightest", glow(1), false},
        {"it dims", glow(0.6f), true},
        {"and on", glow(0.2f), true},
        {"it glows again, within the brightest", glow(0.8f), true},
        {"the pointer lights its row",
         [&] { tt::move_to(*w, tt::bounds(*w, "speaker").center() + QPointF(30, 0)); }, false},
        {"a step under the lit row", glow(0.5f), false},
        {"and on", glow(0.7f), true},
        {"the pointer leaves",
         [&] {
             tt::move_to(*w, {390, 290});
         },
         false},
        {"a step after it", glow(0.4f), false},
        {"the ring above steps alone", [&] { st.above = 0.9f; }, false},
        {"the ring steps after it", glow(0.9f), false},
        {"and on", glow(0.3f), true},
        // Kept under the first ring the paint reaches: the other is painted over them.
        {"both rings step at once", [&] { st.above = 0.2f, st.level = 0.6f; }, false},
        {"both again, dimmer", [&] { st.above = 0.1f, st.level = 0.5f; }, true},
        {"the ring alone again", glow(0.4f), false},
        // Brighter than the step that kept them: its glow reaches past them.
        {"brighter", glow(0.6f), false},
        {"and dimmer", glow(0.4f), true},
        {"a frame changes the row above", [&] { st.says = "Я и ещё"; }, false},
        {"a step after the frame", glow(0.9f), false},
        {"and on", glow(0.5f), true},
        {"a menu opens over part of the ring", [&] { st.menu = true; }, false},
        {"a step under the menu", glow(0.3f), false},
        {"and on", glow(0.2f), true},
        {"an opaque layer covers the ring", [&] { st.menu = false, st.sheet = true; }, false},
        {"a step under it", glow(0.4f), false, false},
        {"and on", glow(0.3f), false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::string before = std::string(st.says);
        const bool menu = st.menu, sheet = st.sheet;
        const uint64_t painted = w->frames_painted(), kept = w->steps_over_kept();
        step.change();
        if (before != st.says || menu != st.menu || sheet != st.sheet)
            w->notify();
        else
            w->restyle_looks();
        tt::settle(*w);
        for (int i = 0; i < 50 && (w->frames_painted() == painted || w->frame_waiting()); ++i)
            QApplication::processEvents();
        ASSERT_EQ(w->frames_painted() > painted, step.paints);
        auto* img = dynamic_cast<QImage*>(w->widget()->backingStore()->paintDevice());
        ASSERT_TRUE(img && !img->isNull());
        const QImage shown = img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(tt::differing_pixels(shown, tt::paint_whole(*w)), 0);
        EXPECT_EQ(w->steps_over_kept() > kept, step.kept);
    }
}

namespace {
// A box whose border and glow follow `level`, as a speaking ring's do.
Element glowing(Element e, const float& level) {
    const auto red = [](float a) {
        Hsla c = kRed;
        c.a = a;
        return c;
    };
    return e.bg(kBlue).border(1, kGreen).follow_look([&level, red](Element& b) {
        b.border_color(red(0.3f + 0.7f * level)).shadow(Shadow{red(0.6f * level), 0, 0, 3 + 12 * level, 0});
        return false;
    });
}

// The looks' step to `to`, waited for until it is painted.
void step_looks_to(Window& w, float& level, float to) {
    const uint64_t painted = w.frames_painted();
    level = to;
    w.restyle_looks();
    tt::settle(w);
    for (int i = 0; i < 50 && w.frames_painted() == painted; ++i) QApplication::processEvents();
    ASSERT_GT(w.frames_painted(), painted);
}
}  // namespace

// With the paint log on, a ring's step still puts back the pixels kept under it, and its line in
// the log names the texts those pixels show: a label under the glow, painted before the ring, stays
// in the picture the log gives of each step.
TEST_F(Fixture, ARingStepOverKeptPixelsLogsTheTextsTheyShow) {
    set_animations_suppressed(false);
    char path[] = "/tmp/tfw-paint-log-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(set_paint_log(path));
    float level = 0;
    auto w = open(
        [&](Window&) {
            return div("root").size_full().bg(kBlue).child(
                div("stage")
                    .relative()
                    .size(200)
                    .child(text("под кольцом").id("label").absolute().left(20).top(14).text_size(12).color(kGreen))
                    .child(glowing(div("ring").absolute().left(30).top(30).size(40), level)));
        },
        {240, 240});
    w->widget()->show();
    tt::settle(*w);
    const auto last_line = [&] {
        std::ifstream in(path);
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty()) last = line;
        return last;
    };
    for (const float l : {1.f, 0.6f, 0.3f, 0.8f}) {
        SCOPED_TRACE(l);
        const uint64_t kept = w->steps_over_kept();
        step_looks_to(*w, level, l);
        // The first step keeps the pixels; the others put them back.
        EXPECT_EQ(w->steps_over_kept() > kept, l != 1.f);
        EXPECT_NE(last_line().find("под кольцом"), std::string::npos) << last_line();
    }
    set_paint_log("");
    std::remove(path);
}

// Two rings far apart that step together (a member's in the channel list, her card's on the stage)
// each put back the pixels kept under their own box: the one painted later is not painted over
// everything that lies between the two in paint order. Once both are kept, every step keeps both,
// and the canvas's pixels are a whole paint's after each.
TEST_F(Fixture, RingsFarApartEachStepOverThePixelsKeptUnderThem) {
    set_animations_suppressed(false);
    float level = 0;
    auto w = open(
        [&](Window&) {
            Element between = div("between").absolute().left(80).top(0).w(160).h(300).gradient(
                160, hsla_from_packed(0x304060), hsla_from_packed(0x102030));
            return div("root")
                .size_full()
                .bg(kBlue)
                .child(glowing(div("near").absolute().left(20).top(20).size(30), level))
                .child(std::move(between))
                .child(glowing(div("far").absolute().left(300).top(240).size(30), level));
        },
        {360, 300});
    w->widget()->show();
    tt::settle(*w);
    for (const float l : {1.f, 0.6f, 0.3f, 0.8f, 0.5f}) {
        SCOPED_TRACE(l);
        const uint64_t kept = w->steps_over_kept();
        step_looks_to(*w, level, l);
        auto* img = dynamic_cast<QImage*>(w->widget()->backingStore()->paintDevice());
        ASSERT_TRUE(img && !img->isNull());
        EXPECT_EQ(tt::differing_pixels(img->convertToFormat(QImage::Format_ARGB32_Premultiplied), tt::paint_whole(*w)),
                  0);
        // The first step keeps the pixels under each; each later one puts back both.
        EXPECT_EQ(w->steps_over_kept() - kept, l == 1.f ? 0u : 2u);
    }
}

// A ring's step whose glow reaches the first letters of the text beside it draws, of that text,
// only the glyphs in its part: each as the text's whole draw has it, at a place between pixels,
// leaning out of its box, cut by an ellipsis, on two lines, with a span of its own colour or
// underlined. The canvas's pixels are a whole paint's after every step.
TEST_F(Fixture, ARingStepDrawsTheLettersItsGlowReachesAsAWholePaintDoes) {
    set_animations_suppressed(false);
    struct Case {
        const char* what;
        const char* name;
        float left;  // the row's padding before the ring
        std::function<void(Element&)> look;
    };
    const auto none = [](Element&) {};
    const Case cases[] = {
        {"a plain name", "Алиса", 32, none},
        {"between pixels", "Алиса", 32.4f, none},
        {"leaning letters", "ƒjord Wj", 32, [](Element& e) { e.italic().text_size(17); }},
        {"cut by an ellipsis", "Александра Константиновна", 32, [](Element& e) { e.ellipsis().nowrap().w(70); }},
        {"on two lines", "Алиса Борисовна", 32, [](Element& e) { e.w(60); }},
        {"a span of its own colour", "Алиса", 32,
         [](Element& e) { e.span(0, 2, StyleRef().color(hsla_from_packed(0xFF8000))); }},
        {"underlined", "Алиса", 32, [](Element& e) { e.underline(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float level = 0;
        auto w = open(
            [&](Window&) {
                Element ring = div("ring")
                                   .size(22)
                                   .border(1, kGreen)
                                   .bg(kBlue)
                                   .overflow_hidden()
                                   .child(div().size_full().bg(kGreen))
                                   .follow_look([&level](Element& e) {
                                       Hsla glow = kRed;
                                       glow.a = 0.35f + 0.65f * level;
                                       Hsla shade = kRed;
                                       shade.a = 0.75f * level;
                                       e.border_color(glow).shadow(Shadow{shade, 0, 0, 2 + 9 * level, 0});
                                       return false;
                                   });
                Element name = text(c.name).text_size(14).color(hsla_from_packed(0xFFFFFF));
                c.look(name);
                return div("root")
                    .size_full()
                    .gradient(180, hsla_from_packed(0x202040), hsla_from_packed(0x101020))
                    .child(div("row")
                               .row()
                               .items_center()
                               .gap(8)
                               .margin(40, 0, 0, 0)
                               .padding(3, 10, 3, c.left)
                               .child(std::move(ring))
                               .child(std::move(name)));
            },
            {300, 160});
        w->widget()->show();
        tt::settle(*w);
        bool kept = false;
        for (const float l : {1.f, 0.8f, 0.95f, 0.6f, 1.f, 0.3f}) {
            SCOPED_TRACE(l);
            const uint64_t painted = w->frames_painted(), steps = w->steps_over_kept();
            level = l;
            w->restyle_looks();
            tt::settle(*w);
            for (int i = 0; i < 50 && w->frames_painted() == painted; ++i) QApplication::processEvents();
            ASSERT_GT(w->frames_painted(), painted);
            kept |= w->steps_over_kept() > steps;
            auto* img = dynamic_cast<QImage*>(w->widget()->backingStore()->paintDevice());
            ASSERT_TRUE(img && !img->isNull());
            const QImage shown = img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
            EXPECT_EQ(tt::differing_pixels(shown, tt::paint_whole(*w)), 0);
        }
        EXPECT_TRUE(kept) << "no step painted over the pixels kept under the ring";
    }
}

// A ring's step repaints no pixel that its look cannot change: none past a box around it that
// cuts what it holds, and none under an opaque box painted after it, beside its panel. Under a
// faded, a rounded or a see-through box beside it the glow still shows, and those pixels are
// repainted. The ring stands on a ground of a slanted gradient, drawn from its picture box by box
// in a step. After every step the canvas's pixels are a whole paint's.
TEST_F(Fixture, ARingStepRepaintsOnlyThePixelsItsLookCanChange) {
    set_animations_suppressed(false);
    const Hsla grey = hsla_from_packed(0x303030);
    Hsla see_through = grey;
    see_through.a = 0.5f;
    struct Case {
        const char* what;
        bool clipped;                         // the stage cuts what it holds
        std::function<void(Element&)> aside;  // the panel's look
        bool under_aside;                     // the step repaints under the panel
    };
    const Case cases[] = {
        {"an opaque panel", false, [&](Element& e) { e.bg(grey); }, false},
        {"a panel of an opaque gradient", false,
         [&](Element& e) { e.gradient(90, hsla_from_packed(0x303030), hsla_from_packed(0x505050)); }, false},
        {"a faded panel", false, [&](Element& e) { e.bg(grey).opacity(0.5f); }, true},
        {"a rounded panel", false, [&](Element& e) { e.bg(grey).radius(6); }, true},
        {"a see-through panel", false, [&](Element& e) { e.bg(see_through); }, true},
        {"a see-through panel beside a stage that cuts", true, [&](Element& e) { e.bg(see_through); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float level = 0;
        auto w = open(
            [&](Window&) {
                Element stage = div("stage").w(200).h(pct(100)).relative().bg(kBlue).child(
                    glowing(div("card").absolute().left(20).top(20).w(170).h(120), level)
                        .gradient(160, hsla_from_packed(0x604030), hsla_from_packed(0x201008)));
                if (c.clipped) stage.overflow_hidden();
                Element aside = div("aside").w(100).h(pct(100));
                c.aside(aside);
                return div("root")
                    .size_full()
                    .row()
                    .bg(kGreen)
                    .child(std::move(stage))
                    .child(std::move(aside));
            },
            {300, 200});
        w->widget()->show();
        tt::settle(*w);
        const QRect beside(201, 0, 99, 200);  // a pixel in from the panel's edge
        for (const float l : {1.f, 0.6f, 0.3f, 0.8f}) {
            SCOPED_TRACE(l);
            w->take_repaints();
            step_looks_to(*w, level, l);
            const QRegion asked = w->take_repaints();
            EXPECT_EQ(asked.intersects(beside), c.under_aside);
            EXPECT_FALSE(asked.isEmpty());
            auto* img = dynamic_cast<QImage*>(w->widget()->backingStore()->paintDevice());
            ASSERT_TRUE(img && !img->isNull());
            EXPECT_EQ(tt::differing_pixels(img->convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                           tt::paint_whole(*w)),
                      0);
        }
    }
}

TEST_F(Fixture, KeyBindingsRunNamedActionsInTheirContext) {
    int copies = 0, keys = 0;
    std::string copied;
    auto w = open([&](Window& win) {
        return div("root")
            .size_full()
            .key_context("TamvexRoot")
            .on_action("tamvex_text::CopySelection",
                       [&](ActionEvent& e) {
                           ++copies;
                           copied = e.window->selected_text();
                       })
            .on_key_down([&](KeyEvent& e) {
                if (e.keystroke == "escape") ++keys;
            })
            .child(text("Привет, мир").id("hello").text_size(16));
    });
    w->bind_key("ctrl-c", "tamvex_text::CopySelection", "TamvexRoot");
    // Select the whole line with a triple click, then copy through the binding.
    tt::double_click(*w, "hello");
    tt::press_at(*w, tt::bounds(*w, "hello").center());
    tt::release_at(*w, tt::bounds(*w, "hello").center());
    tt::key(*w, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(copied, "Привет, мир");
    tt::key(*w, Qt::Key_Escape);
    EXPECT_EQ(keys, 1);
    // A stroke bound in another context does nothing here.
    w->bind_key("ctrl-x", "tamvex_text::CopySelection", "OtherContext");
    tt::key(*w, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(copies, 1);
}

TEST_F(Fixture, MouseSelectionAcrossTextsAndByteHits) {
    std::optional<std::size_t> byte;
    bool isolated = false;
    uint32_t tag = 0;
    auto w = open([&](Window&) {
        return div("root")
            .col()
            .size_full()
            .padding(10)
            .child(text("first line").id("t1").text_size(16))
            .child(text(isolated ? "ab @\u2068user\u2069 cd" : "ab @user cd")
                       .id("t2")
                       .text_size(16)
                       .span(3, isolated ? 14 : 8, StyleRef().color(kBlue), 42)
                       .on_click([&](ClickEvent& e) {
                           byte = e.text_byte;
                           tag = e.text_tag;
                       }));
    });
    QRectF a = tt::bounds(*w, "t1"), b = tt::bounds(*w, "t2");
    tt::drag(*w, QPointF(a.left() + 1, a.center().y()), QPointF(b.right() + 50, b.center().y()));
    EXPECT_EQ(w->selected_text(), "first line\nab @user cd");
    w->clear_selection();
    EXPECT_EQ(w->selected_text(), "");
    // A click inside the mention span reports its byte offset and tag.
    Node* t2 = tt::find(*w, "t2");
    QTextLine line = t2->block->layout.lineAt(0);
    double x = line.cursorToX(5);
    tt::click_at(*w, QPointF(b.left() + x + 2, b.center().y()));
    ASSERT_TRUE(byte.has_value());
    EXPECT_EQ(*byte, 5u);
    EXPECT_EQ(tag, 42u);
    // The isolates around a name in the drawn text stay out of the copy.
    isolated = true;
    w->run_frame();
    b = tt::bounds(*w, "t2");
    tt::drag(*w, QPointF(a.left() + 1, a.center().y()), QPointF(b.right() + 50, b.center().y()));
    EXPECT_EQ(w->selected_text(), "first line\nab @user cd");
}

TEST_F(Fixture, CellTextSelectsAndHitsByCell) {
    std::optional<std::size_t> byte;
    // "x = 中;" then "yy": the wide character covers columns 4 and 5.
    auto w = open([&](Window&) {
        return div("root").col().items_start().padding(10).child(
            text("x = \xE4\xB8\xAD;\nyy")
                .id("code")
                .font("Consolas")
                .text_size(13)
                .cells()
                .on_click([&](ClickEvent& e) { byte = e.text_byte; }));
    });
    Node* code = tt::find(*w, "code");
    ASSERT_TRUE(code->block && code->block->cells);
    const float cw = code->block->cell_w, lh = code->block->line_h;
    const QPointF o(code->x, code->y);
    // A click on the right half of the wide character's second cell lands after it (byte 7).
    tt::click_at(*w, o + QPointF(5.8 * cw, lh / 2));
    ASSERT_TRUE(byte.has_value());
    EXPECT_EQ(*byte, 7u);
    tt::click_at(*w, o + QPointF(4.2 * cw, lh / 2));
    EXPECT_EQ(*byte, 4u);
    // Dragging from column 2 of the first line into the second line selects by whole graphemes.
    tt::drag(*w, o + QPointF(2.1 * cw, lh / 2), o + QPointF(1.2 * cw, lh * 1.5));
    EXPECT_EQ(w->selected_text(), "= \xE4\xB8\xAD;\ny");
    EXPECT_FALSE(tt::render(*w).isNull());
}

TEST_F(Fixture, LayersPaintAndHitAboveAndOutsidePressCloses) {
    bool open_popup = true;
    int under = 0, in_popup = 0;
    auto w = open([&](Window&) {
        Element root = div("root").size_full().on_mouse_down_capture([&](MouseEvent& e) {
            // The closer runs before anything else and lets the press go on.
            Node* p = e.window->find("popup");
            if (p && !p->rect().contains(e.pos)) open_popup = false;
        });
        root.child_if(open_popup, [&] {
            return div("popup").layer(2).absolute().left(20).top(20).w(100).h(100).bg(kBlue).on_click(
                [&](ClickEvent&) { ++in_popup; });
        });
        root.child(
            div("under").absolute().left(0).top(0).w(200).h(200).on_click([&](ClickEvent&) { ++under; }));
        return root;
    });
    // "under" comes later in the tree but the popup's layer lies on top.
    tt::click_at(*w, QPointF(50, 50));
    EXPECT_EQ(in_popup, 1);
    EXPECT_EQ(under, 0);
    EXPECT_TRUE(open_popup);
    tt::click_at(*w, QPointF(150, 150));
    EXPECT_FALSE(open_popup);
    EXPECT_EQ(under, 1);
    tt::settle(*w);
    EXPECT_EQ(tt::find(*w, "popup"), nullptr);
}

TEST_F(Fixture, InAppDragWithPictureAndDropTarget) {
    std::string dropped;
    auto w = open([&](Window&) {
        return div("root")
            .row()
            .size_full()
            .child(div("src").size(50).on_drag([](DragStartEvent& e) {
                e.payload = std::string("channel-7");
                e.picture = [] { return div("pic").size(30).bg(kRed); };
            }))
            .child(div("dst")
                       .size(80)
                       .bg(kRed)
                       .drag_over_style(StyleRef().bg(kGreen))
                       .on_drop([&](DragEvent& e) { dropped = std::any_cast<std::string>(*e.payload); }));
    });
    QPointF from = tt::bounds(*w, "src").center(), to = tt::bounds(*w, "dst").center();
    tt::move_to(*w, from);
    tt::press_at(*w, from);
    tt::move_to(*w, to, Qt::LeftButton);
    tt::settle(*w);
    EXPECT_TRUE(w->dragging());
    EXPECT_EQ(tt::style(*w, "dst").bg.a, kGreen);
    ASSERT_NE(tt::find(*w, "pic"), nullptr);
    EXPECT_NEAR(tt::bounds(*w, "pic").left(), to.x() + 8, 0.5);
    tt::release_at(*w, to);
    tt::settle(*w);
    EXPECT_EQ(dropped, "channel-7");
    EXPECT_FALSE(w->dragging());
    EXPECT_EQ(tt::find(*w, "pic"), nullptr);
    EXPECT_EQ(tt::style(*w, "dst").bg.a, kRed);
}

// While something is dragged no hover or group-hover look shows, the drop target's look does;
// after the drop the looks follow the pointer again.
TEST_F(Fixture, NoHoverLooksDuringADrag) {
    auto w = open([&](Window&) {
        return div("root")
            .row()
            .size_full()
            .child(
                div("row")
                    .group("row")
                    .size(50)
                    .bg(kRed)
                    .hover(StyleRef().bg(kGreen))
                    .on_drag([](DragStartEvent& e) { e.payload = 7; })
                    .child(text("name").id("name").color(kRed).group_hover("row", StyleRef().color(kGreen))))
            .child(
                div("dst").size(80).bg(kRed).drag_over_style(StyleRef().bg(kGreen)).on_drop([](DragEvent&) {
                }));
    });
    const QPointF from = tt::bounds(*w, "row").center(), to = tt::bounds(*w, "dst").center();
    tt::move_to(*w, from);
    tt::settle(*w);
    EXPECT_EQ(tt::style(*w, "row").bg.a, kGreen);
    EXPECT_EQ(tt::style(*w, "name").color, kGreen);
    tt::press_at(*w, from);
    tt::move_to(*w, from + QPointF(6, 0), Qt::LeftButton);
    tt::settle(*w);
    ASSERT_TRUE(w->dragging());
    EXPECT_EQ(tt::style(*w, "row").bg.a, kRed);
    EXPECT_EQ(tt::style(*w, "name").color, kRed);
    tt::move_to(*w, to, Qt::LeftButton);
    tt::settle(*w);
    EXPECT_EQ(tt::style(*w, "dst").bg.a, kGreen);
    tt::release_at(*w, from);
    tt::settle(*w);
    EXPECT_FALSE(w->dragging());
    EXPECT_EQ(tt::style(*w, "row").bg.a, kGreen);
    EXPECT_EQ(tt::style(*w, "name").color, kGreen);
}

// Escape while something is dragged ends the drag where it began: no drop, the picture and the drop
// place's look go, and the key closes nothing else (a dialog under the pointer, the chat search);
// the release that follows clicks nothing. So does a move with the button up, whose release another
// program's grab took. With nothing dragged, Escape is the handlers' again.
TEST_F(Fixture, EscapeOrALostReleaseEndsADragWithoutADrop) {
    int drops = 0, ended = 0, escapes = 0, clicks = 0;
    auto w = open([&](Window&) {
        return div("root")
            .row()
            .size_full()
            .on_key_down([&](KeyEvent& e) {
                if (e.keystroke == "escape") ++escapes;
            })
            .child(div("src")
                       .size(50)
                       .cursor_pointer()
                       .on_click([&](ClickEvent&) { ++clicks; })
                       .on_drag([&](DragStartEvent& e) {
                           e.payload = 7;
                           e.picture = [] { return div("pic").size(30).bg(kRed); };
                           e.ended = [&] { ++ended; };
                       }))
            .child(
                div("dst").size(80).bg(kRed).drag_over_style(StyleRef().bg(kGreen)).on_drop([&](DragEvent&) {
                    ++drops;
                }));
    });
    const QPointF from = tt::bounds(*w, "src").center(), to = tt::bounds(*w, "dst").center();
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"Escape", [&] { tt::key(*w, Qt::Key_Escape); }},
        {"a move with the button up", [&] { tt::move_to(*w, to + QPointF(2, 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drops = ended = escapes = clicks = 0;
        tt::move_to(*w, from);
        tt::press_at(*w, from);
        tt::move_to(*w, to, Qt::LeftButton);
        tt::settle(*w);
        ASSERT_TRUE(w->dragging());
        ASSERT_EQ(tt::style(*w, "dst").bg.a, kGreen);
        c.end();
        tt::settle(*w);
        EXPECT_FALSE(w->dragging());
        EXPECT_EQ(escapes, 0) << "the key ended the drag only";
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(tt::find(*w, "pic"), nullptr);
        EXPECT_EQ(tt::style(*w, "dst").bg.a, kRed);
        // Back over the source and let go there: nothing starts again, nothing is clicked.
        tt::move_to(*w, from + QPointF(5, 0), Qt::LeftButton);
        tt::move_to(*w, from, Qt::LeftButton);
        tt::settle(*w);
        EXPECT_FALSE(w->dragging());
        tt::release_at(*w, from);
        tt::settle(*w);
        EXPECT_EQ(drops, 0);
        EXPECT_EQ(clicks, 0);
        EXPECT_EQ(ended, 1);
    }
    tt::key(*w, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
}

// A drag ends with no drop when the view it began in goes from under it (a sign-out puts the
// sign-in card in its place): the picture goes, and the button let go over the new view drops and
// clicks nothing there. A row its list scrolled far from its built rows is still there to drop.
TEST_F(Fixture, ADragEndsWithoutADropWhenTheViewItBeganInGoes) {
    VirtualList list;
    bool replaced = false;
    int drops = 0, ended = 0, clicks = 0;
    auto w = open([&](Window&) {
        Element root = div("root").row().size_full();
        if (replaced)
            return root.child(div("card")
                                  .size(300)
                                  .cursor_pointer()
                                  .on_click([&](ClickEvent&) { ++clicks; })
                                  .on_drop([&](DragEvent&) { ++drops; }));
        auto row = [&](std::size_t i) {
            return div(idf("r-", i)).h(20).no_shrink().on_drag([&](DragStartEvent& e) {
                e.payload = 1;
                e.picture = [] { return div("pic").size(30).bg(kRed); };
                e.ended = [&] { ++ended; };
            });
        };
        return root
            .child(virtual_list("rows", list, 500, [](std::size_t i) { return uint64_t(i + 1); }, row, 20)
                       .w(100)
                       .h(200))
            .child(div("dst").size(150).on_drop([&](DragEvent&) { ++drops; }));
    });
    const QPointF from = tt::bounds(*w, "r-1").center(), to = tt::bounds(*w, "dst").center();
    for (const bool view_goes : {true, false}) {
        SCOPED_TRACE(view_goes ? "the view replaced" : "the row scrolled far away");
        replaced = false;
        list = VirtualList();
        drops = ended = clicks = 0;
        w->notify();
        tt::settle(*w);
        clock.advance(1000);
        tt::move_to(*w, from);
        tt::press_at(*w, from);
        tt::move_to(*w, to, Qt::LeftButton);
        tt::settle(*w);
        ASSERT_TRUE(w->dragging());
        if (view_goes)
            replaced = true;
        else
            for (int step = 0; step < 50; ++step) {
                list.scroll_by(100);
                w->notify();
                tt::settle(*w);
            }
        w->notify();
        tt::settle(*w);
        ASSERT_EQ(tt::find(*w, "r-1"), nullptr);
        EXPECT_EQ(w->dragging(), !view_goes);
        EXPECT_EQ(tt::find(*w, "pic") != nullptr, !view_goes);
        EXPECT_EQ(ended, view_goes ? 1 : 0);
        tt::move_to(*w, to + QPointF(3, 0), Qt::LeftButton);
        tt::release_at(*w, to + QPointF(3, 0));
        tt::settle(*w);
        EXPECT_EQ(drops, view_goes ? 0 : 1);
        EXPECT_EQ(clicks, 0);
        EXPECT_EQ(ended, 1);
    }
}

// A right press while something is dragged (the left button still held) is the drag's: no menu
// opens under the picture, the drag goes on and the left release drops it.
TEST_F(Fixture, ARightPressDuringADragOpensNothingAndTheDragGoesOn) {
    int menus = 0, drops = 0;
    auto w = open([&](Window&) {
        return div("root")
            .row()
            .size_full()
            .child(div("src").size(50).on_drag([](DragStartEvent& e) { e.payload = 1; }))
            .child(div("dst")
                       .size(80)
                       .on_right_press([&](MouseEvent&) { ++menus; })
                       .on_drop([&](DragEvent&) { ++drops; }));
    });
    const QPointF to = tt::bounds(*w, "dst").center();
    tt::press_at(*w, tt::bounds(*w, "src").center());
    tt::move_to(*w, to, Qt::LeftButton);
    tt::settle(*w);
    ASSERT_TRUE(w->dragging());
    tt::press_at(*w, to, Qt::RightButton);
    tt::release_at(*w, to, Qt::RightButton);
    tt::settle(*w);
    EXPECT_EQ(menus, 0);
    EXPECT_TRUE(w->dragging());
    tt::release_at(*w, to);
    tt::settle(*w);
    EXPECT_EQ(drops, 1);
    tt::press_at(*w, to, Qt::RightButton);
    EXPECT_EQ(menus, 1) << "with nothing dragged the right press is the element's";
}

// Rows that move under a pointer held still (a row coming above the others, the wheel scrolling
// the list) put another drop place under it: the drag-over handlers and the drop place's look
// follow at once, not at the next move, so a drop lands where the look showed. A move, and the
// frame it asks for, are heard once: the work behind a drop place runs once per pointer step.
TEST_F(Fixture, TheDropPlaceFollowsRowsThatMoveUnderAStillPointer) {
    std::vector<std::string> rows;
    std::string over, dropped;
    int heard = 0;
    auto w = open([&](Window&) {
        Element list = div("list").col().w(100).h(120).scroll_y();
        for (const std::string& r : rows)
            list.child(div(r)
                           .h(30)
                           .no_shrink()
                           .bg(kRed)
                           .drag_over_style(StyleRef().bg(kGreen))
                           .on_drag_over([&over, &heard, r](DragEvent& e) {
                               over = r;
                               ++heard;
                               e.accepted = true;
                           })
                           .on_drop([&dropped, &over](DragEvent&) { dropped = over; }));
        return div("root")
            .row()
            .size_full()
            .child(div("src").size(50).on_drag([](DragStartEvent& e) { e.payload = 1; }))
            .child(std::move(list));
    });
    struct Case {
        const char* name;
        std::function<void()> move_rows;
        std::string after;
    };
    const Case cases[] = {
        {"a row comes above", [&] { rows.insert(rows.begin(), "new"); }, "a"},
        {"the wheel scrolls the list", [&] { tt::wheel(*w, "b", -30); }, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rows = {"a", "b", "c", "d", "e", "f"};
        w->set_scroll("list", 0);
        w->notify();
        tt::settle(*w);
        const QPointF from = tt::bounds(*w, "src").center(), at = tt::bounds(*w, "b").center();
        tt::press_at(*w, from);
        tt::move_to(*w, at, Qt::LeftButton);
        tt::settle(*w);
        ASSERT_TRUE(w->dragging());
        ASSERT_EQ(over, "b");
        for (const QPointF step : {at + QPointF(0, 2), at + QPointF(3, 2), at}) {
            heard = 0;
            tt::move_to(*w, step, Qt::LeftButton);
            tt::settle(*w);
            tt::settle(*w);
            EXPECT_EQ(heard, 1) << "a step to " << step.x() << "," << step.y();
        }
        c.move_rows();
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(over, c.after);
        EXPECT_EQ(tt::style(*w, c.after).bg.a, kGreen);
        EXPECT_EQ(tt::style(*w, "b").bg.a, kRed);
        tt::release_at(*w, at);
        tt::settle(*w);
        EXPECT_EQ(dropped, c.after);
    }
}

TEST_F(Fixture, WheelScrollsAndTheOffsetSurvivesFrames) {
    auto w = open([&](Window&) {
        Element s = div("scroller").col().h(100).w(100).scroll_y();
        for (int i = 0; i < 10; ++i) s.child(div(idf("it", i)).h(40).no_shrink());
        return div("root").size_full().child(s);
    });
    EXPECT_NEAR(tt::bounds(*w, "it0").top(), 0, 0.01);
    tt::wheel(*w, "scroller", -60);
    tt::settle(*w);
    EXPECT_NEAR(tt::bounds(*w, "it0").top(), -60, 0.01);
    w->run_frame();
    EXPECT_NEAR(tt::bounds(*w, "it0").top(), -60, 0.01);
    tt::wheel(*w, "scroller", -10000);
    tt::settle(*w);
    EXPECT_NEAR(tt::bounds(*w, "it9").bottom(), 100, 0.01);
}

TEST_F(Fixture, IdleWindowRunsNoFrames) {
    int builds = 0;
    auto w = open([&](Window&) {
        ++builds;
        return div("root").size_full().child(div("x").size(10));
    });
    int before = builds;
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(builds, before);
    EXPECT_EQ(clock.pending(), 0u);
    w->notify();
    w->notify();
    tt::settle(*w);
    EXPECT_EQ(builds, before + 1) << "notifies coalesce into one frame";
}

TEST_F(Fixture, AfterFirstPaintWaitsForThePictureAndRunsOnce) {
    WindowOptions o;
    o.bounds = QRect(10, 10, 200, 100);
    o.clock = &clock;
    o.show = false;
    Window w(o, [](Window&) { return div("root").size_full(); });
    int ran = 0;
    w.after_first_paint([&] { ++ran; });
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(ran, 0) << "a hidden window paints nothing";
    w.show();
    for (int i = 0; i < 200 && w.frames_painted() == 0; ++i) QApplication::processEvents();
    ASSERT_GT(w.frames_painted(), 0u);
    QApplication::processEvents();
    EXPECT_EQ(ran, 1);
    w.notify();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(ran, 1);
    w.after_first_paint([&] { ran += 10; });  // late: queued at once
    EXPECT_EQ(ran, 1);
    QApplication::processEvents();
    EXPECT_EQ(ran, 11);
}

// Set-up after the first frames: with nothing asked for, right after the first paint; with a frame
// asked for by then, after that frame's paint, or after its build when it changes nothing.
TEST_F(Fixture, AfterFirstFramesWaitsForAFrameAskedForByThen) {
    struct Case {
        const char* what;
        bool ask, changes;
    };
    for (const Case c : {Case{"nothing asked", false, false}, Case{"a frame that paints", true, true},
                         Case{"a frame that changes nothing", true, false}}) {
        SCOPED_TRACE(c.what);
        WindowOptions o;
        o.bounds = QRect(10, 10, 200, 100);
        o.clock = &clock;
        int width = 10;
        Window w(o,
                 [&](Window&) { return div("root").size_full().child(div("box").w(width).h(10).bg(kRed)); });
        uint64_t painted_at_run = 0;
        int ran = 0;
        // Registered first, so it runs first: the reply that came while the first frame painted.
        w.after_first_paint([&] {
            if (!c.ask) return;
            if (c.changes) width = 40;
            w.notify();
        });
        w.after_first_frames([&] {
            ++ran;
            painted_at_run = w.frames_painted();
        });
        for (int i = 0; i < 200 && !ran; ++i) QApplication::processEvents();
        ASSERT_EQ(ran, 1);
        EXPECT_EQ(painted_at_run, c.ask && c.changes ? 2u : 1u);
        if (c.ask && c.changes) { EXPECT_NEAR(tt::bounds(w, "box").width(), 40, 0.01); }
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_EQ(ran, 1);
    }
}

// A reply that asks for a frame while the last frame still waits for its paint: the shown window
// paints that frame first; a hidden one, which paints nothing, builds at once.
TEST_F(Fixture, AFrameAskedForBeforeTheLastIsPaintedIsBuiltAfterThatPaint) {
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        WindowOptions o;
        o.bounds = QRect(10, 10, 200, 100);
        o.clock = &clock;
        o.show = shown;
        std::vector<uint64_t> painted_at_build;
        Window* self = nullptr;
        // Each frame changes a box: a frame that changes nothing asks no paint to wait for.
        int builds = 0;
        Window w(o, [&](Window&) {
            if (self) painted_at_build.push_back(self->frames_painted());
            return div("root").size_full().child(div("grows").w(10 + ++builds).h(10).bg(kRed));
        });
        self = &w;
        if (shown) {
            for (int i = 0; i < 200 && w.frames_painted() == 0; ++i) QApplication::processEvents();
            ASSERT_GT(w.frames_painted(), 0u);
        }
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        const uint64_t before = w.frames_painted();
        painted_at_build.clear();
        // The first frame's build, then a second ask queued behind it as a reply would be.
        w.notify();
        QMetaObject::invokeMethod(
            &w, [&w] { w.notify(); }, Qt::QueuedConnection);
        for (int i = 0; i < 200 && painted_at_build.size() < 2; ++i) QApplication::processEvents();
        ASSERT_EQ(painted_at_build.size(), 2u);
        EXPECT_EQ(painted_at_build[0], before);
        EXPECT_EQ(painted_at_build[1], shown ? before + 1 : before);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_EQ(painted_at_build.size(), 2u) << "no frame more than asked for";
    }
}

// A frame whose layout closes a popup, because the row it stood by moved, asks for the next
// frame. Whatever paint was on its way when the row moved (a hover's, one Qt asked for an editor),
// no paint shows the popup beside the moved row.
TEST_F(Fixture, APopupItsOwnLayoutClosesIsNeverPaintedBesideTheMovedRow) {
    struct PaintWatch : QObject {
        std::function<void()> on_paint;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) on_paint();
            return false;
        }
    };
    for (const bool hover : {true, false}) {
        SCOPED_TRACE(hover ? "a hover's paint waits" : "a paint Qt asked for waits");
        WindowOptions o;
        o.bounds = QRect(10, 10, 300, 200);
        o.clock = &clock;
        constexpr float kOpenedBy = 100;
        float row_y = kOpenedBy;
        bool menu = true;
        Window w(o, [&](Window& self) {
            Element root = div("root").size_full();
            root.child(div("spot").absolute().left(0).top(0).size(40).bg(kRed).hover(StyleRef().bg(kBlue)));
            root.child(div("row").absolute().left(0).top(row_y).w(300).h(20).bg(kRed));
            if (menu) root.child(div("menu").absolute().left(200).top(80).w(80).h(60).bg(kGreen).layer(1));
            root.on_layout([&menu, &self](const QRectF&) {
                const Node* row = self.find("row");
                if (menu && row && row->y != kOpenedBy) {
                    menu = false;
                    self.notify();
                }
            });
            return root;
        });
        for (int i = 0; i < 200 && w.frames_painted() == 0; ++i) QApplication::processEvents();
        ASSERT_GT(w.frames_painted(), 0u);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        ASSERT_FALSE(w.frame_waiting());
        int wrong = 0, paints = 0;
        PaintWatch watch;
        watch.on_paint = [&] {
            ++paints;
            const Node* row = w.find("row");
            wrong += w.find("menu") && row && row->y != kOpenedBy;
        };
        w.widget()->installEventFilter(&watch);
        // The row moves; before its frame is built another paint is asked for.
        row_y = 60;
        w.notify();
        if (hover) {
            QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), w.widget()->mapToGlobal(QPointF(20, 20)),
                             Qt::NoButton, Qt::NoButton, {});
            QApplication::sendEvent(w.widget(), &move);
            ASSERT_TRUE(w.frame_waiting());
        } else {
            w.widget()->update(QRect(250, 5, 10, 10));
        }
        for (int i = 0; i < 200 && (w.frame_waiting() || paints == 0); ++i) QApplication::processEvents();
        w.widget()->removeEventFilter(&watch);
        EXPECT_FALSE(menu) << "the menu never closed";
        EXPECT_GT(paints, 0);
        EXPECT_EQ(wrong, 0) << "a paint showed the menu beside the moved row";
    }
}

TEST_F(Fixture, WindowControlsAndTitleBarDrag) {
    auto w = open([&](Window&) {
        return div("root")
            .row()
            .size_full()
            .child(div("tb-drag").grow().h(30).window_control(WindowControl::Drag))
            .child(div("tb-min").size(30).window_control(WindowControl::Minimize))
            .child(div("tb-max").size(30).window_control(WindowControl::Maximize))
            .child(div("tb-close").size(30).window_control(WindowControl::Close));
    });
    w->show();
    tt::settle(*w);
    ASSERT_TRUE(w->widget()->isVisible());
    tt::double_click(*w, "tb-drag");
    EXPECT_TRUE(w->widget()->isMaximized());
    tt::click(*w, "tb-max");
    EXPECT_FALSE(w->widget()->isMaximized());
    tt::click(*w, "tb-close");
    EXPECT_FALSE(w->widget()->isVisible());
}

// The window manager takes the pointer once a move is asked of it: asked at the first press, the
// second press of a double click is the manager's and the title bar never maximises. A press asks
// nothing until the pointer moves with the button held, and a press that never moves asks nothing.
TEST_F(Fixture, TheTitleBarAsksForAMoveOnlyWhenThePointerMoves) {
    auto w = open([&](Window&) {
        return div("root").row().size_full().child(
            div("tb-drag").grow().h(30).window_control(WindowControl::Drag));
    });
    w->show();
    tt::settle(*w);
    const QPointF at = tt::bounds(*w, "tb-drag").center();
    tt::press_at(*w, at);
    tt::move_to(*w, at + QPointF(2, 1), Qt::LeftButton);
    EXPECT_EQ(w->system_moves(), 0u) << "a press, and a tremor under the threshold";
    tt::release_at(*w, at + QPointF(2, 1));
    tt::move_to(*w, at + QPointF(40, 0));
    EXPECT_EQ(w->system_moves(), 0u) << "a move after the release";

    tt::double_click(*w, "tb-drag");
    EXPECT_TRUE(w->widget()->isMaximized());
    EXPECT_EQ(w->system_moves(), 0u);

    tt::press_at(*w, at);
    tt::move_to(*w, at + QPointF(10, 0), Qt::LeftButton);
    tt::move_to(*w, at + QPointF(20, 0), Qt::LeftButton);
    EXPECT_EQ(w->system_moves(), 1u) << "one move for one drag";
}

TEST_F(Fixture, HiddenStartAndPopOutKind) {
    WindowOptions o;
    o.kind = WindowOptions::Kind::PopOut;
    o.show = false;
    o.clock = &clock;
    o.title = "stream";
    Window w(o, [](Window&) { return div("root").size_full(); });
    EXPECT_FALSE(w.widget()->isVisible());
    EXPECT_NE(w.find("root"), nullptr) << "a hidden window still has its frame";
    w.set_fullscreen(true);
    EXPECT_TRUE(w.widget()->isFullScreen());
    EXPECT_GE(w.scale_factor(), 1.0);
}

// A window full screen that the user may not resize must still cover its screen: a size fixed at its
// first bounds is a size the window manager may not change, and the window stays that small.
TEST_F(Fixture, AFullScreenWindowThatIsNotResizableCoversItsScreen) {
    for (const bool opened_full : {true, false}) {
        SCOPED_TRACE(opened_full ? "opened full screen" : "made full screen later");
        WindowOptions o;
        o.kind = WindowOptions::Kind::PopOut;
        o.clock = &clock;
        o.bounds = QRect(100, 100, 480, 270);
        o.fullscreen = opened_full;
        o.resizable = false;
        Window w(o, [](Window&) { return div("root").size_full(); });
        if (!opened_full) w.set_fullscreen(true);
        QCoreApplication::processEvents();
        ASSERT_TRUE(w.widget()->isFullScreen());
        const QSize screen = w.widget()->screen()->geometry().size();
        EXPECT_EQ(w.widget()->size(), screen);
        EXPECT_GE(w.widget()->maximumWidth(), screen.width()) << "no size hint holds it at its first bounds";
        EXPECT_GE(w.widget()->maximumHeight(), screen.height());
        w.set_fullscreen(false);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.widget()->maximumSize(), QSize(480, 270)) << "back in a window, its size is fixed again";
    }
}

TEST_F(Fixture, HoverThatChangesSizeLaysOutAgain) {
    auto w = open([&](Window&) {
        return div("root")
            .row()
            .size_full()
            .items_start()
            .child(div("grow-on-hover").w(40).h(20).hover(StyleRef().w(60)))
            .child(div("next").size(10));
    });
    EXPECT_EQ(tt::bounds(*w, "next").left(), 40);
    tt::hover(*w, "grow-on-hover");
    tt::settle(*w);
    EXPECT_EQ(tt::bounds(*w, "grow-on-hover").width(), 60);
    EXPECT_EQ(tt::bounds(*w, "next").left(), 60);
}

TEST_F(Fixture, AMouseMoveThatChangesNothingBuildsNoFrameAndHitTestsOnce) {
    int moves = 0;
    bool change = false;
    auto w = open([&](Window&) {
        Element list = div("rows").col().size_full();
        for (int i = 0; i < 500; ++i)
            list.child(
                div(idf("r-", i)).h(2).no_shrink().hover(StyleRef().bg(kRed)).on_mouse_move([&](MouseEvent&) {
                    ++moves;
                    return change;
                }));
        return list;
    });
    tt::move_to(*w, {50, 10});
    tt::settle(*w);
    uint64_t built = w->frames_built();
    uint64_t hits = w->hit_tests();
    tt::move_to(*w, {50, 11});
    tt::move_to(*w, {50, 12});  // onto the next row: its hover only repaints
    tt::settle(*w);
    EXPECT_EQ(moves, 3);
    EXPECT_EQ(w->frames_built(), built);
    EXPECT_EQ(w->hit_tests() - hits, 2u);
    EXPECT_EQ(tt::style(*w, "r-6").bg.a, kRed);
    change = true;
    tt::move_to(*w, {50, 13});
    tt::settle(*w);
    EXPECT_EQ(w->frames_built(), built + 1);
}

TEST_F(Fixture, AnEntryAClickStartedRunsFromTheClick) {
    set_animations_suppressed(false);
    bool shown = false, late = false;
    auto fade = [](Element& e, float t) { e.opacity(t); };
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().child(
            div("button").size(40).on_click([&](ClickEvent&) { shown = true; }));
        root.child_if(shown, [&] {
            return div("pop").size(50).animate("pop-in", Animation{200, ease_linear, false}, fade);
        });
        root.child_if(late, [&] {
            return div("late").size(50).animate("late-in", Animation{200, ease_linear, false}, fade);
        });
        return root;
    });
    tt::click(*w, "button");
    // The frame the click asked for reaches the screen about a frame period after it is built:
    // built at the click's own moment it is a frame period into the fade already.
    tt::settle(*w);
    EXPECT_NEAR(tt::style(*w, "pop").opacity, 0.08f, 1e-4) << "the first frame after the click shows nothing";
    // The later frames keep that start.
    clock.advance(20);
    w->run_frame();
    EXPECT_NEAR(tt::style(*w, "pop").opacity, 0.18f, 1e-4);
    clock.advance(164);
    w->run_frame();
    EXPECT_EQ(tt::style(*w, "pop").opacity, 1.f) << "the fade ends its own length after its start";
    // An entry no recent input started (a reply long after) runs from its own first frame.
    clock.advance(500);
    late = true;
    w->run_frame();
    EXPECT_EQ(tt::style(*w, "late").opacity, 0.f);
}

TEST_F(Fixture, AnimationStampsOfGoneIdsAreDropped) {
    int n = 50;
    auto w = open([&](Window&) {
        Element r = div("root").col();
        for (int i = 0; i < n; ++i)
            r.child(div(idf("a-", i)).h(2).animate(idf("fade-", i), Animation{200}, [](Element& e, float t) {
                e.opacity(t);
            }));
        return r;
    });
    EXPECT_EQ(w->state().anim_count(), 50u);
    clock.advance(300);
    n = 5;
    w->run_frame();
    EXPECT_EQ(w->state().anim_count(), 5u);
    EXPECT_EQ(tt::style(*w, "a-0").opacity, 1.f) << "a kept id keeps its start time";
    n = 6;
    w->run_frame();
    EXPECT_EQ(tt::style(*w, "a-5").opacity, 0.f) << "a new element with a gone id plays its entry again";
}

TEST_F(Fixture, TabAndShiftTabMoveThroughInputsAndFocusableElementsInTreeOrder) {
    TextInput field, in_dialog;
    bool dialog = false;
    auto w = open([&](Window&) {
        Element root = div("root")
                           .size_full()
                           .col()
                           .gap(8)
                           .padding(8)
                           .child(div("a").h(20).focusable())
                           .child(div("plain").h(20))
                           .child(input(field).id("field").h(24))
                           .child(div("b").h(20).radius(4).focusable());
        root.child_if(dialog, [&] {
            return div("dialog")
                .layer(10)
                .absolute()
                .inset(0)
                .col()
                .child(div("ok").h(20).focusable())
                .child(input(in_dialog).id("dialog-field").h(24));
        });
        return root;
    });
    w->widget()->show();
    tt::settle(*w);
    auto focused = [&]() -> std::string {
        if (field.has_focus() || w->widget()->focusWidget() == field.widget()) return "field";
        if (w->widget()->focusWidget() == in_dialog.widget()) return "dialog-field";
        Node* n = w->find_key(w->focused_key());
        return n ? std::string(n->id) : "";
    };
    std::vector<std::string> seen;
    tt::key(*w, Qt::Key_Tab);
    seen.push_back(focused());
    tt::key(*w, Qt::Key_Tab);
    seen.push_back(focused());
    tt::key_input(field, Qt::Key_Tab);  // Tab from inside the input goes on through the tree
    seen.push_back(focused());
    EXPECT_TRUE(w->focus_ring_shown());
    // The ring is drawn in the theme's colour just outside the element.
    QImage img = tt::render(*w);
    QRectF b = tt::bounds(*w, "b");
    QColor ring = img.pixelColor(static_cast<int>(b.center().x()), static_cast<int>(b.top()) - 1);
    QColor bg = to_qcolor(kit_theme().background);
    EXPECT_NE(ring.rgb(), bg.rgb());
    tt::key(*w, Qt::Key_Backtab, Qt::ShiftModifier);
    seen.push_back(focused());
    tt::key(*w, Qt::Key_Tab);  // from the field's element on again, wrapping round
    tt::key(*w, Qt::Key_Tab);
    seen.push_back(focused());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "field", "b", "field", "a"}));
    tt::click(*w, "plain");
    EXPECT_FALSE(w->focus_ring_shown()) << "a press ends keyboard focus";

    dialog = true;
    w->run_frame();
    seen.clear();
    for (int i = 0; i < 3; ++i) {
        tt::key(*w, Qt::Key_Tab);
        seen.push_back(focused());
        if (seen.back() == "dialog-field") tt::key_input(in_dialog, Qt::Key_Tab), seen.push_back(focused());
    }
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
              (std::vector<std::string>{"ok", "dialog-field", "ok"}))
        << "the top layer keeps Tab to itself";
}

// A form taller than its scroll box: Tab goes on to the fields and buttons below the fold (and back
// to those above it), and the box brings each into view (the settings pages in the smallest window
// kept Tab on what was in view: the switches below the fold were out of the keys' reach).
TEST_F(Fixture, TabReachesFieldsAndButtonsItsScrollBoxHoldsOutOfView) {
    TextInput first, second, third;
    int pressed = 0;
    auto w = open([&](Window&) {
        auto button = [&](std::string_view id) {
            return div(id).h(30).no_shrink().cursor_pointer().on_click([&](ClickEvent&) { ++pressed; });
        };
        return div("root").size_full().col().child(div("form")
                                                       .h(100)
                                                       .scroll_y()
                                                       .col()
                                                       .gap(80)
                                                       .child(input(first).id("first").h(30).no_shrink())
                                                       .child(button("b1"))
                                                       .child(input(second).id("second").h(30).no_shrink())
                                                       .child(input(third).id("third").h(30).no_shrink())
                                                       .child(button("b2")));
    });
    w->widget()->show();
    tt::settle(*w);
    ASSERT_FALSE(second.widget()->isVisible());
    first.focus();
    tt::settle(*w);
    TextInput* const inputs[] = {&first, &second, &third};
    auto focused = [&]() -> std::string {
        const char* names[] = {"first", "second", "third"};
        for (int i = 0; i < 3; ++i)
            if (inputs[i]->has_focus()) return names[i];
        Node* n = w->find_key(w->focused_key());
        return n ? std::string(n->id) : "";
    };
    const struct {
        bool forward;
        const char* to;
    } steps[] = {{true, "b1"},  {true, "second"}, {true, "third"},   {true, "b2"}, {true, "first"},
                 {false, "b2"}, {false, "third"}, {false, "second"}, {false, "b1"}};
    for (const auto& step : steps) {
        const std::string from = focused();
        SCOPED_TRACE(from + (step.forward ? " Tab " : " Shift+Tab ") + step.to);
        TextInput* in = nullptr;
        for (TextInput* i : inputs)
            if (i->has_focus()) in = i;
        const Qt::Key k = step.forward ? Qt::Key_Tab : Qt::Key_Backtab;
        const Qt::KeyboardModifiers m = step.forward ? Qt::NoModifier : Qt::ShiftModifier;
        if (in)
            tt::key_input(*in, k, m);
        else
            tt::key(*w, k, m);
        tt::settle(*w);
        ASSERT_EQ(focused(), step.to);
        const QRectF form = tt::bounds(*w, "form"), reached = tt::bounds(*w, step.to);
        EXPECT_TRUE(form.contains(reached)) << "the box scrolled it into view";
    }
    // The button the ring came to by scrolling is pressed by Enter as any other.
    tt::key(*w, Qt::Key_Return);
    tt::settle(*w);
    EXPECT_EQ(pressed, 1);
}

// Enter and Space press the button Tab brought the ring to only while the user could reach it:
// a layer opened over it (by that very press) takes it out of the keys' reach; one beside it not.
// Tab brings the ring, or the keys, to nothing a layer covers.
TEST_F(Fixture, EnterAndSpaceLeaveARingedButtonALayerCovers) {
    enum { None, Window, Beside, Veil } layer = None;
    int presses = 0;
    TextInput field;
    auto w = open([&](tfw::Window&) {
        Element root = div("root")
                           .size_full()
                           .col()
                           .gap(8)
                           .padding(8)
                           .child(div("gear").w(40).h(20).focusable().on_click([&](ClickEvent&) {
                               ++presses;
                               if (layer == None) layer = Window;
                           }))
                           .child(input(field).id("field").h(24));
        root.child_if(layer == Window, [] {
            return div("settings").layer(0).absolute().inset(0).bg(hsla_from_packed(0x202020));
        });
        root.child_if(layer == Beside,
                      [] { return div("menu").layer(2).absolute().left(200).top(100).size(60).bg(kRed); });
        root.child_if(layer == Veil, [] {
            return div("lightbox").layer(3).absolute().inset(0).bg(hsla_from_packed(0x000000, 0.88f));
        });
        return root;
    });
    w->widget()->show();
    tt::settle(*w);
    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(k == Qt::Key_Space ? "space" : "enter");
        layer = None;
        presses = 0;
        w->run_frame();
        tt::click(*w, "root");  // Tab starts again at the gear
        tt::key(*w, Qt::Key_Tab);
        ASSERT_TRUE(w->focus_ring_shown());
        tt::key(*w, k);
        tt::settle(*w);
        ASSERT_EQ(presses, 1);
        ASSERT_TRUE(tt::find(*w, "settings"));
        tt::key(*w, k);
        tt::settle(*w);
        EXPECT_EQ(presses, 1) << "the key pressed the button under the layer";
        layer = Beside;
        w->run_frame();
        tt::key(*w, k);
        tt::settle(*w);
        EXPECT_EQ(presses, 2) << "a layer beside the button keeps it from the keys";
    }
    // Tab under a layer with nothing of its own to focus (a lightbox) rings nothing it covers.
    tt::click(*w, "root");
    layer = Veil;
    w->run_frame();
    for (int i = 0; i < 2; ++i) {
        tt::key(*w, Qt::Key_Tab);
        const Node* rung = w->focus_ring_shown() ? w->find_key(w->focused_key()) : nullptr;
        EXPECT_FALSE(rung == tt::find(*w, "gear"));
        EXPECT_FALSE(rung == tt::find(*w, "field")) << "Tab rang the field under the layer";
        EXPECT_FALSE(field.has_focus() || w->widget()->focusWidget() == field.widget())
            << "Tab gave the keys to the field under the layer";
    }
    layer = None;
    w->run_frame();
    tt::key(*w, Qt::Key_Tab);
    EXPECT_EQ(w->find_key(w->focused_key()), tt::find(*w, "gear"));
}

// Every button is a Tab stop that Enter and Space press as the pointer does: its press, its release
// and its click, and a window button its window action; the ring stays on it. A button that skips
// Tab, a hand with nothing to click and a click without the hand are no stops.
TEST_F(Fixture, ButtonsAreTabStopsThatTheKeysPress) {
    std::vector<std::string> heard;
    auto w = open([&](Window&) {
        auto button = [&heard](std::string_view id) {
            const std::string name(id);
            return div(id)
                .w(40)
                .h(20)
                .cursor_pointer()
                .on_mouse_down([&heard, name](MouseEvent& e) {
                    if (e.button == Qt::LeftButton) heard.push_back(name + " down");
                })
                .on_mouse_up([&heard, name](MouseEvent&) { heard.push_back(name + " up"); })
                .on_click([&heard, name](ClickEvent&) { heard.push_back(name + " click"); });
        };
        return div("root")
            .size_full()
            .row()
            .gap(8)
            .padding(8)
            .items_start()
            .child(button("go"))
            .child(button("shortcut").skip_tab())
            .child(div("hand").w(40).h(20).cursor_pointer())
            .child(div("plain").w(40).h(20).on_click([&heard](ClickEvent&) { heard.push_back("plain"); }))
            .child(div("tb-drag").size(30).window_control(WindowControl::Drag))
            .child(div("tb-max").size(30).window_control(WindowControl::Maximize));
    });
    w->show();
    tt::settle(*w);
    auto ringed = [&]() -> std::string {
        const Node* n = w->focus_ring_shown() ? w->find_key(w->focused_key()) : nullptr;
        return n ? std::string(n->id) : "";
    };
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
        tt::key(*w, Qt::Key_Tab);
        order.push_back(ringed());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"go", "tb-max", "go"}));
    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(k == Qt::Key_Space ? "space" : "enter");
        heard.clear();
        tt::key(*w, k);
        tt::settle(*w);
        EXPECT_EQ(heard, (std::vector<std::string>{"go down", "go up", "go click"}));
        EXPECT_EQ(ringed(), "go") << "the press took the ring away";
    }
    tt::key(*w, Qt::Key_Tab);
    ASSERT_EQ(ringed(), "tb-max");
    tt::key(*w, Qt::Key_Return);
    tt::settle(*w);
    EXPECT_TRUE(w->widget()->isMaximized());
    tt::key(*w, Qt::Key_Space);
    tt::settle(*w);
    EXPECT_FALSE(w->widget()->isMaximized());
}

namespace {
// Rows named by their place, each with a button named by its row (from row `go_from` on) whose
// click is a box named after the row's item, and a button named after the item with a click of its
// own. The clicks tell which item they acted on.
Element item_rows(const std::vector<std::uint64_t>& items, std::vector<std::string>& heard,
                  std::size_t go_from) {
    Element list = div("list").size_full().col().gap(4).padding(8);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string item = std::to_string(items[i]);
        // Shown only under its row's hover or keys, as a member's "выгнать" is.
        Element go = div(idf("go-of-", items[i]))
                         .opacity(0)
                         .group_hover("row", StyleRef().opacity(1))
                         .on_click([&heard, item](ClickEvent&) { heard.push_back("go " + item); });
        if (i >= go_from) go.child(div(idf("go-", i)).w(40).h(20).cursor_pointer().focusable());
        list.child(
            div(idf("row-", i))
                .group("row")
                .row()
                .gap(8)
                .h(24)
                .child(std::move(go))
                .child(div(idf("own-", items[i]))
                           .w(40)
                           .h(20)
                           .cursor_pointer()
                           .on_click([&heard, item](ClickEvent&) { heard.push_back("own " + item); })));
    }
    return list;
}

std::string ringed_id(const Window& w) {
    const Node* n = w.focus_ring_shown() ? w.find_key(w.focused_key()) : nullptr;
    return n ? std::string(n->id) : "";
}
}  // namespace

// Tab brought the keys to one of the second row's buttons and the first row goes: the keys stay
// with the second item, now in the first row, and Enter acts on it.
TEST_F(Fixture, TheKeysOnARowsButtonStayWithItsItemWhenTheRowAboveGoes) {
    std::vector<std::uint64_t> items{11, 22, 33};
    std::vector<std::string> heard;
    auto w = open([&](Window&) { return item_rows(items, heard, 0); });
    w->show();
    tt::settle(*w);
    const struct Case {
        const char *ringed, *after, *enter;
    } cases[] = {
        {"go-1", "go-0", "go 22"},
        {"own-22", "own-22", "own 22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ringed);
        items = {11, 22, 33};
        heard.clear();
        w->notify();
        tt::settle(*w);
        for (int i = 0; i < 8 && ringed_id(*w) != c.ringed; ++i) tt::key(*w, Qt::Key_Tab);
        ASSERT_EQ(ringed_id(*w), c.ringed);
        items.erase(items.begin());
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(ringed_id(*w), c.after);
        tt::key(*w, Qt::Key_Return);
        tt::settle(*w);
        EXPECT_EQ(heard, std::vector<std::string>{c.enter});
    }
}

// The same rows, the place-named button shown from the second row on (a role's ▲). Tab brought
// the keys to the second item's, and that item goes, or moves to the top where it has none: the
// number names the next item's button now, which must neither show the ring nor take the Enter.
// The next Tab goes on from the item's box when it is still there, else from the row in its place.
TEST_F(Fixture, TheKeysLeaveARowsButtonWhoseItemGoesOrNoLongerShowsIt) {
    std::vector<std::uint64_t> items{11, 22, 33};
    std::vector<std::string> heard;
    auto w = open([&](Window&) { return item_rows(items, heard, 1); });
    w->show();
    tt::settle(*w);
    const struct Case {
        const char* what;
        std::vector<std::uint64_t> after;
        const char* tab;  // where the next Tab brings the keys
    } cases[] = {
        {"the item goes", {11, 33}, "go-1"},
        {"the item moves to the top", {22, 11, 33}, "own-22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        items = {11, 22, 33};
        heard.clear();
        w->notify();
        tt::settle(*w);
        for (int i = 0; i < 8 && ringed_id(*w) != "go-1"; ++i) tt::key(*w, Qt::Key_Tab);
        ASSERT_EQ(ringed_id(*w), "go-1");
        EXPECT_EQ(tt::style(*w, "go-of-22").opacity, 1);
        items = c.after;
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(ringed_id(*w), "");
        // Nor does the row now in the place show its button as though the keys were in it.
        for (std::uint64_t item : c.after) EXPECT_EQ(tt::style(*w, idf("go-of-", item)).opacity, 0) << item;
        tt::key(*w, Qt::Key_Return);
        tt::settle(*w);
        EXPECT_TRUE(heard.empty()) << heard.front();
        tt::key(*w, Qt::Key_Tab);
        EXPECT_EQ(ringed_id(*w), c.tab);
    }
}

// The title bar comes first in the tree, but its buttons come last in the Tab order: the first
// Tab reaches the content (the sign-in card's button went after the window's minimise), and Tab
// and Shift+Tab still go round through the window's buttons. A dialog's close button marked to
// come last does so inside the dialog.
TEST_F(Fixture, TheWindowsOwnButtonsComeAfterItsContentInTheTabOrder) {
    bool dialog = false;
    auto w = open([&](Window&) {
        auto button = [](std::string_view id) {
            return div(id).w(40).h(20).cursor_pointer().on_click([](ClickEvent&) {});
        };
        Element root = div("root").size_full().col();
        root.child(div("bar")
                       .row()
                       .h(30)
                       .child(div("tb-drag").grow().h(30).window_control(WindowControl::Drag))
                       .child(div("tb-min").size(30).window_control(WindowControl::Minimize))
                       .child(div("tb-close").size(30).window_control(WindowControl::Close)))
            .child(div("card").col().gap(8).padding(8).child(button("go")).child(button("cancel")));
        root.child_if(dialog, [&] {
            return div("dialog")
                .layer(10)
                .absolute()
                .inset(0)
                .col()
                .child(button("x").tab_last())
                .child(button("ok"))
                .child(button("no"));
        });
        return root;
    });
    w->show();
    tt::settle(*w);
    auto focused = [&]() -> std::string {
        const Node* n = w->find_key(w->focused_key());
        return n ? std::string(n->id) : "";
    };
    struct Step {
        bool forward;
        const char* to;
    };
    auto walk = [&](std::initializer_list<Step> steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(focused() + (step.forward ? " Tab" : " Shift+Tab"));
            tt::key(*w, step.forward ? Qt::Key_Tab : Qt::Key_Backtab,
                    step.forward ? Qt::NoModifier : Qt::ShiftModifier);
            tt::settle(*w);
            EXPECT_EQ(focused(), step.to);
        }
    };
    walk({{true, "go"},
          {true, "cancel"},
          {true, "tb-min"},
          {true, "tb-close"},
          {true, "go"},
          {false, "tb-close"},
          {false, "tb-min"},
          {false, "cancel"}});
    dialog = true;
    w->run_frame();
    walk({{true, "ok"}, {true, "no"}, {true, "x"}, {true, "ok"}, {false, "x"}});
}

namespace {
// A button, then a field: the first two stops of Tab.
Window::Build gear_and_field(TextInput& field) {
    return [&field](tfw::Window&) {
        return div("root")
            .size_full()
            .col()
            .gap(8)
            .padding(20)
            .child(div("gear").w(40).h(20).focusable())
            .child(input(field).id("field").h(24).radius(4));
    };
}
}  // namespace

namespace {
// The id of the element the ring is on, empty while none shows it.
std::string ringed_id(Window& w) {
    const Node* n = w.focus_ring_shown() ? w.find_key(w.focused_key()) : nullptr;
    return n ? std::string(n->id) : "";
}
void press_and_settle(Window& w, Qt::Key k) {
    tt::key(w, k);
    tt::settle(w);
}
Element focus_stop(std::string_view id) {
    return div(id).w(40).h(20).focusable();
}
// `before`, then "opener", whose click opens a menu layer of two stops ("row-0" closes it), then "last".
Element opener_with_menu(Element before, bool& menu) {
    Element root = div("root")
                       .size_full()
                       .col()
                       .gap(8)
                       .padding(8)
                       .child(std::move(before))
                       .child(focus_stop("opener").on_click([&menu](ClickEvent&) { menu = true; }))
                       .child(focus_stop("last"));
    root.child_if(menu, [&menu] {
        return div("menu")
            .layer(2)
            .absolute()
            .left(100)
            .top(8)
            .w(100)
            .col()
            .child(focus_stop("row-0").on_click([&menu](ClickEvent&) { menu = false; }))
            .child(focus_stop("row-1"));
    });
    return root;
}
}  // namespace

// A layer that Tab went into gives the ring back, when it goes, to the button whose Enter opened it:
// the next Tab goes on from there, not from the window's first stop. Not after a press took the
// keys: the pointer has them then.
TEST_F(Fixture, AClosingLayerGivesTheRingBackToTheButtonThatOpenedIt) {
    bool menu = false;
    auto w = open([&](Window&) { return opener_with_menu(focus_stop("first"), menu); });
    w->show();
    tt::settle(*w);
    auto ringed = [&] { return ringed_id(*w); };
    auto press = [&](Qt::Key k) { press_and_settle(*w, k); };
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(ringed(), "opener");
    struct Case {
        const char* name;
        std::function<void()> close;
        std::string ring_after;
    };
    const Case cases[] = {
        {"its row's Enter", [&] { press(Qt::Key_Return); }, "opener"},
        {"the layer going by itself",
         [&] {
             menu = false;
             w->notify();
             tt::settle(*w);
         },
         "opener"},
        {"a press", [&] { tt::click(*w, "row-0"), tt::settle(*w); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        press(Qt::Key_Return);
        ASSERT_TRUE(tt::find(*w, "menu"));
        press(Qt::Key_Tab);
        ASSERT_EQ(ringed(), "row-0") << "Tab goes into the top layer";
        c.close();
        ASSERT_FALSE(tt::find(*w, "menu"));
        EXPECT_EQ(ringed(), c.ring_after);
        if (c.ring_after.empty()) break;
        press(Qt::Key_Tab);
        EXPECT_EQ(ringed(), "last") << "Tab goes on from the opener";
        press(Qt::Key_Backtab);
        ASSERT_EQ(ringed(), "opener");
    }
}

// Tab from a field onto a button, whose Enter opens a layer: when the layer goes, the keys stay with
// the button and its ring, not with the field Tab left (the caret came back to a dialog's name field
// when its category list, opened from the keys, closed).
TEST_F(Fixture, ALayerOpenedFromAButtonTabReachedFromAFieldGivesTheKeysBackToTheButton) {
    TextInput field;
    bool menu = false;
    auto w = open([&](Window&) { return opener_with_menu(input(field).id("field").h(24), menu); });
    w->show();
    tt::settle(*w);
    auto ringed = [&] { return ringed_id(*w); };
    auto press = [&](Qt::Key k) { press_and_settle(*w, k); };
    for (const bool tab_inside : {false, true}) {
        SCOPED_TRACE(tab_inside ? "Tab went into the layer" : "the layer closed at once");
        field.focus();
        tt::settle(*w);
        tt::key_input(field, Qt::Key_Tab);
        tt::settle(*w);
        ASSERT_EQ(ringed(), "opener");
        press(Qt::Key_Return);
        ASSERT_TRUE(tt::find(*w, "menu"));
        if (tab_inside) press(Qt::Key_Tab);
        menu = false;
        w->notify();
        tt::settle(*w);
        EXPECT_FALSE(field.has_focus());
        EXPECT_EQ(ringed(), "opener");
        press(Qt::Key_Tab);
        EXPECT_EQ(ringed(), "last") << "Tab goes on from the opener";
    }
}

// A stop that goes leaves the next Tab, and the keys, to the nearest box of it still there, a virtual
// list too: its row that had the ring, and the button whose Enter opened a dialog that a field of
// it took the keys from without a ring, replaced meanwhile by the list's first row. A dialog that
// goes with the button still there leaves them on the button.
TEST_F(Fixture, FocusWhoseStopWentGoesOnInTheBoxThatTookItsPlace) {
    TextInput field;
    VirtualList list;
    std::vector<std::string> rows;
    bool dialog = false;
    std::vector<int> keys_in_panel;
    auto w = open([&](Window&) {
        Element panel;
        if (rows.empty())
            panel = div().child(focus_stop("opener").on_click([&](ClickEvent&) { dialog = true; }));
        else
            panel = virtual_list(
                "panel", list, rows.size(), [&](std::size_t i) { return hash_bytes(rows[i]); },
                [&](std::size_t i) { return div().padding(2).child(focus_stop(rows[i])); }, 24);
        panel.id("panel").h(120).on_key_down([&](KeyEvent& e) { keys_in_panel.push_back(e.key); });
        Element root = div("root").size_full().col().gap(8).padding(8);
        root.child(focus_stop("first")).child(std::move(panel)).child(focus_stop("last"));
        root.child_if(dialog, [&] {
            return div("dialog").layer(2).absolute().left(150).top(8).w(200).child(
                input(field).id("dialog-field").h(24));
        });
        return root;
    });
    w->show();
    tt::settle(*w);
    auto ringed = [&] { return ringed_id(*w); };
    auto press = [&](Qt::Key k) { press_and_settle(*w, k); };
    auto set = [&](std::vector<std::string> now, bool dialog_up) {
        rows = std::move(now);
        dialog = dialog_up;
        w->notify();
        tt::settle(*w);
    };
    auto tab_to = [&](const std::string& id) {
        for (int i = 0; i < 8 && ringed() != id; ++i) press(Qt::Key_Tab);
        ASSERT_EQ(ringed(), id);
    };
    struct Case {
        const char* name;
        bool forward;
        std::string after;
    };
    // Enter on the button opens the dialog, whose field takes the keys; then the rows come.
    const Case dialog_cases[] = {
        {"rows come while the dialog is up, Tab", true, "row-0"},
        {"rows come while the dialog is up, Shift+Tab", false, "row-1"},
        {"rows come after the dialog went", true, "row-0"},
        {"no rows come, the dialog goes", true, "last"},
        {"Tab went into the dialog, rows come while it is up", true, "row-0"},
    };
    for (const Case& c : dialog_cases) {
        SCOPED_TRACE(c.name);
        set({}, false);
        tab_to("opener");
        press(Qt::Key_Return);
        ASSERT_TRUE(tt::find(*w, "dialog"));
        field.focus();
        tt::settle(*w);
        ASSERT_TRUE(field.has_focus());
        ASSERT_EQ(ringed(), "");
        const std::string_view name = c.name;
        if (name.starts_with("Tab went")) {
            tt::key_input(field, Qt::Key_Tab);
            tt::settle(*w);
            ASSERT_EQ(w->find_key(w->focused_key()), tt::find(*w, "dialog-field"));
        }
        if (name.find(" is up") != name.npos) set({"row-0", "row-1"}, true);
        set(name.starts_with("no rows") ? std::vector<std::string>{}
                                        : std::vector<std::string>{"row-0", "row-1"},
            false);
        ASSERT_FALSE(tt::find(*w, "dialog"));
        if (!rows.empty()) {
            keys_in_panel.clear();
            press(Qt::Key_A);
            EXPECT_EQ(keys_in_panel, std::vector<int>{Qt::Key_A}) << "the keys go to the list";
        }
        press(c.forward ? Qt::Key_Tab : Qt::Key_Backtab);
        EXPECT_EQ(ringed(), c.after);
    }
    // The row with the ring goes from the list.
    const Case row_cases[] = {{"Tab", true, "row-0"}, {"Shift+Tab", false, "row-2"}};
    for (const Case& c : row_cases) {
        SCOPED_TRACE(c.name);
        set({"row-0", "row-1", "row-2"}, false);
        tab_to("row-1");
        set({"row-0", "row-2"}, false);
        press(c.forward ? Qt::Key_Tab : Qt::Key_Backtab);
        EXPECT_EQ(ringed(), c.after);
    }
}

// The pointer or the program gives the keys to a button, and a reply then takes the button away
// (its panel shows other buttons): the typed keys and the next Tab go on in the panel, not at the
// window's first stop. A press on a button's label gives Tab on from that button.
TEST_F(Fixture, KeysWhoseButtonAReplyTookAwayGoOnInTheBoxThatTookItsPlace) {
    bool replaced = false;
    std::vector<int> keys_in_panel;
    auto w = open([&](Window&) {
        auto button = [](std::string_view id, std::string_view label) {
            return div(id)
                .h(24)
                .padding(0, 8)
                .cursor_pointer()
                .on_click([](ClickEvent&) {})
                .child(text(label));
        };
        Element panel =
            div("panel").row().gap(8).on_key_down([&](KeyEvent& e) { keys_in_panel.push_back(e.key); });
        if (replaced)
            panel.child(button("undo", "Отменить")).child(button("done", "Готово"));
        else
            panel.child(button("save", "Сохранить"));
        return div("root")
            .size_full()
            .col()
            .items(Align::Start)
            .gap(8)
            .padding(8)
            .child(button("first", "Первая"))
            .child(std::move(panel))
            .child(button("last", "Последняя"));
    });
    w->show();
    tt::settle(*w);
    tt::click(*w, "first");
    press_and_settle(*w, Qt::Key_Tab);
    EXPECT_EQ(ringed_id(*w), "save") << "Tab goes on from the pressed button";
    struct Case {
        const char* name;
        std::function<void()> give;
        bool forward;
        std::string after;
    };
    const Case cases[] = {
        {"a press, Tab", [&] { tt::click(*w, "save"); }, true, "undo"},
        {"a press, Shift+Tab", [&] { tt::click(*w, "save"); }, false, "done"},
        {"the program, Tab", [&] { w->focus_element("save"); }, true, "undo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replaced = false;
        w->notify();
        tt::settle(*w);
        tt::click(*w, "root");
        c.give();
        tt::settle(*w);
        replaced = true;
        w->notify();
        tt::settle(*w);
        keys_in_panel.clear();
        press_and_settle(*w, Qt::Key_A);
        EXPECT_EQ(keys_in_panel, std::vector<int>{Qt::Key_A}) << "the keys go to the panel";
        press_and_settle(*w, c.forward ? Qt::Key_Tab : Qt::Key_Backtab);
        EXPECT_EQ(ringed_id(*w), c.after);
    }
}

// Tab onto a text input gives it the keys and its own focused look, and no ring round its box: the
// pixels round it are the ones it has with the keys from a press.
TEST_F(Fixture, TabOntoAnInputDrawsNoRingRoundIt) {
    TextInput field;
    auto w = open(gear_and_field(field));
    w->widget()->show();
    tt::settle(*w);
    field.focus();
    w->notify();
    tt::settle(*w);
    const QRectF f = tt::bounds(*w, "field");
    auto edges = [&] {
        const QImage shot = tt::render(*w);
        const int x = int(f.center().x()), y = int(f.center().y());
        return std::vector<QRgb>{shot.pixel(x, int(f.top()) - 1), shot.pixel(x, int(f.bottom()) + 1),
                                 shot.pixel(int(f.left()) - 1, y), shot.pixel(int(f.right()) + 1, y)};
    };
    const std::vector<QRgb> pressed = edges();
    tt::click(*w, "root");
    tt::key(*w, Qt::Key_Tab);
    tt::key(*w, Qt::Key_Tab);
    tt::settle(*w);
    ASSERT_TRUE(field.has_focus() || w->widget()->focusWidget() == field.widget());
    EXPECT_FALSE(w->focus_ring_shown());
    EXPECT_EQ(edges(), pressed) << "a ring round the field";
    // The button before it still shows the ring when Tab comes back to it.
    tt::key_input(field, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(w->focus_ring_shown());
    EXPECT_EQ(w->find_key(w->focused_key()), tt::find(*w, "gear"));
}

// The ring leaves a button once the keys go to an input other than by Tab (as a closing window
// gives them back to the field that had them); Tab onto the input gives it the keys.
TEST_F(Fixture, TheRingLeavesAButtonWhenAnInputTakesTheKeys) {
    TextInput field;
    auto w = open(gear_and_field(field));
    w->widget()->show();
    tt::settle(*w);
    tt::key(*w, Qt::Key_Tab);
    ASSERT_TRUE(w->focus_ring_shown());
    ASSERT_EQ(w->find_key(w->focused_key()), tt::find(*w, "gear"));
    field.focus();
    w->notify();
    tt::settle(*w);
    EXPECT_FALSE(w->focus_ring_shown()) << "the gear kept the ring while the field had the keys";
    tt::click(*w, "root");
    tt::key(*w, Qt::Key_Tab);
    tt::key(*w, Qt::Key_Tab);
    tt::settle(*w);
    EXPECT_FALSE(w->focus_ring_shown());
    EXPECT_EQ(w->find_key(w->focused_key()), tt::find(*w, "field"));
    EXPECT_TRUE(field.has_focus() || w->widget()->focusWidget() == field.widget());
}

// The focus ring is drawn with its element's layer: a layer over the element hides the ring as it
// hides the element (the settings window over the gear Tab rang), one beside it leaves it, and a
// ringed element inside a layer shows its ring over the window below.
TEST_F(Fixture, TheFocusRingLiesUnderALayerOverItsElement) {
    enum Over { None, Window, Half, Beside, InLayer };
    Over over = None;
    const Hsla dark = hsla_from_packed(0x202020);
    auto w = open([&](tfw::Window&) {
        Element root = div("root").size_full().col().padding(40);
        if (over != InLayer) root.child(div("gear").w(40).h(20).focusable());
        root.child_if(over == Window, [&] { return div("over").layer(0).absolute().inset(0).bg(dark); });
        root.child_if(over == Half,
                      [&] { return div("over").layer(1).absolute().left(0).top(0).w(60).h(200).bg(dark); });
        root.child_if(over == Beside,
                      [&] { return div("over").layer(2).absolute().left(200).top(100).size(60).bg(dark); });
        root.child_if(over == InLayer, [&] {
            return div("over").layer(1).absolute().left(20).top(20).w(200).h(100).bg(dark).padding(20).child(
                div("gear").w(40).h(20).focusable());
        });
        return root;
    });
    w->widget()->show();
    struct Case {
        Over over;
        bool left_edge, right_edge;  // whether the ring shows there
    };
    for (const Case& c : {Case{None, true, true}, Case{Window, false, false}, Case{Half, false, true},
                          Case{Beside, true, true}, Case{InLayer, true, true}}) {
        SCOPED_TRACE(static_cast<int>(c.over));
        // Rung before the layer comes: Tab does not reach what a layer covers.
        over = c.over == InLayer ? InLayer : None;
        w->run_frame();
        tt::click(*w, "root");
        tt::key(*w, Qt::Key_Tab);
        over = c.over;
        w->run_frame();
        ASSERT_EQ(tt::find(*w, "over") != nullptr, c.over != None);
        ASSERT_TRUE(w->focus_ring_shown());
        ASSERT_EQ(w->find_key(w->focused_key()), tt::find(*w, "gear"));
        const QImage shot = tt::render(*w);
        const QRectF g = tt::bounds(*w, "gear");
        const int y = static_cast<int>(g.center().y());
        // Under it, the pixel just outside the box is whatever is painted there without a ring.
        const QColor under_left =
            c.over == None || c.over == Beside ? to_qcolor(kit_theme().background) : to_qcolor(dark);
        const QColor under_right = c.over == Half || c.over == InLayer ? to_qcolor(dark) : under_left;
        const QColor left = shot.pixelColor(static_cast<int>(g.left()) - 1, y);
        const QColor right = shot.pixelColor(static_cast<int>(g.right()), y);
        EXPECT_EQ(left != under_left, c.left_edge) << "left edge " << left.name().toStdString();
        EXPECT_EQ(right != under_right, c.right_edge) << "right edge " << right.name().toStdString();
    }
}

// The ring is cut where its element is: a button reaching above the box that clips it (a picture
// half scrolled out of the chat) rings only what shows, and draws nothing over the header above.
TEST_F(Fixture, TheFocusRingIsCutByTheBoxThatClipsItsElement) {
    const Hsla dark = hsla_from_packed(0x202020);
    bool clips = true;
    auto w = open([&](tfw::Window&) {
        Element box = div("box").relative().h(100).no_shrink();
        if (clips) box.overflow_hidden();
        return div("root")
            .size_full()
            .col()
            .padding(40)
            .child(div("head").h(40).no_shrink().bg(dark))
            .child(box.child(div("gear").absolute().left(20).top(-20).w(40).h(60).focusable()));
    });
    w->widget()->show();
    for (bool c : {true, false}) {
        SCOPED_TRACE(c ? "clipped" : "not clipped");
        clips = c;
        const QImage shot = ring_first_stop(*w);
        const QRectF g = tt::bounds(*w, "gear"), box = tt::bounds(*w, "box");
        const int over_head = static_cast<int>(box.top()) - 10, in_box = static_cast<int>(box.top()) + 10;
        const QColor head = shot.pixelColor(static_cast<int>(g.left()) - 1, over_head);
        const QColor inside = shot.pixelColor(static_cast<int>(g.left()) - 1, in_box);
        EXPECT_EQ(head != to_qcolor(dark), !c) << "over the header " << head.name().toStdString();
        EXPECT_NE(inside, to_qcolor(kit_theme().background)) << "no ring where the button shows";
    }
}

// The ring stays whole and seen: a button in the window's corner, or a row as wide as the list
// that clips it and flush with its top, has it drawn inside its box rather than cut at that edge,
// and a button filled with the ring's own colour gets a line of the text-on-fill colour inside the
// ring, where the ring alone would only make it look larger. A plain button in the middle keeps
// the ring outside and its own fill inside.
TEST_F(Fixture, TheFocusRingShowsAtTheWindowsEdgeAndOnAFillOfItsOwnColour) {
    enum Where { Corner, Listed, Filled, Plain };
    Where where = Corner;
    Hsla fill = kit_theme().ring;
    fill.a = 1;
    const Hsla plain = hsla_from_packed(0x303030);
    auto w = open([&](tfw::Window&) {
        Element b = div("b").w(40).h(24).focusable();
        if (where == Corner) return div("root").size_full().row().justify(Justify::End).child(b);
        if (where == Listed)
            return div("root").size_full().padding(40).child(
                div("list").w(40).h(100).col().overflow_hidden().child(b).child(div().h(24).no_shrink()));
        return div("root").size_full().padding(40).child(b.bg(where == Filled ? fill : plain));
    });
    w->widget()->show();
    for (const Where c : {Corner, Listed, Filled, Plain}) {
        SCOPED_TRACE(static_cast<int>(c));
        where = c;
        const QImage shot = ring_first_stop(*w);
        const QRect g = tt::bounds(*w, "b").toRect();
        // The top and right rows of the box, and the row just inside the left edge.
        const QColor top = shot.pixelColor(g.center().x(), g.top()),
                     right = shot.pixelColor(g.right(), g.center().y()),
                     in_left = shot.pixelColor(g.left(), g.center().y());
        switch (c) {
            case Corner:
                ASSERT_EQ(g.top(), 0);
                ASSERT_EQ(g.right(), w->widget()->width() - 1);
                EXPECT_NE(top, to_qcolor(kit_theme().background)) << "no ring along the top edge";
                EXPECT_NE(right, to_qcolor(kit_theme().background)) << "no ring along the right edge";
                break;
            case Listed:
                ASSERT_EQ(g.top(), tt::bounds(*w, "list").toRect().top());
                EXPECT_NE(top, to_qcolor(kit_theme().background)) << "no ring along the top edge";
                EXPECT_NE(in_left, to_qcolor(kit_theme().background)) << "no ring along the left edge";
                EXPECT_NE(right, to_qcolor(kit_theme().background)) << "no ring along the right edge";
                break;
            case Filled:
                EXPECT_NE(shot.pixelColor(g.left() - 1, g.center().y()), to_qcolor(kit_theme().background));
                EXPECT_EQ(in_left, to_qcolor(kit_theme().primary_foreground)) << "no line inside the ring";
                break;
            case Plain:
                EXPECT_NE(shot.pixelColor(g.left() - 1, g.center().y()), to_qcolor(kit_theme().background));
                EXPECT_EQ(in_left, to_qcolor(plain)) << "the ring drawn over the button's own fill";
                break;
        }
    }
}

TEST_F(Fixture, DoubleClickSelectsAWordAndTripleClickALine) {
    auto w = open([&](Window&) {
        return div("root").size_full().padding(10).child(text("alpha beta, gamma\nsecond line here").id("t"));
    });
    QRectF r = tt::bounds(*w, "t");
    QPointF on_alpha(r.left() + 6, r.top() + 6);
    auto press_release = [&](QPointF p, bool dbl) {
        if (dbl) {
            w->flush();
            QMouseEvent ev(QEvent::MouseButtonDblClick, p, w->widget()->mapToGlobal(p), Qt::LeftButton,
                           Qt::LeftButton, {});
            QApplication::sendEvent(w->widget(), &ev);
        } else {
            tt::press_at(*w, p);
        }
        tt::release_at(*w, p);
    };
    press_release(on_alpha, false);
    press_release(on_alpha, true);
    EXPECT_EQ(w->selected_text(), "alpha");
    press_release(on_alpha, false);
    EXPECT_EQ(w->selected_text(), "alpha beta, gamma") << "a third press selects the line";
    clock.advance(2000);
    press_release(on_alpha, false);
    EXPECT_EQ(w->selected_text(), "") << "a press long after is a new click";
    QPointF on_line2(r.left() + 6, r.bottom() - 6);
    press_release(on_line2, false);
    press_release(on_line2, true);
    EXPECT_EQ(w->selected_text(), "second");
    press_release(on_line2, false);
    EXPECT_EQ(w->selected_text(), "second line here");
}

// Handlers hear when the window system made a press or release (0 for an event that says not),
// a double click's second press as a first one: a stalled thread handles them later than that.
TEST_F(Fixture, MouseEventsCarryTheTimeTheyWereMade) {
    std::vector<std::pair<std::string, std::uint64_t>> heard;
    auto w = open([&](Window&) {
        return div("root").size_full().child(
            div("box")
                .w(100)
                .h(100)
                .on_mouse_down([&](MouseEvent& e) { heard.emplace_back("down", e.stamp_ms); })
                .on_mouse_up([&](MouseEvent& e) { heard.emplace_back("up", e.stamp_ms); })
                .on_click([&](ClickEvent& e) { heard.emplace_back("click", e.stamp_ms); }));
    });
    const QPointF p = tt::bounds(*w, "box").center();
    tt::press_at(*w, p, Qt::LeftButton, {}, 1000);
    tt::release_at(*w, p, Qt::LeftButton, {}, 1010);
    w->flush();
    QMouseEvent dbl(QEvent::MouseButtonDblClick, p, w->widget()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, {});
    dbl.setTimestamp(1200);
    QApplication::sendEvent(w->widget(), &dbl);
    tt::release_at(*w, p, Qt::LeftButton, {}, 1210);
    tt::press_at(*w, p);
    tt::release_at(*w, p);
    const std::vector<std::pair<std::string, std::uint64_t>> want{
        {"down", 1000}, {"up", 1010}, {"click", 1010}, {"down", 1200}, {"up", 1210},
        {"click", 1210}, {"down", 0},    {"up", 0},      {"click", 0},
    };
    EXPECT_EQ(heard, want);
}

// A click carries the count of the press it ends: the second press of a double click is no fresh
// click to a handler that must not act twice.
TEST_F(Fixture, AClickCarriesItsPressesCount) {
    std::vector<int> counts;
    auto w = open([&](Window&) {
        return div("root").size_full().child(
            div("b").size(40).on_click([&](ClickEvent& e) { counts.push_back(e.click_count); }));
    });
    const QPointF at = tt::bounds(*w, "b").center();
    tt::double_click(*w, "b");
    EXPECT_EQ(counts, (std::vector<int>{1, 2}));
    counts.clear();
    clock.advance(2000);
    tt::click_at(*w, at);
    EXPECT_EQ(counts, std::vector<int>{1}) << "a press after a double click is a click of its own";
}

// A button's label is no text to select: a drag begun on a server's initials or on a chip's
// caption, and a double click there, select nothing; a drag on a plain text beside them does.
TEST_F(Fixture, ADragOrDoubleClickOnAButtonsLabelSelectsNoText) {
    auto w = open([&](Window&) {
        auto button = [](std::string_view id) {
            return div(id).cursor_pointer().on_click([](ClickEvent&) {});
        };
        return div("root")
            .size_full()
            .col()
            .gap(10)
            .padding(10)
            .child(button("tile").size(48).center().child(text("ИГ").id("initials").text_size(13)))
            .child(button("chip").row().padding(4).child(div().row().child(text("Переслать").id("caption"))))
            .child(text("Обычный текст рядом").id("plain"));
    });
    const QRectF plain = tt::bounds(*w, "plain");
    for (const char* id : {"initials", "caption"}) {
        SCOPED_TRACE(id);
        const QRectF b = tt::bounds(*w, id);
        tt::drag(*w, QPointF(b.left() + 1, b.center().y()), plain.bottomRight() - QPointF(2, 2));
        EXPECT_EQ(w->selected_text(), "");
        tt::double_click(*w, id);
        EXPECT_EQ(w->selected_text(), "");
    }
    tt::drag(*w, QPointF(plain.left() + 1, plain.center().y()), plain.bottomRight() - QPointF(2, 2));
    EXPECT_EQ(w->selected_text(), "Обычный текст рядом");
}

TEST_F(Fixture, PopOutWindowsStayOnTopAndKeepTheirAspectRatio) {
    auto w = TestWindows::open([](Window&) { return div("root").size_full(); },
                               {.kind = WindowOptions::Kind::PopOut,
                                .bounds = QRect(10, 10, 480, 270),
                                .always_on_top = true,
                                .aspect_ratio = QSize(16, 9)});
    EXPECT_TRUE(w->widget()->windowFlags() & Qt::WindowStaysOnTopHint);
    w->set_always_on_top(false);
    EXPECT_FALSE(w->widget()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->widget()->isVisible());
    w->widget()->resize(800, 300);
    tt::settle(*w);
    EXPECT_EQ(w->widget()->size(), QSize(800, 450));
}

namespace {

// The canvas's own pixels once no frame or paint waits.
QImage shown_at_rest(Window& w) {
    for (int i = 0; i < 50 && w.frame_waiting(); ++i) QApplication::processEvents();
    EXPECT_FALSE(w.frame_waiting());
    auto* img = dynamic_cast<QImage*>(w.widget()->backingStore()->paintDevice());
    return img ? img->convertToFormat(QImage::Format_ARGB32_Premultiplied) : QImage();
}

const Hsla kSheet = hsla_from_packed(0x202830);

// A layer over the window from `top` down, with a look of its own, and whether that hides what lies
// under it.
struct SheetCase {
    const char* name;
    std::function<void(Element&)> look;
    float top;
    bool hides;
};

Element sheet_layer(const SheetCase& c, std::string_view says) {
    Element sheet = div("sheet").absolute().top(c.top).left(0).right(0).bottom(0).layer(5);
    c.look(sheet);
    return sheet.child(text(says).absolute().left(200).top(100));
}

// The looks every layer case has, over the window from `top` down: only the opaque one hides.
std::vector<SheetCase> sheets_from(float top) {
    return {{"opaque", [](Element& e) { e.bg(kSheet); }, top, true},
            {"fading", [](Element& e) { e.bg(kSheet).opacity(0.6f); }, top, false},
            {"see-through", [](Element& e) { e.bg(hsla_from_packed(0x202830, 0.9f)); }, top, false}};
}

// After a settled step: what it asked to repaint lies within `within`, and repainting only that over
// `kept` gives what a whole paint does.
void expect_repaint_within(Window& w, QImage& kept, const QRect& within) {
    const QRegion asked = w.take_repaints();
    const QRect r = asked.boundingRect();
    EXPECT_TRUE(within.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    w.repaint_part(kept, asked);
    EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(w)), 0);
}

}  // namespace

// A clock ticking under a layer over all of the window but a bar at its top. Only under an opaque
// fill with square corners at full strength is it out of sight: its ticks there build no frame,
// and a frame built for it anyway repaints nothing of it. Faded, see-through, with a rounded corner
// over the clock, or with only its shadow there, the layer lets the clock show and each tick is
// painted. Once the layer goes, the window shows what a whole paint does, with the clock's time of
// then.
TEST_F(Fixture, AClockUnderAnOpaqueLayerBuildsAndPaintsNothingUntilTheLayerGoes) {
    std::vector<SheetCase> cases = sheets_from(20);
    cases.push_back(
        {"a rounded corner over the clock", [](Element& e) { e.bg(kSheet).radius(16); }, 20, false});
    const Shadow shadow{hsla_from_packed(0x000000, 0.6f), 0, -8, 16, 4, false};
    cases.push_back(
        {"only its shadow over the clock", [=](Element& e) { e.bg(kSheet).shadow(shadow); }, 64, false});
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        int secs = 0;
        bool layer = false;
        const char* says = "settings";
        auto w = open(
            [&](Window&) {
                Element root = layer_cells(kRed);
                root.child(div("clock-box")
                               .absolute()
                               .left(24)
                               .top(40)
                               .padding(0, 4)
                               .bg(kBlue)
                               .child(text(idf("0:", secs)).id("clock")));
                if (layer) root.child(sheet_layer(c, says));
                return root;
            },
            {400, 300});
        w->widget()->show();
        tt::settle(*w);
        layer = true;
        w->notify();
        tt::settle(*w);
        ASSERT_EQ(tt::differing_pixels(shown_at_rest(*w), tt::paint_whole(*w)), 0);
        const QRect clock = tt::bounds(*w, "clock-box").toAlignedRect();
        EXPECT_EQ(w->shows("clock"), !c.hides);
        // Ticks as a view's clock does: a frame only while the clock shows.
        const uint64_t built = w->frames_built();
        for (int i = 0; i < 3; ++i) {
            ++secs;
            if (w->shows("clock")) w->notify();
            tt::settle(*w);
        }
        EXPECT_EQ(w->frames_built() - built, c.hides ? 0u : 3u);
        // A frame built for the clock all the same, as the layer's own text changes.
        w->take_repaints();
        ++secs;
        says = "settings, changed";
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(w->take_repaints().intersects(clock), !c.hides);
        EXPECT_EQ(tt::differing_pixels(shown_at_rest(*w), tt::paint_whole(*w)), 0);
        // And one more tick unpainted, then the layer goes.
        ++secs;
        if (w->shows("clock")) w->notify();
        tt::settle(*w);
        layer = false;
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(tt::text_of(*w, "clock"), "0:5");
        EXPECT_EQ(tt::differing_pixels(shown_at_rest(*w), tt::paint_whole(*w)), 0);
    }
}

// Two clocks far apart that change in one frame (a call's time on its channel's row and in the
// voice block at the sidebar's foot): each box is painted on its own, not the column between them,
// and the canvas shows what a whole paint does.
TEST_F(Fixture, TwoBoxesFarApartArePaintedEachOnItsOwn) {
    int secs = 0;
    auto w = open(
        [&](Window&) {
            Element col = div("root").col().size_full().bg(kGreen);
            col.child(text(idf("0:", secs)).id("clock-a").h(20));
            Element rows = div("rows").col().flex1();
            for (int i = 0; i < 40; ++i) rows.child(text(idf("row ", i)).id(idf("row-", i)).text_size(6).h(6));
            return col.child(rows).child(text(idf("0:", secs)).id("clock-b").h(20));
        },
        {200, 400});
    w->widget()->show();
    tt::settle(*w);
    ASSERT_EQ(tt::differing_pixels(shown_at_rest(*w), tt::paint_whole(*w)), 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ++secs;
        w->notify();
        tt::settle(*w);
        const QImage shown = shown_at_rest(*w);
        EXPECT_LT(w->last_painted_elements(), 20u) << "the rows between the clocks were painted";
        EXPECT_EQ(tt::differing_pixels(shown, tt::paint_whole(*w)), 0);
    }
}

// A selection is painted with the texts it marks: its steps, the frames while it stands and its
// end repaint only the lines whose marks changed, and the pixels are then those a whole paint gives.
TEST_F(Fixture, ASelectionRepaintsOnlyTheLinesItChanges) {
    int count = 0;
    auto w = open(
        [&](Window&) {
            Element root = div("root").col().gap(6).padding(10).size_full().bg(kBlue);
            root.child(
                text("one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                     "fifteen sixteen seventeen eighteen nineteen twenty")
                    .id("para")
                    .text_size(14)
                    .color(kGreen));
            root.child(text("the next text under it").id("next").text_size(14));
            for (int i = 0; i < 6; ++i) root.child(div(idf("row-", i)).h(14).bg(kRed));
            return root.child(text(idf("count ", count)).id("count"));
        },
        {480, 360});
    w->widget()->show();
    tt::settle(*w);
    QImage kept = tt::paint_whole(*w);
    w->take_repaints();
    const QRectF para = tt::bounds(*w, "para"), next = tt::bounds(*w, "next");
    const qreal line = tt::find(*w, "para")->block->layout.lineAt(0).height();
    const QPointF on_first(para.left() + 30, para.top() + line / 2),
        on_second(para.left() + 80, para.top() + 1.5 * line);
    const struct Step {
        const char* name;
        std::function<void()> act;
        const char* selected;  // part of the selected text, or "" for none
    } steps[] = {
        {"a press on a word", [&] { tt::press_at(*w, on_first); }, ""},
        {"a drag over a few words", [&] { tt::move_to(*w, on_first + QPointF(60, 0), Qt::LeftButton); },
         "two"},
        {"on to the next line", [&] { tt::move_to(*w, on_second, Qt::LeftButton); }, "five"},
        {"on to the next text", [&] { tt::move_to(*w, next.center(), Qt::LeftButton); }, "the next"},
        {"back to the first line", [&] { tt::move_to(*w, on_first + QPointF(40, 0), Qt::LeftButton); },
         "two"},
        {"the release", [&] { tt::release_at(*w, on_first + QPointF(40, 0)); }, "two"},
        {"a frame for a count below it", [&] { ++count, w->notify(); }, "two"},
        {"a double click on a word of the next text",
         [&] {
             const QPointF p(next.left() + 8, next.center().y());
             tt::press_at(*w, p);
             tt::release_at(*w, p);
             QMouseEvent ev(QEvent::MouseButtonDblClick, p, w->widget()->mapToGlobal(p), Qt::LeftButton,
                            Qt::LeftButton, {});
             QApplication::sendEvent(w->widget(), &ev);
             tt::release_at(*w, p);
         },
         "the"},
        {"its end from the program", [&] { w->clear_selection(); }, ""},
    };
    const QRect all(QPoint(0, 0), w->widget()->size());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        tt::settle(*w);
        const QRegion asked = w->take_repaints();
        w->repaint_part(kept, asked);
        if (*step.selected)
            EXPECT_NE(w->selected_text().find(step.selected), std::string::npos) << w->selected_text();
        else
            EXPECT_EQ(w->selected_text(), "");
        qint64 area = 0;
        for (const QRect& r : asked) area += qint64(r.width()) * r.height();
        EXPECT_LT(area, qint64(all.width()) * all.height() / 4)
            << "repainted " << asked.boundingRect().width() << "x" << asked.boundingRect().height();
        EXPECT_FALSE(asked.intersects(tt::bounds(*w, "row-5").toAlignedRect()))
            << "a row the selection never reached";
        EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(*w)), 0);
    }
}

// A layer that closes repaints only where it lay: the pixels under it are the tree's, which it left
// as they were, wherever it stood among the boxes around it (after them, between two, first, or in
// a holder that paints nothing). The window then shows what a whole paint does.
TEST_F(Fixture, AClosingLayerRepaintsOnlyWhereItLay) {
    enum class At { After, Between, First, InHolder };
    const struct {
        const char* name;
        At at;
    } cases[] = {
        {"after the content", At::After},
        {"between the content and a bar", At::Between},
        {"before the content", At::First},
        {"in a holder after the content", At::InHolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool open_menu = true;
        auto w = open([&](Window&) {
            Element frame = div("frame").col().size_full();
            const auto menu = [&] { return layer_menu(1.f); };
            if (open_menu && c.at == At::First) frame.child(menu());
            frame.child(layer_cells(kRed).id("content").bg(kBlue).flex1());
            if (open_menu && c.at == At::After) frame.child(menu());
            if (open_menu && c.at == At::InHolder)
                frame.child(div("holder").absolute().inset(0).child(menu()));
            if (open_menu && c.at == At::Between) frame.child(menu());
            if (c.at == At::Between) frame.child(div("bar").h(12).bg(kGreen));
            return div("root").size_full().child(std::move(frame));
        });
        w->widget()->show();
        tt::settle(*w);
        const QRect menu = tt::find(*w, "menu")->ink.toAlignedRect().adjusted(-8, -8, 8, 8);
        QImage kept = tt::paint_whole(*w);
        w->take_repaints();
        open_menu = false;
        w->notify();
        tt::settle(*w);
        expect_repaint_within(*w, kept, menu);
    }
}

// A speaking ring's glow (a look that follows a level) and a row of dots (a look on the clock)
// under a layer over all of the window but a bar at its top. Only under an opaque fill with square
// corners at full strength are their steps out of sight: they repaint nothing there, and the dots'
// steps stop; faded, see-through, or with the tops of both out from under the layer, each step is
// painted. Once the layer goes, the window shows what a whole paint does.
TEST_F(Fixture, LooksUnderAnOpaqueLayerStepNothingUntilTheLayerGoes) {
    std::vector<SheetCase> cases = sheets_from(12);
    cases.push_back({"below the tops of the ring and the dots", [](Element& e) { e.bg(kSheet); }, 62, false});
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        float level = 0.2f;
        bool layer = false;
        auto w = open(
            [&](Window&) {
                Element root = layer_cells(kRed);
                root.child(div("ring")
                               .absolute()
                               .left(40)
                               .top(60)
                               .size(24)
                               .radius(12)
                               .bg(kBlue)
                               .border(2, kGreen)
                               .follow_look([&level](Element& e) {
                                   e.border_color(hsla_from_packed(0x00FF00, 0.35f + 0.65f * level))
                                       .shadow(Shadow{hsla_from_packed(0x00FF00, 0.75f * level), 0, 0,
                                                      2 + 9 * level, 0});
                                   return false;
                               }));
                Element dots = div("dots").absolute().left(120).top(60).row().gap(4);
                for (int i = 0; i < 3; ++i)
                    dots.child(div(idf("dot-", i))
                                   .size(6)
                                   .radius(3)
                                   .bg(kBlue)
                                   .animate_look(idf("dot-", i), Animation{1100, nullptr, true},
                                                 [](Element& e, float t) { e.opacity(0.3f + 0.7f * t); }));
                root.child(std::move(dots));
                if (layer) root.child(sheet_layer(c, "settings"));
                return root;
            },
            {400, 300});
        w->widget()->show();
        tt::settle(*w);
        layer = true;
        w->notify();
        tt::settle(*w);
        ASSERT_EQ(tt::differing_pixels(shown_at_rest(*w), tt::paint_whole(*w)), 0);
        const QRect ring = tt::find(*w, "ring")->ink.toAlignedRect(),
                    dots = tt::bounds(*w, "dots").toAlignedRect();
        w->take_repaints();
        for (int i = 0; i < 4; ++i) {
            level = i % 2 ? 0.9f : 0.1f;
            w->restyle_looks();
            clock.advance(40);
            QApplication::processEvents();
        }
        const QRegion asked = w->take_repaints();
        EXPECT_EQ(asked.intersects(ring), !c.hides);
        EXPECT_EQ(asked.intersects(dots), !c.hides);
        if (c.hides) {
            EXPECT_TRUE(asked.isEmpty());
            EXPECT_TRUE(w->at_rest()) << "the dots' steps still run";
        }
        layer = false;
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(tt::differing_pixels(shown_at_rest(*w), tt::paint_whole(*w)), 0);
    }
}

// A press that takes the keys from a field to the canvas, or gives them back to it, paints only
// what its looks change: the canvas draws nothing of its own for having the keys.
TEST_F(Fixture, KeysMovingBetweenAFieldAndTheCanvasRepaintOnlyWhatChanged) {
    TextInput field;
    auto w = open(
        [&](Window&) {
            Element root = layer_cells(kRed);
            root.child(text("a message to press on").id("words").absolute().left(10).top(250));
            return root.child(input(field).id("field").absolute().left(10).top(270).w(200).h(24));
        },
        {400, 300});
    w->widget()->show();
    w->widget()->activateWindow();
    QApplication::setActiveWindow(w->widget());
    tt::settle(*w);
    const struct {
        const char* name;
        const char* pressed;
        bool field_has_keys;
    } steps[] = {{"into the field", "field", true}, {"onto a text", "words", false}, {"back", "field", true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const uint64_t painted = w->frames_painted();
        tt::click(*w, s.pressed);
        tt::settle(*w);
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget() == field.widget(), s.field_has_keys);
        if (w->frames_painted() == painted) continue;
        const QRect r = w->last_paint_rect();
        EXPECT_LT(r.width() * r.height(), 400 * 300 / 4) << r.width() << "x" << r.height();
    }
}

// The pointer coming to a scroll box's bar lights it, and leaving it puts it out: those steps, and
// a frame after them, repaint the bar and nothing else of the window.
TEST_F(Fixture, ABarThePointerLightsRepaintsOnlyTheBar) {
    int count = 0;
    auto w = open(
        [&](Window&) {
            Element list = div("list").absolute().left(20).top(20).w(200).h(200).col().scroll_y().bg(kBlue);
            for (int i = 0; i < 40; ++i) list.child(div(idf("row-", i)).h(20).child(text(idf("row ", i))));
            return layer_cells(kGreen)
                .child(std::move(list))
                .child(text(idf("count ", count)).id("count").absolute().left(300).top(280));
        },
        {400, 300});
    w->widget()->show();
    tt::settle(*w);
    tt::move_to(*w, {100, 260});
    tt::settle(*w);
    QImage kept = tt::paint_whole(*w);
    w->take_repaints();
    const QRect list = tt::bounds(*w, "list").toAlignedRect();
    const QRect bar(list.right() - 14, list.top() - 2, 18, list.height() + 4);
    const struct {
        const char* name;
        std::function<void()> act;
        QRect within;
    } steps[] = {
        {"onto the bar", [&] { tt::move_to(*w, QPointF(list.right() - 3, list.center().y())); }, bar},
        {"a frame while it is lit", [&] { ++count, w->notify(); }, QRect(280, 260, 120, 40)},
        {"off it", [&] { tt::move_to(*w, QPointF(list.center())); }, bar},
        {"a frame after", [&] { ++count, w->notify(); }, QRect(280, 260, 120, 40)},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        tt::settle(*w);
        expect_repaint_within(*w, kept, s.within);
    }
}

// A card's entry (a toast coming in) and a spinner, animations that build whole frames, under the
// layers of the cases above: only under the opaque one do they build none, and the frame that takes
// the layer away shows them as a whole paint does.
TEST_F(Fixture, AnimationsUnderAnOpaqueLayerBuildNoFrames) {
    const std::vector<SheetCase> cases = sheets_from(12);
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool layer = false, card = false;
        auto w = open(
            [&](Window&) {
                Element root = layer_cells(kRed);
                root.child(div("spin").absolute().left(40).top(60).size(16).bg(kBlue).animate(
                    "spin", Animation{900, nullptr, true}, [](Element& e, float t) { e.left(40 + 20 * t); }));
                if (card)
                    root.child(div("card").absolute().left(120).top(200).w(120).h(30).bg(kGreen).animate(
                        "card", Animation{300},
                        [](Element& e, float t) { e.opacity(t).left(120 + 14 * (1 - t)); }));
                if (layer) root.child(sheet_layer(c, "settings"));
                return root;
            },
            {400, 300});
        w->widget()->show();
        tt::settle(*w);
        layer = true;
        w->notify();
        tt::settle(*w);
        card = true;
        w->notify();
        tt::settle(*w);
        const uint64_t built = w->frames_built();
        for (int i = 0; i < 12; ++i) {
            clock.advance(16);
            QApplication::processEvents();
        }
        EXPECT_EQ(w->frames_built() == built, c.hides) << w->frames_built() - built << " frames";
        EXPECT_EQ(w->at_rest(), c.hides);
        layer = false;
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(tt::differing_pixels(shown_at_rest(*w), tt::paint_whole(*w)), 0);
    }
}

// A menu opened over the settings window: the panel that comes in is itself a layer, painted after
// the opaque one. Its entry runs to its end, frame by frame, whether the layer under it is opaque
// or not; it stood at its first step, unseen, while the layer under it was opaque.
TEST_F(Fixture, ALayerComingInOverAnOpaqueLayerRunsItsEntry) {
    const SheetCase cases[] = {
        {"opaque", [&](Element& e) { e.bg(kSheet); }, 12, true},
        {"see-through", [&](Element& e) { e.bg(hsla_from_packed(0x202830, 0.9f)); }, 12, false},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool menu = false;
        float shown = -1;
        auto w = open(
            [&](Window&) {
                Element root = layer_cells(kRed);
                root.child(sheet_layer(c, "settings"));
                if (menu)
                    root.child(
                        div("menu").absolute().left(120).top(100).w(140).h(80).bg(kGreen).layer(9).animate(
                            "menu", Animation{120}, [&](Element& e, float t) {
                                e.opacity(t);
                                shown = t;
                            }));
                return root;
            },
            {400, 300});
        w->widget()->show();
        tt::settle(*w);
        menu = true;
        w->notify();
        const uint64_t built = w->frames_built();
        for (int i = 0; i < 20; ++i) {
            clock.advance(16);
            QApplication::processEvents();
        }
        EXPECT_GT(w->frames_built() - built, 3u) << "the entry's steps";
        EXPECT_FLOAT_EQ(shown, 1.f);
        EXPECT_TRUE(w->at_rest());
        EXPECT_EQ(tt::differing_pixels(shown_at_rest(*w), tt::paint_whole(*w)), 0);
    }
}
