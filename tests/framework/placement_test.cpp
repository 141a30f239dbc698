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
        Side want_side;
    };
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
    EXPECT_EQ(place_at_point({700, 500}, {200, 300}, win), QRectF(500, 200, 200, 300));
    EXPECT_EQ(place_at_point({50, 500}, {200, 550}, win), QRectF(50, 8, 200, 550));
}
