/*
 * Merges and compares styles, times animations and builds the tree of nodes that makes up a frame.
 * The builder functions take a node from the current arena and wrap it in an Element, whose
 * methods fill that node in place and return the element, so that calls chain. Names, texts and
 * styles handed to them are copied into the same arena. An animation finds its context through a
 * per-thread pointer that BuildScope sets; it reads its start from the state store there and tells
 * the context when it is still running. Spans are measured against the node's text, so the text
 * has to be set first.
 */
#include "tfw/element.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "tfw/build_context.h"
#include "tfw/kit_theme.h"
#include "tfw/state.h"

namespace tfw {

// ---- style

void Style::apply(const Style& o) {
    // `set` has one bit per property. A field is copied where `o` has its bit, so later calls win
    // property by property, and a property that `o` leaves alone keeps both its value and its bit.
    uint64_t m = o.set;
    if (!m) return;
#define TFW_X(name, type, def, group) \
    if ((m >> prop::name) & 1) name = o.name;
    TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X
    set |= m;
}

// Only fields of group T are copied; L and P expand to nothing. The bits in `set` stay as they
// are, so an inherited value does not pass for one given to this style.
void Style::inherit_from(const Style& p) {
#define TFW_INH_L(name)
#define TFW_INH_P(name)
#define TFW_INH_T(name) \
    if (!((set >> prop::name) & 1)) name = p.name;
#define TFW_X(name, type, def, group) TFW_INH_##group(name)
    TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X
#undef TFW_INH_L
#undef TFW_INH_P
#undef TFW_INH_T
}

// Worked out from the field list on the first call and kept, so a property added to groups L or T
// joins the mask by itself.
uint64_t layout_prop_mask() {
    static const uint64_t mask = [] {
        uint64_t m = 0;
#define TFW_IS_L 1
#define TFW_IS_P 0
#define TFW_IS_T 1
#define TFW_X(name, type, def, group) \
    if (TFW_IS_##group) m |= uint64_t(1) << prop::name;
        TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X
#undef TFW_IS_L
#undef TFW_IS_P
#undef TFW_IS_T
        // Colour is inherited but changes no size.
        m &= ~(uint64_t(1) << prop::color);
        return m;
    }();
    return mask;
}

// Asks which properties are set, not whether their values differ from another style's: setting a
// width to the value it had still counts.
bool Style::touches_layout() const {
    return (set & layout_prop_mask()) != 0;
}

bool Style::operator==(const Style& o) const {
#define TFW_X(name, type, def, group) \
    if (!(name == o.name)) return false;
    TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X
    return true;
}

// Stricter than operator== on the bytes around the family: 0.0 and -0.0 differ here, and so may
// padding. True means equal, while false does not prove a difference.
bool Style::same_bytes(const Style& o) const {
    // The family's view may point at another copy of the same name.
    constexpr std::size_t at = offsetof(Style, font_family), after = at + sizeof(font_family);
    const auto* a = reinterpret_cast<const char*>(this);
    const auto* b = reinterpret_cast<const char*>(&o);
    return std::memcmp(a, b, at) == 0 && std::memcmp(a + after, b + after, sizeof(Style) - after) == 0 &&
           font_family == o.font_family;
}

// ---- hashing and state

uint64_t hash_bytes(std::string_view s, uint64_t seed) {
    // The length goes into the start value because the tail is padded with zeros: without it "a"
    // and "a" followed by a zero byte would hash alike.
    uint64_t h = seed ^ (s.size() * 0xFF51AFD7ED558CCDull);
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t v;
        // Copied rather than read through a cast pointer, since the text may start at an address
        // not aligned for eight bytes.
        std::memcpy(&v, s.data() + i, 8);
        h = hash_mix(h, v);
    }
    // Holds the last 0 to 7 bytes: 11 bytes give one full word and a tail of 3. A length that
    // divides by eight still mixes in a zero tail.
    uint64_t tail = 0;
    if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);  // an empty view may be null
    return hash_mix(h, tail);
}

