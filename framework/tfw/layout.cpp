#include "tfw/layout.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <QTextLine>

#include "tfw/input.h"
#include "tfw/paint.h"
#include "tfw/state.h"
#include "tfw/text.h"

namespace tfw {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
inline bool def(float v) {
    return !std::isnan(v);
}

float resolve_len(Length l, float base) {
    switch (l.unit) {
        case Length::Px:
            return l.v;
        case Length::Pct:
            return def(base) && std::isfinite(base) ? l.v * base / 100.f : kNaN;
        default:
            return kNaN;
    }
}

float clampf(float v, float mn, float mx) {
    if (def(mx) && v > mx) v = mx;
    if (def(mn) && v < mn) v = mn;
    return v;
}

// A text element is asked for its layout several times a pass (each measure, the arrange, its
// baseline), and the text cache hashes its text and look every time: the answers for the unwrapped
// layout and for the last width asked are kept per element for the pass. Elements and their
// resolved looks do not change during a pass; the outermost pass starts the table afresh, since
// arena addresses come back in the next frame.
class TextMemo {
  public:
    void begin_pass() {
        if (depth_++ > 0) return;
        if (++gen_ == 0) {
            std::fill(slots_.begin(), slots_.end(), Slot{});
            gen_ = 1;
        }
        used_ = 0;
    }
    void end_pass() { --depth_; }

    const TextBlock& get(const Node* n, float wrap_width, LayoutEnv& env) {
        Slot& sl = slot(n);
        if (wrap_width < 0 && sl.unwrapped) return *sl.unwrapped;
        if (wrap_width >= 0 && sl.wrapped && sl.width == wrap_width) return *sl.wrapped;
        const TextBlock& b = env.text->get(*n, *n->cs, wrap_width);
        if (wrap_width < 0) {
            sl.unwrapped = &b;
        } else {
            sl.width = wrap_width;
            sl.wrapped = &b;
        }
        return b;
    }

  private:
    struct Slot {
        const Node* n = nullptr;
        uint32_t gen = 0;
        float width = -1;
        const TextBlock* unwrapped = nullptr;
        const TextBlock* wrapped = nullptr;
    };
    // Open addressing by the element's address; a slot of an earlier pass counts as empty.
    Slot& slot(const Node* n) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = ((reinterpret_cast<std::uintptr_t>(n) >> 4) * 0x9E3779B97F4A7C15ull >> 32) & mask;
        for (;; i = (i + 1) & mask) {
            Slot& sl = slots_[i];
            if (sl.gen != gen_) {
                sl = Slot{n, gen_};
                ++used_;
                return sl;
            }
            if (sl.n == n) return sl;
        }
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
        used_ = 0;
        for (const Slot& o : old)
            if (o.gen == gen_) slot(o.n) = o;
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    uint32_t gen_ = 0, depth_ = 0;
};

thread_local TextMemo t_text_memo;

const TextBlock& text_block(const Node* n, float wrap_width, LayoutEnv& env) {
    return t_text_memo.get(n, wrap_width, env);
}

// A text long enough that it likely wraps at `cw`: its characters at a narrow average advance
// (0.4 of the font size; most letters take more) pass it. Only a guess at which layout to ask
// first: a wrong one costs a layout, never a different answer.
bool likely_wraps(const Node* n, const Style& s, float cw) {
    if (s.nowrap || s.ellipsis || s.cells || !std::isfinite(cw) || cw <= 0) return false;
    const float goal = cw / (s.font_size * 0.4f);
    const std::string_view t = n->text;
    if (float(t.size()) <= goal) return false;  // no more characters than bytes
    if (t.find('\n') != std::string_view::npos) return false;
    // Counted only as far as the goal: a long message is asked about several times a pass.
    std::size_t chars = 0;
    for (const char c : t)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && float(++chars) > goal) return true;
    return false;
}

// The text's layout at `cw` when the text likely wraps there and its lines prove that its unwrapped
// layout is wider than `cw` (a rounding's reach given): both layouts shape the same glyphs, so the
// unwrapped width is at least what the lines hold added up (a pixel a break given away). Else null,
// and the unwrapped layout decides. A long paragraph is then shaped once, not twice. The last line
// of a text at its line limit may be cut short with an ellipsis: only the lines before it count.
const TextBlock* wrapped_past(const Node* n, float cw, LayoutEnv& env) {
    if (!likely_wraps(n, *n->cs, cw)) return nullptr;
    const TextBlock& w = text_block(n, cw, env);
    const int lines = w.layout.lineCount();
    const int clamp = n->cs->line_clamp;
    const int whole = clamp > 0 && lines >= clamp ? lines - 1 : lines;
    float held = 0;
    for (int i = 0; i < whole; ++i) held += static_cast<float>(w.layout.lineAt(i).naturalTextWidth());
    return lines >= 2 && held > cw + 0.05f + float(lines) ? &w : nullptr;
}

// The layout a text takes in a box `cw` wide: the unwrapped one where that fits and the text starts
// its lines at the left, else the one wrapped at `cw`.
const TextBlock& fitted_block(const Node* n, float cw, LayoutEnv& env) {
    if (n->cs->text_align != Align::Start) return text_block(n, cw, env);
    if (const TextBlock* w = wrapped_past(n, cw, env)) return *w;
    const TextBlock& u = text_block(n, -1, env);
    return u.width > cw + 0.05f ? text_block(n, cw, env) : u;
}

// Marks a layout pass for the text memo; passes nest (a list measures its rows inside the pass).
struct PassScope {
    PassScope() { t_text_memo.begin_pass(); }
    ~PassScope() { t_text_memo.end_pass(); }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;
};

