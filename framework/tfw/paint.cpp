#include "tfw/paint.h"
#include "tfw/emoji_pictures.h"

#include <QHash>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QSvgRenderer>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "tfw/assets.h"
#include "tfw/element.h"
#include "tfw/kit_theme.h"
#include "tfw/state.h"
#include "tfw/text.h"

namespace tfw {

namespace {

// Least recently used first out, by a count of entries and, for pictures, by their bytes.
template <class V>
struct LruMap {
    struct Entry {
        uint64_t key;
        V value;
        std::size_t bytes;
    };
    std::list<Entry> order;  // most recent first
    std::unordered_map<uint64_t, typename std::list<Entry>::iterator> map;
    std::size_t cap = 512;
    std::size_t budget = SIZE_MAX;
    std::size_t bytes = 0;
    V* find(uint64_t k) {
        auto it = map.find(k);
        if (it == map.end()) return nullptr;
        order.splice(order.begin(), order, it->second);
        return &it->second->value;
    }
    V& put(uint64_t k, V v, std::size_t size = 0) {
        if (auto it = map.find(k); it != map.end()) erase(it->second);
        while (!order.empty() && (map.size() >= cap || bytes + size > budget)) erase(std::prev(order.end()));
        order.push_front(Entry{k, std::move(v), size});
        map[k] = order.begin();
        bytes += size;
        return order.front().value;
    }
    void clear() {
        order.clear();
        map.clear();
        bytes = 0;
    }

