/*
 * Checks the geometry and colour of painted scanlines, and the paint callbacks that record where
 * an element was drawn. The recorders write into shared cells that the test keeps, so the bounds
 * can be read after the paint.
 */
#include "embeds/paint_callbacks.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace tamvex {
namespace {

// Lines repeat every 4 units from the rectangle's own top: 2 clear, then 2 dark. With height 7 the
// second line starts at 6 and is cut to 1; with height 2 the first would start at the bottom edge,
// so there is none.
TEST(PaintCallbacks, ScanlinesTable) {
    struct Case {
        double top, height;
        std::vector<QRectF> lines;
    };
    const Case cases[] = {
        {0, 10, {QRectF(5, 2, 30, 2), QRectF(5, 6, 30, 2)}},
        {0, 7, {QRectF(5, 2, 30, 2), QRectF(5, 6, 30, 1)}},
        {100, 7, {QRectF(5, 102, 30, 2), QRectF(5, 106, 30, 1)}},
        {0, 2, {}},
        {0, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(scanline_rects(QRectF(5, c.top, 30, c.height)), c.lines) << c.height;
}

TEST(PaintCallbacks, ScanlinesPaintFaintBlack) {
    QImage img(4, 8, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        // The painter ends with this block, before the pixels are read.
        QPainter p(&img);
        paint_scanlines(p, QRectF(0, 0, 4, 8));
    }
    EXPECT_EQ(img.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(1, 1), qRgb(255, 255, 255));
    // 255 * (1 - 0.088) is about 232.6, and the range allows for rounding.
    const int dark = qRed(img.pixel(1, 2));
    EXPECT_GE(dark, 230);  // 8.8 % black over white
    EXPECT_LE(dark, 234);
    EXPECT_EQ(img.pixel(1, 3), img.pixel(1, 2));
    EXPECT_EQ(img.pixel(1, 4), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(1, 6), img.pixel(1, 2));
}

TEST(PaintCallbacks, RecordersKeepTheLastPaintAndNeverWritePastTheEnd) {
    QImage img(1, 1, QImage::Format_ARGB32);
    QPainter p(&img);
    tfw::Arena arena;
    tfw::ArenaScope scope(arena);

    auto cell = std::make_shared<tfw::Bounds>();
    auto first = record_element_bounds(cell);
    first(p, QRectF(1, 2, 3, 4));
    // The recorder drops its shared pointer after its first call, so a second call has nothing to
    // write to.
    EXPECT_EQ(cell.use_count(), 1);  // the canvas let its reference go
    first(p, QRectF(9, 9, 9, 9));    // a released recorder writes nothing
    EXPECT_EQ(cell->rect, QRectF(1, 2, 3, 4));
    record_element_bounds(cell)(p, QRectF(5, 6, 7, 8));  // the next frame's canvas
    EXPECT_TRUE(cell->valid);
    EXPECT_EQ(cell->rect, QRectF(5, 6, 7, 8));

    auto cells = std::make_shared<BoundsArray>();
    record_element_bounds_slot(cells, 3)(p, QRectF(1, 1, 1, 1));
    record_element_bounds_slot(cells, 4)(p, QRectF(2, 2, 2, 2));
    EXPECT_TRUE((*cells)[3].valid);
    EXPECT_FALSE((*cells)[0].valid);

    // The list has two rows, so index 2 is one past the end: the call must neither write nor grow
    // the list.
    auto rows = std::make_shared<RowBoundsList>(2);
    record_menu_row_bounds(rows, 1)(p, QRectF(0, 30, 200, 28));
    record_menu_row_bounds(rows, 2)(p, QRectF(0, 60, 200, 28));
    EXPECT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1].rect, QRectF(0, 30, 200, 28));
    EXPECT_FALSE((*rows)[0].valid);
}

}  // namespace
}  // namespace tamvex
