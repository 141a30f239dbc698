#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "tfw/build_context.h"
#include "tfw/clock.h"
#include "tfw/layout.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/text.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

struct Model {
    std::vector<uint64_t> keys;  // row keys in order
    VirtualList list{true};
    std::size_t first_seen = static_cast<std::size_t>(-1);
    float first_gap = 0;  // drawn above the first row only, as a chat draws the first day's divider
};

float row_height(uint64_t key) {
    return 20.f + static_cast<float>(key % 4) * 10.f;
}

Element rows_view(Model& m) {
    Element l = virtual_list(
        "chat-list", m.list, m.keys.size(), [&m](std::size_t i) { return m.keys[i]; },
        [&m](std::size_t i) {
            return div().h(row_height(m.keys[i]) + (i == 0 ? m.first_gap : 0.f)).child(text("row"));
        });
    on_first_visible(l, [&m](std::size_t i) { m.first_seen = i; });
    return div("root").col().size_full().child(l.grow());
}

struct ListTest : ::testing::Test, tt::TestWindows {
    void SetUp() override {
        for (uint64_t k = 0; k < 100000; ++k) m.keys.push_back(1000000 + k);
        w = open([this](Window&) { return rows_view(m); }, {.bounds = QRect(0, 0, 400, 600)});
    }
    Model m;
    std::unique_ptr<Window> w;
};

}  // namespace

TEST_F(ListTest, BuildsOnlyNearTheViewAndStartsAtTheBottom) {
    // 600 px of rows 20..50 px high plus 300 px of overdraw on each side.
    EXPECT_LT(m.list.rows_built(), 80u);
    EXPECT_GT(m.list.rows_built(), 12u);
    EXPECT_TRUE(m.list.at_bottom());
    float last_top = m.list.row_top(m.keys.back());
    ASSERT_FALSE(std::isnan(last_top));
    EXPECT_NEAR(last_top + row_height(m.keys.back()), 600, 0.01);
    EXPECT_EQ(m.first_seen, m.list.first_visible());
    EXPECT_GT(m.list.first_visible(), 99970u);
}

TEST_F(ListTest, InsertingAboveKeepsTheAnchorRowToThePixel) {
    m.list.scroll_by(-5000);
    w->run_frame();
    EXPECT_FALSE(m.list.at_bottom());
    std::size_t fv = m.list.first_visible();
    uint64_t anchor = m.keys[fv + 3];
    float before = m.list.row_top(anchor);
    ASSERT_FALSE(std::isnan(before));
    // Older rows arrive above.
    std::vector<uint64_t> older;
    for (uint64_t k = 0; k < 500; ++k) older.push_back(k + 1);
    m.keys.insert(m.keys.begin(), older.begin(), older.end());
    w->run_frame();
    EXPECT_EQ(m.list.row_top(anchor), before);
    EXPECT_EQ(m.list.first_visible(), fv + 500);
    EXPECT_LT(m.list.rows_built(), 80u);
}

TEST_F(ListTest, AnAnchorRowThatLosesItsGapToNewRowsAboveKeepsItsBottomEdge) {
    m.first_gap = 30;
    m.list.scroll_to(0);
    w->run_frame();
    const uint64_t anchor = m.keys[0];
    ASSERT_EQ(m.list.first_visible(), 0u);
    const float bottom = m.list.row_top(anchor) + row_height(anchor) + 30;
    std::vector<uint64_t> older;
    for (uint64_t k = 0; k < 50; ++k) older.push_back(k + 1);
    m.keys.insert(m.keys.begin(), older.begin(), older.end());
    w->run_frame();
    EXPECT_FLOAT_EQ(m.list.row_top(anchor) + row_height(anchor), bottom);
    // The new row before it closes up to it.
    EXPECT_FLOAT_EQ(m.list.row_top(m.keys[49]) + row_height(m.keys[49]), m.list.row_top(anchor));
}