  private:
    void erase(typename std::list<Entry>::iterator it) {
        bytes -= it->bytes;
        map.erase(it->key);
        order.erase(it);
    }
};

LruMap<QImage> shadow_cache() {
    LruMap<QImage> m;
    m.cap = SIZE_MAX;
    m.budget = kShadowCacheBudget;
    return m;
}

LruMap<QImage> rounded_fill_cache() {
    LruMap<QImage> m;
    m.budget = std::size_t(8) << 20;
    return m;
}

LruMap<QImage> shape_cache() {
    LruMap<QImage> m;
    m.budget = std::size_t(4) << 20;
    return m;
}

LruMap<QImage> gradient_picture_cache() {
    LruMap<QImage> m;
    m.cap = 64;
    m.budget = std::size_t(8) << 20;
    return m;
}

LruMap<std::vector<std::pair<int, QRgb>>> gradient_rows_cache() {
    LruMap<std::vector<std::pair<int, QRgb>>> m;
    m.cap = 64;
    return m;
}

std::atomic<uint64_t> g_svg_parsed{0};

struct Caches {
    std::mutex mu;
    LruMap<std::shared_ptr<QSvgRenderer>> svg;
    LruMap<QImage> images, tinted, shadows = shadow_cache(), rounded = rounded_fill_cache();
    // Untinted shapes of SVG assets by device size: each colour of an icon starts from one.
    LruMap<QImage> shapes = shape_cache();
    // A vertical gradient's runs of like rows, by its colours and device place (see fill_background).
    LruMap<std::vector<std::pair<int, QRgb>>> gradient_rows = gradient_rows_cache();
    // Gradients that change along a row, each box filled whole once (see fill_background).
    LruMap<QImage> gradient_pictures = gradient_picture_cache();
    // Counts the clears, so that a shape made off the lock for an older asset set is not kept.
    uint64_t generation = 0;
};
Caches& caches() {
    static Caches c;
    return c;
}

uint64_t fkey(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

std::shared_ptr<QSvgRenderer> svg_renderer(std::string_view path) {
    auto& c = caches();
    uint64_t k = hash_bytes(path, 0x5F6);
    if (auto* r = c.svg.find(k)) return *r;
    std::shared_ptr<QSvgRenderer> r;
    if (auto bytes = load_asset(path)) {
        auto rr = std::make_shared<QSvgRenderer>(*bytes);
        g_svg_parsed.fetch_add(1, std::memory_order_relaxed);
        if (rr->isValid()) r = rr;
    }
    c.svg.put(k, r);
    return r;
}

// The box width of the three box blurs that approximate a gaussian of sigma = radius / 2.
int blur_box_half(float radius) {
    if (radius <= 0) return 0;
    float sigma = radius / 2.f;
    int box = std::max(1, static_cast<int>(std::lround(std::sqrt(12.f * sigma * sigma / 3.f + 1.f))));
    return box / 2;
}

// One box pass over n values `stride` apart; tmp holds at least n.
void box_pass(uint8_t* data, int n, int stride, int r, std::vector<uint8_t>& tmp) {
    for (int i = 0; i < n; ++i) tmp[i] = data[i * stride];
    int acc = 0, win = 2 * r + 1;
    for (int i = -r; i <= r; ++i) acc += (i >= 0 && i < n) ? tmp[i] : 0;
    for (int i = 0; i < n; ++i) {
        data[i * stride] = static_cast<uint8_t>(acc / win);
        int add = i + r + 1, sub = i - r;
        acc += (add < n ? tmp[add] : 0) - (sub >= 0 ? tmp[sub] : 0);
    }
}

// Three box blurs approximate a gaussian of sigma = radius / 2 on an alpha buffer.
void blur_alpha(QImage& img, float radius) {
    int r = blur_box_half(radius);
    if (r < 1) return;
    int w = img.width(), h = img.height();
    std::vector<uint8_t> tmp(static_cast<std::size_t>(std::max(w, h)));
    for (int it = 0; it < 3; ++it) {
        for (int y = 0; y < h; ++y) box_pass(img.scanLine(y), w, 1, r, tmp);
        for (int x = 0; x < w; ++x) box_pass(img.bits() + x, h, static_cast<int>(img.bytesPerLine()), r, tmp);
    }
}

// The blurred coverage of [from, to) on n device pixels.
std::vector<uint8_t> blurred_edge(int n, double from, double to, float radius) {
    std::vector<uint8_t> v(static_cast<std::size_t>(n)), tmp(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double cover = std::clamp(std::min(double(i + 1), to) - std::max(double(i), from), 0.0, 1.0);
        v[i] = static_cast<uint8_t>(std::lround(cover * 255));
    }
    if (int r = blur_box_half(radius); r >= 1)
        for (int it = 0; it < 3; ++it) box_pass(v.data(), n, 1, r, tmp);
    return v;
}

// The premultiplied pixel of colour `c` at each coverage 0..255: one look-up a pixel.
std::array<QRgb, 256> coverage_pixels(const QColor& c) {
    std::array<QRgb, 256> px{};
    const int r = c.red(), g = c.green(), b = c.blue(), a0 = c.alpha();
    for (int v = 0; v < 256; ++v) {
        const int a = v * a0 / 255;
        px[v] = qRgba(r * a / 255, g * a / 255, b * a / 255, a);
    }
    return px;
}

QImage colorize(const QImage& alpha, const QColor& c) {
    QImage out(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    const auto px = coverage_pixels(c);
    for (int y = 0; y < alpha.height(); ++y) {
        const uint8_t* s = alpha.constScanLine(y);
        auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x) d[x] = px[s[x]];
    }
    return out;
}

int g_step_paints = 0;  // StepPaint scopes open (the UI thread's)

// The raster engine hands a fill of more than about 96 spans (up to three a row at fractional
// edges) to its worker threads and waits for them. For a small area (a border, a thin line, a
// card) the hand-over costs far more than the fill, and on a busy machine the painting thread sits
// waiting for workers that are not running: such fills go in bands of 20 device rows, cut at whole
// rows so no band edge shows. A whole paint's tall fills too (the stage's grid behind a ring as
// a frame repaints it): an opaque fill of one colour is never handed over, and a blended one
// costs its pixels on the painting thread either way.
// `clip`, when given: the paint's own clip. Bands and sides that lie wholly outside it (a pixel
// around them for their edges' coverage) are left out: they would draw nothing.
void fill_rect(QPainter& p, const QRectF& r, const QBrush& brush, const QRectF& clip = QRectF()) {
    const auto outside = [&clip](const QRectF& b) {
        return clip.isValid() && !overlaps(b.adjusted(-1, -1, 1, 1), clip);
    };
    if (outside(r)) return;
    const QTransform& t = p.deviceTransform();
    const qreal sy = t.m22(), sx = t.m11();
    constexpr int kBand = 20;
    const bool plain = t.type() <= QTransform::TxScale && sy > 0 && sx > 0;
    const QRectF shown = clip.isValid() ? r & clip.adjusted(-1, -1, 1, 1) : r;
    const qreal rows = shown.height() * sy;
    if (!plain || rows <= kBand) {
        p.fillRect(r, brush);
        return;
    }
    const qreal top = r.top(), bottom = r.bottom();
    qreal y = top;
    for (qreal dev = std::ceil(top * sy + t.dy()) + kBand; y < bottom; dev += kBand) {
        const qreal next = std::min(bottom, (dev - t.dy()) / sy);
        const QRectF band(r.left(), y, r.width(), next - y);
        if (!outside(band)) p.fillRect(band, brush);
        y = next;
    }
}

void fill_rect(QPainter& p, const QRectF& r, const QColor& c, const QRectF& clip = QRectF()) {
    fill_rect(p, r, QBrush(c), clip);
}

// The boxes of `parts` with those of one column that meet joined: a region cuts a ring's side at
// every row where a box beside it begins or ends (the avatar and the name on a card), and each
// piece would be one more draw under a clip of its own.
std::vector<QRect> stacked_boxes(const QRegion& parts) {
    std::vector<QRect> out;
    out.reserve(std::size_t(parts.rectCount()));
    for (const QRect& r : parts) {
        auto above = std::find_if(out.begin(), out.end(), [&r](const QRect& o) {
            return o.left() == r.left() && o.right() == r.right() && o.bottom() + 1 == r.top();
        });
        if (above != out.end())
            above->setBottom(r.bottom());
        else
            out.push_back(r);
    }
    return out;
}

// `draw` of what covers `r`, in a look step cut to each box the step repaints (and, with `rows`,
// to bands of 20 device rows in them): under a clip of many boxes, or over many rows, the raster
// engine hands a picture's blend or a curve's fill to its worker threads and waits for them. Each
// pixel's colour is the same under any clip. In a whole paint a tall draw goes in bands the same
// way (a frame's repaint of a speaking ring's card and its glow); at scales between whole ones,
// one draw.
template <class Draw>
void in_step_parts(QPainter& p, const QRectF& r, const QRegion* within, bool rows, Draw&& draw) {
    const QTransform& t = p.deviceTransform();
    const qreal sy = t.m22();
    const bool whole = t.type() <= QTransform::TxScale && sy > 0 && sy == std::floor(sy) &&
                       t.m11() == std::floor(t.m11()) && t.dx() == std::floor(t.dx()) &&
                       t.dy() == std::floor(t.dy());
    constexpr int kBand = 20;
    if (!whole) return draw();
    QRegion parts;
    if (g_step_paints == 0) {
        // Fewer rows than the engine hands over even under a clip of two boxes a row: one draw.
        constexpr qreal kTall = 48;
        if (r.height() * sy < kTall) return draw();
        // The boxes of the paint's clip, or of those a widget repaint asks for (the system clip,
        // in device pixels), each under its own: a picture laid unscaled under one box is blended
        // in place, however tall, and the same as where no clip cuts it. Under a rounded box's
        // clip, one draw. Whole boxes near `r`: a glow's picture reaches a pixel past its box.
        QRegion boxes;
        if (p.hasClipping()) {
            if (rows) return draw();
            boxes = p.clipRegion();
        }
        if (const QPaintEngine* e = p.paintEngine(); e && e->systemClip().rectCount() > 1) {
            if (sy != 1 || t.m11() != 1) return draw();
            const QRegion asked = e->systemClip().translated(-int(t.dx()), -int(t.dy()));
            boxes = p.hasClipping() ? boxes & asked : asked;
            // In bands too: where the boxes are placed on the device otherwise than assumed, each
            // band under what is left of them still stays short.
            rows = true;
        }
        const QRect near = r.toAlignedRect().adjusted(-8, -8, 8, 8);
        if (boxes.rectCount() > 1) {
            for (const QRect& b : boxes)
                if (b.intersects(near)) parts += b;
        } else if (rows) {
            parts = QRegion(near);
        } else {
            return draw();
        }
    } else {
        if (!within && !rows) return draw();
        parts = within ? *within & r.toAlignedRect() : QRegion(r.toAlignedRect());
    }
    const int band = rows ? std::max(1, int(kBand / sy)) : 0;
    for (const QRect& part : stacked_boxes(parts))
        for (int y = part.top(); y <= part.bottom(); y += band ? band : part.height()) {
            p.save();
            p.setClipRect(QRect(part.left(), y, part.width(),
                                band ? std::min(band, part.bottom() + 1 - y) : part.height()),
                          Qt::IntersectClip);
            draw();
            p.restore();
        }
}

// In a step whose clip is the boxes of `env.within`: `draw(piece)` for each piece of box `r`
// in them. A piece wholly inside `clip` is drawn with the clip off, the others each under its own
// box: under a clip of many boxes the raster engine takes its slow path for every fill and picture,
// and a clip set for each piece costs a save and a restore. False where the clip is not known so
// (outside a step, under a rounded cut, a turned or scaled box): nothing drawn.
// `unclipped`: whether `draw` keeps to the piece it is given; else each piece is drawn under its own.
template <class Draw>
bool in_step_pieces(QPainter& p, const QRect& r, const QRectF& clip, const PaintEnv& env, Draw&& draw,
                    bool unclipped = true) {
    if (g_step_paints == 0 || !env.within || !env.within_is_clip || env.rounded_cuts != 0 || !p.hasClipping())
        return false;
    const QTransform& t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return false;
    const std::vector<QRect> pieces = stacked_boxes(*env.within & r);
    bool off = false;
    const auto inside = [&](const QRect& piece) { return unclipped && clip.contains(QRectF(piece)); };
    for (const QRect& piece : pieces)
        if (inside(piece)) {
            if (!off) p.setClipping(false), off = true;
            draw(piece);
        }
    if (off) p.setClipping(true);
    for (const QRect& piece : pieces)
        if (!inside(piece)) {
            p.save();
            p.setClipRect(piece, Qt::IntersectClip);
            draw(piece);
            p.restore();
        }
    return true;
}

// A solid fill in a step, piece by piece (in_step_pieces): of whole pixels, unsmoothed, each piece
// filled with the clip off; else the whole fill under each piece's clip, its smoothed edges as
// they are under any clip.
bool fill_in_step(QPainter& p, const QRectF& r, const QBrush& brush, const QRectF& clip, const PaintEnv* env) {
    if (!env || brush.style() != Qt::SolidPattern || r.isEmpty()) return false;
    const QRect box = r.toRect();
    if (QRectF(box) == r && !p.testRenderHint(QPainter::Antialiasing))
        return in_step_pieces(p, box, clip, *env, [&](const QRect& piece) { fill_rect(p, QRectF(piece), brush); });
    return in_step_pieces(
        p, r.toAlignedRect(), clip, *env, [&](const QRect& piece) { fill_rect(p, r, brush, QRectF(piece)); }, false);
}

}  // namespace

StepPaint::StepPaint() {
    ++g_step_paints;
}
StepPaint::~StepPaint() {
    --g_step_paints;
}

void fill_within_clip(QPainter& p, const QRectF& r, const QBrush& brush) {
    fill_rect(p, r, brush, p.hasClipping() ? p.clipBoundingRect() : QRectF());
}

namespace {

// The picture kept under `k` in `cache` (one of `caches()`), drawn by `draw` on a clear one of
// `size` when it is not kept yet.
template <class Draw>
QImage cached_picture(LruMap<QImage>& cache, uint64_t k, QSize size, Draw&& draw) {
    std::lock_guard lk(caches().mu);
    if (const QImage* hit = cache.find(k)) return *hit;
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter q(&img);
        draw(q);
    }
    cache.put(k, img, static_cast<std::size_t>(img.sizeInBytes()));
    return img;
}

// A rounded box of one colour is drawn from a picture of it filled once at the same place within
// a device pixel: the raster engine's coverage depends only on that place, and blending the picture
// gives the pixels a fill there gives, for a blit instead of flattening and filling a curved path
// (avatars, icons and badges, many a frame). Plain pixels only: no opacity, no scaling.
// `fill` draws the shape into a painter at a given box; `shape` tells shapes of one box apart.
template <class Fill>
bool fill_shape_from_cache(QPainter& p, const QRectF& r, uint64_t shape, const QColor& colour, Fill&& fill) {
    const QTransform& t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate || p.opacity() != 1.0 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const QRectF dev = r.translated(t.dx(), t.dy());
    const double ix = std::floor(dev.x()), iy = std::floor(dev.y());
    const float fx = static_cast<float>(dev.x() - ix), fy = static_cast<float>(dev.y() - iy);
    const QSize size(static_cast<int>(std::ceil(fx + dev.width())),
                     static_cast<int>(std::ceil(fy + dev.height())));
    if (size.isEmpty() || size.width() * size.height() > 256 * 256) return false;
    uint64_t k = hash_mix(fkey(static_cast<float>(r.width())), fkey(static_cast<float>(r.height())));
    k = hash_mix(k, shape);
    k = hash_mix(k, fkey(fx) ^ (fkey(fy) << 32));
    k = hash_mix(k, colour.rgba());
    const QImage img = cached_picture(caches().rounded, k, size, [&](QPainter& q) {
        q.setRenderHint(QPainter::Antialiasing, true);
        q.setPen(Qt::NoPen);
        fill(q, QRectF(fx, fy, r.width(), r.height()));
    });
    p.drawImage(QPointF(ix - t.dx(), iy - t.dy()), img);
    return true;
}

bool fill_rounded_from_cache(QPainter& p, const QRectF& r, const Corners& radius, const QColor& colour) {
    const uint64_t shape =
        hash_mix(fkey(radius.tl) ^ (fkey(radius.tr) << 32), fkey(radius.br) ^ (fkey(radius.bl) << 32));
    return fill_shape_from_cache(p, r, shape, colour, [&](QPainter& q, const QRectF& at) {
        q.fillPath(rounded_path(at, radius), colour);
    });
}

// The device pixels wholly inside box `r`, from whole logical pixels at a whole scale.
QRect whole_pixels(const QRectF& r) {
    return QRect(QPoint(int(std::ceil(r.left())), int(std::ceil(r.top()))),
                 QPoint(int(std::floor(r.right())) - 1, int(std::floor(r.bottom())) - 1));
}

// A large box's own fill where no child paints an opaque fill over it later: the window's and the
// panes' backgrounds would otherwise be filled whole and then nearly all of it again by the panes
// and their lists. Empty when the whole box is to be filled (a small box, a box not on whole
// device pixels, no child covering any of it). A child counts only if it will surely paint every
// pixel inside it with an opaque colour: shown, at full opacity, unturned, square-cornered, not a
// layer (those come and go in a turn of their own). False: fill the box whole.
bool cuts_children(const Node* n, QRectF& pb);
std::optional<QColor> gradient_rows_under(const QPainter& p, const Node* n, const QRectF& r,
                                          const Background& b);
bool left_to_fill(const QPainter& p, const Node* n, const QRectF& r, QRegion& left) {
    if (!n || !n->first) return false;
    const QTransform& t = p.deviceTransform();
    const qreal sc = t.m11();
    if (t.type() > QTransform::TxScale || t.m22() != sc || sc != std::floor(sc) ||
        t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()) || p.opacity() != 1.0 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const QRect box = r.toRect();
    if (QRectF(box) != r || 1ll * box.width() * box.height() * sc * sc < 64 * 1024) return false;
    QRectF pb;
    const QRectF within = cuts_children(n, pb) ? pb : r;
    left = QRegion(box);
    bool cut = false;
    for (const Node* c = n->first; c; c = c->next) {
        const Style& cs = *c->cs;
        if (cs.display == Display::None || !cs.visible || cs.opacity < 1 || cs.rotation != 0 ||
            c->layer >= 0 || cs.radius.any())
            continue;
        // A gradient filled by rows paints every pixel of its box opaque, over this fill's colour
        // where it is translucent: that colour needs no pixels of its own under it.
        if (!(cs.bg.kind == Background::Solid && to_qcolor(cs.bg.a).alpha() == 255) &&
            !gradient_rows_under(p, c, c->rect(), cs.bg))
            continue;
        const QRect inner = whole_pixels(c->rect().intersected(within));
        if (inner.isEmpty()) continue;
        left -= inner;
        cut = true;
    }
    return cut;
}

// The one colour under a box when its parent's own fill is all that was painted there before it:
// a plain opaque fill with nothing of the parent's drawn over it and no earlier sibling reaching in.
std::optional<QColor> parent_fill_under(const Node* n, const QRectF& r) {
    const Node* parent = n->parent;
    if (!parent || parent->kind != Kind::Div) return std::nullopt;
    const Style& ps = *parent->cs;
    if (ps.bg.kind != Background::Solid || ps.radius.any() || ps.rotation != 0 ||
        std::any_of(ps.shadows.begin(), ps.shadows.end(), [](const Shadow& sh) { return sh.inset; }))
        return std::nullopt;
    const QColor under = to_qcolor(ps.bg.a);
    const Edges& e = ps.border_w;
    if (under.alpha() != 255 || !parent->rect().adjusted(e.l, e.t, -e.r, -e.b).contains(r))
        return std::nullopt;
    for (const Node* c = parent->first; c && c != n; c = c->next)
        if (c->cs->display != Display::None && c->layer < 0 && overlaps(c->ink, r)) return std::nullopt;
    return under;
}

// Whether fill_gradient_rows fills box `r` of `n` (every pixel of it, opaque), and the colour it
// blends the gradient over (transparent for an opaque one).
std::optional<QColor> gradient_rows_under(const QPainter& p, const Node* n, const QRectF& r,
                                          const Background& b) {
    if (b.kind != Background::Linear || std::fmod(b.angle, 180.f) != 0) return std::nullopt;
    const auto* store =
        p.paintEngine() ? dynamic_cast<const QImage*>(p.paintEngine()->paintDevice()) : nullptr;
    if (!store ||
        (store->format() != QImage::Format_ARGB32_Premultiplied && store->format() != QImage::Format_RGB32))
        return std::nullopt;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0 || p.opacity() != 1.0 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    // Whole device pixels only: an edge between pixels would be covered in part.
    const QRectF dev = t.mapRect(r);
    const QRect px = dev.toRect();
    if (px.isEmpty() || QRectF(px) != dev || px.top() < 0 || px.bottom() >= 16384) return std::nullopt;
    if (to_qcolor(b.a).alpha() == 255 && to_qcolor(b.b).alpha() == 255) return QColor(Qt::transparent);
    // At a scale between whole ones the parent's own fill may split pixels at its bands' edges.
    if (t.m22() != std::floor(t.m22()) || t.m11() != std::floor(t.m11())) return std::nullopt;
    return parent_fill_under(n, r);
}

// A vertical gradient has one colour along each device row. Opaque, or over one known colour, its
// rows are blended once by the raster engine into a strip a pixel wide and the box is filled a run
// of like rows at a time: the same pixels, without blending each of them (a full-height panel).
bool fill_gradient_rows(QPainter& p, const Node* n, const QRectF& r, const Background& b, const QBrush& brush,
                        const QRectF& clip) {
    const std::optional<QColor> over = gradient_rows_under(p, n, r, b);
    if (!over) return false;
    const QColor under = *over;
    const auto* store = static_cast<const QImage*>(p.paintEngine()->paintDevice());
    const QTransform t = p.deviceTransform();
    const QRect px = t.mapRect(r).toRect();
    // The box's runs of like device rows, blended in one of its columns; kept, since a panel is
    // painted the same way frame after frame.
    uint64_t k = (uint64_t(to_argb(b.a)) << 32 | to_argb(b.b)) * 0x9E3779B97F4A7C15ull;
    for (const uint64_t v : {fkey(b.angle), uint64_t(px.top()), uint64_t(px.height()), uint64_t(under.rgba()),
                             uint64_t(store->format()), fkey(float(t.m22())), fkey(float(t.dy()))})
        k = (k ^ v) * 0x100000001B3ull;
    std::vector<std::pair<int, QRgb>> runs;
    {
        auto& c = caches();
        std::lock_guard lk(c.mu);
        if (const auto* kept = c.gradient_rows.find(k)) runs = *kept;
    }
    if (runs.empty()) {
        QImage strip(1, px.bottom() + 1, store->format());
        strip.fill(under);
        {
            QPainter sp(&strip);
            sp.setRenderHints(p.renderHints());
            sp.setPen(Qt::NoPen);
            sp.setTransform(t * QTransform::fromTranslate(-px.left(), 0));
            sp.fillRect(r, brush);
        }
        for (int y = px.top(); y <= px.bottom(); ++y) {
            const QRgb c = reinterpret_cast<const QRgb*>(strip.constScanLine(y))[0];
            if (runs.empty() || runs.back().second != c) runs.push_back({y, c});
        }
        auto& c = caches();
        std::lock_guard lk(c.mu);
        c.gradient_rows.put(k, runs);
    }
    int top = px.top(), bottom = px.bottom() + 1;  // device rows, the end past the last
    if (clip.isValid()) {
        const QRectF dc = t.mapRect(clip);
        top = std::max(top, static_cast<int>(std::floor(dc.top())) - 1);
        bottom = std::min(bottom, static_cast<int>(std::ceil(dc.bottom())) + 1);
    }
    const auto logical_y = [&t](int y) { return (y - t.dy()) / t.m22(); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int from = std::max(top, runs[i].first),
                  to = std::min(bottom, i + 1 < runs.size() ? runs[i + 1].first : px.bottom() + 1);
        if (from < to)
            p.fillRect(QRectF(r.left(), logical_y(from), r.width(), logical_y(to) - logical_y(from)),
                       QColor::fromRgb(runs[i].second));
    }
    p.restore();
    return true;
}

// The raster engine steps a gradient that changes along a row from where each row's span starts,
// so a fill that a clip cuts (a part of the window repainted) comes out a level off a whole fill
// where the clip cuts it. Such a box is filled whole once into a picture, at the same place within
// a device pixel, and the picture is blended: the same pixels under any clip. Not on a device
// whose own scale is between whole ones, where the picture could not be laid one to one.
bool fill_gradient_from_picture(QPainter& p, const QRectF& r, const Style& s, const QBrush& brush) {
    const Background& b = s.bg;
    if (std::fmod(b.angle, 180.f) == 0) return false;
    const QTransform& t = p.deviceTransform();
    const qreal dpr = p.device() ? p.device()->devicePixelRatio() : 1;
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0 || dpr != std::floor(dpr))
        return false;
    const QRectF dev = t.mapRect(r);
    const double ix = std::floor(dev.x()), iy = std::floor(dev.y());
    const float fx = static_cast<float>(dev.x() - ix), fy = static_cast<float>(dev.y() - iy);
    const QSize size(static_cast<int>(std::ceil(fx + dev.width())),
                     static_cast<int>(std::ceil(fy + dev.height())));
    if (size.isEmpty() || qint64(size.width()) * size.height() > 1024 * 1024) return false;
    const Corners& c = s.radius;
    uint64_t k = hash_mix(uint64_t(to_argb(b.a)) << 32 | to_argb(b.b), fkey(b.angle));
    for (const uint64_t v :
         {fkey(float(r.width())) << 32 | fkey(float(r.height())),
          fkey(float(t.m11())) << 32 | fkey(float(t.m22())), fkey(fx) << 32 | fkey(fy),
          fkey(c.tl) ^ (fkey(c.tr) << 32), fkey(c.br) ^ (fkey(c.bl) << 32), uint64_t(p.renderHints())})
        k = hash_mix(k, v);
    const QImage img = cached_picture(caches().gradient_pictures, k, size, [&](QPainter& q) {
        q.setRenderHints(p.renderHints());
        q.setPen(Qt::NoPen);
        q.setTransform(t * QTransform::fromTranslate(-ix, -iy));
        if (c.any())
            q.fillPath(rounded_path(r, c), brush);
        else
            q.fillRect(r, brush);
    });
    // Laid one to one on the device's pixels, under the device's own scale.
    const auto draw = [&] {
        p.save();
        p.resetTransform();
        p.setWorldTransform(p.deviceTransform().inverted());
        p.drawImage(QPointF(ix, iy), img);
        p.restore();
    };
    // In a step, box by box of the clip: under a clip of many boxes the raster engine hands the
    // picture's blend to its worker threads and waits for them (a card's ground, each step of its
    // speaking ring); under one box it blends it itself. In a whole paint, in bands where tall.
    if (g_step_paints == 0) {
        in_step_parts(p, r, nullptr, false, draw);
        return true;
    }
    if (!p.hasClipping()) {
        draw();
        return true;
    }
    for (const QRect& part : p.clipRegion() & r.toAlignedRect()) {
        p.save();
        p.setClipRect(part, Qt::IntersectClip);
        draw();
        p.restore();
    }
    return true;
}

// `path`: the box's rounded outline, made here when first needed (empty until then).
void fill_background(QPainter& p, const Node* n, const QRectF& r, const Style& s, QPainterPath* path,
                     const QRectF& clip, const PaintEnv* env = nullptr) {
    const Background& b = s.bg;
    if (b.kind == Background::None) return;
    QBrush brush;
    if (b.kind == Background::Solid) {
        if (b.a.a <= 0) return;
        const QColor colour = to_qcolor(b.a);
        if (path && fill_rounded_from_cache(p, r, s.radius, colour)) return;
        brush = QBrush(colour);
    } else {
        double a = b.angle * M_PI / 180.0;
        QPointF dir(std::sin(a), -std::cos(a));
        double len = std::fabs(r.width() * std::sin(a)) + std::fabs(r.height() * std::cos(a));
        QPointF c = r.center();
        QLinearGradient g(c - dir * len / 2, c + dir * len / 2);
        g.setColorAt(0, to_qcolor(b.a));
        g.setColorAt(1, to_qcolor(b.b));
        brush = QBrush(g);
        if (!path && fill_gradient_rows(p, n, r, b, brush, clip)) return;
        if (fill_gradient_from_picture(p, r, s, brush)) return;
    }
    if (path) {
        if (path->isEmpty()) *path = rounded_path(r, s.radius);
        p.fillPath(*path, brush);
    } else if (QRegion left; b.kind == Background::Solid && left_to_fill(p, n, r, left)) {
        for (const QRect& part : left) fill_rect(p, QRectF(part), brush, clip);
    } else if (!fill_in_step(p, r, brush, clip, env)) {
        fill_rect(p, r, brush, clip);
    }
}

void paint_sides(QPainter& p, const QRectF& r, const Style& s) {
    const Edges& e = s.border_w;
    const BorderSides& bs = s.border_sides;
    struct SideSpec {
        float w;
        Hsla c;
        QRectF box;
        QLineF mid;
    };
    const float t = e.t, rr = e.r, b = e.b, l = e.l;
    const SideSpec sides[4] = {
        {t, bs.t, QRectF(r.left(), r.top(), r.width(), t),
         QLineF(r.left(), r.top() + t / 2, r.right(), r.top() + t / 2)},
        {rr, bs.r, QRectF(r.right() - rr, r.top() + t, rr, r.height() - t - b),
         QLineF(r.right() - rr / 2, r.top(), r.right() - rr / 2, r.bottom())},
        {b, bs.b, QRectF(r.left(), r.bottom() - b, r.width(), b),
         QLineF(r.left(), r.bottom() - b / 2, r.right(), r.bottom() - b / 2)},
        {l, bs.l, QRectF(r.left(), r.top() + t, l, r.height() - t - b),
         QLineF(r.left() + l / 2, r.top(), r.left() + l / 2, r.bottom())},
    };
    for (int i = 0; i < 4; ++i) {
        const SideSpec& sd = sides[i];
        Hsla c = (bs.colored >> i) & 1 ? sd.c : s.border_color;
        if (sd.w <= 0 || c.a <= 0) continue;
        QColor col = to_qcolor(c);
        if ((bs.dashed >> i) & 1) {
            QPen pen(col, sd.w, Qt::CustomDashLine, Qt::FlatCap);
            pen.setDashPattern({3, 3});
            p.setPen(pen);
            p.drawLine(sd.mid);
            p.setPen(Qt::NoPen);
        } else {
            fill_rect(p, sd.box, col);
        }
    }
}

void paint_border(QPainter& p, const QRectF& r, const Style& s, const QRectF& clip, const PaintEnv* env = nullptr) {
    const Edges& e = s.border_w;
    if (s.border_sides.colored || s.border_sides.dashed) {
        paint_sides(p, r, s);
        return;
    }
    if ((e.t <= 0 && e.r <= 0 && e.b <= 0 && e.l <= 0) || s.border_color.a <= 0) return;
    QColor col = to_qcolor(s.border_color);
    bool uniform = e.t == e.r && e.r == e.b && e.b == e.l;
    if (s.border_dashed && uniform) {
        QPen pen(col, e.t, Qt::CustomDashLine, Qt::FlatCap);
        pen.setDashPattern({3, 3});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QRectF in = r.adjusted(e.t / 2, e.t / 2, -e.t / 2, -e.t / 2);
        if (s.radius.any())
            p.drawPath(rounded_path(in, s.radius));
        else
            p.drawRect(in);
        p.setPen(Qt::NoPen);
        return;
    }
    if (uniform && s.radius.any()) {
        QPainterPath outer = rounded_path(r, s.radius);
        Corners ic{std::max(0.f, s.radius.tl - e.t), std::max(0.f, s.radius.tr - e.t),
                   std::max(0.f, s.radius.br - e.t), std::max(0.f, s.radius.bl - e.t)};
        QPainterPath inner = rounded_path(r.adjusted(e.l, e.t, -e.r, -e.b), ic);
        p.fillPath(outer.subtracted(inner), col);
        return;
    }
    const auto side = [&](const QRectF& b) {
        if (!fill_in_step(p, b, QBrush(col), clip, env)) fill_rect(p, b, col, clip);
    };
    if (e.t > 0) side(QRectF(r.left(), r.top(), r.width(), e.t));
    if (e.b > 0) side(QRectF(r.left(), r.bottom() - e.b, r.width(), e.b));
    if (e.l > 0) side(QRectF(r.left(), r.top() + e.t, e.l, r.height() - e.t - e.b));
    if (e.r > 0) side(QRectF(r.right() - e.r, r.top() + e.t, e.r, r.height() - e.t - e.b));
}

// Whether the box's background and border fills are rectangles on whole device pixels under the
// painter's antialiasing: a plain fill of those gives the same pixels for a fraction of the work.
// Not for curves, dashes, gradients or inset shadows, whose edges antialiasing shapes.
bool on_pixel_grid(const QPainter& p, const QRectF& r, const Style& s) {
    if (!p.testRenderHint(QPainter::Antialiasing) || s.radius.any() || s.rotation != 0 ||
        s.border_sides.dashed || s.border_dashed || s.bg.kind == Background::Linear)
        return false;
    for (const Shadow& sh : s.shadows)
        if (sh.inset) return false;
    // Turning antialiasing off and on again costs about what one fill through the rasterizer does.
    const Edges& e = s.border_w;
    const bool sides = s.border_sides.colored || s.border_color.a > 0;
    const int fills = (s.bg.kind == Background::Solid && s.bg.a.a > 0) + (s.text_bg.a > 0) +
                      (sides ? (e.t > 0) + (e.r > 0) + (e.b > 0) + (e.l > 0) : 0);
    if (fills < 2) return false;
    const QTransform& t = p.deviceTransform();
    if (t.type() > QTransform::TxScale) return false;
    const auto whole = [](qreal v) { return v == std::floor(v); };
    const qreal sx = t.m11(), sy = t.m22();
    if (sx <= 0 || sy <= 0 || !whole(sx) || !whole(sy) || !whole(t.dx()) || !whole(t.dy())) return false;
    return whole(r.left() * sx) && whole(r.top() * sy) && whole(r.right() * sx) && whole(r.bottom() * sy) &&
           whole(e.l * sx) && whole(e.r * sx) && whole(e.t * sy) && whole(e.b * sy);
}

// Whether all that is painted under `clip` lies inside the box's own opaque background, away from
// its rounded corners and its edges' smoothed pixels: its outer shadows would not show there.
bool inside_opaque_background(const QPainter& p, const QRectF& r, const Style& s, const QRectF& clip) {
    if (s.bg.kind != Background::Solid || s.bg.a.a < 1 || p.opacity() < 1 || s.rotation != 0) return false;
    const float k = std::max({s.radius.tl, s.radius.tr, s.radius.br, s.radius.bl}) + 1;
    return r.adjusted(k, k, -k, -k).contains(clip);
}

// Whether an outer shadow's picture is drawn unscaled under a clip of square boxes: the raster
// engine then blends it on the painting thread whatever its height, not through the spans that its
// worker threads take.
bool shadow_blended_in_place(const QPainter& p, const Shadow& sh, const PaintEnv& env) {
    return sh.blur > 0 && env.rounded_cuts == 0 && p.deviceTransform().type() <= QTransform::TxTranslate;
}

// The box an outer shadow of a box `r` may lay pixels in: its picture's blur margin, a pixel for the
// engine's rounding of where it lays it, another for a smoothed edge.
QRectF outer_shadow_reach(const QRectF& r, const Shadow& sh) {
    const qreal pad = (sh.blur > 0 ? std::max(std::round(sh.blur * 2.f) / 2.f, 0.5f) : 0.f) + 2;
    return r.adjusted(-sh.spread - pad, -sh.spread - pad, sh.spread + pad, sh.spread + pad).translated(sh.x, sh.y);
}

// `only`: the box of the picture to draw, on whole pixels, the rest left out (the clip may be off).
void paint_outer_shadow(QPainter& p, const QRectF& r, const Style& s, const Shadow& sh, qreal dpr,
                        const QRect* only = nullptr) {
    if (sh.color.a <= 0) return;
    QRectF box = r.adjusted(-sh.spread, -sh.spread, sh.spread, sh.spread).translated(sh.x, sh.y);
    if (box.width() <= 0 || box.height() <= 0) return;
    Corners c = s.radius;
    if (c.any()) c = {c.tl + sh.spread, c.tr + sh.spread, c.br + sh.spread, c.bl + sh.spread};
    if (sh.blur <= 0) {
        p.fillPath(rounded_path(box, c), to_qcolor(sh.color));
        return;
    }
    // Cached opaque and at half-pixel blur steps, its alpha given at drawing: a glow whose strength
    // follows an animation reuses a few pictures instead of making one per frame.
    const float blur = std::max(std::round(sh.blur * 2.f) / 2.f, 0.5f);
    Hsla opaque = sh.color;
    opaque.a = 1.f;
    QImage img = shadow_image(box.size(), c, Shadow{opaque, 0, 0, blur, 0, false}, dpr);
    const qreal was = p.opacity();
    p.setOpacity(was * sh.color.a);
    const QPointF at(box.left() - blur, box.top() - blur);
    if (!only) {
        p.drawImage(at, img);
    } else {
        // Unscaled, the engine lays the picture at the rounded device pixel: the same pixels from
        // a piece of it laid there, read in place.
        const QTransform& t = p.deviceTransform();
        const int dx = int(t.dx()), dy = int(t.dy());
        const QPoint o(qRound(at.x() + t.dx()) - dx, qRound(at.y() + t.dy()) - dy);
        const QRect piece = *only & QRect(o, img.size());
        if (!piece.isEmpty()) {
            const int bytes = img.depth() / 8;
            const QImage part(img.constScanLine(piece.y() - o.y()) + (piece.x() - o.x()) * bytes, piece.width(),
                              piece.height(), img.bytesPerLine(), img.format());
            p.drawImage(QPointF(piece.topLeft()), part);
        }
    }
    p.setOpacity(was);
}

void paint_inset_shadow(QPainter& p, const QRectF& r, const Style& s, const Shadow& sh) {
    if (sh.color.a <= 0) return;
    p.save();
    QPainterPath shape = rounded_path(r, s.radius);
    p.setClipPath(shape, Qt::IntersectClip);
    QRectF inner = r.adjusted(sh.spread, sh.spread, -sh.spread, -sh.spread).translated(sh.x, sh.y);
    float e = sh.blur * 2 + std::fabs(sh.x) + std::fabs(sh.y) + 2;
    QPainterPath ring;
    ring.addRect(r.adjusted(-e, -e, e, e));
    Corners ic{std::max(0.f, s.radius.tl - sh.spread), std::max(0.f, s.radius.tr - sh.spread),
               std::max(0.f, s.radius.br - sh.spread), std::max(0.f, s.radius.bl - sh.spread)};
    ring = ring.subtracted(rounded_path(inner, ic));
    QColor col = to_qcolor(sh.color);
    if (sh.blur <= 0) {
        p.fillPath(ring, col);
    } else {
        // Soft edge: a few rings of falling alpha stand in for the blur (cheap, no picture).
        int steps = std::clamp(static_cast<int>(sh.blur), 2, 8);
        for (int i = 0; i < steps; ++i) {
            float k = (i + 1.f) / steps;
            QRectF in2 = inner.adjusted(-sh.blur / 2 + sh.blur * k, -sh.blur / 2 + sh.blur * k,
                                        sh.blur / 2 - sh.blur * k, sh.blur / 2 - sh.blur * k);
            QPainterPath rr;
            rr.addRect(r.adjusted(-e, -e, e, e));
            rr = rr.subtracted(rounded_path(in2, ic));
            QColor cc = col;
            cc.setAlphaF(col.alphaF() / steps);
            p.fillPath(rr, cc);
        }
    }
    p.restore();
}

std::atomic<uint64_t> g_image_scales{0};
LruMap<QImage>& scaled_images() {
    static LruMap<QImage> m = [] {
        LruMap<QImage> x;
        x.cap = 64;
        x.budget = kScaledImageBudget;
        return x;
    }();
    return m;
}

void paint_image(QPainter& p, const QRectF& box, const QImage& img, Fit fit, qreal dpr, bool live = false) {
    if (img.isNull() || box.isEmpty()) return;
    QSizeF is = QSizeF(img.size());
    QRectF src(QPointF(0, 0), is), dst = box;
    if (fit == Fit::Cover) {
        double s = std::max(box.width() / is.width(), box.height() / is.height());
        QSizeF vis(box.width() / s, box.height() / s);
        src = QRectF(QPointF((is.width() - vis.width()) / 2, (is.height() - vis.height()) / 2), vis);
    } else if (fit == Fit::Contain) {
        double s = std::min(box.width() / is.width(), box.height() / is.height());
        QSizeF ds(is.width() * s, is.height() * s);
        dst = QRectF(box.center() - QPointF(ds.width() / 2, ds.height() / 2), ds);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // A picture much larger than its box is scaled once per shown size, not on every paint.
    QSize dev(static_cast<int>(std::lround(dst.width() * dpr)),
              static_cast<int>(std::lround(dst.height() * dpr)));
    if (!dev.isEmpty() && src.width() > 1.5 * dev.width() && src.height() > 1.5 * dev.height()) {
        QRect s = src.toAlignedRect();
        auto scale = [&] {
            ++g_image_scales;
            return (s == img.rect() ? img : img.copy(s))
                .scaled(dev, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        };
        if (live) {
            p.drawImage(dst, scale());
            return;
        }
        uint64_t k = hash_mix(static_cast<uint64_t>(img.cacheKey()),
                              hash_mix((uint64_t(dev.width()) << 32) | uint32_t(dev.height()),
                                       (uint64_t(uint16_t(s.x())) << 48) | (uint64_t(uint16_t(s.y())) << 32) |
                                           (uint64_t(uint16_t(s.width())) << 16) | uint16_t(s.height())));
        std::lock_guard lk(caches().mu);
        QImage* hit = scaled_images().find(k);
        if (!hit) {
            QImage scaled = scale();
            const auto bytes = static_cast<std::size_t>(scaled.sizeInBytes());
            hit = &scaled_images().put(k, std::move(scaled), bytes);
        }
        p.drawImage(dst, *hit);
        return;
    }
    p.drawImage(dst, img, src);
}

// `clip`: what the paint covers; a bar wholly outside it is not drawn (a rounded thumb's path is
// filled in full before the clip cuts it, some 165k instructions for a list's tall thumb).
}  // namespace

QRectF scrollbar_box(const Node* n) {
    const Style& s = *n->cs;
    const QRectF r = n->rect().adjusted(s.border_w.l, s.border_w.t, -s.border_w.r, -s.border_w.b);
    const float widest = 8;  // the bar under the pointer
    return QRectF(r.right() - widest - 3, r.top() - 1, widest + 4, r.height() + 2);
}

namespace {

void paint_scrollbar(QPainter& p, Node* n, const Style& s, const QRectF& clip, PaintEnv& env) {
    if (n->max_scroll_y <= 0) return;
    QRectF r = n->rect().adjusted(s.border_w.l, s.border_w.t, -s.border_w.r, -s.border_w.b);
    const QRectF bar = scrollbar_box(n);
    if (!bar.intersects(clip) || (env.within && !env.within->intersects(bar.toAlignedRect()))) return;
    float view = static_cast<float>(r.height());
    float total = view + n->max_scroll_y;
    float th = std::max(20.f, view * view / total);
    float sy = static_cast<float>(r.top());  // thumb position comes from the scroll offset
    float off = n->max_scroll_y > 0 ? n->scroll_pos / n->max_scroll_y : 0;
    sy += (view - th) * off;
    bool hot = env.scrollbar_hover == n->key;
    const KitTheme& k = kit_theme();
    float bw = hot ? 8 : 6;
    QRectF thumb(r.right() - bw - 2, sy + 2, bw, th - 4);
    p.fillRect(QRectF(r.right() - bw - 2, r.top(), bw + 2, view), to_qcolor(k.scrollbar_track));
    const QColor colour = to_qcolor(hot ? k.scrollbar_thumb_hover : k.scrollbar_thumb);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    // In a look step, from a picture of it (the same pixels): a step beside a tall thumb would
    // flatten and fill its curve thirty times a second, handed to the raster engine's threads.
    // Whole paints draw it: while a list glides, each frame's thumb stands elsewhere within a pixel.
    const uint64_t shape = hash_mix(0x7468756d62ull, fkey(bw / 2));
    in_step_parts(p, thumb & clip, env.within, false, [&] {
        if (g_step_paints == 0 ||
            !fill_shape_from_cache(p, thumb, shape, colour, [&](QPainter& q, const QRectF& at) {
                q.setBrush(colour);
                q.drawRoundedRect(at, bw / 2, bw / 2);
            }))
            p.drawRoundedRect(thumb, bw / 2, bw / 2);
    });
}

void paint_node(QPainter& p, Node* n, const QRectF& clip, PaintEnv& env, bool as_layer);

void paint_children(QPainter& p, Node* n, const QRectF& clip, PaintEnv& env) {
    // In-flow children first, then positioned ones (they lie on top, as in CSS).
    for (int pass = 0; pass < 2; ++pass)
        for (Node* c = n->first; c && !env.stopped; c = c->next) {
            bool abs = c->cs->position == Position::Absolute;
            if ((pass == 0) == abs) continue;
            paint_node(p, c, clip, env, false);
        }
}

// In a look step, a text of one plain format whose few pixels under the step's part are repainted
// (the first letter of a name beside a speaking ring): only the glyphs that reach the part are
// drawn, each as a whole draw of the text draws it. False where the whole text must be drawn.
bool draw_glyphs_in_step(QPainter& p, const TextBlock& b, QPointF origin, const QRectF& clip) {
    if (g_step_paints == 0 || p.deviceTransform().type() > QTransform::TxTranslate ||
        !b.inline_boxes.empty() || !b.emoji_boxes.empty())
        return false;
    // A run has no colour of its own: spans of other colours need the layout's draw.
    if (!b.layout.formats().isEmpty()) return false;
    if (!b.step_runs_made) {
        b.step_runs_made = true;
        for (const QGlyphRun& run : b.layout.glyphRuns()) {
            // A line under or through the text runs under every glyph, not only those in the part.
            if (run.overline() || run.underline() || run.strikeOut()) {
                b.step_runs.clear();
                break;
            }
            const QRawFont font = run.rawFont();
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> at = run.positions();
            TextBlock::StepRun r{run, {}};
            r.boxes.reserve(std::size_t(glyphs.size()));
            // A pixel or two round each: hinting and smoothing reach past the outline's box.
            for (qsizetype i = 0; i < glyphs.size(); ++i)
                r.boxes.push_back(font.boundingRect(glyphs[i]).translated(at[i]).adjusted(-2, -2, 2, 2));
            b.step_runs.push_back(std::move(r));
        }
    }
    if (b.step_runs.empty()) return false;
    const QRectF part = clip.translated(-origin);
    for (const TextBlock::StepRun& r : b.step_runs) {
        const std::size_t n = r.boxes.size();
        std::size_t in = 0;
        for (const QRectF& box : r.boxes) in += box.intersects(part);
        if (in == 0) continue;
        if (in == n) {
            p.drawGlyphRun(origin, r.run);
            continue;
        }
        const QList<quint32> glyphs = r.run.glyphIndexes();
        const QList<QPointF> at = r.run.positions();
        QList<quint32> some_glyphs;
        QList<QPointF> some_at;
        some_glyphs.reserve(qsizetype(in));
        some_at.reserve(qsizetype(in));
        for (std::size_t i = 0; i < n; ++i)
            if (r.boxes[i].intersects(part))
                some_glyphs.push_back(glyphs[qsizetype(i)]), some_at.push_back(at[qsizetype(i)]);
        QGlyphRun some = r.run;
        some.setRawData(some_glyphs.constData(), some_at.constData(), some_glyphs.size());
        p.drawGlyphRun(origin, some);
    }
    return true;
}

void paint_text(QPainter& p, Node* n, const Style& s, const QRectF& clip, PaintEnv& env) {
    const TextBlock* b = n->block;
    if (!b) return;
    QPointF origin(n->x + s.border_w.l + s.padding.l, n->y + s.border_w.t + s.padding.t);
    p.setPen(to_qcolor(s.color));
    QList<QTextLayout::FormatRange> sel;
    const Selection& S = env.selection;
    if (!S.empty() && n->seq >= S.seq_a && n->seq <= S.seq_b && selectable_when_shown(n)) {
        int a = n->seq == S.seq_a ? S.pos_a : 0;
        int e = n->seq == S.seq_b ? S.pos_b : static_cast<int>(b->shown.size());
        if (e > a) {
            QTextLayout::FormatRange fr;
            fr.start = a;
            fr.length = e - a;
            fr.format.setBackground(to_qcolor(kit_theme().selection));
            sel.push_back(fr);
        }
    }
    if (b->cells) {
        for (const auto& [r, c] : b->cell_bgs) p.fillRect(r.translated(origin), c);
        for (const auto& fr : sel)
            for (const auto& c : b->grid)
                if (c.start >= fr.start && c.start < fr.start + fr.length)
                    p.fillRect(b->cell_rect(c).translated(origin), fr.format.background());
        const QColor pen = to_qcolor(s.color);
        for (const auto& r : b->cell_runs) {
            p.setPen(r.color.isValid() ? r.color : pen);
            p.drawGlyphRun(origin, r.run);
        }
        return;
    }
    // Only the lines inside the clip are drawn: a long text costs what shows of it.
    const bool clipped = clip.isValid() && p.transform().type() < QTransform::TxRotate;
    const QRectF local_clip = clipped ? clip.translated(-origin) : QRectF();
    int first_line = 0, end_line = b->layout.lineCount();
    if (clipped) {
        auto line_bottom = [&](int i) {
            QTextLine l = b->layout.lineAt(i);
            return l.position().y() + l.height();
        };
        auto line_top = [&](int i) { return b->layout.lineAt(i).position().y(); };
        int lo = 0, hi = end_line;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (line_bottom(mid) < local_clip.top())
                lo = mid + 1;
            else
                hi = mid;
        }
        first_line = lo;
        for (hi = end_line; lo < hi;) {
            int mid = (lo + hi) / 2;
            if (line_top(mid) <= local_clip.bottom())
                lo = mid + 1;
            else
                hi = mid;
        }
        end_line = lo;
    }
    if (!b->span_boxes.empty() && first_line < end_line) {
        p.setPen(Qt::NoPen);
        const QTextLine first = b->layout.lineAt(first_line), last = b->layout.lineAt(end_line - 1);
        const int shown_a = first.textStart(), shown_e = last.textStart() + last.textLength();
        for (const auto& box : b->span_boxes) {
            if (box.start >= shown_e) break;  // boxes come in the order of their start
            if (box.end <= shown_a) continue;
            p.setBrush(box.color);
            for (int i = first_line; i < end_line; ++i) {
                QTextLine l = b->layout.lineAt(i);
                int a = std::max(box.start, l.textStart()),
                    e = std::min(box.end, l.textStart() + l.textLength());
                if (e <= a) continue;
                qreal x1 = l.cursorToX(a), x2 = l.cursorToX(e);
                QRectF r(origin.x() + l.position().x() + std::min(x1, x2) - box.pad,
                         origin.y() + l.position().y(), std::fabs(x2 - x1) + 2 * box.pad, l.height());
                p.drawRoundedRect(r, box.radius, box.radius);
            }
        }
        p.setBrush(Qt::NoBrush);
    }
    p.setPen(to_qcolor(s.color));
    // A painted text keeps its shaped glyphs: without them Qt shapes it again at every paint. The
    // cache's blocks are its own, handed out as const; this only turns Qt's glyph cache on.
    if (!b->layout.cacheEnabled()) const_cast<QTextLayout&>(b->layout).setCacheEnabled(true);
    // Stand-ins alone draw no pixel: Qt would shape and draw them at every paint of a picker's cell.
    const bool nothing_but_pictures = b->pictures_only && sel.isEmpty() && b->span_boxes.empty();
    if (!nothing_but_pictures &&
        !(clipped && sel.isEmpty() && b->span_boxes.empty() && draw_glyphs_in_step(p, *b, origin, clip)))
        b->layout.draw(&p, origin, sel, clipped ? clip : QRectF());
    if (!b->emoji_boxes.empty() &&
        draw_emoji_pictures(p, *b, origin, first_line, end_line, env.dpr, env.emoji_wait)) {
        // The lines drawn, with the few pixels a picture may stand out of its line.
        const qreal top = b->layout.lineAt(first_line).position().y();
        const QTextLine last = b->layout.lineAt(end_line - 1);
        QRectF lines(origin.x(), origin.y() + top, std::max(b->max_line_w, b->width),
                     last.position().y() + last.height() - top);
        lines.adjust(-4, -4, 4, 4);
        if (clip.isValid()) lines &= clip;
        uint64_t layer = 0;
        for (const Node* a = n; a && a->parent; a = a->parent)
            if (a->layer >= 0) layer = a->key;
        env.emoji_missed_layer = env.emoji_missed.empty() || env.emoji_missed_layer == layer ? layer : 0;
        env.emoji_missed.push_back(p.worldTransform().mapRect(lines));
    }
    for (const auto& box : b->inline_boxes) {
        QTextLine l = b->layout.lineForTextPosition(box.pos);
        if (!l.isValid() || box.pos >= l.textStart() + l.textLength()) continue;  // cut by an ellipsis
        QRectF r(origin.x() + l.position().x() + l.cursorToX(box.pos),
                 origin.y() + l.position().y() + (l.height() - box.h) / 2, box.w, box.h);
        if (clipped && !overlaps(r, clip)) continue;
        paint_image(p, r, asset_image(box.asset), Fit::Contain, env.dpr);
    }
}

void log_painted(const Node* n, const QRectF& shown, qreal opacity, PaintEnv& env) {
    char kind = 0;
    std::string_view what;
    switch (n->kind) {
        case Kind::Text:
            if (n->block) kind = 't', what = n->text;
            break;
        case Kind::Svg:
            kind = 's', what = n->asset;
            break;
        case Kind::Image:
            kind = 'm', what = n->asset;
            break;
        case Kind::Input:
            kind = 'i';
            break;
        default:
            break;
    }
    if (!kind || shown.isEmpty()) return;
    const Node* named = n;
    while (named && named->id.empty()) named = named->parent;
    env.texts->push_back({kind, what, named ? named->id : std::string_view(), shown, opacity});
}

// The clip a box gives its children: its padding box, when it cuts them.
bool cuts_children(const Node* n, QRectF& pb) {
    const Style& s = *n->cs;
    if (s.overflow_x == Overflow::Visible && s.overflow_y == Overflow::Visible) return false;
    pb = n->rect().adjusted(s.border_w.l, s.border_w.t, -s.border_w.r, -s.border_w.b);
    return true;
}

void layers_as_painted(Node* n, const QRectF& clip, std::vector<Node*>& out);

// The layers among the descendants of `n` that paint_node would find with this clip.
void layers_inside(Node* n, const QRectF& clip, std::vector<Node*>& out) {
    QRectF pb;
    const QRectF inner = cuts_children(n, pb) ? clip & pb : clip;
    for (int pass = 0; pass < 2; ++pass)
        for (Node* c = n->first; c; c = c->next)
            if ((pass == 0) == (c->cs->position != Position::Absolute)) layers_as_painted(c, inner, out);
}

// The layers below `n` that paint_node would find with this clip, without painting.
void layers_as_painted(Node* n, const QRectF& clip, std::vector<Node*>& out) {
    const Style& s = *n->cs;
    if (s.display == Display::None) return;
    if (n->layer >= 0) {
        out.push_back(n);
        return;
    }
    if (!overlaps(n->ink, clip) || !s.visible || s.opacity <= 0) return;
    layers_inside(n, clip, out);
}

void paint_node(QPainter& p, Node* n, const QRectF& clip, PaintEnv& env, bool as_layer) {
    if (n == env.stop) env.stopped = true;
    if (env.stopped) return;
    const Style& s = *n->cs;
    if (s.display == Display::None) return;
    if (n->layer >= 0 && !as_layer) {
        env.layers.push_back(n);
        return;
    }
    if (!overlaps(n->ink, clip)) return;
    if (!s.visible) return;
    // Wholly under a later opaque layer: nothing of it would show. Layers inside still paint
    // in their own turn.
    if (env.hidden.contains(n->ink)) return layers_as_painted(n, clip, env.layers);
    // A few pixels around the box, as glyphs and smoothed edges reach past it.
    if (env.within && !env.within->intersects(n->ink.adjusted(-4, -4, 4, 4).toAlignedRect()))
        return layers_as_painted(n, clip, env.layers);
    const qreal old_opacity = p.opacity();
    bool saved = false;
    auto save = [&] {
        if (!saved) p.save(), saved = true;
    };
    if (s.opacity < 1) {
        if (s.opacity <= 0) return;
        // So faint that no pixel would change (a fade's first frame of a whole window): its boxes
        // and texts are passed by, the layers inside still paint at their own opacity.
        if (draws_nothing_at(old_opacity * s.opacity)) return layers_inside(n, clip, env.layers);
        p.setOpacity(old_opacity * s.opacity);
    }
    QRectF r = n->rect();
    if (s.rotation != 0) {
        save();
        p.translate(r.center());
        p.rotate(s.rotation);
        p.translate(-r.center());
    }
    ++env.painted;
    bool rounded = s.radius.any();
    QPainterPath path;  // made when first needed
    // A repaint inside a popup (its list's rows scrolled) paints no shadow under its background: the
    // raster engine hands the shadow picture's blend to its worker threads and waits for them. In a
    // step, for the same reason, in bands: a ring's side is a part of a hundred rows and more.
    const bool shadows_hidden = s.shadows.n > 0 && inside_opaque_background(p, r, s, n->ink & clip);
    const bool axis_aligned = clip.isValid() && p.deviceTransform().type() <= QTransform::TxScale;
    for (const Shadow& sh : s.shadows) {
        if (sh.inset || shadows_hidden) continue;
        // One that falls wholly outside the part painted draws nothing there, yet the engine would
        // still trace its whole outline (a wide box's hard shadow beside a typing indicator's step).
        if (axis_aligned && !outer_shadow_reach(r, sh).intersects(clip)) continue;
        const bool in_place = shadow_blended_in_place(p, sh, env);
        if (in_place && env.dpr == 1 &&
            in_step_pieces(p, (n->ink & clip).toAlignedRect(), clip, env,
                           [&](const QRect& piece) { paint_outer_shadow(p, r, s, sh, env.dpr, &piece); }))
            continue;
        in_step_parts(p, n->ink & clip, env.within, !in_place, [&] { paint_outer_shadow(p, r, s, sh, env.dpr); });
    }
    // A square box on whole device pixels: its fills cover whole pixels, which the raster engine's
    // antialiased rasterizer works out edge by edge for each of them (a bordered box's five, each
    // step of a speaking ring).
    // Its fills and border stay inside the box: a box only its shadow or a child brings into the
    // part (the composer's box under a typing indicator's step) draws none of them there.
    if (!axis_aligned || overlaps(r.adjusted(-1, -1, 1, 1), clip)) {
        const bool plain = on_pixel_grid(p, r, s);
        if (plain) p.setRenderHint(QPainter::Antialiasing, false);
        fill_background(p, n, r, s, rounded ? &path : nullptr, clip, &env);
        if (s.text_bg.a > 0 && n->kind == Kind::Text) fill_rect(p, r, to_qcolor(s.text_bg));
        for (const Shadow& sh : s.shadows)
            if (sh.inset) paint_inset_shadow(p, r, s, sh);
        paint_border(p, r, s, clip, &env);
        if (plain) p.setRenderHint(QPainter::Antialiasing, true);
    }
    QRectF content = r.adjusted(s.border_w.l + s.padding.l, s.border_w.t + s.padding.t,
                                -(s.border_w.r + s.padding.r), -(s.border_w.b + s.padding.b));
    switch (n->kind) {
        case Kind::Text:
            paint_text(p, n, s, clip, env);
            break;
        case Kind::Svg: {
            QSize dev(static_cast<int>(std::lround(content.width() * env.dpr)),
                      static_cast<int>(std::lround(content.height() * env.dpr)));
            if (dev.isEmpty()) break;
            QImage img = tinted_svg(n->asset, dev, to_argb(s.color));
            if (!img.isNull()) {
                p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                p.drawImage(content, img);
            }
            break;
        }
        case Kind::Image:
            if (rounded) {
                p.save();
                if (path.isEmpty()) path = rounded_path(r, s.radius);
                p.setClipPath(path, Qt::IntersectClip);
            }
            // In a step in bands, as the shadows: an avatar within a speaking ring is a hundred rows.
            // A live picture is scaled at each draw: drawn once.
            env.unrepeatable |= n->live;
            if (n->live)
                paint_image(p, content, n->image ? *n->image : asset_image(n->asset), s.fit, env.dpr, true);
            else
                in_step_parts(p, content & clip, env.within, true, [&] {
                    paint_image(p, content, n->image ? *n->image : asset_image(n->asset), s.fit, env.dpr);
                });
            if (rounded) p.restore();
            break;
        case Kind::Canvas:
            if (n->paint) {
                env.unrepeatable = true;
                p.save();
                p.setClipRect(r, Qt::IntersectClip);
                n->paint(p, content);
                p.restore();
            }
            break;
        default:
            break;
    }
    if (env.texts) log_painted(n, r & clip, p.opacity(), env);
    if (n->first) {
        bool clip_children = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
        if (clip_children) {
            save();
            QRectF pb = r.adjusted(s.border_w.l, s.border_w.t, -s.border_w.r, -s.border_w.b);
            if (rounded)
                p.setClipPath(rounded_path(pb, s.radius), Qt::IntersectClip);
            else
                p.setClipRect(pb, Qt::IntersectClip);
            env.rounded_cuts += rounded;
            paint_children(p, n, clip & pb, env);
            env.rounded_cuts -= rounded;
        } else {
            paint_children(p, n, clip, env);
        }
    }
    if (saved) p.restore();
    if (!env.stopped && (s.overflow_y == Overflow::Scroll || n->kind == Kind::List))
        paint_scrollbar(p, n, s, clip, env);
    p.setOpacity(old_opacity);
}

}  // namespace

uint64_t image_scales() {
    return g_image_scales.load();
}

QPainterPath rounded_path(const QRectF& r, const Corners& c) {
    QPainterPath path;
    if (!c.any()) {
        path.addRect(r);
        return path;
    }
    float mx = static_cast<float>(std::min(r.width(), r.height()) / 2);
    float tl = std::min(c.tl, mx), tr = std::min(c.tr, mx), br = std::min(c.br, mx), bl = std::min(c.bl, mx);
    if (tl == tr && tr == br && br == bl) {
        path.addRoundedRect(r, tl, tl);
        return path;
    }
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    if (tr > 0) path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0) path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

namespace {

// Whether painting reaches the children of `a`, and the clip they get: every box from the root
// shown and inside the clip, which narrows at each box that clips its children and starts afresh
// at a layer (painted in its own turn).
bool children_painted(const Node* a, const QRectF& clip, QRectF& c) {
    c = clip;
    if (a->parent) {
        QRectF up;
        if (!children_painted(a->parent, clip, up)) return false;
        if (a->layer < 0) c = up;
    }
    const Style& s = *a->cs;
    if (s.display == Display::None || !s.visible || s.opacity <= 0 || !overlaps(a->ink, c)) return false;
    if (s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible)
        c &= a->rect().adjusted(s.border_w.l, s.border_w.t, -s.border_w.r, -s.border_w.b);
    return true;
}

}  // namespace

OpaqueCover opaque_cover(std::span<Node* const> layers, const QRectF& clip, qreal dpr) {
    OpaqueCover out;
    // Whole logical pixels are whole device pixels only at a whole scale.
    if (dpr != std::floor(dpr)) return out;
    for (const Node* l : layers) {
        // Painted at full opacity with the painter as the tree leaves it: an opaque fill with square
        // corners covers every pixel inside its box.
        const Style& s = *l->cs;
        if (s.display == Display::None || !s.visible || s.opacity < 1 || s.rotation != 0 || s.radius.any() ||
            s.bg.kind != Background::Solid || to_qcolor(s.bg.a).alpha() != 255 || !overlaps(l->ink, clip))
            continue;
        const QRectF r = l->rect();
        const QRect inner = whole_pixels(r);
        const auto area = [](const QRect& q) { return q.isEmpty() ? 0ll : 1ll * q.width() * q.height(); };
        if (area(inner) > 0 && area(inner) >= area(out.rect)) {
            QRectF c;
            if (!l->parent || children_painted(l->parent, clip, c)) out = {l, inner};
        }
    }
    return out;
}

namespace {

void paint_ring(QPainter& p, const Node* n, const QRectF& clip, PaintEnv& env) {
    // Cut as its element is: a message half scrolled out of the chat rings only what shows of it,
    // not the header above the list.
    QRectF cut = clip;
    if (n->parent && !children_painted(n->parent, clip, cut)) return;
    const Corners& c = n->cs->radius;
    QRectF r = n->rect().adjusted(-2, -2, 2, 2);
    Corners rc{c.tl + 2, c.tr + 2, c.br + 2, c.bl + 2};
    // Where the ring would leave the window (a title bar button in its corner), or the box that
    // clips an element shown whole (a row as wide as its list), it is drawn inside the element,
    // whole, rather than cut at that edge. The clip of the paint itself has no say in it, so that
    // a part repainted draws the ring where a whole paint does.
    const Node* top = n;
    while (top->parent) top = top->parent;
    QRectF held = top->rect();
    if (n->parent && !children_painted(n->parent, top->rect(), held)) held = top->rect();
    const bool inside = !top->rect().contains(r) ||
                        (!held.contains(r) && held.adjusted(-0.5, -0.5, 0.5, 0.5).contains(n->rect()));
    if (inside) r = n->rect(), rc = c;
    if (!r.intersects(cut)) return;
    if (env.texts) {
        const Node* named = n;
        while (named && named->id.empty()) named = named->parent;
        env.texts->push_back({'r', {}, named ? named->id : std::string_view(), r & cut, p.opacity()});
    }
    p.save();
    p.setClipRect(cut, Qt::IntersectClip);
    p.setPen(QPen(QColor::fromRgba(env.ring_argb), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded_path(r.adjusted(1, 1, -1, -1), rc));
    // On a fill of the ring's own colour (a primary button) the ring would only make the button
    // look larger: a line in the colour of the text on that fill lies inside the ring's edge.
    if (const Background& bg = n->cs->bg; bg.kind != Background::None) {
        const QColor fill = to_qcolor(bg.a), ring = QColor::fromRgba(env.ring_argb);
        const int near = std::max({std::abs(fill.red() - ring.red()), std::abs(fill.green() - ring.green()),
                                   std::abs(fill.blue() - ring.blue())});
        if (fill.alphaF() >= 0.5f && near <= 48) {
            const QRectF in = inside ? r.adjusted(2, 2, -2, -2) : n->rect();
            const float d = inside ? 2.5f : 0.5f;
            const auto less = [d](float v) { return std::max(0.f, v - d); };
            p.setPen(QPen(to_qcolor(kit_theme().primary_foreground), 1));
            p.drawPath(rounded_path(in.adjusted(0.5, 0.5, -0.5, -0.5),
                                    Corners{less(c.tl), less(c.tr), less(c.br), less(c.bl)}));
        }
    }
    p.restore();
}

// The layer the element is painted with: its nearest layer at or above it, else the root.
const Node* owning_layer(const Node* n) {
    const Node* top = n;
    for (; n; n = n->parent) {
        if (n->layer >= 0) return n;
        top = n;
    }
    return top;
}

// The layers the walk found, and those found inside them, in the same priority order; `uncut`
// runs before the cover layer paints and after each batch.
void paint_layers(QPainter& p, const QRectF& clip, PaintEnv& env, const std::function<void()>& uncut,
                  const Node* cover_layer = nullptr) {
    for (std::size_t done = 0;;) {
        std::vector<Node*> batch(env.layers.begin() + static_cast<std::ptrdiff_t>(done), env.layers.end());
        if (batch.empty()) break;
        done = env.layers.size();
        std::stable_sort(batch.begin(), batch.end(), [](Node* a, Node* b) { return a->layer < b->layer; });
        for (Node* l : batch) {
            if (l == env.skip) continue;
            if (l == cover_layer && uncut) uncut();
            paint_node(p, l, clip, env, true);
            if (env.ring && owning_layer(env.ring) == l) paint_ring(p, env.ring, clip, env);
        }
        if (uncut) uncut();
    }
}

// Before (pass 0) or after (pass 1) `child` among its parent's children, in paint order.
template <typename Fn>
void siblings_around(Node* child, bool after, Fn&& fn) {
    bool seen = false;
    for (int pass = 0; pass < 2; ++pass)
        for (Node* c = child->parent->first; c; c = c->next) {
            if ((pass == 0) == (c->cs->position == Position::Absolute)) continue;
            if (c == child) {
                seen = true;
                continue;
            }
            if (seen == after) fn(c);
        }
}

// The tree painted as paint_node paints it from the root, from `start` on: what comes before it in
// paint order is only searched for its layers; the boxes after it, and the bars of the scroll
// containers around it, are painted as they would be.
void paint_from(QPainter& p, const Node* start, const QRectF& clip, PaintEnv& env) {
    std::vector<Node*> path;
    for (auto* n = const_cast<Node*>(start); n; n = n->parent) path.push_back(n);
    std::reverse(path.begin(), path.end());
    std::vector<QRectF> clips(path.size(), clip);
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        QRectF pb;
        clips[i + 1] = clips[i];
        if (cuts_children(path[i], pb)) {
            p.save();
            p.setClipRect(pb, Qt::IntersectClip);
            clips[i + 1] &= pb;
        }
        siblings_around(path[i + 1], false, [&](Node* c) { layers_as_painted(c, clips[i + 1], env.layers); });
    }
    paint_node(p, path.back(), clips.back(), env, false);
    for (std::size_t i = path.size() - 1; i-- > 0;) {
        siblings_around(path[i + 1], true, [&](Node* c) { paint_node(p, c, clips[i + 1], env, false); });
        QRectF pb;
        if (cuts_children(path[i], pb)) p.restore();
        const Style& s = *path[i]->cs;
        if (!env.stopped && (s.overflow_y == Overflow::Scroll || path[i]->kind == Kind::List))
            paint_scrollbar(p, path[i], s, clips[i], env);
    }
}

}  // namespace

namespace {

const Node* opaque_below(const Node* n, const QRect& want, bool root) {
    const Style& s = *n->cs;
    if (s.display == Display::None || !s.visible || s.opacity < 1 || s.rotation != 0 ||
        (!root && n->layer >= 0))
        return nullptr;
    const Node* own = nullptr;
    if (s.bg.kind == Background::Solid && s.bg.a.a >= 1 && !s.radius.any()) {
        const QRectF r = n->rect();
        const QRect inner = whole_pixels(r);
        if (inner.contains(want)) own = n;
    }
    // Below a box that cuts its children the way down goes on only where the cut takes nothing
    // off: a rounded cut may take corners.
    QRectF pb;
    if (cuts_children(n, pb) && (s.radius.any() || !pb.contains(QRectF(want)))) return own;
    // The children holding all of the clip, the topmost first: whatever lies over the one taken is
    // painted after it anyway.
    // (The topmost few: more boxes than that over one small part are not worth the search.)
    std::array<const Node*, 8> holding{};
    std::size_t held = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const Node* c = n->first; c; c = c->next)
            if ((pass == 0) != (c->cs->position == Position::Absolute) && c->rect().contains(QRectF(want)))
                holding[held++ % holding.size()] = c;
    for (std::size_t k = 0; k < std::min(held, holding.size()); ++k)
        if (const Node* deeper = opaque_below(holding[(held - 1 - k) % holding.size()], want, false))
            return deeper;
    return own;
}

}  // namespace