struct Req {
    float w, h;    // definite border box or NaN
    float aw, ah;  // available border box (may be infinite)
    float pw, ph;  // containing inner size, for percentages
};

QSizeF compute(Node* n, Req r, bool arrange, LayoutEnv& env);

bool is_hidden(const Node* n) {
    return n->cs->display == Display::None;
}

// The smallest width the element can take without overflowing (CSS min-content, approximated:
// wrapping text may break anywhere).
float min_content_w(Node* n, LayoutEnv& env, bool top = true) {
    const Style& s = *n->cs;
    float pbh = s.padding.h() + s.border_w.h();
    // A fixed-width child contributes its width; the item itself is capped by its width elsewhere.
    if (!top && s.width.unit == Length::Px) return s.width.v;
    float mn = s.min_w.unit == Length::Px ? s.min_w.v : 0;
    float v = pbh;
    switch (n->kind) {
        case Kind::Text:
            if (s.nowrap && !s.ellipsis && s.overflow_x == Overflow::Visible)
                v += text_block(n, -1, env).width;
            break;
        case Kind::Div:
            if (s.overflow_x != Overflow::Visible) break;
            {
                float acc = 0;
                int cnt = 0;
                for (Node* c = n->first; c; c = c->next) {
                    if (is_hidden(c) || c->cs->position == Position::Absolute) continue;
                    float cw = min_content_w(c, env, false) + c->cs->margin.h();
                    if (s.dir == Dir::Row)
                        acc += cw, ++cnt;
                    else
                        acc = std::max(acc, cw);
                }
                if (s.dir == Dir::Row && cnt > 1 && !s.wrap) acc += s.gap_x * (cnt - 1);
                v += acc;
            }
            break;
        default:
            break;
    }
    return std::max(v, mn);
}

QSizeF leaf(Node* n, Req r, bool arrange, LayoutEnv& env) {
    const Style& s = *n->cs;
    float pbh = s.padding.h() + s.border_w.h(), pbv = s.padding.v() + s.border_w.v();
    float w = r.w, h = r.h;
    float minw = resolve_len(s.min_w, r.pw), maxw = resolve_len(s.max_w, r.pw);
    float minh = resolve_len(s.min_h, r.ph), maxh = resolve_len(s.max_h, r.ph);
    switch (n->kind) {
        case Kind::Text: {
            const TextBlock* b = nullptr;
            if (def(w)) {
                b = &fitted_block(n, std::max(0.f, w - pbh), env);
            } else {
                float room = std::isfinite(r.aw) ? std::max(0.f, r.aw - pbh) : kInf;
                if (def(maxw)) room = std::min(room, std::max(0.f, maxw - pbh));
                if (const TextBlock* wrapped = wrapped_past(n, room, env)) {
                    b = wrapped;
                    w = std::min(b->width, room) + pbh;
                } else if (b = &text_block(n, -1, env); b->width > room + 0.05f) {
                    b = &text_block(n, room, env);
                    w = (s.ellipsis ? room : std::min(b->width, room)) + pbh;
                } else {
                    w = b->width + pbh;
                }
                w = clampf(std::ceil(w * 64.f) / 64.f, minw, maxw);
            }
            if (!def(h)) h = clampf(b->height + pbv, minh, maxh);
            if (arrange) n->block = b;
            break;
        }
        case Kind::Svg:
        case Kind::Image: {
            QSizeF nat = n->image
                             ? QSizeF(n->image->size()) / std::max<qreal>(1, n->image->devicePixelRatio())
                             : (def(w) && def(h) ? QSizeF(w, h) : asset_natural_size(n->asset));
            if (!def(w) && !def(h)) {
                w = clampf(static_cast<float>(nat.width()) + pbh, minw, maxw);
                h = clampf(static_cast<float>(nat.height()) + pbv, minh, maxh);
            } else if (!def(w)) {
                w = nat.height() > 0 ? static_cast<float>((h - pbv) * nat.width() / nat.height()) + pbh : pbh;
            } else if (!def(h)) {
                h = nat.width() > 0 ? static_cast<float>((w - pbh) * nat.height() / nat.width()) + pbv : pbv;
            }
            break;
        }
        case Kind::Input: {
            if (!def(w)) w = clampf(std::isfinite(r.aw) ? r.aw : 160.f, minw, maxw);
            if (!def(h)) h = clampf(n->input->preferred_height(std::max(0.f, w - pbh)) + pbv, minh, maxh);
            break;
        }
        default:
            if (!def(w)) w = clampf(pbh, minw, maxw);
            if (!def(h)) h = clampf(pbv, minh, maxh);
            break;
    }
    return {w, h};
}

struct Item {
    Node* n;
    float mm1, mm2, cm1, cm2;  // margins on the main and cross axes
    float main_def, cross_def;
    float min_main, max_main, min_cross, max_cross;
    bool min_auto;
    float basis, hyp, target, cross;
    bool frozen, stretch;
    float base;  // distance from the border-box top to the first baseline (baseline items)
};

inline float outer_main(const Item& it) {
    return it.target + it.mm1 + it.mm2;
}

// Distance from the top of a border box of size w x h to its first text baseline. Boxes without
// text use their bottom edge; a nested box is taken as if its first item sat at the cross start,
// apart from centred and end-aligned rows.
float baseline_uncached(Node* n, float w, float h, LayoutEnv& env, int depth);

float baseline_of(Node* n, float w, float h, LayoutEnv& env, int depth = 0) {
    // Asked again for every measure of the row: the size rarely changes between them.
    if (n->bl_w == w && n->bl_h == h) return n->bl;
    n->bl = baseline_uncached(n, w, h, env, depth);
    n->bl_w = w;
    n->bl_h = h;
    return n->bl;
}