// The first call for a key fixes its start; later ones get that start back whatever `now` they
// pass. Each call stamps the frame, which is what keeps the entry through prune_anims.
double StateStore::anim_start(uint64_t k, double now, uint32_t frame) {
    auto [it, fresh] = anims_.try_emplace(k, AnimStamp{now, frame});
    it->second.frame = frame;
    return it->second.start;
}

// Has to run after the frame's build, with the same number: an entry not asked for in that frame
// goes, and the animation starts afresh if it comes back.
void StateStore::prune_anims(uint32_t frame) {
    std::erase_if(anims_, [frame](const auto& a) { return a.second.frame != frame; });
}

// Does nothing under 4096 entries, so small stores are never walked. Past that, at frame 1000 an
// entry last used in frame 880 stays (120) and one from 879 goes (121).
void StateStore::prune(uint32_t frame) {
    if (ids_.size() < 4096) return;
    for (auto it = ids_.begin(); it != ids_.end();)
        it = frame - it->second.last_frame > 120 ? ids_.erase(it) : std::next(it);
}

namespace {
// One per thread, so builds on two threads do not see each other's context.
thread_local BuildContext* t_build = nullptr;
// Shared by the threads, unlike the build context, hence atomic.
std::atomic<bool> g_suppressed{false};
}  // namespace

BuildContext* current_build() {
    return t_build;
}
// Remembers the context it replaces, so builds may nest; scopes must end in the reverse order of
// their start for the right one to come back.
BuildScope::BuildScope(BuildContext& c) : prev_(t_build) {
    t_build = &c;
}
BuildScope::~BuildScope() {
    t_build = prev_;
}

void set_animations_suppressed(bool on) {
    g_suppressed.store(on);
}
bool animations_suppressed() {
    return g_suppressed.load();
}

float ease_linear(float t) {
    return t;
}
float ease_out_cubic(float t) {
    float u = 1 - t;
    return 1 - u * u * u;
}

// How long after an input an entry still counts as started by it.
constexpr double kInputLeadMs = 50;
// Such an entry starts a frame period before its input, as a wheel's glide does: the frame built
// now reaches the screen about a frame later, and the eased curves draw next to nothing in their
// first steps, so the frame that first shows the opened window would show it at a few percent.
constexpr double kEntryLeadMs = 16;

// With a duration of 200, a start of 1000 and now 1300, `t` is 1.5: a repeating animation gives
// 0.5 and stays live, a single one gives 1 and is over. The duration must not be zero;
// animation_progress sees to that.
float animation_progress_at(const Animation& a, double start, double now, bool& live) {
    double t = (now - start) / a.duration_ms;
    live = false;
    if (a.repeat) {
        t = t - std::floor(t);
        live = true;
    } else if (t >= 1) {
        t = 1;
    } else {
        live = true;
    }
    // A start still ahead gives a negative `t`, held at 0 here. The limit applies before the
    // easing, so an easing's own result may leave 0 to 1.
    float f = static_cast<float>(std::clamp(t, 0.0, 1.0));
    return a.easing ? a.easing(f) : f;
}

// Returns the finished state, 1, when there is no build or store, animations are off or the
// duration is not positive; the store is then left untouched.
float Element::animation_progress(std::string_view anim_id, const Animation& a) {
    BuildContext* bc = current_build();
    if (!bc || !bc->state || animations_suppressed() || a.duration_ms <= 0) return 1.f;
    uint64_t k = hash_bytes(anim_id, 0xA11A7E);
    // An entry that an input started runs from that input: the frame that first shows it comes a
    // moment later, and drawn from its start that frame would show nothing of it (a fade).
    double from = bc->now_ms;
    // Input at 1000 and now 1030 are 30 ms apart, so the entry runs from 984, and one of 200 ms is
    // first drawn at 46/200, or 0.23, before easing.
    if (!a.repeat && bc->input_ms >= 0 && bc->now_ms - bc->input_ms <= kInputLeadMs)
        from = bc->input_ms - kEntryLeadMs;
    // `from` matters only on the key's first frame; after that the stored start is used, so
    // progress does not jump once the input is more than 50 ms old.
    double start = bc->state->anim_start(k, from, bc->frame);
    bool live = false;
    const float f = animation_progress_at(a, start, bc->now_ms, live);
    if (live) bc->anim_live = true, bc->moving.push_back(n_);
    return f;
}

