#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

namespace tfw {

enum class Side { Below, Above, Right, Left };
enum class Along { Start, Center, End };

struct Placement {
    QRectF anchor;  // window coordinates
    QSizeF size;    // of the popup
    QSizeF window;  // the window's logical size
    Side side = Side::Below;
    Along along = Along::Start;
    float gap = 4;     // between anchor and popup
    float margin = 8;  // the popup stays this far inside the window
    bool flip = true;  // to the other side when it does not fit and the other side has more room
};

struct Placed {
    QRectF rect;
    Side side;  // the side used after flipping
};

// Pure: where an anchored popup goes. Flips to the opposite side when it does not fit, then
// clamps inside the window margin (a popup larger than the window keeps its top-left corner in).
Placed place_anchored(const Placement& p);
// A menu opened at a point: right and down from it, flipped left or up when it would leave the window.
QRectF place_at_point(QPointF point, QSizeF size, QSizeF window, float margin = 8);

// Pure: a window that a new scale grew from `was_size` to `grown` (its top left kept) back inside
// the screen's free `area`, moved and, only where it cannot fit whole, made smaller, never below
// `least`. One that did not lie inside the area whole before (on its way to another screen, or put
// there by its user) stays as it is.
QRect keep_grown_window_on_screen(const QRect& grown, QSize was_size, const QRect& area, QSize least);

}  // namespace tfw