const Node* opaque_start(const Node* root, const QRectF& clip, qreal dpr) {
    // Whole logical pixels are whole device pixels only at a whole scale.
    if (!root || clip.isEmpty() || dpr != std::floor(dpr)) return nullptr;
    return opaque_below(root, clip.toAlignedRect(), true);
}

namespace {

// Adds to `out` the whole pixels of `box` that `n` or a box inside it surely fills with an opaque
// colour or a gradient between two, looking `depth` levels down through boxes that paint nothing opaque
// themselves.
void opaque_parts(const Node* n, const QRect& box, int depth, QRegion& out) {
    const Style& s = *n->cs;
    if (s.display == Display::None || !s.visible || s.opacity < 1 || s.rotation != 0 || n->layer >= 0 ||
        !overlaps(n->ink, QRectF(box)))
        return;
    const bool opaque = (s.bg.kind == Background::Solid && s.bg.a.a >= 1) ||
                        (s.bg.kind == Background::Linear && s.bg.a.a >= 1 && s.bg.b.a >= 1);
    if (opaque && !s.radius.any())
        if (const QRect own = whole_pixels(n->rect()) & box; !own.isEmpty()) {
            out += own;
            if (own == box) return;
        }
    if (depth == 0) return;
    QRect inside = box;
    if (QRectF pb; cuts_children(n, pb)) {
        if (s.radius.any()) return;
        inside &= whole_pixels(pb);
    }
    for (const Node* c = n->first; c; c = c->next) opaque_parts(c, inside, depth - 1, out);
}

}  // namespace