float Element::look_progress(std::string_view anim_id, const Animation& a, Fn<void(Element&, float)> restyle,
                             const Style& base) {
    BuildContext* bc = current_build();
    if (!bc) return animation_progress(anim_id, a);
    // The flag is cleared for the one call below and then put back, which tells whether this
    // animation is live without losing what others have set.
    const bool others = std::exchange(bc->anim_live, false);
    const float f = animation_progress(anim_id, a);
    const bool live = std::exchange(bc->anim_live, others);
    if (!live) return f;
    // Without a window to run it again, it takes whole frames as any animation does.
    if (bc->looks) {
        // Takes back the node animation_progress has just added: being live, it pushed exactly
        // one, and it is still the last. The look's steps then do not count as moving the element.
        bc->moving.pop_back();
        // The same hash as in animation_progress, so the key leads to the same start in the store.
        bc->looks->push_back(LookAnim{n_, hash_bytes(anim_id, 0xA11A7E), a, restyle, base});
        bc->look_live = true;
    } else {
        bc->anim_live = true;
    }
    return f;
}

// Registers a look with key 0 and an empty animation, as it has its own `restyle` and no start
// time to look up. Without a list of looks, a moving one asks for whole frames instead.
void Element::keep_look(Fn<bool(Element&)> restyle, const Style& base, bool moving) {
    BuildContext* bc = current_build();
    if (!bc) return;
    if (bc->looks) {
        bc->looks->push_back(LookAnim{n_, 0, Animation{}, {}, base, restyle});
        if (moving) bc->look_live = true;
    } else if (moving) {
        bc->anim_live = true, bc->moving.push_back(n_);
    }
}

namespace {
// Where relative insets in pixels put a box from its place in the flow; false for any other unit.
bool relative_offset(const Insets& in, QPointF& at) {
    const auto usable = [](const Length& l) { return l.is_auto() || l.unit == Length::Px; };
    if (!usable(in.l) || !usable(in.r) || !usable(in.t) || !usable(in.b)) return false;
    // Left wins over right, and top over bottom. A right inset of 10 alone moves the box by -10;
    // with both sides auto it stays in place.
    at.setX(!in.l.is_auto() ? in.l.v : !in.r.is_auto() ? -in.r.v : 0);
    at.setY(!in.t.is_auto() ? in.t.v : !in.b.is_auto() ? -in.b.v : 0);
    return true;
}
}  // namespace

// Two relative boxes going from a left inset of 4 to 10, else alike in layout, give true and a
// shift of (6, 0). When it returns false, `shift` is zero.
bool changes_only_looks_and_place(const Style& a, const Style& b, QPointF& shift) {
    shift = {};
    if (a.inset == b.inset) return changes_only_looks(a, b);
    if (a.position != Position::Relative || b.position != Position::Relative) return false;
    QPointF from, to;
    if (!relative_offset(a.inset, from) || !relative_offset(b.inset, to)) return false;
    // `a` with the inset of `b`, so that the inset, already accounted for by the shift, does not
    // fail the comparison.
    Style moved = a;
    moved.inset = b.inset;
    if (!changes_only_looks(moved, b)) return false;
    shift = to - from;
    return true;
}

