#pragma once

#include <QPointF>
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

}  // namespace tfw