QRegion covered_after(const Node* n, const QRect& box, qreal dpr) {
    QRegion out;
    if (dpr != std::floor(dpr) || box.isEmpty()) return out;
    // The boxes after each of `n`'s ancestors among its siblings, up to its layer (the tree around
    // a layer is painted before it); each only where nothing around it fades or turns it: from the
    // outermost box that does on up.
    const Node* from = n;
    for (const Node* a = n->parent; a; a = a->parent)
        if (a->cs->opacity < 1 || a->cs->rotation != 0) from = a;
    bool plain = from == n;
    for (const Node* c = n; c->parent && c->layer < 0; c = c->parent)
        if ((plain |= c == from))
            siblings_around(const_cast<Node*>(c), true,
                            [&](const Node* later) { opaque_parts(later, box, 3, out); });
    return out;
}

void paint_layer(QPainter& p, Node* layer, const QRectF& clip, PaintEnv& env) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    env.layers.assign(1, layer);
    paint_layers(p, clip, env, {});
}

void paint_tree(QPainter& p, Node* root, const QRectF& clip, PaintEnv& env, const OpaqueCover& cover) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    env.layers.clear();
    const bool ring_below = env.ring && owning_layer(env.ring) == root;
    if (env.start && !cover.layer) {
        paint_from(p, env.start, clip, env);
        if (env.stopped) return;
        if (ring_below) paint_ring(p, env.ring, clip, env);
        paint_layers(p, clip, env, {});
        return;
    }
    // What an opaque layer covers is neither painted nor filled before it: the part of a large
    // box outside it is still painted, cut to what shows.
    bool cut = false;
    if (cover.layer) {
        p.save();
        p.setClipRegion(QRegion(clip.toAlignedRect()) - QRegion(cover.rect), Qt::IntersectClip);
        // A few pixels in: a glyph may reach a little past its box.
        env.hidden = QRectF(cover.rect).adjusted(4, 4, -4, -4);
        cut = true;
    }
    const auto uncut = [&] {
        if (!cut) return;
        p.restore();
        env.hidden = QRectF();
        cut = false;
    };
    paint_node(p, root, clip, env, false);
    if (env.stopped) return uncut();
    if (ring_below) paint_ring(p, env.ring, clip, env);
    paint_layers(p, clip, env, uncut, cover.layer);
    uncut();
}