float baseline_uncached(Node* n, float w, float h, LayoutEnv& env, int depth) {
    const Style& s = *n->cs;
    const float top = s.border_w.t + s.padding.t;
    if (n->kind == Kind::Text) {
        float cw = std::max(0.f, w - s.padding.h() - s.border_w.h());
        const TextBlock* b = &fitted_block(n, cw, env);
        if (b->layout.lineCount() == 0) return top + b->line_h;
        QTextLine l = b->layout.lineAt(0);
        return top + static_cast<float>(l.position().y() + l.ascent());
    }
    if (n->kind != Kind::Div || depth > 32) return h;
    Node* first = nullptr;
    for (Node* c = n->first; c; c = c->next) {
        if (is_hidden(c) || c->cs->position == Position::Absolute) continue;
        if (!first) first = c;
        if (s.dir == Dir::Row && c->cs->align_self == Align::Baseline) {
            first = c;
            break;
        }
    }
    if (!first) return h;
    const float iw = std::max(0.f, w - s.padding.h() - s.border_w.h());
    const float ih = std::max(0.f, h - s.padding.v() - s.border_w.v());
    Req mr{kNaN, kNaN, iw, kInf, iw, ih};
    if (s.dir == Dir::Col && (s.align_items == Align::Stretch) && first->cs->width.is_auto())
        mr.w = std::max(0.f, iw - first->cs->margin.h());
    QSizeF m = compute(first, mr, false, env);
    float off = top + first->cs->margin.t;
    if (s.dir == Dir::Row) {
        Align al = first->cs->align_self == Align::Auto ? s.align_items : first->cs->align_self;
        float free = ih - static_cast<float>(m.height()) - first->cs->margin.v();
        if (al == Align::Center) off += free / 2;
        if (al == Align::End) off += free;
    }
    return off +
           baseline_of(first, static_cast<float>(m.width()), static_cast<float>(m.height()), env, depth + 1);
}

// What the steps of one flex container share: its axes and the box its children are sized in.
struct FlexFrame {
    const Style& s;
    bool row;
    float iw, ih;                   // the inner box; NaN where the content sizes it
    float main_size, cross_size;    // the same along the axes
    float avail_main, avail_cross;  // the room there is, endless along a scrolling axis
    bool scroll_cross;
    LayoutEnv& env;

    QSizeF measure(Item& it, float main, float cross, float amain, float across) const {
        Req cr;
        cr.w = row ? main : cross;
        cr.h = row ? cross : main;
        cr.aw = row ? amain : across;
        cr.ah = row ? across : amain;
        cr.pw = iw;
        cr.ph = ih;
        return compute(it.n, cr, false, env);
    }
    Align align_of(const Item& it) const {
        return it.n->cs->align_self == Align::Auto ? s.align_items : it.n->cs->align_self;
    }
};

struct FlexLine {
    uint32_t a, b;
    float cross = 0;
    float base = 0;  // the line's baseline below its cross start, when items align on it
};

// An item in flow: its margins, limits and hypothetical main size.
void read_flex_item(Item& it, Node* c, const FlexFrame& f) {
    const bool row = f.row;
    const Style& cs = *c->cs;
    it.n = c;
    it.mm1 = row ? cs.margin.l : cs.margin.t;
    it.mm2 = row ? cs.margin.r : cs.margin.b;
    it.cm1 = row ? cs.margin.t : cs.margin.l;
    it.cm2 = row ? cs.margin.b : cs.margin.r;
    float cw = resolve_len(cs.width, f.iw), ch = resolve_len(cs.height, f.ih);
    it.main_def = row ? cw : ch;
    it.cross_def = row ? ch : cw;
    Length mnm = row ? cs.min_w : cs.min_h;
    it.min_auto = mnm.is_auto();
    it.min_main = it.min_auto ? 0.f : resolve_len(mnm, f.main_size);
    if (!def(it.min_main)) it.min_main = 0;
    it.max_main = resolve_len(row ? cs.max_w : cs.max_h, f.main_size);
    it.min_cross = resolve_len(row ? cs.min_h : cs.min_w, f.cross_size);
    it.max_cross = resolve_len(row ? cs.max_h : cs.max_w, f.cross_size);
    it.stretch = f.align_of(it) == Align::Stretch && !def(it.cross_def) && !f.scroll_cross;
    // A set cross size keeps to the item's own limits, as its main size does (a fixed width
    // never wider than 100 % of its column).
    float known_cross = def(it.cross_def) ? clampf(it.cross_def, it.min_cross, it.max_cross) : it.cross_def;
    // A wrapping box stretches an item to its line, not to the whole box: the lines are known later.
    if (it.stretch && def(f.cross_size) && !f.s.wrap)
        known_cross = clampf(std::max(0.f, f.cross_size - it.cm1 - it.cm2), it.min_cross, it.max_cross);
    float b = resolve_len(cs.basis, f.main_size);
    if (!def(b)) b = it.main_def;
    if (!def(b)) {
        QSizeF m = f.measure(it, kNaN, known_cross, std::max(0.f, f.avail_main - it.mm1 - it.mm2),
                             std::max(0.f, f.avail_cross - it.cm1 - it.cm2));
        b = static_cast<float>(row ? m.width() : m.height());
    }
    it.basis = b;
    it.hyp = clampf(b, it.min_main, it.max_main);
    it.target = it.hyp;
    it.cross = known_cross;
}

