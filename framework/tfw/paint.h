#pragma once

#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tfw/style.h"

class QPainter;
class QPainterPath;

namespace tfw {

struct Node;

// Whether two boxes share an area, as QRectF::intersects tells it, inline: the paint's walks over
// the tree ask it of every box they pass.
inline bool overlaps(const QRectF& a, const QRectF& b) {
    qreal l1 = a.x(), r1 = a.x(), l2 = b.x(), r2 = b.x();
    (a.width() < 0 ? l1 : r1) += a.width();
    (b.width() < 0 ? l2 : r2) += b.width();
    if (l1 == r1 || l2 == r2 || l1 >= r2 || l2 >= r1) return false;
    qreal t1 = a.y(), b1 = a.y(), t2 = b.y(), b2 = b.y();
    (a.height() < 0 ? t1 : b1) += a.height();
    (b.height() < 0 ? t2 : b2) += b.height();
    return !(t1 == b1 || t2 == b2 || t1 >= b2 || t2 >= b1);
}

struct Selection {
    uint32_t seq_a = 0, seq_b = 0;  // text elements (paint order), a <= b
    int pos_a = 0, pos_b = 0;       // UTF-16 positions in the shown text
    bool empty() const { return seq_a == 0 || (seq_a == seq_b && pos_a == pos_b); }
};

// A text (or an icon, a picture, an input's place) as it reached the screen: its box cut by every
// clipping ancestor and the paint's own rectangle, and the opacity it was drawn with (every
// ancestor's opacity applied).
struct PaintedText {
    char kind = 't';  // 't' text, 's' icon (text: its asset), 'm' picture, 'i' input, 'r' focus ring
    std::string_view text;
    std::string_view id;  // the nearest element id at or above the text
    QRectF box;
    qreal opacity = 1;
};

struct PaintEnv {
    qreal dpr = 1;
    Selection selection;
    uint64_t scrollbar_hover = 0;               // key of the scroll container whose bar is under the pointer
    std::vector<Node*> layers;                  // filled while painting the tree
    uint64_t painted = 0;                       // elements painted (for tests and benchmarks)
    std::vector<PaintedText>* texts = nullptr;  // filled when set (the debug paint log)
    QRectF hidden;  // what a later opaque layer paints over: elements wholly inside are skipped
    // A box whose opaque fill covers the whole clip (see opaque_start): painting begins there, as
    // nothing painted before it would show.
    const Node* start = nullptr;
    // Emoji pictures not made yet: made at once, or (a window's own paint) asked for and left out,
    // and the parts of the paint that lack them kept here, in the painter's coordinates.
    bool emoji_wait = true;
    std::vector<QRectF> emoji_missed;
    // The layer on the tree (the key of the outermost one) that every box of emoji_missed lies in;
    // 0 when one lies in the tree itself or they lie in several.
    uint64_t emoji_missed_layer = 0;
    // The element Tab brought the focus ring to, and the ring's colour (0xAARRGGBB): the ring is
    // drawn right after that element's own layer, so that a layer above it covers the ring too.
    const Node* ring = nullptr;
    uint32_t ring_argb = 0;
    // A layer left out, with the layers inside it: the pixels under it are kept apart.
    const Node* skip = nullptr;
    // A box of the tree (not of a layer) the paint stops at: what lies under it is painted, and
    // neither the box nor anything after it (its siblings, the bars around it, the layers).
    const Node* stop = nullptr;
    bool stopped = false;
    // The boxes the painter's clip keeps, when they are several: a box that paints none of them
    // (the inside of a ring a look step repaints) is passed by.
    const QRegion* within = nullptr;
    // The painter's clip, when `within` is set, is those boxes and no more, cut further only by the
    // square boxes around the one painted (the clip given down with it).
    bool within_is_clip = false;
    // Boxes around the one painted that cut their children along rounded corners.
    int rounded_cuts = 0;
    // Set when the paint drew something whose pixels its own code or source decides (a canvas, a
    // live picture): the same tree may paint it differently the next time.
    bool unrepeatable = false;
};

// The largest layer that paints an opaque box over what comes before it, and the part of the
// window it covers in whole device pixels (empty when there is none).
struct OpaqueCover {
    const Node* layer = nullptr;
    QRect rect;
};
// Chosen from the tree's layers in paint order (as the window keeps them from its layout).
OpaqueCover opaque_cover(std::span<Node* const> layers, const QRectF& clip, qreal dpr);

// The deepest box on the way down to `clip` whose own square, opaque fill at full opacity covers
// every device pixel of it, with nothing between it and the root that cuts, turns or fades it:
// everything painted before it there is painted over. Null when there is none.
const Node* opaque_start(const Node* root, const QRectF& clip, qreal dpr);
// The whole pixels of `box` that boxes painted after `n` in the tree surely fill with an opaque
// colour, at a whole scale: whatever `n` paints there never shows.
QRegion covered_after(const Node* n, const QRect& box, qreal dpr);
// What a scroll container's bar may paint, lit or not.
QRectF scrollbar_box(const Node* n);

// Whether a paint at this opacity leaves every pixel as it was: the raster engine blends at the
// opacity's 256ths, rounded down (an entry's first frame, a fade's start).
inline bool draws_nothing_at(qreal opacity) {
    return opacity * 256 < 1;
}

// Paints the laid-out tree, then its layers by priority; skips what lies outside `clip`, and
// before `cover` is painted, what it covers.
void paint_tree(QPainter& p, Node* root, const QRectF& clip, PaintEnv& env, const OpaqueCover& cover = {});
// Paints one layer and the layers inside it as paint_tree paints them after everything else.
void paint_layer(QPainter& p, Node* layer, const QRectF& clip, PaintEnv& env);

// Fills box `r` as the tree's own fills are filled: a fill of many rows within the painter's clip
// goes in bands, not to the raster engine's worker threads (for a paint callback's large fill).
void fill_within_clip(QPainter& p, const QRectF& r, const QBrush& brush);
// While one lives, fills of any size go in bands: a look step's part is a few boxes painted thirty
// times a second, for which a hand-over to the worker threads costs more than the fill.
struct StepPaint {
    StepPaint();
    ~StepPaint();
    StepPaint(const StepPaint&) = delete;
    StepPaint& operator=(const StepPaint&) = delete;
};

QSizeF asset_natural_size(std::string_view path);
// A decoded picture from the asset source (cached; null when missing or broken).
QImage asset_image(std::string_view path);
// An SVG asset rendered at a device size and tinted with a colour (cached).
QImage tinted_svg(std::string_view path, QSize device_size, uint32_t argb);
// Parses and renders an SVG asset's shape at a device size, on any thread, so that a later
// tinted_svg of that size only tints it. Does nothing for a shape made already.
void prepare_svg(std::string_view path, QSize device_size);
// How many SVG documents have been parsed, on any thread.
uint64_t svg_documents_parsed();
// The blurred shadow picture for a box (cached by its size, radii, blur, spread and colour).
QImage shadow_image(QSizeF box, const Corners& r, const Shadow& s, qreal dpr);
void clear_paint_caches();
// How often a large picture was scaled down for its box (each size once, then cached).
uint64_t image_scales();
// The shadow pictures are kept within this many bytes, the least recently drawn dropped first.
inline constexpr std::size_t kShadowCacheBudget = std::size_t(32) << 20;
std::size_t shadow_cache_bytes();
// Large pictures scaled down for their boxes are kept within this many bytes.
inline constexpr std::size_t kScaledImageBudget = std::size_t(32) << 20;
std::size_t scaled_image_bytes();

// A picture over bytes that `owner` holds: every copy of it (the one a built frame keeps until it
// is painted among them) keeps the owner alive, so replacing the owner cannot free them first.
QImage image_held_by(std::shared_ptr<const void> owner, const uchar* bits, int width, int height,
                     qsizetype bytes_per_line, QImage::Format format);

// The rounded-rectangle path the painter and the hit test use.
QPainterPath rounded_path(const QRectF& r, const Corners& c);

}  // namespace tfw