QSizeF asset_natural_size(std::string_view path) {
    if (path.ends_with(".svg")) {
        std::lock_guard lk(caches().mu);
        auto r = svg_renderer(path);
        return r ? QSizeF(r->defaultSize()) : QSizeF(0, 0);
    }
    QImage img = asset_image(path);
    return QSizeF(img.size());
}

QImage asset_image(std::string_view path) {
    auto& c = caches();
    std::lock_guard lk(c.mu);
    uint64_t k = hash_bytes(path, 0x1A6);
    if (auto* i = c.images.find(k)) return *i;
    QImage img;
    if (auto bytes = load_asset(path)) img = QImage::fromData(*bytes);
    if (!img.isNull()) img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return c.images.put(k, img);
}

uint64_t shape_key(std::string_view path, QSize dev) {
    return hash_mix(hash_bytes(path, 0x5A7), (uint64_t(dev.width()) << 32) ^ uint64_t(dev.height()));
}

QImage render_shape(QSvgRenderer& r, QSize dev) {
    QImage img(dev, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    r.render(&p, QRectF(QPointF(0, 0), QSizeF(dev)));
    return img;
}

QImage tinted_svg(std::string_view path, QSize dev, uint32_t argb) {
    auto& c = caches();
    std::lock_guard lk(c.mu);
    uint64_t k = hash_mix(hash_bytes(path, 0x7E1),
                          (uint64_t(dev.width()) << 48) ^ (uint64_t(dev.height()) << 32) ^ argb);
    if (auto* i = c.tinted.find(k)) return *i;
    const uint64_t sk = shape_key(path, dev);
    QImage img;
    if (auto* shape = c.shapes.find(sk)) {
        img = shape->copy();
    } else if (auto r = svg_renderer(path)) {
        const QImage made = render_shape(*r, dev);
        c.shapes.put(sk, made, static_cast<std::size_t>(made.sizeInBytes()));
        img = made.copy();
    }
    if (!img.isNull()) {
        // The icon's shape is a mask: its own colours do not matter.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(img.rect(), QColor::fromRgba(argb));
    }
    return c.tinted.put(k, img);
}

void prepare_svg(std::string_view path, QSize dev) {
    if (dev.isEmpty()) return;
    auto& c = caches();
    const uint64_t sk = shape_key(path, dev);
    uint64_t generation = 0;
    {
        std::lock_guard lk(c.mu);
        if (c.shapes.find(sk)) return;
        generation = c.generation;
    }
    // Made off the lock with a document of this thread's own: the painting thread is never held
    // up by it, and makes a shape it needs sooner itself.
    const auto bytes = load_asset(path);
    if (!bytes) return;
    QSvgRenderer r(*bytes);
    g_svg_parsed.fetch_add(1, std::memory_order_relaxed);
    if (!r.isValid()) return;
    const QImage made = render_shape(r, dev);
    std::lock_guard lk(c.mu);
    if (c.generation != generation || c.shapes.find(sk)) return;
    c.shapes.put(sk, made, static_cast<std::size_t>(made.sizeInBytes()));
}

uint64_t svg_documents_parsed() {
    return g_svg_parsed.load(std::memory_order_relaxed);
}

QImage shadow_image(QSizeF box, const Corners& r, const Shadow& s, qreal dpr) {
    auto& c = caches();
    std::lock_guard lk(c.mu);
    uint64_t k = hash_mix(fkey(static_cast<float>(box.width())), fkey(static_cast<float>(box.height())));
    k = hash_mix(k, fkey(r.tl) ^ (fkey(r.tr) << 32));
    k = hash_mix(k, fkey(r.br) ^ (fkey(r.bl) << 32));
    k = hash_mix(k, fkey(s.blur) ^ (uint64_t(to_argb(s.color)) << 32));
    k = hash_mix(k, fkey(static_cast<float>(dpr)));
    if (auto* i = c.shadows.find(k)) return *i;
    QSize dev(static_cast<int>(std::ceil((box.width() + 2 * s.blur) * dpr)),
              static_cast<int>(std::ceil((box.height() + 2 * s.blur) * dpr)));
    const QColor col = to_qcolor(s.color);
    QImage img;
    if (!r.any()) {
        // A square-cornered box blurs as the product of its two blurred edges: two short passes
        // instead of six over the whole picture.
        const double x0 = s.blur * dpr, y0 = s.blur * dpr;
        const auto ex =
            blurred_edge(dev.width(), x0, x0 + box.width() * dpr, static_cast<float>(s.blur * dpr));
        const auto ey =
            blurred_edge(dev.height(), y0, y0 + box.height() * dpr, static_cast<float>(s.blur * dpr));
        img = QImage(dev, QImage::Format_ARGB32_Premultiplied);
        const auto px = coverage_pixels(col);
        for (int y = 0; y < dev.height(); ++y) {
            auto* d = reinterpret_cast<QRgb*>(img.scanLine(y));
            const int row = ey[y];
            for (int x = 0; x < dev.width(); ++x) d[x] = px[ex[x] * row / 255];
        }
    } else {
        QImage alpha(dev, QImage::Format_Alpha8);
        alpha.fill(0);
        {
            QPainter p(&alpha);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.scale(dpr, dpr);
            p.fillPath(rounded_path(QRectF(QPointF(s.blur, s.blur), box), r), Qt::black);
        }
        blur_alpha(alpha, static_cast<float>(s.blur * dpr));
        img = colorize(alpha, col);
    }
    img.setDevicePixelRatio(dpr);
    return c.shadows.put(k, img, static_cast<std::size_t>(img.sizeInBytes()));
}

void clear_paint_caches() {
    auto& c = caches();
    std::lock_guard lk(c.mu);
    c.svg.clear();
    c.images.clear();
    c.tinted.clear();
    c.shapes.clear();
    ++c.generation;
    c.shadows.clear();
    c.rounded.clear();
    c.gradient_rows.clear();
    c.gradient_pictures.clear();
    scaled_images().clear();
}

std::size_t shadow_cache_bytes() {
    auto& c = caches();
    std::lock_guard lk(c.mu);
    return c.shadows.bytes;
}

std::size_t scaled_image_bytes() {
    std::lock_guard lk(caches().mu);
    return scaled_images().bytes;
}

QImage image_held_by(std::shared_ptr<const void> owner, const uchar* bits, int width, int height,
                     qsizetype bytes_per_line, QImage::Format format) {
    auto* held = new std::shared_ptr<const void>(std::move(owner));
    return QImage(
        bits, width, height, bytes_per_line, format,
        [](void* info) { delete static_cast<std::shared_ptr<const void>*>(info); }, held);
}

}  // namespace tfw