TEST_F(ListTest, StaysAtTheBottomWhenRowsArriveBelow) {
    m.keys.push_back(5);
    w->run_frame();
    EXPECT_TRUE(m.list.at_bottom());
    EXPECT_NEAR(m.list.row_top(5) + row_height(5), 600, 0.01);
}

TEST_F(ListTest, ScrollToAnItemAndClampAtTheTop) {
    m.list.scroll_to(1234);
    w->run_frame();
    EXPECT_EQ(m.list.first_visible(), 1234u);
    EXPECT_EQ(m.list.row_top(m.keys[1234]), 0);
    m.list.scroll_to(0);
    w->run_frame();
    m.list.scroll_by(-500);
    w->run_frame();
    EXPECT_EQ(m.list.first_visible(), 0u);
    EXPECT_EQ(m.list.row_top(m.keys[0]), 0) << "no gap above the first row";
    // The wheel scrolls through the real event path.
    tt::wheel(*w, "chat-list", -100);
    tt::settle(*w);
    EXPECT_GT(m.list.first_visible(), 0u);
}

// A scroll up by more than the view and its built margin, as one fast flick gives, ends at the top.
TEST_F(ListTest, AScrollUpFartherThanTheViewAndItsMarginStopsAtTheFirstRow) {
    for (const std::size_t from : {std::size_t(0), std::size_t(40)}) {
        SCOPED_TRACE(from);
        m.list.scroll_to(from);
        w->run_frame();
        m.list.scroll_by(-100000);
        w->run_frame();
        EXPECT_EQ(m.list.first_visible(), 0u);
        EXPECT_EQ(m.list.row_top(m.keys[0]), 0);
        // And the rows fill the view down to its foot in that same frame.
        float bottom = 0;
        for (std::size_t i = 0; i < 100 && !std::isnan(m.list.row_top(m.keys[i])); ++i)
            bottom = m.list.row_top(m.keys[i]) + row_height(m.keys[i]);
        EXPECT_GE(bottom, 600);
    }
}

TEST_F(ListTest, DraggingTheScrollbarMovesThroughTheWholeListAndBackToTheBottom) {
    // 100,000 rows in 600 px: the thumb is at its 20 px minimum, at the bottom of the strip.
    const QPointF thumb(396, 590);
    tt::drag(*w, thumb, QPointF(396, -2000));
    tt::settle(*w);
    EXPECT_EQ(m.list.first_visible(), 0u);
    EXPECT_EQ(m.list.row_top(m.keys[0]), 0);
    EXPECT_FALSE(m.list.at_bottom()) << "leaving the bottom releases the anchor";
    // Rows arriving below no longer move what is on screen.
    m.keys.push_back(7);
    w->run_frame();
    EXPECT_EQ(m.list.first_visible(), 0u);

    // Half the strip is half the list, and the thumb follows: a second grab continues from there.
    tt::drag(*w, QPointF(396, 10), QPointF(396, 10 + (600 - 20) / 2.f));
    tt::settle(*w);
    const double half = m.keys.size() / 2.0;
    EXPECT_NEAR(static_cast<double>(m.list.first_visible()), half, m.keys.size() * 0.02);
    Node* list = tt::find(*w, "chat-list");
    EXPECT_NEAR(list->scroll_pos / list->max_scroll_y, 0.5, 0.02);
    EXPECT_LT(m.list.rows_built(), 80u) << "a jump builds only the rows near the view";

    // Dragged to the end: bottom-anchored again, and new rows keep the list at the bottom.
    const float thumb_y = 2 + (600 - 20) * list->scroll_pos / list->max_scroll_y + 10;
    tt::drag(*w, QPointF(396, thumb_y), QPointF(396, 5000));
    tt::settle(*w);
    EXPECT_TRUE(m.list.at_bottom());
    m.keys.push_back(8);
    w->run_frame();
    EXPECT_NEAR(m.list.row_top(8) + row_height(8), 600, 0.01);
}

