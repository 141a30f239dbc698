/*
 * Builds paint callbacks that store where an element was drawn in storage shared with the caller,
 * and paints translucent scanlines. The callbacks hold shared pointers, so the storage outlives
 * the view that made them.
 */
#include "embeds/paint_callbacks.h"

#include <QColor>
#include <QPainter>

#include <algorithm>

namespace tamvex {

PaintFn record_element_bounds(std::shared_ptr<tfw::Bounds> cell) {
    // Mutable because the first paint releases the cell; later calls of the same callback then do
    // nothing.
    return [cell = std::move(cell)](QPainter&, const QRectF& r) mutable {
        if (!cell) return;
        cell->rect = r;
        cell->valid = true;
        cell.reset();
    };
}

PaintFn record_element_bounds_slot(std::shared_ptr<BoundsArray> cells, std::size_t n) {
    return [cells = std::move(cells), n](QPainter&, const QRectF& r) {
        if (!cells || n >= cells->size()) return;
        (*cells)[n] = tfw::Bounds{r, true};
    };
}

PaintFn record_menu_row_bounds(std::shared_ptr<RowBoundsList> rows, std::size_t n) {
    return [rows = std::move(rows), n](QPainter&, const QRectF& r) {
        if (!rows || n >= rows->size()) return;
        (*rows)[n] = tfw::Bounds{r, true};
    };
}

std::vector<QRectF> scanline_rects(const QRectF& bounds) {
    std::vector<QRectF> out;
    const double bottom = bounds.top() + bounds.height();
    // For top 0 and height 7 the lines start at 2 and 6, the second cut to 1 px.
    for (double y = bounds.top() + 2; y < bottom; y += 4)
        out.emplace_back(bounds.left(), y, bounds.width(), std::min(2.0, bottom - y));
    return out;
}

void paint_scanlines(QPainter& painter, const QRectF& bounds) {
    QColor black(0, 0, 0);
    black.setAlphaF(0.088f);
    for (const QRectF& r : scanline_rects(bounds)) painter.fillRect(r, black);
}

}  // namespace tamvex
