#include "tfw/damage.h"

#include <algorithm>
#include <cmath>

#include "tfw/element.h"
#include "tfw/text.h"

namespace tfw {

namespace {
// Two canvases whose keys say they draw alike at the same box.
bool same_drawing(const Node* a, const Node* b) {
    return a->drawn != 0 && a->drawn == b->drawn;
}

// QRectF's intersection, here where every box of a frame is cut to its clip: inline, not a call.
QRectF meet(const QRectF& a, const QRectF& b) {
    const auto span = [](qreal at, qreal len, qreal& lo, qreal& hi) {
        lo = hi = at;
        (len < 0 ? lo : hi) += len;
        return lo != hi;
    };
    qreal l1, r1, l2, r2, t1, b1, t2, b2;
    if (!span(a.x(), a.width(), l1, r1) || !span(b.x(), b.width(), l2, r2) || l1 >= r2 || l2 >= r1 ||
        !span(a.y(), a.height(), t1, b1) || !span(b.y(), b.height(), t2, b2) || t1 >= b2 || t2 >= b1)
        return {};
    const qreal x = std::max(l1, l2), y = std::max(t1, t2);
    return {x, y, std::min(r1, r2) - x, std::min(b1, b2) - y};
}

}  // namespace

bool paints_alike(const Node* a, const Node* b, const QRectF& seen) {
    if (a->kind != b->kind || a->layer != b->layer || (a->kind == Kind::Canvas && !same_drawing(a, b)) ||
        a->live || b->live || a->animated != b->animated)
        return false;
    if (a->x != b->x || a->y != b->y || a->w != b->w || a->h != b->h || a->scroll_pos != b->scroll_pos ||
        a->max_scroll_y != b->max_scroll_y)
        return false;
    // What the subtree may paint, where it can show: rows coming past the window's edge under a
    // list that does not cut them grow its root's ink, and all of the window counted as changed.
    if (seen.isValid() ? meet(a->ink, seen) != meet(b->ink, seen) : a->ink != b->ink) return false;
    if (a->block != b->block) return false;
    if (b->prev == a) return true;  // built alike: the same content and look
    if (a->text != b->text || a->asset != b->asset) return false;
    if (!a->image != !b->image) return false;
    // An animation's frames are its own and may be gone with the last frame: told apart by place.
    if (a->image && (a->animated ? a->image != b->image : a->image->cacheKey() != b->image->cacheKey()))
        return false;
    return a->cs->same_bytes(*b->cs);
}

namespace {

bool spans_alike(const Node* a, const Node* b) {
    // Kept spans are told by their key.
    if (a->spans_key || b->spans_key) return a->spans_key == b->spans_key;
    const TextSpan *x = a->spans, *y = b->spans;
    for (; x && y; x = x->next, y = y->next)
        if (x->start != y->start || x->end != y->end || x->tag != y->tag || x->box_w != y->box_w ||
            x->box_h != y->box_h || x->inline_asset != y->inline_asset || !x->over.same_bytes(y->over) ||
            !x->hover != !y->hover || (x->hover && !x->hover->same_bytes(*y->hover)))
            return false;
    return !x && !y;
}

}  // namespace

bool built_alike(const Node* a, const Node* b) {
    if (a->restyled || a->kind != b->kind || a->layer != b->layer || a->child_count != b->child_count ||
        a->live || b->live || a->animated || b->animated || a->frame_in > 0 || b->frame_in > 0 || a->input ||
        b->input || a->list || b->list || b->anchoring)  // placed by another box of its frame
        return false;
    if (a->drawn != b->drawn) return false;
    const Style& s = *b->cs;
    if (s.overflow_x == Overflow::Scroll || s.overflow_y == Overflow::Scroll) return false;
    if (a->text != b->text || a->asset != b->asset || !a->image != !b->image) return false;
    if (a->image && a->image->cacheKey() != b->image->cacheKey()) return false;
    // A picture by name takes its natural size once it has loaded, unless both sides are given.
    if (!b->image && !b->asset.empty() && (s.width.unit != Length::Px || s.height.unit != Length::Px))
        return false;
    return spans_alike(a, b) && a->cs->same_bytes(s);
}

void match_last_frame(Node* root, ShownTable& shown) {
    // Measures of a box whose own size is a share of its parent's hold only for that parent's size.
    const auto own_share = [](const Style& s) {
        return s.width.unit == Length::Pct || s.height.unit == Length::Pct || s.min_w.unit == Length::Pct ||
               s.min_h.unit == Length::Pct || s.max_w.unit == Length::Pct || s.max_h.unit == Length::Pct;
    };
    auto walk = [&](auto&& self, Node* n) -> bool {
        const Shown* was = shown.find(n->key);
        const Node* o = was ? was->node : nullptr;
        bool alike = o && built_alike(o, n);
        const Node* oc = alike ? o->first : nullptr;
        for (Node* c = n->first; c; c = c->next) {
            const bool same = self(self, c);
            alike = alike && same && c->prev == oc;
            if (oc) oc = oc->next;
        }
        n->prev = alike ? o : nullptr;
        if (alike && !own_share(*n->cs)) {
            std::copy(std::begin(o->mc), std::end(o->mc), std::begin(n->mc));
            n->mcn = o->mcn;
            n->mc_next = o->mc_next;
            n->bl_w = o->bl_w, n->bl_h = o->bl_h, n->bl = o->bl;
        }
        return alike;
    };
    if (root) walk(walk, root);
}

QRectF painted_box(const Node* n) {
    if (n->ink.isEmpty() && !n->block) return {};  // not laid out (hidden) or paints nothing
    QRectF r = n->ink;
    if (n->block) {
        const Style& s = *n->cs;
        r |= QRectF(n->x + s.border_w.l + s.padding.l, n->y + s.border_w.t + s.padding.t,
                    std::max(n->block->max_line_w, n->block->width), n->block->height);
    }
    return r.adjusted(-4, -4, 4, 4);
}

bool paints_nothing_itself(const Node* n) {
    return n->layer < 0 && draws_nothing_itself(n);
}

bool draws_nothing_itself(const Node* n) {
    const Style& s = *n->cs;
    const Edges& e = s.border_w;
    return n->kind == Kind::Div && s.shadows.begin() == s.shadows.end() &&
           (s.bg.kind == Background::None || (s.bg.kind == Background::Solid && s.bg.a.a <= 0)) &&
           !s.border_sides.colored && !s.border_sides.dashed &&
           ((e.t <= 0 && e.r <= 0 && e.b <= 0 && e.l <= 0) || s.border_color.a <= 0) &&
           s.overflow_y != Overflow::Scroll;
}

// The fields a box paints with or hands down to what it holds: all but those of the layout.
static bool same_paint_fields(const Style& a, const Style& b) {
#define TFW_PAINTS_L 0
#define TFW_PAINTS_P 1
#define TFW_PAINTS_T 1
#define TFW_X(name, type, def, group) \
    if (TFW_PAINTS_##group && !(a.name == b.name)) return false;
    TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X
#undef TFW_PAINTS_L
#undef TFW_PAINTS_P
#undef TFW_PAINTS_T
    return true;
}

// A box that paints nothing of its own and leaves what it holds as it is (no clip, fade or turn),
// placed or sized otherwise alone: its pixels are its children's, each compared on its own. The
// toast's holder across the window's foot, moved by a dialog, had repainted that whole band.
static bool only_holder_moved(const Node* a, const Node* b) {
    const auto plain = [](const Node* n) {
        const Style& s = *n->cs;
        return draws_nothing_itself(n) && !n->live && !n->animated && s.overflow_x == Overflow::Visible &&
               s.overflow_y == Overflow::Visible && s.opacity >= 1 && s.rotation == 0 && s.visible &&
               s.display != Display::None;
    };
    return a->layer == b->layer && plain(a) && plain(b) && a->scroll_pos == b->scroll_pos &&
           same_paint_fields(*a->cs, *b->cs);
}

QRegion look_band(const Node* n, const Style& before, const QRect& box) {
    const Style& now = *n->cs;
    const auto area = [](const QRect& r) { return qint64(r.width()) * r.height(); };
    const Edges& e = now.border_w;
    const QRectF inner =
        n->rect().adjusted(std::max(0.f, e.l), std::max(0.f, e.t), -std::max(0.f, e.r), -std::max(0.f, e.b));
    // A small inside (an avatar's) saves less than a clip of several boxes costs the step's paint:
    // told before anything else is looked at, thirty times a second.
    if (3 * inner.width() * inner.height() < qreal(area(box))) return QRegion(box);
    const auto inset_shadow = [](const Shadows& sh) {
        return std::any_of(sh.begin(), sh.end(), [](const Shadow& s) { return s.inset; });
    };
    Style rest = before;
    rest.border_color = now.border_color;
    rest.border_sides = now.border_sides;
    rest.shadows = now.shadows;
    if (n->kind == Kind::Input || n->kind == Kind::List || inset_shadow(before.shadows) ||
        inset_shadow(now.shadows) || !(rest == now))
        return QRegion(box);
    const Background& bg = now.bg;
    const auto opaque = [](const Hsla& c) { return to_qcolor(c).alpha() == 255; };
    // With no glow before or now, nothing under the box changes: only its border does, over any
    // fill (a speaker's name on its see-through chip).
    const bool glows =
        before.shadows.begin() != before.shadows.end() || now.shadows.begin() != now.shadows.end();
    if (glows && !(bg.kind == Background::Solid && opaque(bg.a)) &&
        !(bg.kind == Background::Linear && opaque(bg.a) && opaque(bg.b)))
        return QRegion(box);
    // Faded or turned anywhere up the tree, the background lets the shadow under it show.
    for (const Node* a = n; a; a = a->parent) {
        const Style& s = *a->cs;
        if (s.opacity < 1 || s.rotation != 0 || !s.visible || s.display == Display::None) return QRegion(box);
    }
    // Rounded corners: the parts of the inner box clear of every corner's curve (the outer radius
    // reaches farther in than the inner one), a pixel in from edges that antialiasing blends.
    const Corners& c = now.radius;
    const qreal round =
        std::min<qreal>({std::max({c.tl, c.tr, c.br, c.bl}), inner.width() / 2, inner.height() / 2});
    const auto whole_inside = [](const QRectF& r) {
        const QRectF in = r.adjusted(1, 1, -1, -1);
        const int l = int(std::ceil(in.left())), t = int(std::ceil(in.top())),
                  rr = int(std::floor(in.right())), b = int(std::floor(in.bottom()));
        return rr > l && b > t ? QRect(QPoint(l, t), QPoint(rr - 1, b - 1)) : QRect();
    };
    QRegion band(box);
    if (round <= 0) {
        band -= whole_inside(inner);
    } else {
        const qreal k = round * (1 - M_SQRT1_2);
        band -= whole_inside(inner.adjusted(round, 0, -round, 0));
        band -= whole_inside(inner.adjusted(0, round, 0, -round));
        band -= whole_inside(inner.adjusted(k, k, -k, -k));
    }
    qint64 left = 0;
    for (const QRect& r : band) left += area(r);
    return 3 * (area(box) - left) < area(box) ? QRegion(box) : band;
}

QRegion changed_boxes(const Node* root, const QRect& all, ShownTable& shown, ShownTable& next, bool& whole,
                      FreshLayers* fresh) {
    QRegion changed;
    // A change that is not one of the new layers' own boxes.
    const auto note = [fresh](bool own, const QRect& r) {
        if (!fresh || r.isEmpty()) return;
        (own ? fresh->own : fresh->below) = true;
        if (own) fresh->own_boxes += r;
        if (own || fresh->below_many) return;
        if (fresh->below_boxes.size() < FreshLayers::kFewBelow)
            fresh->below_boxes.push_back(r);
        else
            fresh->below_many = true;
    };
    const uint64_t top = fresh ? fresh->top : 0;
    next.clear(shown.boxes().size() + 64);
    const auto key = [](const Node* n) { return n ? n->key : 0; };
    // A layer is painted after the tree: one the last frame had not, put among a box's children
    // or after it, changes nothing of the box's own paint; nor does a new box that paints nothing
    // of its own (the holder that places a layer): what it holds is compared on its own.
    const auto past_new_layers = [&](const Node* c) {
        while (c && (c->layer >= 0 || paints_nothing_itself(c)) && !shown.contains(c->key)) c = c->next;
        return key(c);
    };
    // A box paints inside the boxes above it that clip their children; a layer is painted on its own.
    // `same`: inside a subtree built alike to the last frame's and laid out as it was, where every
    // box stands, looks and is linked as its `prev` did: only a paint function may paint otherwise.
    struct Relinked {
        const Node* node;
        QRectF box, was_box;
        uint64_t next, first;  // the last frame's links
        bool in_fresh;
        uint64_t was_layer;
    };
    std::vector<Relinked> relinked;
    auto walk = [&](auto&& self, const Node* n, QRectF clip, bool in_fresh, uint64_t in_layer,
                    bool same) -> void {
        const bool layer = n->layer >= 0 && n != root;
        if (n->layer >= 0) clip = QRectF(all);
        const QRectF box = meet(painted_box(n), clip);
        if (layer && !in_layer) {
            in_layer = n->key;
            if (top && n->key == top) in_fresh = true;
        }
        const Shown now{n->key, key(n->parent), key(n->next), key(n->first), n, box, in_layer, false};
        if (!next.add(now)) whole = true;  // two boxes of one key
        if (!whole) {
            if (Shown* was = shown.find(n->key); !was) {
                if (fresh && layer && in_layer == n->key) {
                    in_fresh = true;
                    fresh->layers.push_back(n);
                }
                if (!paints_nothing_itself(n)) {
                    changed += box.toAlignedRect();
                    note(in_fresh, box.toAlignedRect());
                }
            } else {
                was->seen = true;
                const auto linked_otherwise = [&] {
                    return (was->next != now.next && was->next != past_new_layers(n->next)) ||
                           (was->first != now.first && was->first != past_new_layers(n->first));
                };
                const bool otherwise =
                    same ? n->kind == Kind::Canvas && !n->drawn
                         : was->parent != now.parent ||
                               (!paints_alike(was->node, n, clip) && !only_holder_moved(was->node, n));
                if (!otherwise && !same && linked_otherwise()) {
                    // Told once every box of the frame is known: a neighbour that went may be a
                    // layer or a holder painting nothing, whose place changed nothing of this one.
                    relinked.push_back({n, box, was->box, was->next, was->first, in_fresh, was->layer});
                } else if (otherwise) {
                    changed += box.toAlignedRect() | was->box.toAlignedRect();
                    note(in_fresh, box.toAlignedRect());
                    note(top && was->layer == top, was->box.toAlignedRect());
                } else {
                    same = same || (n->taken && n->prev == was->node);
                }
            }
        }
        const Style& s = *n->cs;
        if (s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible)
            clip = meet(clip, n->rect().adjusted(s.border_w.l - 4, s.border_w.t - 4, 4 - s.border_w.r,
                                                 4 - s.border_w.b));
        for (const Node* c = n->first; c; c = c->next) self(self, c, clip, in_fresh, in_layer, same);
    };
    if (root) walk(walk, root, QRectF(all), false, 0, false);
    // Past the neighbours of the last frame that went and painted nothing where the boxes left
    // are: layers, and boxes that painted nothing of their own (a menu's holder, closed).
    const auto past_gone = [&](uint64_t k) {
        for (std::size_t guard = 0; k && guard < 64; ++guard) {
            const Shown* was = shown.find(k);
            if (!was || was->seen || !(was->node->layer >= 0 || paints_nothing_itself(was->node))) break;
            k = was->next;
        }
        return k;
    };
    for (const Relinked& r : relinked) {
        if (whole) break;
        const Node* n = r.node;
        const bool next_same = r.next == key(n->next) || past_gone(r.next) == past_new_layers(n->next);
        const bool first_same = r.first == key(n->first) || past_gone(r.first) == past_new_layers(n->first);
        if (next_same && first_same) continue;
        changed += r.box.toAlignedRect() | r.was_box.toAlignedRect();
        note(r.in_fresh, r.box.toAlignedRect());
        note(top && r.was_layer == top, r.was_box.toAlignedRect());
    }
    // A box that went and painted nothing of its own (a closed menu's holder) leaves its pixels to
    // what it held, which went with it, each box noted on its own.
    if (!whole)
        for (const Shown& was : shown.boxes())
            if (!was.seen && !paints_nothing_itself(was.node)) {
                changed += was.box.toAlignedRect();
                note(top && was.layer == top, was.box.toAlignedRect());
            }
    std::swap(shown, next);
    return changed;
}

namespace {
std::size_t shown_slot(uint64_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

void ShownTable::clear(std::size_t expect) {
    boxes_.clear();
    after_ = 0;
    repeated_ = false;
    std::size_t n = 64;
    while (n < 2 * expect) n *= 2;
    if (slots_.size() == n)
        std::fill(slots_.begin(), slots_.end(), std::pair<uint64_t, uint32_t>{});
    else
        slots_.assign(n, {});
}

void ShownTable::index(uint32_t i) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = shown_slot(boxes_[i].key, mask);; s = (s + 1) & mask)
        if (!slots_[s].second) {
            slots_[s] = {boxes_[i].key, i + 1};
            return;
        }
}

bool ShownTable::add(const Shown& box) {
    if (2 * (boxes_.size() + 1) > slots_.size()) {
        slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), {});
        for (uint32_t i = 0; i < boxes_.size(); ++i) index(i);
    }
    // One probe finds the key there already or the free slot it goes to.
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = shown_slot(box.key, mask);
    for (; slots_[s].second; s = (s + 1) & mask)
        if (slots_[s].first == box.key) return repeated_ = true, false;
    boxes_.push_back(box);
    slots_[s] = {box.key, static_cast<uint32_t>(boxes_.size())};
    return true;
}

uint32_t ShownTable::lookup(uint64_t key) const {
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = shown_slot(key, mask);; s = (s + 1) & mask)
        if (!slots_[s].second || slots_[s].first == key) return slots_[s].second;
}

Shown* ShownTable::find(uint64_t key) {
    // Frames mostly keep their boxes in the same order: the next box is tried before the index.
    if (after_ < boxes_.size() && boxes_[after_].key == key) return &boxes_[after_++];
    const uint32_t i = lookup(key);
    if (!i) return nullptr;
    after_ = i;
    return &boxes_[i - 1];
}

}  // namespace tfw