namespace {
// The byte ranges changes_only_looks compares at once hold every field that is not paint-only.
constexpr bool in_compared_bytes(std::size_t at, std::size_t size) {
    // The ranges are half open: from `dir` up to `border_dashed`, and from `italic` up to `bg`.
    // They must match those compared in changes_only_looks.
    return at == offsetof(Style, display) ||
           (at >= offsetof(Style, dir) && at + size <= offsetof(Style, border_dashed)) ||
           (at >= offsetof(Style, italic) && at + size <= offsetof(Style, bg));
}
// Checks the order of the fields in Style: an L or T field declared outside the ranges stops the
// build, where otherwise the quick comparison would miss its changes.
#define TFW_COMPARED_L(name, type) static_assert(in_compared_bytes(offsetof(Style, name), sizeof(type)));
#define TFW_COMPARED_T(name, type) TFW_COMPARED_L(name, type)
#define TFW_COMPARED_P(name, type)
#define TFW_X(name, type, def, group) TFW_COMPARED_##group(name, type)
TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X
#undef TFW_COMPARED_L
#undef TFW_COMPARED_T
#undef TFW_COMPARED_P
}  // namespace

bool changes_only_looks(const Style& a, const Style& b) {
    // Visibility moves the pointer's target and the native inputs.
    if (a.visible != b.visible) return false;
    // The usual case, a look's step: every field past the paint-only ones has the same bytes.
    const auto same = [&](std::size_t from, std::size_t to) {
        return std::memcmp(reinterpret_cast<const char*>(&a) + from, reinterpret_cast<const char*>(&b) + from,
                           to - from) == 0;
    };
    // Equal bytes settle it, but unequal ones do not: a family name may be the same text at
    // another address. The field by field comparison below then decides.
    if (a.display == b.display && same(offsetof(Style, dir), offsetof(Style, border_dashed)) &&
        same(offsetof(Style, italic), offsetof(Style, bg)))
        return true;
// The TFW_LOOK_ONLY names may be defined after this macro, because they are looked up where the
// field list expands it.
#define TFW_X(name, type, def, group) \
    if (!TFW_LOOK_ONLY_##group && !(a.name == b.name)) return false;
#define TFW_LOOK_ONLY_L false
#define TFW_LOOK_ONLY_T false
#define TFW_LOOK_ONLY_P true
    TFW_STYLE_FIELDS(TFW_X)
#undef TFW_LOOK_ONLY_L
#undef TFW_LOOK_ONLY_T
#undef TFW_LOOK_ONLY_P
#undef TFW_X
    return true;
}

// ---- builders

static Node* new_node(Kind k) {
    // The arena owns the node, so an Element is a mere handle that must not be used once the arena
    // is reset.
    Node* n = current_arena().make<Node>();
    n->kind = k;
    return n;
}

Element div(std::string_view id) {
    Element e(new_node(Kind::Div));
    if (!id.empty()) e.id(id);
    return e;
}

Element text(std::string_view utf8) {
    Element e(new_node(Kind::Text));
    e.node()->text = current_arena().copy(utf8);
    return e;
}

Element svg(std::string_view path) {
    Element e(new_node(Kind::Svg));
    e.node()->asset = current_arena().copy(path);
    return e;
}

Element img(std::string_view path) {
    Element e(new_node(Kind::Image));
    e.node()->asset = current_arena().copy(path);
    return e;
}

Element img(const QImage& image) {
    Element e(new_node(Kind::Image));
    // Copying a QImage shares its pixels, so this costs little, and the node's copy keeps them
    // alive.
    e.node()->image = current_arena().make<QImage>(image);
    return e;
}

Element frame_img(const QImage& frame, float next_ms) {
    Element e = img(frame);
    // A zero or negative time is stored as 0.
    e.node()->frame_in = next_ms > 0 ? next_ms : 0;
    return e;
}

Element live_img(const QImage& image) {
    Element e = img(image);
    e.node()->live = true;
    return e;
}

Element canvas(Fn<void(QPainter&, const QRectF&)> paint) {
    Element e(new_node(Kind::Canvas));
    e.node()->paint = paint;
    return e;
}

Element canvas(uint64_t drawn, Fn<void(QPainter&, const QRectF&)> paint) {
    Element e = canvas(paint);
    e.node()->drawn = drawn;
    return e;
}

Element input(TextInput& in) {
    Element e(new_node(Kind::Input));
    // Keeps the address only: the input belongs to the caller and must outlive the node.
    e.node()->input = &in;
    return e;
}

std::string_view arena_text(std::string_view s) {
    return current_arena().copy(s);
}

std::string_view idf(std::string_view prefix, uint64_t n) {
    // The largest 64-bit number has 20 digits, so the conversion always fits.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    std::size_t len = prefix.size() + static_cast<std::size_t>(r.ptr - buf);
    char* p = static_cast<char*>(current_arena().alloc(len, 1));
    std::memcpy(p, prefix.data(), prefix.size());
    std::memcpy(p + prefix.size(), buf, static_cast<std::size_t>(r.ptr - buf));
    // "row-" and 42 give six bytes, "row-42", with no zero at the end: use it by its length, not
    // as a C string.
    return {p, len};
}

std::string_view idf(std::string_view prefix, std::string_view suffix) {
    std::size_t len = prefix.size() + suffix.size();
    char* p = static_cast<char*>(current_arena().alloc(len ? len : 1, 1));
    std::memcpy(p, prefix.data(), prefix.size());
    std::memcpy(p + prefix.size(), suffix.data(), suffix.size());
    return {p, len};
}

Element& Element::id(std::string_view id) {
    n_->id = current_arena().copy(id);
    return *this;
}

Element& Element::child(Element c) {
    // An empty element or the node itself is ignored, so an optional child can be passed without a
    // test.
    if (!c.n_ || c.n_ == n_) return *this;
    Node* k = c.n_;
    k->parent = n_;
    // Siblings are linked through the nodes themselves, so a child belongs to one parent: adding
    // one already in a list would cut off those after it.
    k->next = nullptr;
    if (n_->last)
        n_->last->next = k;
    else
        n_->first = k;
    n_->last = k;
    ++n_->child_count;
    return *this;
}

Element& Element::hover(const StyleRef& s) {
    n_->hover = current_arena().make<Style>(s.s);
    return *this;
}

Element& Element::group(std::string_view name) {
    n_->group = current_arena().copy(name);
    return *this;
}

Element& Element::group_hover(std::string_view name, const StyleRef& s) {
    n_->group_hover_name = current_arena().copy(name);
    n_->group_hover = current_arena().make<Style>(s.s);
    return *this;
}

Element& Element::drag_over_style(const StyleRef& s) {
    n_->drag_over = current_arena().make<Style>(s.s);
    return *this;
}

Element& Element::layer(int priority) {
    // Held to 0 to 32000 so that it fits 16 bits: -5 becomes 0 and 40000 becomes 32000.
    n_->layer = static_cast<int16_t>(std::clamp(priority, 0, 32000));
    return *this;
}

Element& Element::key_context(std::string_view ctx) {
    n_->key_context = current_arena().copy(ctx);
    return *this;
}

Element& Element::window_control(WindowControl c) {
    n_->control = c;
    return *this;
}

Element& Element::pass_through(bool on) {
    n_->pass_through = on;
    return *this;
}

Element& Element::holds_pointer() {
    n_->holds_pointer = true;
    return *this;
}

// One hidden or fully transparent ancestor is enough to say no. Both `cs` and the built style are
// asked at each level, so `cs` must be set from the node up to the root.
bool selectable_when_shown(const Node* n) {
    if (!n || n->kind != Kind::Text || !n->selectable) return false;
    for (const Node* m = n; m; m = m->parent) {
        const Style& s = *m->cs;
        if (s.display == Display::None || !s.visible || s.opacity <= 0) return false;
        if (!m->style.visible || m->style.opacity <= 0) return false;
    }
    return true;
}

bool hover_shows(const Node* n) {
    const Style* g = n->group_hover;
    // For an element hidden by zero opacity that its group's hover brings up. The bit is tested
    // since a hover style that never set opacity still holds some value there.
    if (!g || n->style.opacity > 0 || !((g->set >> prop::opacity) & 1) || g->opacity <= 0) return false;
    for (const Node* p = n; p; p = p->parent)
        if (p->group == n->group_hover_name) return true;
    return false;
}

// The order decides: `focusable` wins even over `skip_tab`, a window control counts unless it is
// the drag area, and anything else needs both a pointer cursor and a click handler. `cs` must be
// set by then.
bool tab_stop(const Node* n) {
    if (n->focusable) return true;
    if (n->skip_tab || n->kind == Kind::Input) return false;
    if (n->control != WindowControl::None) return n->control != WindowControl::Drag;
    return n->cs->cursor == Cursor::Pointer && n->has(HandlerType::Click);
}

Element& Element::selectable(bool on) {
    n_->selectable = on;
    return *this;
}

namespace {

// Keeps spans in order of their start; a span starting at or after the last one goes to the end.
TextSpan* insert_span(Node* n, std::size_t start, std::size_t end, const Style& s, uint32_t tag) {
    if (n->spans_key) {
        // Kept spans are never changed: the frame gets its own copy to add to.
        const TextSpan* kept = n->spans;
        // The list is emptied and its key cleared before copying, so the kept spans stay untouched
        // and the node no longer claims to hold them.
        n->spans = n->spans_tail = nullptr;
        n->spans_key = 0;
        for (; kept; kept = kept->next) {
            auto* copy = current_arena().make<TextSpan>(*kept);
            copy->next = nullptr;
            (n->spans_tail ? n->spans_tail->next : n->spans) = copy;
            n->spans_tail = copy;
        }
    }
    auto* sp = current_arena().make<TextSpan>();
    // In a text of 5 bytes, a span from 3 to 9 becomes 3 to 5, and one starting at 8 becomes empty
    // at 5.
    sp->start = static_cast<uint32_t>(std::min(start, n->text.size()));
    sp->end = static_cast<uint32_t>(std::min(end, n->text.size()));
    sp->over = s;
    sp->tag = tag;
    // Points at the link to change rather than at a span, so an insert at the head needs no case
    // of its own. With starts 0, 4 and 9, a new 4 goes after the old 4: equal starts keep the
    // order of the calls.
    TextSpan** at = &n->spans;
    if (n->spans_tail && n->spans_tail->start <= sp->start) at = &n->spans_tail->next;
    while (*at && (*at)->start <= sp->start) at = &(*at)->next;
    sp->next = *at;
    *at = sp;
    // The tail moves only when the new span is the last one; the shortcut above relies on it.
    if (!sp->next) n->spans_tail = sp;
    return sp;
}

}  // namespace

Element& Element::span(std::size_t start, std::size_t end, const StyleRef& s, uint32_t tag) {
    insert_span(n_, start, end, s.s, tag);
    return *this;
}

Element& Element::span(std::size_t start, std::size_t end, const StyleRef& s, uint32_t tag,
                       const StyleRef& hover) {
    insert_span(n_, start, end, s.s, tag)->hover = current_arena().make<Style>(hover.s);
    return *this;
}

KeptSpans::KeptSpans(std::vector<TextSpan> spans) : spans_(std::move(spans)) {
    // Stable, so spans of one start stay in the order given, as insert_span keeps them.
    std::stable_sort(spans_.begin(), spans_.end(),
                     [](const TextSpan& a, const TextSpan& b) { return a.start < b.start; });
    uint64_t h = 0x2545F4914F6CDD1Dull;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        TextSpan& sp = spans_[i];
        sp.hover = nullptr;
        // The links point into the vector's own storage, so it must not grow or be reordered after
        // this loop.
        sp.next = i + 1 < spans_.size() ? &spans_[i + 1] : nullptr;
        // The start counts too, so that a span whose end lies before its start still cannot reach
        // past a shorter text.
        max_end_ = std::max({max_end_, sp.start, sp.end});
        h = hash_span(h, sp);
    }
    key_ = h | 1;  // 0 stands for spans given one by one
}

