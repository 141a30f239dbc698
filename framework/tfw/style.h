#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "tfw/arena.h"
#include "tfw/color.h"

namespace tfw {

enum class Display : uint8_t { Flex, None };
enum class Dir : uint8_t { Row, Col };
// Baseline lines up the first text lines of a row's items; in a column it acts as Start.
enum class Align : uint8_t { Auto, Start, Center, End, Stretch, Baseline };
enum class Justify : uint8_t { Start, Center, End, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Position : uint8_t { Relative, Absolute };
enum class Overflow : uint8_t { Visible, Hidden, Scroll };
enum class Cursor : uint8_t { Default, Pointer, Text, Move, Grab, ResizeH, ResizeV, NotAllowed };
enum class Fit : uint8_t { Fill, Contain, Cover };

// The style's parts have no padding bytes (wide enums, explicit tails), so that two styles
// compare as bytes: the repaint check compares thousands of them each frame.
struct Length {
    enum Unit : uint32_t { Auto, Px, Pct };
    float v = 0;
    Unit unit = Auto;
    bool is_auto() const { return unit == Auto; }
    bool operator==(const Length&) const = default;
};
inline Length px(float v) {
    return {v, Length::Px};
}
inline Length pct(float v) {
    return {v, Length::Pct};
}  // 0..100
inline constexpr Length kAuto{};

struct Edges {
    float t = 0, r = 0, b = 0, l = 0;
    float h() const { return l + r; }
    float v() const { return t + b; }
    bool operator==(const Edges&) const = default;
};

struct Insets {
    Length t, r, b, l;
    bool operator==(const Insets&) const = default;
};

struct Corners {
    float tl = 0, tr = 0, br = 0, bl = 0;
    bool any() const { return tl > 0 || tr > 0 || br > 0 || bl > 0; }
    bool operator==(const Corners&) const = default;
};

struct Shadow {
    Hsla color;
    float x = 0, y = 0, blur = 0, spread = 0;
    bool inset = false;
    uint8_t pad_[3]{};
    bool operator==(const Shadow&) const = default;
};

struct Shadows {
    std::array<Shadow, 3> v{};
    uint8_t n = 0;
    uint8_t pad_[3]{};
    void push(const Shadow& s) {
        if (n < v.size()) v[n++] = s;
    }
    const Shadow* begin() const { return v.data(); }
    const Shadow* end() const { return v.data() + n; }
    bool operator==(const Shadows&) const = default;
};

struct Background {
    enum Kind : uint32_t { None, Solid, Linear };
    Kind kind = None;
    Hsla a, b;
    float angle = 180;  // degrees, CSS meaning: 0 points up, 90 right, 180 down
    bool operator==(const Background&) const = default;
};

// A text's line: pixels, or a factor of the text's own size. A factor is inherited as the factor,
// so each text below resolves it against its own size; 0 is the font's own line.
struct LineHeight {
    float v = 0;
    bool factor = false;
    uint8_t pad_[3]{};
    float px(float font_size) const { return factor ? v * font_size : v; }
    bool operator==(const LineHeight&) const = default;
};

// Borders whose sides differ: own colours (bits 1 top, 2 right, 4 bottom, 8 left in `colored`) and
// dashed sides (same bits in `dashed`). Boxes with such borders paint square sides.
struct BorderSides {
    Hsla t, r, b, l;
    uint8_t colored = 0, dashed = 0;
    uint8_t pad_[6]{};  // six: the style then needs no padding of its own
    bool operator==(const BorderSides&) const = default;
};

// X(name, type, default, group): group L changes layout, P only painting, T is inherited text.
// Ordered so that the style has no padding, with what the inheriting of text looks and the layout
// read in its first lines: bytes, the inherited text fields, then four-byte fields, layout first.
#define TFW_STYLE_FIELDS(X)                        \
    X(display, Display, Display::Flex, L)          \
    X(visible, bool, true, P)                      \
    X(dir, Dir, Dir::Row, L)                       \
    X(wrap, bool, false, L)                        \
    X(align_items, Align, Align::Stretch, L)       \
    X(align_self, Align, Align::Auto, L)           \
    X(justify, Justify, Justify::Start, L)         \
    X(position, Position, Position::Relative, L)   \
    X(overflow_x, Overflow, Overflow::Visible, L)  \
    X(overflow_y, Overflow, Overflow::Visible, L)  \
    X(ellipsis, bool, false, L)                    \
    X(border_dashed, bool, false, P)               \
    X(cursor, Cursor, Cursor::Default, P)          \
    X(fit, Fit, Fit::Fill, P)                      \
    X(underline, bool, false, P)                   \
    X(strike, bool, false, P)                      \
    X(italic, bool, false, T)                      \
    X(text_align, Align, Align::Start, T)          \
    X(nowrap, bool, false, T)                      \
    X(cells, bool, false, T)                       \
    X(font_size, float, 14.f, T)                   \
    X(font_weight, int, 400, T)                    \
    X(color, Hsla, (Hsla{0, 0, 0, 1}), T)          \
    X(line_height, LineHeight, LineHeight{}, T)    \
    X(grow, float, 0.f, L)                         \
    X(font_family, std::string_view, {}, T)        \
    X(shrink, float, 1.f, L)                       \
    X(basis, Length, kAuto, L)                     \
    X(width, Length, kAuto, L)                     \
    X(height, Length, kAuto, L)                    \
    X(min_w, Length, kAuto, L)                     \
    X(min_h, Length, kAuto, L)                     \
    X(max_w, Length, kAuto, L)                     \
    X(max_h, Length, kAuto, L)                     \
    X(gap_x, float, 0.f, L)                        \
    X(gap_y, float, 0.f, L)                        \
    X(padding, Edges, Edges{}, L)                  \
    X(margin, Edges, Edges{}, L)                   \
    X(border_w, Edges, Edges{}, L)                 \
    X(inset, Insets, Insets{}, L)                  \
    X(line_clamp, int, 0, L)                       \
    X(bg, Background, Background{}, P)             \
    X(border_color, Hsla, kTransparent, P)         \
    X(border_sides, BorderSides, BorderSides{}, P) \
    X(radius, Corners, Corners{}, P)               \
    X(shadows, Shadows, Shadows{}, P)              \
    X(opacity, float, 1.f, P)                      \
    X(rotation, float, 0.f, P)                     \
    X(text_bg, Hsla, kTransparent, P)              \
    X(underline_color, Hsla, kTransparent, P)      \
    X(text_bg_radius, float, 0.f, P)               \
    X(text_bg_pad, float, 0.f, P)

namespace prop {
enum : int {
#define TFW_X(name, type, def, group) name,
    TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X
        count
};
}  // namespace prop
static_assert(prop::count <= 64);

// A style, or with `set` a partial one (hover, group hover) laid over another.
struct Style {
    uint64_t set = 0;
#define TFW_X(name, type, def, group) type name = def;
    TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X