// Breaks the items into lines where the box wraps and its main size is known; returns how many.
uint32_t break_flex_lines(const Item* items, uint32_t cnt, bool wrap, float flex_main, float gap_main,
                          FlexLine* lines) {
    uint32_t nlines = 0;
    uint32_t start = 0;
    float acc = 0;
    for (uint32_t i = 0; i < cnt; ++i) {
        float om = items[i].hyp + items[i].mm1 + items[i].mm2;
        if (wrap && def(flex_main) && i > start && acc + gap_main + om > flex_main + 0.01f) {
            lines[nlines++] = {start, i};
            start = i;
            acc = om;
        } else {
            acc += (i > start ? gap_main : 0) + om;
        }
    }
    lines[nlines++] = {start, cnt};
    return nlines;
}

// The flexible lengths of one line: grows or shrinks its items into the main size, freezing the
// ones that reach a limit.
void flex_line_lengths(Item* items, const FlexLine& L, float flex_main, float gap_main, const FlexFrame& f) {
    const bool row = f.row;
    uint32_t num = L.b - L.a;
    float gaps = gap_main * (num - 1);
    float sum_hyp = gaps;
    for (uint32_t i = L.a; i < L.b; ++i) sum_hyp += items[i].hyp + items[i].mm1 + items[i].mm2;
    const bool growing = sum_hyp < flex_main;
    for (uint32_t i = L.a; i < L.b; ++i) {
        Item& it = items[i];
        const Style& cs = *it.n->cs;
        float fac = growing ? cs.grow : cs.shrink;
        it.frozen = fac <= 0 || (growing && it.basis > it.hyp) || (!growing && it.basis < it.hyp);
        it.target = it.hyp;
        if (!growing && it.min_auto && !it.frozen) {
            // Automatic minimum: the content's minimum, unless the item clips its overflow.
            Overflow ov = row ? cs.overflow_x : cs.overflow_y;
            if (ov == Overflow::Visible) {
                float m = row ? min_content_w(it.n, f.env)
                              : static_cast<float>(f.measure(it, kNaN, it.cross, kInf, kInf).height());
                if (def(it.main_def)) m = std::min(m, it.main_def);
                it.min_main = clampf(m, 0, it.max_main);
            }
        }
    }
    float initial_free = flex_main - sum_hyp;
    for (int guard = 0; guard < 32; ++guard) {
        float used = gaps, factors = 0;
        bool any = false;
        for (uint32_t i = L.a; i < L.b; ++i) {
            Item& it = items[i];
            used += it.mm1 + it.mm2 + (it.frozen ? it.target : it.basis);
            if (!it.frozen) {
                any = true;
                factors += growing ? it.n->cs->grow : it.n->cs->shrink * it.basis;
            }
        }
        if (!any) break;
        float free = flex_main - used;
        if (growing) {
            float sum_grow = 0;
            for (uint32_t i = L.a; i < L.b; ++i)
                if (!items[i].frozen) sum_grow += items[i].n->cs->grow;
            if (sum_grow < 1) free = std::min(free, initial_free * sum_grow);
        }
        float violation = 0;
        for (uint32_t i = L.a; i < L.b; ++i) {
            Item& it = items[i];
            if (it.frozen) continue;
            float share = 0;
            if (factors > 0) {
                float fac = growing ? it.n->cs->grow : it.n->cs->shrink * it.basis;
                share = free * fac / factors;
            }
            float want = it.basis + share;
            float got = clampf(want, it.min_main, it.max_main);
            got = std::max(got, 0.f);
            it.target = got;
            violation += got - want;
        }
        if (std::fabs(violation) < 1e-4f) {
            for (uint32_t i = L.a; i < L.b; ++i) items[i].frozen = true;
            break;
        }
        // Freeze the items that hit the bound the violation points to.
        bool froze = false;
        for (uint32_t i = L.a; i < L.b; ++i) {
            Item& it = items[i];
            if (it.frozen) continue;
            bool at_min = it.target <= std::max(it.min_main, 0.f) + 1e-4f;
            bool at_max = def(it.max_main) && it.target >= it.max_main - 1e-4f;
            if ((violation > 0 && at_min) || (violation < 0 && at_max)) {
                it.frozen = true;
                froze = true;
            }
        }
        if (!froze) break;
    }
}

// The cross size of one line and of its items; `alone`: the box holds this line only.
void flex_line_cross(Item* items, FlexLine& L, bool alone, const FlexFrame& f) {
    const bool row = f.row;
    float lc = 0;
    for (uint32_t i = L.a; i < L.b; ++i) {
        Item& it = items[i];
        if (!def(it.cross)) {
            QSizeF m =
                f.measure(it, it.target, kNaN, it.target, std::max(0.f, f.avail_cross - it.cm1 - it.cm2));
            it.cross = clampf(static_cast<float>(row ? m.height() : m.width()), it.min_cross, it.max_cross);
        }
        lc = std::max(lc, it.cross + it.cm1 + it.cm2);
    }
    if (row) {
        // Baseline items: the line holds the deepest ascent above and the deepest descent below.
        float above = 0, below = 0;
        bool any = false;
        for (uint32_t i = L.a; i < L.b; ++i) {
            Item& it = items[i];
            if (f.align_of(it) != Align::Baseline) continue;
            it.base = baseline_of(it.n, it.target, it.cross, f.env);
            above = std::max(above, it.cm1 + it.base);
            below = std::max(below, it.cross + it.cm2 - it.base);
            any = true;
        }
        if (any) {
            L.base = above;
            lc = std::max(lc, above + below);
        }
    }
    L.cross = (alone && def(f.cross_size) && !f.scroll_cross) ? f.cross_size : lc;
    for (uint32_t i = L.a; i < L.b; ++i) {
        Item& it = items[i];
        if (it.stretch && !def(f.cross_size)) {
            it.cross = clampf(std::max(0.f, L.cross - it.cm1 - it.cm2), it.min_cross, it.max_cross);
        }
    }
}