Element& Element::spans(std::shared_ptr<const KeptSpans> kept) {
    // Spans given before are dropped even when the kept ones turn out not to fit.
    n_->spans = n_->spans_tail = nullptr;
    n_->spans_key = 0;
    // Spans of another text are dropped rather than read past this one's end.
    if (!kept || kept->spans_.empty() || kept->max_end_ > n_->text.size()) return *this;
    // Never changed through the node: kept spans take no hover look.
    n_->spans = const_cast<TextSpan*>(kept->spans_.data());
    n_->spans_tail = n_->spans + (kept->spans_.size() - 1);
    n_->spans_key = kept->key();
    current_arena().make<std::shared_ptr<const KeptSpans>>(std::move(kept));  // lives with the frame
    return *this;
}

Element& Element::inline_image(std::size_t at, std::string_view asset, float w, float h, uint32_t tag) {
    std::string_view t = n_->text;
    if (at >= t.size()) return *this;
    // The image stands for one whole UTF-8 character: bytes of the form 10xxxxxx continue it, so a
    // three-byte character at 5 gives the span 5 to 8. `at` should be its first byte.
    std::size_t end = at + 1;
    while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) ++end;
    TextSpan* sp = insert_span(n_, at, end, Style{}, tag);
    sp->inline_asset = current_arena().copy(asset);
    sp->box_w = w, sp->box_h = h;
    return *this;
}

