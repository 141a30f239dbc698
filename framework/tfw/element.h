#pragma once

#include <QImage>
#include <QRectF>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tfw/arena.h"
#include "tfw/events.h"
#include "tfw/style.h"

class QPainter;

namespace tfw {

class TextInput;
class VirtualList;
struct ListSpec;
struct TextBlock;

enum class Kind : uint8_t { Div, Text, Svg, Image, Canvas, Input, List };
enum class WindowControl : uint8_t { None, Drag, Minimize, Maximize, Close };

enum class HandlerType : uint8_t {
    MouseDown,
    MouseUp,
    Click,
    RightPress,
    Wheel,
    Hover,
    KeyDown,
    Action,
    FileDrop,
    DragStart,
    DragOver,
    Drop,
    MouseMove,
};

struct HandlerRec {
    HandlerType type;
    bool capture = false;
    std::string_view action;
    Fn<void(Event&)> fn;
    HandlerRec* next = nullptr;
};

// A part of a text element's UTF-8 text with its own look; `tag` comes back in mouse events.
struct TextSpan {
    uint32_t start = 0, end = 0;  // byte offsets
    Style over;
    const Style* hover = nullptr;   // laid over while the pointer is on the span
    std::string_view inline_asset;  // a picture standing in the flow for the span's character
    float box_w = 0, box_h = 0;
    uint32_t tag = 0;
    TextSpan* next = nullptr;
};

// The part of a text layout's cache key that a span gives.
uint64_t hash_span(uint64_t h, const TextSpan& sp);

// Spans made once and kept by their owner from frame to frame (the looks of a long text): the text
// cache counts their part of its key once instead of at every frame. They take no hover look.
class KeptSpans {
  public:
    explicit KeptSpans(std::vector<TextSpan> spans);
    uint64_t key() const { return key_; }

  private:
    friend class Element;
    std::vector<TextSpan> spans_;  // in order of their start, linked
    uint64_t key_ = 0;
    uint32_t max_end_ = 0;
};

struct Bounds {
    QRectF rect;
    bool valid = false;
};

// An absolutely positioned element placed against another element's box of the same frame (see
// Element::anchored).
struct Anchoring {
    std::shared_ptr<const Bounds> anchor;
    QRectF built_from;  // the anchor's box its insets were worked out from
    Fn<QPointF(const QRectF& anchor, QSizeF own)> place;
    bool anchor_width = false;
    Fn<float(const QRectF& anchor)> height;  // set: the anchor's box gives the height as well
};

// One element of a frame. Built by the builders, owned by the frame's arena. What the layout and
// the repaint check read of every element comes first, beside the layout half of its style: a
// frame walks thousands of elements several times, and each cache line it misses costs.
struct Node {
    Kind kind = Kind::Div;
    WindowControl control = WindowControl::None;
    bool selectable = true;
    bool pass_through = false;   // never the target of pointer events
    bool focusable = false;      // in the Tab order
    bool skip_tab = false;       // a button Tab passes over (skip_tab)
    bool tab_last = false;       // a stop Tab reaches after the others of its layer (tab_last)
    bool animated = false;       // an image whose frames play (animated_img)
    bool live = false;           // a picture replaced every frame (live_img): never cached scaled
    bool restyled = false;       // given another look after its layout: not to be taken over
    bool bar_room = false;       // a vertical scroll box whose content leaves its bar room (keep_bar_room)
    bool holds_pointer = false;  // a left press inside keeps the drag to it (holds_pointer)
    bool over_inputs = false;    // cuts the editors of its layer it lies over (over_inputs)
    bool taken = false;          // laid out as `prev` was, with all it holds (take_layout)
    int16_t layer = -1;          // >= 0: painted after the tree, higher on top
    uint8_t mcn = 0, mc_next = 0;
    uint32_t child_count = 0;
    uint64_t key = 0;  // hash of the id, or of the parent's key and the child index
    Node* parent = nullptr;
    Node* first = nullptr;
    Node* last = nullptr;
    Node* next = nullptr;
    // The last frame's element of this key when this whole subtree was built alike: its layout and
    // its looks may be taken over (see match_last_frame).
    const Node* prev = nullptr;