// Where a line's first item starts and what goes between items, for the free room left on it.
struct JustifySteps {
    float pos = 0, extra = 0;
};
JustifySteps justify_line(Justify j, float free, uint32_t num) {
    JustifySteps st;
    switch (j) {
        case Justify::Start:
            break;
        case Justify::Center:
            st.pos = free / 2;
            break;
        case Justify::End:
            st.pos = free;
            break;
        case Justify::SpaceBetween:
            if (num > 1 && free > 0) st.extra = free / (num - 1);
            break;
        case Justify::SpaceAround:
            if (free > 0)
                st.extra = free / num, st.pos = st.extra / 2;
            else
                st.pos = free / 2;
            break;
        case Justify::SpaceEvenly:
            if (free > 0)
                st.extra = free / (num + 1), st.pos = st.extra;
            else
                st.pos = free / 2;
            break;
    }
    return st;
}

// Absolutely positioned children: the padding box of `n` (bw_ x bh_ with its borders) is their
// containing block, scrolled by (sx, sy).
void place_absolute_children(Node* n, float bw_, float bh_, float sx, float sy, LayoutEnv& env) {
    const Style& s = *n->cs;
    const Edges pad = s.padding, bw = s.border_w;
    const float pbx = n->x + bw.l, pby = n->y + bw.t;
    const float pbw = bw_ - bw.h(), pbhh = bh_ - bw.v();
    for (Node* c = n->first; c; c = c->next) {
        if (is_hidden(c) || c->cs->position != Position::Absolute) continue;
        const Style& cs = *c->cs;
        float l = resolve_len(cs.inset.l, pbw), rr = resolve_len(cs.inset.r, pbw);
        float t = resolve_len(cs.inset.t, pbhh), b = resolve_len(cs.inset.b, pbhh);
        float cw = resolve_len(cs.width, pbw), ch = resolve_len(cs.height, pbhh);
        const Anchoring* an = c->anchoring && c->anchoring->anchor->valid ? c->anchoring : nullptr;
        if (an && an->anchor_width) cw = float(an->anchor->rect.width());
        // Its insets were worked out for the height it was built with.
        const float built_h = ch;
        if (an && an->height) ch = an->height(an->anchor->rect);
        if (!def(cw) && def(l) && def(rr)) cw = std::max(0.f, pbw - l - rr - cs.margin.h());
        if (!def(ch) && def(t) && def(b)) ch = std::max(0.f, pbhh - t - b - cs.margin.v());
        if (def(cw)) cw = clampf(cw, resolve_len(cs.min_w, pbw), resolve_len(cs.max_w, pbw));
        if (def(ch)) ch = clampf(ch, resolve_len(cs.min_h, pbhh), resolve_len(cs.max_h, pbhh));
        if (!def(cw) || !def(ch)) {
            Req mr{cw, ch, def(cw) ? cw : kInf, def(ch) ? ch : kInf, pbw, pbhh};
            QSizeF m = compute(c, mr, false, env);
            cw = static_cast<float>(m.width());
            ch = static_cast<float>(m.height());
        }
        float x = def(l) ? l + cs.margin.l : def(rr) ? pbw - rr - cw - cs.margin.r : pad.l + cs.margin.l;
        float y = def(t) ? t + cs.margin.t : def(b) ? pbhh - b - ch - cs.margin.b : pad.t + cs.margin.t;
        // They move with the content of a box that scrolls, as its rows do.
        c->x = pbx + x - sx;
        c->y = pby + y - sy;
        if (an && an->anchor->rect != an->built_from) {
            const QPointF by = an->place(an->anchor->rect, QSizeF(cw, ch)) -
                               an->place(an->built_from, QSizeF(cw, an->height ? built_h : ch));
            c->x += float(by.x());
            c->y += float(by.y());
        }
        Req cr{cw, ch, cw, ch, pbw, pbhh};
        compute(c, cr, true, env);
    }
}