Element& Element::bounds(std::shared_ptr<Bounds> cell) {
    // The handler shares ownership of the cell, so it can be filled even if the caller has let go
    // of it. The rectangle is known only after layout, which `valid` tells.
    return on_layout([cell = std::move(cell)](const QRectF& r) {
        cell->rect = r;
        cell->valid = true;
    });
}

Element& Element::anchored(std::shared_ptr<const Bounds> anchor, QRectF built_from,
                           Fn<QPointF(const QRectF&, QSizeF)> place, bool anchor_width,
                           Fn<float(const QRectF&)> height) {
    n_->anchoring = current_arena().make<Anchoring>(
        Anchoring{std::move(anchor), built_from, place, anchor_width, height});
    return *this;
}

Element& Element::tooltip_text(std::string_view t) {
    std::string_view copy = current_arena().copy(t);
    // The tooltip is built later, when asked for, so the function holds a string of its own and
    // depends on neither the caller's text nor the arena.
    std::string owned(copy);
    return tooltip([owned]() -> Element { return tooltip_view(owned); });
}

}  // namespace tfw

namespace tfw {

// Looks at a node before its children and at siblings in order, so the first of several equal ids
// is found. An empty id matches the first node without one.
Node* find_by_id(Node* n, std::string_view id) {
    if (!n) return nullptr;
    if (n->id == id) return n;
    for (Node* c = n->first; c; c = c->next)
        if (Node* f = find_by_id(c, id)) return f;
    return nullptr;
}

// The same walk by key; null when no node has it.
Node* find_key_in(Node* n, uint64_t k) {
    if (!n) return nullptr;
    if (n->key == k) return n;
    for (Node* c = n->first; c; c = c->next)
        if (Node* f = find_key_in(c, k)) return f;
    return nullptr;
}

// Makes its nodes in the arena current at the time of the call, and text() copies `t` there, so
// the view need not outlive the call.
Element tooltip_view(std::string_view t) {
    const KitTheme& k = kit_theme();
    return div()
        .padding(4, 8)
        .radius(k.radius)
        .bg(k.popover)
        .border(1, k.border)
        .color(k.popover_foreground)
        .text_size(12)
        .shadow(Shadow{hsla_from_packed(0, 0.25f), 0, 2, 8, 0, false})
        .child(text(t).nowrap());
}

}  // namespace tfw