// Rows are built while the list is laid out: a row that is still moving must get its next frames
// as an element of the build step does, reach its end without any input, and then let the window
// rest; a frame that no longer shows it ends the timer at once.
TEST(ListRowAnimation, RowsBuiltInLayoutGetTheirFramesUntilTheyRest) {
    tt::ensure_app();
    const bool was_suppressed = animations_suppressed();
    set_animations_suppressed(false);
    struct Case {
        const char* name;
        // Builds the animated row; returns its opacity for this frame.
        std::function<float(Element&, double now_ms)> animate;
    };
    const double start = 1000;  // the virtual clock's start
    const Case cases[] = {
        {"an entry animation of the element layer",
         [](Element& e, double) {
             float seen = 0;
             e.animate("row-in", Animation{200}, [&](Element& el, float t) {
                 el.opacity(t);
                 seen = t;
             });
             return seen;
         }},
        {"a row that asks for the next frame itself while its own time runs",
         [start](Element& e, double now) {
             const float t = static_cast<float>(std::min(1.0, (now - start) / 200));
             if (t < 1)
                 if (BuildContext* bc = current_build()) bc->anim_live = true;
             e.opacity(t);
             return t;
         }},
    };
    struct Open : tt::TestWindows {
        VirtualList list{true};
        bool shown = true;
        float opacity = -1;
        std::unique_ptr<Window> w;
    };
    auto open = [](Open& s, const Case& c) {
        s.w = s.open(
            [&s, &c](Window&) {
                return div("root").col().size_full().child(
                    virtual_list(
                        "list", s.list, s.shown ? 3 : 2, [](std::size_t i) { return uint64_t(i + 1); },
                        [&s, &c](std::size_t i) {
                            Element row = div().h(30).child(text("row"));
                            if (i == 2) s.opacity = c.animate(row, s.clock.now_ms());
                            return row;
                        })
                        .grow());
            },
            {.bounds = QRect(0, 0, 300, 200)});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open a;
        open(a, c);
        EXPECT_LT(a.opacity, 0.2f) << "the first frame starts the entry";
        // No input from here on: only the window's own frame timer brings frames.
        for (int step = 0; step < 30 && a.clock.pending() > 0; ++step) {
            a.clock.advance(16);
            tt::settle(*a.w);
        }
        EXPECT_FLOAT_EQ(a.opacity, 1.f) << "the row reached its end on its own";
        EXPECT_EQ(a.clock.pending(), 0u) << "at rest, no frame timer stays behind";
        const auto built = a.w->frames_built();
        a.clock.advance(1000);
        tt::settle(*a.w);
        EXPECT_EQ(a.w->frames_built(), built) << "an idle window builds no frames";

        // A frame that asks for no next frame ends the timer the entry had started.
        Open b;
        open(b, c);
        EXPECT_GT(b.clock.pending(), 0u);
        b.shown = false;
        b.w->notify();
        tt::settle(*b.w);
        EXPECT_EQ(b.clock.pending(), 0u) << "the row went before its entry ended";
    }
    set_animations_suppressed(was_suppressed);
}

TEST(ListIds, ARowThatRepeatsAnIdOutsideTheListIsReported) {
    tt::TestWindows windows;
    auto w = windows.open(
        [](Window&) {
            static VirtualList list;
            return div("root")
                .col()
                .size_full()
                .child(div("pick").h(20))
                .child(virtual_list(
                           "list", list, 5, [](std::size_t i) { return uint64_t(i + 1); },
                           [](std::size_t i) {
                               return div(i == 2 ? std::string_view("pick") : idf("row-", i)).h(20);
                           })
                           .grow());
        },
        {.bounds = QRect(0, 0, 300, 200)});
    ASSERT_TRUE(tt::find(*w, "row-4"));
    EXPECT_EQ(duplicate_ids(tt::find(*w, "root")), std::vector<std::string_view>{"pick"});
}