    // resolved per frame
    const Style* cs = &style;            // resolved style (base + group hover + hover + inherited text)
    uint32_t seq = 0;                    // paint order of text elements, for selection
    float x = 0, y = 0, w = 0, h = 0;    // border box, window coordinates
    float content_w = 0, content_h = 0;  // scroll containers: extent of the content
    float max_scroll_x = 0, max_scroll_y = 0;
    float scroll_pos = 0;                // vertical scroll offset applied in this frame
    float bl_w = -1, bl_h = -1, bl = 0;  // last first-baseline query and its answer
    QRectF ink;                          // what this subtree may paint (shadows, overhanging children)
    const TextBlock* block = nullptr;    // the text layout used for painting
    struct MeasureCache {
        float w, h, aw, ah, rw, rh;
    } mc[4];

    Style style;

    // content
    std::string_view text;
    std::string_view asset;  // svg or image asset path
    const QImage* image = nullptr;
    float frame_in = 0;  // frame_img: ms until the picture's next frame, 0 for a still one
    TextSpan* spans = nullptr;
    TextSpan* spans_tail = nullptr;  // the last span: spans given in order append in constant time
    uint64_t spans_key = 0;          // kept spans: their part of the text cache's key, counted once
    Fn<void(QPainter&, const QRectF&)> paint;
    uint64_t drawn = 0;  // a canvas's key of all its paint reads besides its box (0: none given)
    TextInput* input = nullptr;
    ListSpec* list = nullptr;

    std::string_view id;
    const Style* hover = nullptr;
    std::string_view group;
    std::string_view group_hover_name;
    const Style* group_hover = nullptr;
    const Style* drag_over = nullptr;  // laid over while this element is the drop target
    std::string_view key_context;
    HandlerRec* handlers = nullptr;
    Fn<Element()> tooltip;
    Fn<void(const QRectF&)> on_layout;
    const Anchoring* anchoring = nullptr;

    QRectF rect() const { return {x, y, w, h}; }
    bool has(HandlerType t) const {
        for (auto* h = handlers; h; h = h->next)
            if (h->type == t) return true;
        return false;
    }
};

struct Animation {
    double duration_ms = 200;
    float (*easing)(float) = nullptr;  // nullptr: linear
    bool repeat = false;
};

// Easings for Animation::easing.
float ease_linear(float t);
float ease_out_cubic(float t);

// Animations come to rest at once while suppressed (reduced motion, tests).
void set_animations_suppressed(bool on);
bool animations_suppressed();

// A handle to a node in the current arena; copying copies a pointer.
class Element : public StyleMethods<Element> {
  public:
    Element() = default;
    explicit Element(Node* n) : n_(n) {}
    Node* node() const { return n_; }
    explicit operator bool() const { return n_ != nullptr; }
    Style& style_mut() { return n_->style; }