QSizeF container(Node* n, Req r, bool arrange, LayoutEnv& env) {
    const Style& s = *n->cs;
    const bool row = s.dir == Dir::Row;
    const Edges pad = s.padding, bw = s.border_w;
    const float pbh = pad.h() + bw.h(), pbv = pad.v() + bw.v();
    float minw = resolve_len(s.min_w, r.pw), maxw = resolve_len(s.max_w, r.pw);
    float minh = resolve_len(s.min_h, r.ph), maxh = resolve_len(s.max_h, r.ph);

    float iw = def(r.w) ? std::max(0.f, r.w - pbh) : kNaN;
    float ih = def(r.h) ? std::max(0.f, r.h - pbv) : kNaN;
    // Content-sized axes may still be bounded by max sizes.
    float aiw = def(iw) ? iw : std::max(0.f, (def(maxw) ? std::min(r.aw, maxw) : r.aw) - pbh);
    float aih = def(ih) ? ih : std::max(0.f, (def(maxh) ? std::min(r.ah, maxh) : r.ah) - pbv);
    const bool scroll_x = s.overflow_x == Overflow::Scroll, scroll_y = s.overflow_y == Overflow::Scroll;
    const bool scroll_main = row ? scroll_x : scroll_y, scroll_cross = row ? scroll_y : scroll_x;
    float main_size = row ? iw : ih, cross_size = row ? ih : iw;
    float flex_main = scroll_main ? kNaN : main_size;
    float gap_main = row ? s.gap_x : s.gap_y, gap_cross = row ? s.gap_y : s.gap_x;
    const FlexFrame f{s,
                      row,
                      iw,
                      ih,
                      main_size,
                      cross_size,
                      scroll_main ? kInf : (row ? aiw : aih),
                      scroll_cross ? kInf : (row ? aih : aiw),
                      scroll_cross,
                      env};

    // Room for every child: counting the ones in flow first would walk the children once more,
    // and each step there is a cache miss on a big tree.
    Item* items = n->child_count ? current_arena().make_array<Item>(n->child_count) : nullptr;
    uint32_t cnt = 0;
    for (Node* c = n->first; c; c = c->next) {
        if (is_hidden(c) || c->cs->position == Position::Absolute) continue;
        read_flex_item(items[cnt++], c, f);
    }

    FlexLine* lines = current_arena().make_array<FlexLine>(std::max<uint32_t>(cnt, 1));
    const uint32_t nlines = break_flex_lines(items, cnt, s.wrap, flex_main, gap_main, lines);
    for (uint32_t li = 0; li < nlines; ++li)
        if (lines[li].b > lines[li].a && def(flex_main))
            flex_line_lengths(items, lines[li], flex_main, gap_main, f);
    for (uint32_t li = 0; li < nlines; ++li) flex_line_cross(items, lines[li], nlines == 1, f);

    float content_main = 0, content_cross = 0;
    for (uint32_t li = 0; li < nlines; ++li) {
        FlexLine& L = lines[li];
        float m = 0;
        for (uint32_t i = L.a; i < L.b; ++i) m += outer_main(items[i]) + (i > L.a ? gap_main : 0);
        content_main = std::max(content_main, m);
        content_cross += L.cross + (li ? gap_cross : 0);
    }
    float inner_main = def(main_size) ? main_size : content_main;
    float inner_cross = def(cross_size) ? cross_size : content_cross;
    float bw_ = row ? inner_main + pbh : inner_cross + pbh;
    float bh_ = row ? inner_cross + pbv : inner_main + pbv;
    if (!def(r.w)) bw_ = clampf(bw_, minw, maxw);
    if (!def(r.h)) bh_ = clampf(bh_, minh, maxh);
    if (!arrange) return {bw_, bh_};

    // Arrange.
    n->w = bw_;
    n->h = bh_;
    iw = bw_ - pbh;
    ih = bh_ - pbv;
    inner_main = row ? iw : ih;
    inner_cross = row ? ih : iw;
    n->content_w = row ? content_main : content_cross;
    n->content_h = row ? content_cross : content_main;
    float sx = 0, sy = 0;
    if (scroll_x || scroll_y) {
        IdState& st = env.state->at(n->key);
        st.last_frame = env.frame;
        n->max_scroll_x = scroll_x ? scroll_extent(n->content_w, iw) : 0;
        n->max_scroll_y = scroll_y ? scroll_extent(n->content_h, ih) : 0;
        st.scroll_x = std::clamp(st.scroll_x, 0.f, n->max_scroll_x);
        st.scroll_y = std::clamp(st.scroll_y, 0.f, n->max_scroll_y);
        sx = st.scroll_x;
        sy = st.scroll_y;
        n->scroll_pos = sy;
    }
    const float ox = n->x + bw.l + pad.l - sx, oy = n->y + bw.t + pad.t - sy;
    float line_pos = 0;
    for (uint32_t li = 0; li < nlines; ++li) {
        FlexLine& L = lines[li];
        uint32_t num = L.b - L.a;
        float used = 0;
        for (uint32_t i = L.a; i < L.b; ++i) used += outer_main(items[i]);
        used += num > 1 ? gap_main * (num - 1) : 0;
        float free = inner_main - used;
        if (scroll_main) free = std::max(0.f, free);
        auto [pos, extra] = justify_line(s.justify, free, num);
        for (uint32_t i = L.a; i < L.b; ++i) {
            Item& it = items[i];
            const Style& cs = *it.n->cs;
            Align al = f.align_of(it);
            float cross = it.cross;
            if (it.stretch)
                cross = clampf(std::max(0.f, L.cross - it.cm1 - it.cm2), it.min_cross, it.max_cross);
            float cfree = L.cross - cross - it.cm1 - it.cm2;
            float coff = al == Align::Center ? cfree / 2 : al == Align::End ? cfree : 0;
            if (row && al == Align::Baseline) coff = L.base - it.base - it.cm1;
            float mpos = pos + it.mm1;
            float cpos = line_pos + it.cm1 + coff;
            float cx = ox + (row ? mpos : cpos), cy = oy + (row ? cpos : mpos);
            // Relative offsets.
            float dx = resolve_len(cs.inset.l, iw), dy = resolve_len(cs.inset.t, ih);
            if (!def(dx)) dx = def(resolve_len(cs.inset.r, iw)) ? -resolve_len(cs.inset.r, iw) : 0;
            if (!def(dy)) dy = def(resolve_len(cs.inset.b, ih)) ? -resolve_len(cs.inset.b, ih) : 0;
            it.n->x = cx + dx;
            it.n->y = cy + dy;
            Req cr{row ? it.target : cross,
                   row ? cross : it.target,
                   row ? it.target : cross,
                   row ? cross : it.target,
                   iw,
                   ih};
            compute(it.n, cr, true, env);
            pos += outer_main(it) + gap_main + extra;
        }
        line_pos += L.cross + gap_cross;
    }
    place_absolute_children(n, bw_, bh_, sx, sy, env);
    return {bw_, bh_};
}

