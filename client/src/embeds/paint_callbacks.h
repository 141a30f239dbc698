#pragma once

// Paint steps that views hang on canvas elements: three record where the canvas landed for the
// pointer handlers of the next frame, one draws the scanlines of the ascii style.

#include "tfw/arena.h"
#include "tfw/element.h"

#include <QRectF>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

class QPainter;

namespace tamvex {

using PaintFn = tfw::Fn<void(QPainter&, const QRectF&)>;
using BoundsArray = std::array<tfw::Bounds, 4>;
using RowBoundsList = std::vector<tfw::Bounds>;

// Stores the painted bounds in the cell, then lets the cell go.
PaintFn record_element_bounds(std::shared_ptr<tfw::Bounds> cell);
// Stores the painted bounds in slot n; a slot past the end is never written.
PaintFn record_element_bounds_slot(std::shared_ptr<BoundsArray> cells, std::size_t n);
// Stores the painted bounds of context-menu row n; a row past the end is never written.
PaintFn record_menu_row_bounds(std::shared_ptr<RowBoundsList> rows, std::size_t n);

// The lines: 2 px high every 4 px, the first 2 px below the top, the last cut at the bottom.
std::vector<QRectF> scanline_rects(const QRectF& bounds);
void paint_scanlines(QPainter& painter, const QRectF& bounds);

}  // namespace tamvex
