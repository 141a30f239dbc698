/*
 * Checks the placement functions with plain rectangles, so no window or application is made. Two
 * of the tests run a table of named rows through one function and compare exact rectangles; the
 * name goes into the failure message. The point placement is checked by three direct calls.
 */
#include <gtest/gtest.h>

#include "tfw/placement.h"

using namespace tfw;

TEST(Placement, AnchoredTable) {
    const QSizeF win(800, 600);
    struct Row {
        const char* name;
        QRectF anchor;
        QSizeF size;
        Side side;
        Along along;
        QRectF want;
        // The side really used: it differs from `side` in the rows that flip.
        Side want_side;
    };
    // The wanted numbers follow from the gap of 4 and a margin of 8 to the window's edges.
    // Flipping above gives 540 - 4 - 100 = 436. With 40 free both above and below, the box stays
    // below and is clamped to 600 - 8 - 100 = 492, over its anchor.
    const Row rows[] = {
        {"fits below, start-aligned",
         {100, 100, 40, 20},
         {200, 100},
         Side::Below,
         Along::Start,
         {100, 124, 200, 100},
         Side::Below},
        {"flips above when the bottom is short",
         {100, 540, 40, 20},
         {200, 100},
         Side::Below,
         Along::Start,
         {100, 436, 200, 100},
         Side::Above},
        {"stays below when above is no roomier",
         {100, 40, 40, 520},
         {200, 100},
         Side::Below,
         Along::Start,
         {100, 492, 200, 100},
         Side::Below},
        {"centred and clamped at the left margin",
         {0, 100, 20, 20},
         {200, 50},
         Side::Below,
         Along::Center,
         {8, 124, 200, 50},
         Side::Below},
        {"end-aligned and clamped at the right margin",
         {780, 100, 20, 20},
         {100, 50},
         Side::Below,
         Along::End,
         {692, 124, 100, 50},
         Side::Below},
        {"right side flips left",
         {700, 100, 40, 20},
         {150, 80},
         Side::Right,
         Along::Start,
         {546, 100, 150, 80},
         Side::Left},
        {"larger than the window keeps its top-left inside",
         {10, 10, 10, 10},
         {900, 700},
         Side::Below,
         Along::Start,
         {8, 8, 900, 700},
         Side::Below},
    };
    for (const Row& r : rows) {
        Placement p;
        p.anchor = r.anchor;
        p.size = r.size;
        p.window = win;
        p.side = r.side;
        p.along = r.along;
        p.gap = 4;
        Placed got = place_anchored(p);
        EXPECT_EQ(got.rect, r.want) << r.name << ": " << got.rect.x() << "," << got.rect.y();
        EXPECT_EQ(got.side, r.want_side) << r.name;
    }
}

TEST(Placement, AtPointFlipsAndClamps) {
    const QSizeF win(800, 600);
    EXPECT_EQ(place_at_point({100, 100}, {200, 300}, win), QRectF(100, 100, 200, 300));
    // Both axes flip, so the box ends at the point: 700 - 200 = 500 and 500 - 300 = 200.
    EXPECT_EQ(place_at_point({700, 500}, {200, 300}, win), QRectF(500, 200, 200, 300));
    // Flipping up would give 500 - 550 = -50, so the top is clamped to the margin, 8.
    EXPECT_EQ(place_at_point({50, 500}, {200, 550}, win), QRectF(50, 8, 200, 550));
}

// The screen at 1.25 is 1536 x 864 logical pixels; the smallest window is 940 x 560. Each row: the
// window at the old scale (in the new one's logical pixels), grown 1.25 times from its top left.
TEST(Placement, AWindowGrownByANewScaleComesBackOnItsScreen) {
    const QRect screen(0, 0, 1536, 864);
    const struct {
        const char* name;
        // `was` has the size before growth; `area` is the free part of the screen.
        QRect was, area, want;
    } rows[] = {
        {"still inside: stays", {100, 80, 752, 448}, screen, {100, 80, 940, 560}},
        {"past the right and bottom edges: moved back", {720, 360, 752, 448}, screen, {596, 304, 940, 560}},
        {"against a panel: inside the free area",
         {720, 360, 752, 448},
         {0, 30, 1536, 834},
         {596, 304, 940, 560}},
        {"on a screen right of the first: its own edges",
         {2256, 200, 752, 448},
         {1536, 0, 1536, 864},
         {2132, 200, 940, 560}},
        {"larger than the screen: the screen's size, at its top left",
         {200, 40, 1280, 800},
         screen,
         {0, 0, 1536, 864}},
        {"off the screen before (on its way to another): stays",
         {1300, 400, 752, 448},
         screen,
         {1300, 400, 940, 560}},
    };
    for (const auto& r : rows) {
        const QRect grown(r.was.topLeft(), r.was.size() * 1.25);
        // The old size tells whether the window was inside before it grew. From 720, 752 wide
        // ended at 1472, inside 1536, so it moves to 1536 - 940 = 596; from 1300 it already ended
        // at 2052, so it stays.
        EXPECT_EQ(keep_grown_window_on_screen(grown, r.was.size(), r.area, QSize(940, 560)), r.want)
            << r.name;
    }
}
