/*
 * Works out where a box of known size goes: beside an anchor, at a point, or, for a window that
 * has grown, within an area. The functions share no state and just return the geometry. The first
 * two pick a side, then push the box inside the window less its margin through clamp_in; the third
 * works in whole pixels with a clamp of its own.
 */
#include "tfw/placement.h"

#include <algorithm>

namespace tfw {

namespace {

double clamp_in(double v, double len, double lo, double hi) {
    // Larger than the room: keep the start edge inside.
    if (len > hi - lo) return lo;
    // The return above ensures lo <= hi - len, which std::clamp requires. With v 950, len 200, lo
    // 8 and hi 992 the result is 792.
    return std::clamp(v, lo, hi - len);
}

}  // namespace

Placed place_anchored(const Placement& p) {
    const QRectF& a = p.anchor;
    const double w = p.size.width(), h = p.size.height();
    const double m = p.margin, W = p.window.width(), H = p.window.height();
    Side side = p.side;
    auto room = [&](Side s) {
        switch (s) {
            case Side::Below:
                return H - m - (a.bottom() + p.gap);
            case Side::Above:
                return a.top() - p.gap - m;
            case Side::Right:
                return W - m - (a.right() + p.gap);
            case Side::Left:
                return a.left() - p.gap - m;
        }
        return 0.0;
    };
    auto opposite = [](Side s) {
        switch (s) {
            case Side::Below:
                return Side::Above;
            case Side::Above:
                return Side::Below;
            case Side::Right:
                return Side::Left;
            case Side::Left:
                return Side::Right;
        }
        return s;
    };
    const bool vertical = side == Side::Below || side == Side::Above;
    const double need = vertical ? h : w;
    // Flips only when the wanted side is too short and the other has strictly more room, so a tie
    // keeps the wanted side. The axis stays the same, so `vertical` still holds.
    if (p.flip && room(side) < need && room(opposite(side)) > room(side)) side = opposite(side);
    double x = 0, y = 0;
    switch (side) {
        case Side::Below:
            y = a.bottom() + p.gap;
            break;
        case Side::Above:
            y = a.top() - p.gap - h;
            break;
        case Side::Right:
            x = a.right() + p.gap;
            break;
        case Side::Left:
            x = a.left() - p.gap - w;
            break;
    }
    if (vertical) {
        x = p.along == Along::Start ? a.left()
            : p.along == Along::End ? a.right() - w
                                    : a.center().x() - w / 2;
    } else {
        y = p.along == Along::Start ? a.top()
            : p.along == Along::End ? a.bottom() - h
                                    : a.center().y() - h / 2;
    }
    // Both axes are clamped, so when neither side has enough room the box may overlap its anchor.
    x = clamp_in(x, w, m, W - m);
    y = clamp_in(y, h, m, H - m);
    return {QRectF(x, y, w, h), side};
}

QRectF place_at_point(QPointF pt, QSizeF size, QSizeF window, float margin) {
    double x = pt.x(), y = pt.y();
    // Opens to the other side of the point: 200 wide at 700 in an 800 window with margin 8 passes
    // 792, so x becomes 500.
    if (x + size.width() > window.width() - margin) x = pt.x() - size.width();
    if (y + size.height() > window.height() - margin) y = pt.y() - size.height();
    x = clamp_in(x, size.width(), margin, window.width() - margin);
    y = clamp_in(y, size.height(), margin, window.height() - margin);
    return {x, y, size.width(), size.height()};
}

QRect keep_grown_window_on_screen(const QRect& grown, QSize was_size, const QRect& area, QSize least) {
    // A window that did not lie wholly inside the area before growing is left as it is.
    if (area.isEmpty() || !area.contains(QRect(grown.topLeft(), was_size))) return grown;
    // `least` is applied last, so it wins even over the area's size.
    const QSize size = grown.size().boundedTo(area.size()).expandedTo(least);
    const auto along = [](int at, int len, int lo, int room) {
        // The max comes last: a window longer than the room starts at `lo` and runs over the far
        // edge.
        return std::max(lo, std::min(at, lo + room - len));
    };
    return QRect(QPoint(along(grown.x(), size.width(), area.x(), area.width()),
                        along(grown.y(), size.height(), area.y(), area.height())),
                 size);
}

}  // namespace tfw