// What a laid-out box and its children may paint.
QRectF ink_of(const Node* n) {
    const Style& s = *n->cs;
    QRectF r(n->x, n->y, n->w, n->h);
    QRectF ink = r;
    for (const Shadow& sh : s.shadows) {
        if (sh.inset) continue;
        float e = sh.blur + std::max(0.f, sh.spread);
        ink |= r.translated(sh.x, sh.y).adjusted(-e, -e, e, e);
    }
    if (s.rotation != 0) {
        float d = static_cast<float>(std::hypot(r.width(), r.height()) / 2);
        QPointF c = r.center();
        ink |= QRectF(c.x() - d, c.y() - d, 2 * d, 2 * d);
    }
    bool clip = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
    for (Node* c = n->first; c; c = c->next) {
        if (is_hidden(c)) continue;
        ink |= clip ? (c->ink & r) : c->ink;
    }
    return ink;
}

void finish(Node* n, LayoutEnv& env) {
    n->ink = ink_of(n);
    if (n->over_inputs) env.input_covers.push_back(n);
    if (n->on_layout) n->on_layout(QRectF(n->x, n->y, n->w, n->h));
}

// The last frame's layout of a subtree built alike (Node::prev), asked for the same box at the same
// place: its numbers are copied, in the order a layout would record its boxes.
void take_layout(Node* n, const Node* o, LayoutEnv& env) {
    n->taken = true;
    n->x = o->x, n->y = o->y, n->w = o->w, n->h = o->h;
    n->content_w = o->content_w, n->content_h = o->content_h;
    n->max_scroll_x = o->max_scroll_x, n->max_scroll_y = o->max_scroll_y, n->scroll_pos = o->scroll_pos;
    n->ink = o->ink;
    n->block = o->block;
    if (n->block) env.text->keep(n->block);
    for (int pass = 0; pass < 2; ++pass) {
        const Node* oc = o->first;
        for (Node* c = n->first; c; c = c->next, oc = oc->next)
            if (!is_hidden(c) && (c->cs->position == Position::Absolute) == (pass == 1))
                take_layout(c, oc, env);
    }
    if (n->over_inputs) env.input_covers.push_back(n);
    if (n->on_layout) n->on_layout(QRectF(n->x, n->y, n->w, n->h));
}

QSizeF compute(Node* n, Req r, bool arrange, LayoutEnv& env) {
    if (arrange && n->prev && def(r.w) && def(r.h) && r.w == n->prev->w && r.h == n->prev->h &&
        n->x == n->prev->x && n->y == n->prev->y) {
        take_layout(n, n->prev, env);
        return {r.w, r.h};
    }
    // Available space does not matter on an axis whose size is known, and heights never depend
    // on the available height: fewer distinct requests, more cache hits.
    if (def(r.w)) r.aw = r.w;
    r.ah = def(r.h) ? r.h : kInf;
    // Both sizes known: a measure needs nothing from the subtree.
    if (!arrange && def(r.w) && def(r.h)) return {r.w, r.h};
    if (!arrange && !def(r.w) && std::isfinite(r.aw)) {
        // Content that fits the available width lays out as with unlimited width.
        Req wide = r;
        wide.aw = kInf;
        QSizeF full = compute(n, wide, false, env);
        if (full.width() <= r.aw + 0.01) return full;
    }
    if (!arrange) {
        // The same four numbers, bit for bit: a NaN made another way only misses the cache.
        const float want[4] = {r.w, r.h, r.aw, r.ah};
        for (int i = 0; i < n->mcn; ++i) {
            auto& m = n->mc[i];
            if (std::memcmp(&m.w, want, sizeof want) == 0) return {m.rw, m.rh};
        }
    }
    // The element's own definite sizes hold when the caller left them open.
    if (std::isnan(r.w)) {
        float v = resolve_len(n->cs->width, r.pw);
        if (def(v)) r.w = clampf(v, resolve_len(n->cs->min_w, r.pw), resolve_len(n->cs->max_w, r.pw));
    }
    if (std::isnan(r.h)) {
        float v = resolve_len(n->cs->height, r.ph);
        if (def(v)) r.h = clampf(v, resolve_len(n->cs->min_h, r.ph), resolve_len(n->cs->max_h, r.ph));
    }
    QSizeF out;
    if (arrange && n->bar_room && n->kind == Kind::Div && n->cs->overflow_y == Overflow::Scroll && def(r.w) &&
        def(r.h)) {
        // Its content's height at the full width tells whether the bar shows.
        const QSizeF natural = container(n, Req{r.w, kNaN, r.w, kInf, r.pw, r.ph}, false, env);
        if (scroll_extent(float(natural.height()), r.h) > 0) {
            Style* st = current_arena().make<Style>(*n->cs);
            st->padding.r += kScrollBarStrip;
            n->cs = st;
            n->mcn = 0;
        }
    }
    if (n->kind == Kind::Div) {
        out = container(n, r, arrange, env);
    } else {
        out = leaf(n, r, arrange, env);
        if (arrange) {
            n->w = static_cast<float>(out.width());
            n->h = static_cast<float>(out.height());
            if (n->kind == Kind::Input) env.inputs.push_back(n);
            if (n->animated || n->frame_in > 0) env.animated.push_back(n);
            if (n->kind == Kind::List) {
                env.lists.push_back(n);
                arrange_list(n, env);
            }
        }
    }
    if (arrange) {
        n->taken = false;  // laid out anew, after a take of an earlier pass
        finish(n, env);
    } else {
        int slot = n->mcn < 4 ? n->mcn++ : (n->mc_next++ & 3);
        n->mc[slot] = {
            r.w, r.h, r.aw, r.ah, static_cast<float>(out.width()), static_cast<float>(out.height())};
    }
    return out;
}