    Element& id(std::string_view id);
    Element& child(Element c);
    Element& child(std::optional<Element> c) { return c ? child(*c) : *this; }
    template <class F>
    Element& child_if(bool cond, F&& make) {
        if (cond) child(make());
        return *this;
    }
    // Conditional parts without breaking the chain: `f(*this)` runs only when `cond` holds, and
    // `f(*this, *value)` only when the optional holds a value.
    template <class F>
    Element& when(bool cond, F&& f) {
        if (cond) std::forward<F>(f)(*this);
        return *this;
    }
    template <class T, class F>
    Element& when_some(const std::optional<T>& value, F&& f) {
        if (value) std::forward<F>(f)(*this, *value);
        return *this;
    }
    template <class F>
    Element& children(std::size_t n, F&& make) {
        for (std::size_t i = 0; i < n; ++i) child(make(i));
        return *this;
    }
    Element& hover(const StyleRef& s);
    Element& group(std::string_view name);
    Element& group_hover(std::string_view name, const StyleRef& s);
    Element& drag_over_style(const StyleRef& s);
    Element& layer(int priority);
    Element& key_context(std::string_view ctx);
    Element& window_control(WindowControl c);
    Element& pass_through(bool on = true);
    // A left press inside keeps the pointer to this box until the release: moves and the release
    // are heard at the nearest point inside it, and nothing outside lights or takes them (a slider).
    Element& holds_pointer();
    Element& selectable(bool on);
    // Takes part in Tab / Shift+Tab focus order (inputs and buttons always do).
    Element& focusable(bool on = true) {
        n_->focusable = on;
        return *this;
    }
    // A button that Tab passes over: only a pointer's shortcut to what Tab reaches otherwise.
    Element& skip_tab() {
        n_->skip_tab = true;
        return *this;
    }
    // A stop Tab reaches after the others of its layer, as the window's own buttons come after
    // its content: a dialog's close button after the dialog's own buttons.
    Element& tab_last() {
        n_->tab_last = true;
        return *this;
    }
    // Text elements: a look for the bytes [start, end) of the text.
    Element& span(std::size_t start, std::size_t end, const StyleRef& s, uint32_t tag = 0);
    // The same with a look laid over while the pointer is on the span (a link under the pointer);
    // a cursor in either style is the pointer's over the span.
    Element& span(std::size_t start, std::size_t end, const StyleRef& s, uint32_t tag, const StyleRef& hover);
    // Text elements: spans kept from frame to frame, for this text (they replace any given before).
    Element& spans(std::shared_ptr<const KeptSpans> kept);
    // A picture of w x h px inside the text flow in place of the character at `byte_offset` (put
    // U+FFFC there): custom emoji, chips. It wraps with the text and reports `tag` in mouse events.
    Element& inline_image(std::size_t byte_offset, std::string_view asset_path, float w, float h,
                          uint32_t tag = 0);
    Element& bounds(std::shared_ptr<Bounds> cell);
    // A vertical scroll box: while its content overflows, the content is laid out narrower by the
    // scroll bar's strip, so nothing of it lies under the bar; while all fits, nothing changes.
    // A box painted over the text inputs of its own layer (a bar floating over a page): their
    // editors, native widgets above the canvas, are cut where it lies instead of showing over it.
    Element& over_inputs() {
        n_->over_inputs = true;
        return *this;
    }
    Element& keep_bar_room() {
        n_->bar_room = true;
        return *this;
    }
    // An absolutely positioned element placed by `place` (its top-left in window coordinates for
    // an anchor's box and its own size), its insets worked out from the anchor's box `built_from`
    // (the last frame's). When the anchor (a box recorded with `bounds`) is laid out before it in
    // the same frame, it moves by what `place` gives for the new box against the old one (an entry
    // slide in its insets stays), so it never stands where the anchor was a frame ago;
    // `anchor_width` gives it the anchor's width of the frame, `height` a height worked out from
    // the anchor's box of the frame.
    Element& anchored(std::shared_ptr<const Bounds> anchor, QRectF built_from,
                      Fn<QPointF(const QRectF&, QSizeF)> place, bool anchor_width = false,
                      Fn<float(const QRectF&)> height = {});
    template <class F>
    Element& on_layout(F&& f) {
        n_->on_layout = Fn<void(const QRectF&)>(std::forward<F>(f));
        return *this;
    }
    template <class F>
    Element& tooltip(F&& f) {
        n_->tooltip = Fn<Element()>(std::forward<F>(f));
        return *this;
    }
    Element& tooltip_text(std::string_view text);

