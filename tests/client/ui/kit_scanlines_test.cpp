// The ascii style's scanlines over the editors and the panes around them.
#include "ui/kit/editor.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

namespace tamvex {
namespace {

using ui::paint_scanlines;
using ui::scanline_rects;

TEST(Scanlines, Table) {
    struct Case {
        double top, height;
        std::vector<QRectF> lines;
    };
    // The first line starts 2 below the top of the area, is 2 high, and the next follows 4 further
    // down. A line that crosses the bottom is cut: with height 7 the second runs from 6 to 7. One
    // that would start right at the bottom, as at height 2, is left out.
    const Case cases[] = {
        {0, 10, {QRectF(5, 2, 30, 2), QRectF(5, 6, 30, 2)}},
        {0, 7, {QRectF(5, 2, 30, 2), QRectF(5, 6, 30, 1)}},
        {100, 7, {QRectF(5, 102, 30, 2), QRectF(5, 106, 30, 1)}},
        {0, 2, {}},
        {0, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scanline_rects(QRectF(5, c.top, 30, c.height)), c.lines) << c.height;
}

TEST(Scanlines, PaintFaintBlack) {
    QImage img(4, 8, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&img);
        paint_scanlines(p, QRectF(0, 0, 4, 8));
    }
    EXPECT_EQ(img.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(1, 1), qRgb(255, 255, 255));
    const int dark = qRed(img.pixel(1, 2));
    EXPECT_GE(dark, 230);  // 8.8 % black over white
    EXPECT_LE(dark, 234);
    EXPECT_EQ(img.pixel(1, 3), img.pixel(1, 2));
    EXPECT_EQ(img.pixel(1, 4), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(1, 6), img.pixel(1, 2));
}

}  // namespace
}  // namespace tamvex