    // Copies every field `over` sets.
    void apply(const Style& over);
    // Copies the inherited text fields that this style does not set from the parent's resolved style.
    void inherit_from(const Style& parent);
    bool touches_layout() const;
    // The line a text of this style takes, in pixels; 0 for the font's own.
    float line_px() const {
        return line_height.px(font_size);
    }
    bool operator==(const Style& o) const;
    // The same values, told by the bytes: quicker than ==, and where they differ only in a float's
    // two zeros it says different, which at worst repaints a box that did not change.
    bool same_bytes(const Style& o) const;
};

namespace detail {
constexpr std::size_t style_field_bytes() {
    return sizeof(uint64_t)
#define TFW_X(name, type, def, group) +sizeof(type)
        TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X
            ;
}
}  // namespace detail
static_assert(sizeof(Length) == 8 && sizeof(Shadow) == 36 && sizeof(Shadows) == 112 &&
                  sizeof(Background) == 40 && sizeof(LineHeight) == 8 && sizeof(BorderSides) == 72 &&
                  sizeof(Insets) == 32,
              "a style's part has padding bytes");
static_assert(sizeof(Style) == detail::style_field_bytes(),
              "the style has padding bytes: reorder its fields");

uint64_t layout_prop_mask();

// Chainable setters shared by Element and StyleRef (hover styles).
template <class D>
class StyleMethods {
    Style& st() { return static_cast<D*>(this)->style_mut(); }
    D& self() { return *static_cast<D*>(this); }
    template <class T>
    D& put(T Style::*field, int bit, T v) {
        st().*field = v;
        st().set |= uint64_t(1) << bit;
        return self();
    }