    template <class F>
    Element& on_mouse_down(F&& f) {
        return add<MouseEvent>(HandlerType::MouseDown, false, std::forward<F>(f));
    }
    template <class F>
    Element& on_mouse_down_capture(F&& f) {
        return add<MouseEvent>(HandlerType::MouseDown, true, std::forward<F>(f));
    }
    template <class F>
    Element& on_mouse_up(F&& f) {
        return add<MouseEvent>(HandlerType::MouseUp, false, std::forward<F>(f));
    }
    template <class F>
    Element& on_mouse_up_capture(F&& f) {
        return add<MouseEvent>(HandlerType::MouseUp, true, std::forward<F>(f));
    }
    // No frame follows a move by itself: return true when the handler changed state (or call
    // e.request_frame()), so moving over a large tree costs one hit test.
    template <class F>
    Element& on_mouse_move(F&& f) {
        if constexpr (std::is_same_v<std::invoke_result_t<F&, MouseEvent&>, bool>)
            return add<MouseEvent>(HandlerType::MouseMove, false,
                                   [f = std::forward<F>(f)](MouseEvent& e) mutable {
                                       if (f(e)) e.request_frame();
                                   });
        else
            return add<MouseEvent>(HandlerType::MouseMove, false, std::forward<F>(f));
    }
    // Left button pressed and released over this element.
    template <class F>
    Element& on_click(F&& f) {
        return add<ClickEvent>(HandlerType::Click, false, std::forward<F>(f));
    }
    template <class F>
    Element& on_right_press(F&& f) {
        return add<MouseEvent>(HandlerType::RightPress, false, std::forward<F>(f));
    }
    template <class F>
    Element& on_wheel(F&& f) {
        return add<WheelEvent>(HandlerType::Wheel, false, std::forward<F>(f));
    }
    template <class F>
    Element& on_wheel_capture(F&& f) {
        return add<WheelEvent>(HandlerType::Wheel, true, std::forward<F>(f));
    }
    template <class F>
    Element& on_hover(F&& f) {
        return add<HoverEvent>(HandlerType::Hover, false, std::forward<F>(f));
    }
    template <class F>
    Element& on_key_down(F&& f) {
        return add<KeyEvent>(HandlerType::KeyDown, false, std::forward<F>(f));
    }
    template <class F>
    Element& on_action(std::string_view action, F&& f) {
        add<ActionEvent>(HandlerType::Action, false, std::forward<F>(f));
        n_->handlers->action = action;
        return *this;
    }
    template <class F>
    Element& on_file_drop(F&& f) {
        return add<FileDropEvent>(HandlerType::FileDrop, false, std::forward<F>(f));
    }
    template <class F>
    Element& on_drag(F&& f) {
        return add<DragStartEvent>(HandlerType::DragStart, false, std::forward<F>(f));
    }
    template <class F>
    Element& on_drag_over(F&& f) {
        return add<DragEvent>(HandlerType::DragOver, false, std::forward<F>(f));
    }
    template <class F>
    Element& on_drop(F&& f) {
        return add<DragEvent>(HandlerType::Drop, false, std::forward<F>(f));
    }
    // Entry or repeating animation keyed by `anim_id`: `restyle` runs now with the eased progress.
    template <class F>
    Element& animate(std::string_view anim_id, Animation a, F&& restyle) {
        float t = animation_progress(anim_id, a);
        restyle(*this, t);
        return *this;
    }
    // The same for a restyle that changes only how this element paints (opacity, colours,
    // shadows): never a size or place, nor what its children inherit. While nothing else changes,
    // the window runs it again on the frame it has and repaints only this element's box, instead
    // of building and laying out the whole window for every step. `restyle` is kept for later
    // frames: it captures by value.
    template <class F>
    Element& animate_look(std::string_view anim_id, Animation a, F&& restyle) {
        Fn<void(Element&, float)> fn(std::forward<F>(restyle));
        float t = look_progress(anim_id, a, fn, n_->style);
        fn(*this, t);
        return *this;
    }
    // A look that follows what it reads when it runs (the app's clock, a level the app keeps):
    // `restyle` sets it and returns whether it moves on by itself. Besides looks it may move the
    // element by its relative insets, which shifts the laid-out subtree and nothing else. The
    // window runs it again on the frame it has, while it moves on and whenever it is told that
    // what such looks read has changed (Window::restyle_looks), and repaints only what it changed;
    // a step that would change more takes a whole frame. `restyle` captures by value.
    template <class F>
    Element& follow_look(F&& restyle) {
        Fn<bool(Element&)> fn(std::forward<F>(restyle));
        const Style base = n_->style;
        keep_look(fn, base, fn(*this));
        return *this;
    }

