#pragma once

// What a window's pixels show, for the next frame to repaint only what changed.

#include <QRect>
#include <QRectF>
#include <QRegion>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tfw {

struct Node;
struct Style;

// Each box of the last frame by key, with what it may paint.
struct Shown {
    uint64_t key, parent, next, first;  // the box's and its neighbours' keys then
    const Node* node;
    QRectF box;
    uint64_t layer;  // the key of the layer on the tree it lies in (0: none)
    bool seen;       // by this frame
};

// Boxes in walk order with an open-addressing index by key; two of them take turns, so a
// frame allocates nothing once they have grown.
class ShownTable {
  public:
    void clear(std::size_t expect);
    bool add(const Shown& s);   // false for a key already there
    Shown* find(uint64_t key);  // looked for in walk order: the box after the last found first
    bool contains(uint64_t key) const { return lookup(key) != 0; }
    // Whether an add since the last clear found its key there already (two boxes of one key).
    bool repeated() const { return repeated_; }
    std::vector<Shown>& boxes() { return boxes_; }

  private:
    void index(uint32_t i);
    uint32_t lookup(uint64_t key) const;  // index + 1, 0 when not there
    std::vector<Shown> boxes_;
    std::vector<std::pair<uint64_t, uint32_t>> slots_;  // key, index + 1 (0: empty)
    std::size_t after_ = 0;                             // where the last found box lies, + 1
    bool repeated_ = false;
};

// Whether two frames' boxes of one key, at the same place in the tree, paint the same pixels of
// their own (children apart): the same box, look and content. A picture drawn by a paint function
// or replaced every frame never counts as the same. `seen`: the part of the window the boxes may
// show in (their clip), when known.
bool paints_alike(const Node* a, const Node* b, const QRectF& seen = QRectF());

// Whether two frames' elements of one key were built alike, children apart: the same kind, content
// and resolved look, and nothing the layout reads from outside the tree (a scroll offset, a native
// input, a virtual list's rows, a picture's size still to come); `a` given no hover look since it was
// laid out.
bool built_alike(const Node* a, const Node* b);

// Whether a box paints no pixel of its own (no fill, border, shadow, text or picture): only what
// it holds paints. A layer is painted on its own, and counts as painting.
bool paints_nothing_itself(const Node* n);
// As above, the box a layer too.
bool draws_nothing_itself(const Node* n);

// Sets each element's `prev` to the element of its key in the frame `shown` holds when their whole
// subtrees were built alike, so that the layout takes the last frame's over where it is asked for the
// same box at the same place, and the repaint check takes their looks as the same.
void match_last_frame(Node* root, ShownTable& shown);

// What a box may paint: its subtree's ink, its text's lines where they run past it, and a few pixels
// for glyphs and smoothed edges.
QRectF painted_box(const Node* n);

// What a look step that took `n` from `before` to its style now may change of the window's pixels,
// within `box` (what it may paint, before and now): the whole box, or, when only its border's
// colours and outer shadows changed and its own background is opaque and shown at full strength
// (any background when it has no shadow before or now), the box less what lies inside its border.
// The shadows are drawn under that background, and what is painted over it is as it was: a
// speaking ring's band, not the card it frames. A box whose inside is under a third of it is
// repainted whole.
QRegion look_band(const Node* n, const Style& before, const QRect& box);

// The layers a frame brings that the last one had not, laid on the tree itself (not inside another
// layer), and whether the frame changed anything besides their boxes and those of the layer `top`
// (a key, when given: one shown already); `own`, whether it changed any of these.
struct FreshLayers {
    uint64_t top = 0;
    std::vector<const Node*> layers;
    bool below = false;
    bool own = false;
    // The boxes of the change besides them, while they are a few (the look of the button that
    // opened a window); `below_many` once they are more.
    static constexpr std::size_t kFewBelow = 8;
    std::vector<QRect> below_boxes;
    bool below_many = false;
    // The boxes of their own change, all of them.
    QRegion own_boxes;
};

// What the frame under `root` paints differently from the boxes `shown` holds, inside `all`: `next`
// takes the frame's boxes, then the two tables swap. `whole` is set when that cannot be told (two
// boxes of one key); once it is set, nothing is compared. `fresh`, when given, tells the new
// layers' part of the change from the rest.
QRegion changed_boxes(const Node* root, const QRect& all, ShownTable& shown, ShownTable& next, bool& whole,
                      FreshLayers* fresh = nullptr);

}  // namespace tfw
