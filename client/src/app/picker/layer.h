#pragma once

// The expression picker's layer.

#include "app/layers/layer.h"
#include "app/picker/anchor.h"

namespace tamvex {

// The expression picker, open for its anchor and placed against `bounds` (window pixels); the
// layer's id keys its entry animation. What it lists is `app.picker`.
struct ExpressionPicker {
    PickerAnchor anchor;
    AnchorBox bounds;
};

}  // namespace tamvex