  private:
    template <class E, class F>
    Element& add(HandlerType t, bool capture, F&& f) {
        auto* h = current_arena().make<HandlerRec>();
        h->type = t;
        h->capture = capture;
        h->fn = Fn<void(Event&)>([f = std::forward<F>(f)](Event& e) mutable { f(static_cast<E&>(e)); });
        h->next = n_->handlers;
        n_->handlers = h;
        return *this;
    }
    float animation_progress(std::string_view anim_id, const Animation& a);
    float look_progress(std::string_view anim_id, const Animation& a, Fn<void(Element&, float)> restyle,
                        const Style& base);
    void keep_look(Fn<bool(Element&)> restyle, const Style& base, bool moving);
    Node* n_ = nullptr;
};

// Builders. Texts are copied into the frame's arena.
Element div(std::string_view id = {});
Element text(std::string_view utf8);
Element svg(std::string_view asset_path);
Element img(std::string_view asset_path);
Element img(const QImage& image);
// One frame of a picture that plays elsewhere (the image cache): while some of it is seen, the
// window wakes `next_ms` later to build it again with the next frame; unseen, it wakes nothing.
Element frame_img(const QImage& frame, float next_ms);
// A picture that is replaced from frame to frame (a video): drawn like img(), but its scaled copies
// are not kept, so that a stream does not fill the cache of still pictures with stale frames.
Element live_img(const QImage& image);
// A look animation of a built frame (Element::animate_look), for the window to run again on it.
struct LookAnim {
    Node* node;
    uint64_t key;  // of the animation id
    Animation a;
    Fn<void(Element&, float)> restyle;
    Style base;                 // the element's own style before the restyle: each step starts from it
    Fn<bool(Element&)> follow;  // instead of `restyle`: a look that reads its own clock or value
};

// The eased progress of an animation started at `start` ms, at `now`; `live` tells whether it moves on.
float animation_progress_at(const Animation& a, double start, double now, bool& live);

// Whether a restyle from `before` to `after` changes only what the element itself paints.
bool changes_only_looks(const Style& before, const Style& after);
// The same, or a move by relative insets in pixels besides: `shift` gets the move.
bool changes_only_looks_and_place(const Style& before, const Style& after, QPointF& shift);

// A GIF or animated WebP asset: its frames play with their own delays on the window's clock,
// paused while the element is out of view and while animations are suppressed.
Element animated_img(std::string_view asset_path);
Element canvas(Fn<void(QPainter&, const QRectF&)> paint);
// A canvas whose pixels follow only its box and `drawn`, a key of everything else its paint reads:
// a frame that lays it out at the same box with the same key repaints none of it. Without a key
// a canvas is painted again with every frame that paints over it or changes anything.
Element canvas(uint64_t drawn, Fn<void(QPainter&, const QRectF&)> paint);
Element input(TextInput& in);
// The kit's tooltip view: one line of text on the popover colours.
Element tooltip_view(std::string_view text);
// "prefix" + n, for numbered ids such as "mm3" or "mem-42".
std::string_view idf(std::string_view prefix, uint64_t n);
std::string_view idf(std::string_view prefix, std::string_view suffix);
std::string_view arena_text(std::string_view s);
// The first element with this id in a subtree (depth first), or null.
Node* find_by_id(Node* root, std::string_view id);
// The element with this key in a subtree, or null.
Node* find_key_in(Node* root, uint64_t key);
// A text the selection may take: selectable, and painted without the pointer over it (no hidden,
// transparent or hover-only look on it or above it).
bool selectable_when_shown(const Node* n);
// In the Tab order and pressed by Enter and Space: an element made focusable, or a button (it takes
// a click and shows the hand, or it is one of the window's own buttons) that does not skip Tab. An
// input is reached by Tab too, but is none of these: it takes the keys itself.
bool tab_stop(const Node* n);
// Hidden until its group is hovered, which shows it.
bool hover_shows(const Node* n);

}  // namespace tfw