bool contains_key(const std::vector<uint64_t>& v, uint64_t k) {
    return std::find(v.begin(), v.end(), k) != v.end();
}

// A group hover follows only the nearest element above (or at) the node that declares its group, so
// rows sharing a group name light up one at a time.
bool group_on(const Node* n, std::string_view name, const ResolveEnv& env) {
    const bool keys = !env.key_focus.empty() && hover_shows(n);
    for (; n; n = n->parent)
        if (n->group == name)
            return contains_key(env.hovered, n->key) || (keys && contains_key(env.key_focus, n->key));
    return false;
}

}  // namespace

void resolve_tree(Node* n, const Node* parent, uint32_t index, ResolveEnv& env) {
    n->key = !n->id.empty() ? hash_bytes(n->id) : hash_mix(parent ? parent->key : 0x5EED, index + 1);
    if (!env.keep_measures) {
        n->mcn = 0;
        n->bl_w = n->bl_h = -1;
    }
    bool gh = n->group_hover && group_on(n, n->group_hover_name, env);
    bool hv = n->hover && contains_key(env.hovered, n->key);
    bool dr = n->drag_over && env.drop_target == n->key;
    const Style& pst = parent ? *parent->cs : env.root;
    if (gh || hv || dr) {
        Style* st = current_arena().make<Style>(n->style);
        if (gh) st->apply(*n->group_hover);
        if (hv) st->apply(*n->hover);
        if (dr) st->apply(*n->drag_over);
        st->inherit_from(pst);
        n->cs = st;
    } else {
        n->style.inherit_from(pst);
        n->cs = &n->style;
    }
    if (n->kind == Kind::Text) n->seq = ++env.seq;
    uint32_t i = 0;
    for (Node* c = n->first; c; c = c->next) resolve_tree(c, n, i++, env);
}

void layout_tree(Node* root, float w, float h, LayoutEnv& env) {
    PassScope pass;
    root->x = 0;
    root->y = 0;
    compute(root, Req{w, h, w, h, w, h}, true, env);
}

QSizeF layout_measure(Node* n, float w, float avail_w, LayoutEnv& env) {
    PassScope pass;
    return compute(n, Req{w, kNaN, avail_w, kInf, avail_w, kNaN}, false, env);
}

void layout_arrange(Node* n, float x, float y, float w, float h, LayoutEnv& env) {
    PassScope pass;
    n->x = x;
    n->y = y;
    compute(n, Req{w, h, w, h, w, h}, true, env);
}

void refresh_ink(Node* n) {
    for (; n; n = n->parent) {
        const QRectF ink = ink_of(n);
        if (ink == n->ink) return;
        const QRectF was = n->ink;
        n->ink = ink;
        // The parent's ink is its own and its children's: one child's that grows within it, having
        // touched none of its edges, leaves it as it was, whatever the number of its siblings.
        const Node* p = n->parent;
        if (!p || is_hidden(n)) continue;
        const Style& ps = *p->cs;
        const QRectF r(p->x, p->y, p->w, p->h);
        const bool clip = ps.overflow_x != Overflow::Visible || ps.overflow_y != Overflow::Visible;
        const QRectF a = clip ? (was & r) : was, b = clip ? (ink & r) : ink;
        const QRectF& pi = p->ink;
        const bool inside = a.isEmpty() || (a.left() > pi.left() && a.top() > pi.top() &&
                                            a.right() < pi.right() && a.bottom() < pi.bottom());
        if (inside && (b.isEmpty() || pi.contains(b))) return;
    }
}

void layout_moved(Node* n, float dx, float dy) {
    layout_shift(n, dx, dy);
    const auto recorded = [](auto&& self, Node* m) -> void {
        if (m->on_layout) m->on_layout(m->rect());
        for (Node* c = m->first; c; c = c->next) self(self, c);
    };
    recorded(recorded, n);
    refresh_ink(n->parent);
}

void layout_shift(Node* n, float dx, float dy) {
    n->x += dx;
    n->y += dy;
    n->ink.translate(dx, dy);
    for (Node* c = n->first; c; c = c->next) layout_shift(c, dx, dy);
}

std::vector<std::string_view> duplicate_ids(const Node* root) {
    std::unordered_map<std::string_view, int> seen;
    std::vector<std::string_view> out;
    auto walk = [&](auto&& self, const Node* n) -> void {
        if (!n->id.empty() && ++seen[n->id] == 2) out.push_back(n->id);
        for (const Node* c = n->first; c; c = c->next) self(self, c);
    };
    if (root) walk(walk, root);
    return out;
}

void check_unique_ids(const Node* root) {
#ifdef NDEBUG
    static const bool on = std::getenv("TFW_CHECK_IDS") != nullptr;
    if (!on) return;
#endif
    // Run on every frame: first the ids' keys (their hashes), sorted in a vector kept between frames;
    // the names are counted only when two keys are the same.
    static std::vector<uint64_t> keys;
    keys.clear();
    auto walk = [&](auto&& self, const Node* n) -> void {
        if (!n->id.empty()) keys.push_back(n->key);
        for (const Node* c = n->first; c; c = c->next) self(self, c);
    };
    if (root) walk(walk, root);
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) == keys.end()) return;
    static std::unordered_set<std::string> reported;
    for (std::string_view id : duplicate_ids(root))
        if (reported.emplace(id).second)
            qWarning("tfw: the element id \"%.*s\" is used twice in one frame", int(id.size()), id.data());
}

}  // namespace tfw