TEST(ListIds, RowsWithoutIdsOfTwoListsWithTheSameKeysStayApart) {
    tt::TestWindows windows;
    auto w = windows.open(
        [](Window&) {
            static VirtualList a, b;
            auto key = [](std::size_t i) { return uint64_t(i + 1); };
            auto row = [](std::size_t) { return div().h(20); };
            return div("root")
                .row()
                .size_full()
                .child(virtual_list("left", a, 3, key, row).grow())
                .child(virtual_list("right", b, 3, key, row).grow());
        },
        {.bounds = QRect(0, 0, 300, 200)});
    EXPECT_TRUE(tt::find(*w, "left-vl-1"));
    EXPECT_TRUE(tt::find(*w, "right-vl-3"));
    EXPECT_TRUE(duplicate_ids(tt::find(*w, "root")).empty());
}

// Rows a list builds as the last frame built them take its layout over; a row whose content, place
// or width changed is laid out anew. After each change every row stands where a window that built
// the same rows from the start puts it, and the pixels kept from the parts repainted equal a whole
// paint.
TEST(ListRowsOfTheLastFrame, AreTakenOverOnlyWhileBuiltAndPlacedAlike) {
    struct Model {
        std::vector<uint64_t> keys{1, 2, 3, 4, 5, 6};
        std::vector<std::string> texts{"one", "two", "three", "four", "five", "six"};
        std::string counter = "0";
    };
    Model m;
    const auto view = [&m](VirtualList& list) {
        return div("root")
            .col()
            .size_full()
            .child(text(m.counter).id("counter"))
            .child(virtual_list(
                       "rows", list, m.keys.size(), [&m](std::size_t i) { return m.keys[i]; },
                       [&m](std::size_t i) {
                           return div().padding(4).bg(hsla_from_packed(i % 2 ? 0x0000FF : 0x00FF00)).child(
                               text(m.texts[i]).id(idf("row-text-", m.keys[i])));
                       })
                       .grow());
    };
    tt::TestWindows windows;
    VirtualList list;
    std::unique_ptr<Window> w = windows.open([&](Window&) { return view(list); }, {.bounds = QRect(0, 0, 300, 400)});
    QImage kept = tt::paint_whole(*w);
    w->take_repaints();
    const std::string long_text = "a row whose text grows long enough to need a second line and a third one";
    const struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"a box beside the list changes", [&] { m.counter = "1"; }},
        {"a row's text grows onto more lines", [&] { m.texts[2] = long_text; }},
        {"the same row's text shortens again", [&] { m.texts[2] = "three"; }},
        {"a row comes in above the others", [&] {
             m.keys.insert(m.keys.begin(), 7);
             m.texts.insert(m.texts.begin(), long_text);
         }},
        {"the window narrows", [&] { w->widget()->resize(200, 400); }},
        {"nothing changes", [] {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        w->notify();
        tt::settle(*w);
        const QSize size = w->widget()->size();
        // A new size paints everything: what the window asks for must reach every pixel.
        if (kept.size() != size) {
            kept = QImage(size, QImage::Format_ARGB32_Premultiplied);
            kept.fill(Qt::magenta);
        }
        w->repaint_part(kept, w->take_repaints());
        EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(*w)), 0);
        VirtualList fresh_list;
        std::unique_ptr<Window> fresh =
            windows.open([&](Window&) { return view(fresh_list); }, {.bounds = QRect(QPoint(0, 0), size)});
        for (const uint64_t key : m.keys) {
            const std::string id(idf("row-text-", key));
            const Node* a = w->find(id);
            const Node* b = fresh->find(id);
            ASSERT_TRUE(a && b) << id;
            EXPECT_EQ(a->rect(), b->rect()) << id;
            EXPECT_EQ(a->block->height, b->block->height) << id;
        }
    }
}