  public:
    D& row() { return put(&Style::dir, prop::dir, Dir::Row); }
    D& col() { return put(&Style::dir, prop::dir, Dir::Col); }
    D& wrap(bool on = true) { return put(&Style::wrap, prop::wrap, on); }
    D& hidden(bool on = true) {
        return put(&Style::display, prop::display, on ? Display::None : Display::Flex);
    }
    D& invisible(bool on = true) { return put(&Style::visible, prop::visible, !on); }
    D& items(Align a) { return put(&Style::align_items, prop::align_items, a); }
    D& items_center() { return items(Align::Center); }
    D& items_start() { return items(Align::Start); }
    D& items_end() { return items(Align::End); }
    D& items_baseline() { return items(Align::Baseline); }
    D& self_align(Align a) { return put(&Style::align_self, prop::align_self, a); }
    D& justify(Justify j) { return put(&Style::justify, prop::justify, j); }
    D& justify_center() { return justify(Justify::Center); }
    D& justify_between() { return justify(Justify::SpaceBetween); }
    D& justify_end() { return justify(Justify::End); }
    D& center() { return items_center().justify_center(); }
    D& grow(float g = 1) { return put(&Style::grow, prop::grow, g); }
    D& shrink(float s = 1) { return put(&Style::shrink, prop::shrink, s); }
    D& no_shrink() { return shrink(0); }
    // Neither grows nor shrinks, automatic basis.
    D& fixed() { return grow(0).shrink(0).basis(kAuto); }
    D& flex1() { return grow(1).shrink(1).basis(px(0)); }
    D& basis(Length l) { return put(&Style::basis, prop::basis, l); }
    D& basis(float v) { return basis(px(v)); }
    D& w(Length l) { return put(&Style::width, prop::width, l); }
    D& w(float v) { return w(px(v)); }
    D& h(Length l) { return put(&Style::height, prop::height, l); }
    D& h(float v) { return h(px(v)); }
    D& size(float v) { return w(v).h(v); }
    D& size_full() { return w(pct(100)).h(pct(100)); }
    D& w_full() { return w(pct(100)); }
    D& h_full() { return h(pct(100)); }
    D& min_w(Length l) { return put(&Style::min_w, prop::min_w, l); }
    D& min_w(float v) { return min_w(px(v)); }
    D& min_h(Length l) { return put(&Style::min_h, prop::min_h, l); }
    D& min_h(float v) { return min_h(px(v)); }
    D& max_w(Length l) { return put(&Style::max_w, prop::max_w, l); }
    D& max_w(float v) { return max_w(px(v)); }
    D& max_h(Length l) { return put(&Style::max_h, prop::max_h, l); }
    D& max_h(float v) { return max_h(px(v)); }
    D& gap(float v) { return gap_x(v).gap_y(v); }
    D& gap_x(float v) { return put(&Style::gap_x, prop::gap_x, v); }
    D& gap_y(float v) { return put(&Style::gap_y, prop::gap_y, v); }
    D& padding(float v) { return padding(v, v, v, v); }
    D& padding(float vert, float hor) { return padding(vert, hor, vert, hor); }
    D& padding(float t, float r, float b, float l) {
        return put(&Style::padding, prop::padding, Edges{t, r, b, l});
    }
    D& px_(float v) {
        Edges e = st().padding;
        e.l = e.r = v;
        return put(&Style::padding, prop::padding, e);
    }
    D& py_(float v) {
        Edges e = st().padding;
        e.t = e.b = v;
        return put(&Style::padding, prop::padding, e);
    }
    D& margin(float v) { return margin(v, v, v, v); }
    D& margin(float t, float r, float b, float l) {
        return put(&Style::margin, prop::margin, Edges{t, r, b, l});
    }
    D& mt(float v) {
        Edges e = st().margin;
        e.t = v;
        return put(&Style::margin, prop::margin, e);
    }
    D& ml(float v) {
        Edges e = st().margin;
        e.l = v;
        return put(&Style::margin, prop::margin, e);
    }
    D& border(float width, Hsla c) { return border_w(width).border_color(c); }
    D& border_w(float v) { return border_w(v, v, v, v); }
    D& border_w(float t, float r, float b, float l) {
        return put(&Style::border_w, prop::border_w, Edges{t, r, b, l});
    }
    D& border_color(Hsla c) { return put(&Style::border_color, prop::border_color, c); }
    D& dashed(bool on = true) { return put(&Style::border_dashed, prop::border_dashed, on); }
    // A colour per side (top, right, bottom, left).
    D& border_colors(Hsla t, Hsla r, Hsla b, Hsla l) {
        BorderSides bs = st().border_sides;
        bs.t = t, bs.r = r, bs.b = b, bs.l = l, bs.colored = 0xF;
        return put(&Style::border_sides, prop::border_sides, bs);
    }
    // Dashed sides only (top, right, bottom, left).
    D& dashed_sides(bool t, bool r, bool b, bool l) {
        BorderSides bs = st().border_sides;
        bs.dashed = static_cast<uint8_t>((t ? 1 : 0) | (r ? 2 : 0) | (b ? 4 : 0) | (l ? 8 : 0));
        return put(&Style::border_sides, prop::border_sides, bs);
    }
    D& absolute() { return put(&Style::position, prop::position, Position::Absolute); }
    D& relative() { return put(&Style::position, prop::position, Position::Relative); }
    D& inset(Insets i) { return put(&Style::inset, prop::inset, i); }
    D& inset(float v) { return inset(Insets{px(v), px(v), px(v), px(v)}); }
    D& top(float v) { return edge_inset(&Insets::t, px(v)); }
    D& right(float v) { return edge_inset(&Insets::r, px(v)); }
    D& bottom(float v) { return edge_inset(&Insets::b, px(v)); }
    D& left(float v) { return edge_inset(&Insets::l, px(v)); }
    D& top(Length v) { return edge_inset(&Insets::t, v); }
    D& left(Length v) { return edge_inset(&Insets::l, v); }
    D& overflow_hidden() { return overflow_x(Overflow::Hidden).overflow_y(Overflow::Hidden); }
    D& overflow_x(Overflow o) { return put(&Style::overflow_x, prop::overflow_x, o); }
    D& overflow_y(Overflow o) { return put(&Style::overflow_y, prop::overflow_y, o); }
    D& scroll_y() { return overflow_y(Overflow::Scroll).overflow_x(Overflow::Hidden); }
    D& scroll_x() { return overflow_x(Overflow::Scroll).overflow_y(Overflow::Hidden); }
    D& ellipsis(bool on = true) { return put(&Style::ellipsis, prop::ellipsis, on); }
    D& line_clamp(int n) { return put(&Style::line_clamp, prop::line_clamp, n); }
    D& bg(Hsla c) { return put(&Style::bg, prop::bg, Background{Background::Solid, c, c, 180}); }
    D& gradient(float angle_deg, Hsla from, Hsla to) {
        return put(&Style::bg, prop::bg, Background{Background::Linear, from, to, angle_deg});
    }
    D& radius(float v) { return radius(v, v, v, v); }
    D& radius(float tl, float tr, float br, float bl) {
        return put(&Style::radius, prop::radius, Corners{tl, tr, br, bl});
    }
    D& shadow(const Shadow& s) {
        Shadows sh = (st().set >> prop::shadows) & 1 ? st().shadows : Shadows{};
        sh.push(s);
        return put(&Style::shadows, prop::shadows, sh);
    }
    D& shadows(const Shadows& s) { return put(&Style::shadows, prop::shadows, s); }
    D& opacity(float v) { return put(&Style::opacity, prop::opacity, v); }
    D& cursor(Cursor c) { return put(&Style::cursor, prop::cursor, c); }
    D& cursor_pointer() { return cursor(Cursor::Pointer); }
    D& rotate(float deg) { return put(&Style::rotation, prop::rotation, deg); }
    D& fit(Fit f) { return put(&Style::fit, prop::fit, f); }
    D& underline(bool on = true) { return put(&Style::underline, prop::underline, on); }
    D& strike(bool on = true) { return put(&Style::strike, prop::strike, on); }
    D& text_bg(Hsla c) { return put(&Style::text_bg, prop::text_bg, c); }
    // A span's background as a rounded box reaching `pad` px past the text on each side (drawn
    // only: the text does not move). Mentions, inline code.
    D& text_bg(Hsla c, float radius, float pad) {
        put(&Style::text_bg_radius, prop::text_bg_radius, radius);
        put(&Style::text_bg_pad, prop::text_bg_pad, pad);
        return text_bg(c);
    }
    // The underline's own colour (links: the accent at an alpha); implies underline.
    D& underline_color(Hsla c) {
        put(&Style::underline, prop::underline, true);
        return put(&Style::underline_color, prop::underline_color, c);
    }
    // Copied into the frame's arena.
    D& font(std::string_view family) {
        return put(&Style::font_family, prop::font_family, current_arena().copy(family));
    }
    D& text_size(float v) { return put(&Style::font_size, prop::font_size, v); }
    D& weight(int v) { return put(&Style::font_weight, prop::font_weight, v); }
    D& italic(bool on = true) { return put(&Style::italic, prop::italic, on); }
    D& color(Hsla c) { return put(&Style::color, prop::color, c); }
    D& line_height(float px) { return put(&Style::line_height, prop::line_height, LineHeight{px, false}); }
    // A line `f` times each text's own size, for this element and the texts below it.
    D& line_factor(float f) { return put(&Style::line_height, prop::line_height, LineHeight{f, true}); }
    D& text_align(Align a) { return put(&Style::text_align, prop::text_align, a); }
    D& nowrap(bool on = true) { return put(&Style::nowrap, prop::nowrap, on); }
    // Text on a grid of equal cells, one grapheme per cell (two for wide ones), so columns line up.
    D& cells(bool on = true) { return put(&Style::cells, prop::cells, on); }

  private:
    D& edge_inset(Length Insets::*side, Length v) {
        Insets i = st().inset;
        i.*side = v;
        return put(&Style::inset, prop::inset, i);
    }
};

// A partial style built with the same setters: `StyleRef().bg(c).border_color(c2)`.
class StyleRef : public StyleMethods<StyleRef> {
  public:
    Style& style_mut() { return s; }
    Style s;
};

}  // namespace tfw
