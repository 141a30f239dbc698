// The window's input: pointer, keys, wheel, focus steps and file drags, routed to the elements.

#include "tfw/window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextLine>
#include <algorithm>
#include <cmath>

#include "tfw/input.h"
#include "tfw/text.h"
#include "tfw/virtual_list.h"

namespace tfw {

namespace {

bool has_key(const std::vector<uint64_t>& v, uint64_t k) {
    return std::find(v.begin(), v.end(), k) != v.end();
}

int text_pos_at(const Node* n, QPointF p) {
    const TextBlock* b = n->block;
    if (!b) return 0;
    const Style& s = *n->cs;
    QPointF local = p - QPointF(n->x + s.border_w.l + s.padding.l, n->y + s.border_w.t + s.padding.t);
    int pos = block_cursor_at(*b, local);
    if (!b->shown_to_src.empty())
        pos = pos < static_cast<int>(b->shown_to_src.size()) ? b->shown_to_src[pos] : pos;
    return pos;
}

// The word (or with `line` the laid-out line) around a point of a text, in shown UTF-16 positions.
std::pair<int, int> text_unit_at(const Node* n, QPointF p, bool line) {
    const TextBlock* b = n->block;
    if (!b) return {0, 0};
    const Style& s = *n->cs;
    QPointF local = p - QPointF(n->x + s.border_w.l + s.padding.l, n->y + s.border_w.t + s.padding.t);
    int pos = block_cursor_at(*b, local);
    const int len = static_cast<int>(b->shown.size());
    int a = 0, e = len;
    if (line) {
        if (b->cells) {
            for (std::size_t i = 0; i < b->line_starts.size(); ++i)
                if (b->line_starts[i] <= pos) {
                    a = b->line_starts[i];
                    e = i + 1 < b->line_starts.size() ? b->line_starts[i + 1] : len;
                }
        } else if (QTextLine l = b->layout.lineForTextPosition(std::min(pos, std::max(0, len - 1)));
                   l.isValid()) {
            a = l.textStart();
            e = l.textStart() + l.textLength();
        }
        while (e > a && (b->shown[e - 1] == u'\n' || b->shown[e - 1] == QChar::LineSeparator)) --e;
    } else {
        // A word is a run of letters and digits; between words, a run of spaces or of other marks.
        if (len == 0) return {0, 0};
        if (pos >= len) pos = len - 1;
        auto kind = [&](int i) {
            QChar c = b->shown[i];
            return c.isLetterOrNumber() || c == u'_' ? 1 : c.isSpace() ? 0 : 2;
        };
        int k = kind(pos);
        a = e = pos;
        while (a > 0 && kind(a - 1) == k) --a;
        while (e < len && kind(e) == k) ++e;
    }
    auto src = [&](int i) {
        return !b->shown_to_src.empty() && i < static_cast<int>(b->shown_to_src.size()) ? b->shown_to_src[i]
                                                                                        : i;
    };
    return {src(a), src(e)};
}

// Which list state a list element shows (0: none, or a plain box).
uint64_t list_identity(const Node* n) {
    return n && n->kind == Kind::List && n->list && n->list->state ? n->list->state->identity() : 0;
}

// A button's label and picture are no text to select: a drag begun on them moves the pointer,
// not a selection.
// The layer a press landed in: its outermost box painted as a layer; 0 under every layer.
uint64_t layer_key(const Node* n) {
    for (; n; n = n->parent)
        if (n->layer >= 0) return n->key;
    return 0;
}

// The nearest element with an id at or above `n`: what a press landed on, the same from frame to
// frame while the view stays, another once the view under the pointer changed.
uint64_t owner_key(const Node* n) {
    for (const Node* p = n; p; p = p->parent)
        if (!p->id.empty()) return p->key;
    return n ? n->key : 0;
}

// What a press landed on, told by the texts of the nearest element with an id that shows any (the
// row round a button of icons alone): the next item's row that slid into the same indexed id tells
// otherwise. 0 when that box is too big to be one thing (a pane) or none shows a text.
uint64_t content_sign(const Node* t) {
    constexpr int kMaxNodes = 160;
    for (const Node* p = t; p; p = p->parent) {
        if (p->id.empty()) continue;
        uint64_t h = p->key;
        int nodes = 0;
        bool any = false;
        const auto visit = [&](auto&& self, const Node* n) -> void {
            if (++nodes > kMaxNodes) return;
            if (n->kind == Kind::Text) {
                h = hash_bytes(n->text, h);
                any = true;
            }
            for (const Node* c = n->first; c; c = c->next) self(self, c);
        };
        visit(visit, p);
        if (nodes > kMaxNodes) return 0;
        if (any) return h;
    }
    return 0;
}

bool on_window_control(const Node* n) {
    for (; n; n = n->parent)
        if (n->control != WindowControl::None) return true;
    return false;
}

bool inside_button(const Node* n) {
    for (; n; n = n->parent)
        if (n->control != WindowControl::None ||
            (n->cs->cursor == Cursor::Pointer && n->has(HandlerType::Click)))
            return true;
    return false;
}

struct KeyName {
    int key;
    const char* name;
};
constexpr KeyName kKeyNames[] = {
    {Qt::Key_Return, "enter"},  {Qt::Key_Enter, "enter"},         {Qt::Key_Escape, "escape"},
    {Qt::Key_Tab, "tab"},       {Qt::Key_Backspace, "backspace"}, {Qt::Key_Delete, "delete"},
    {Qt::Key_Up, "up"},         {Qt::Key_Down, "down"},           {Qt::Key_Left, "left"},
    {Qt::Key_Right, "right"},   {Qt::Key_Home, "home"},           {Qt::Key_End, "end"},
    {Qt::Key_PageUp, "pageup"}, {Qt::Key_PageDown, "pagedown"},   {Qt::Key_Space, "space"},
};

// A modifier pressed alone: no key of its own yet.
bool modifier_alone(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

}  // namespace

std::string keystroke_name(int key, Qt::KeyboardModifiers m) {
    std::string s;
    if (m & Qt::ControlModifier) s += "ctrl-";
    if (m & Qt::AltModifier) s += "alt-";
    if (m & Qt::ShiftModifier) s += "shift-";
    if (m & Qt::MetaModifier) s += "cmd-";
    for (const auto& k : kKeyNames)
        if (k.key == key) return s + k.name;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return s + "f" + std::to_string(key - Qt::Key_F1 + 1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return s + static_cast<char>('a' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return s + static_cast<char>('0' + (key - Qt::Key_0));
    if (key > 0 && key < 0x7F) return s + static_cast<char>(key);
    return s + "key" + std::to_string(key);
}

void Window::update_span_hover(Node* t, QPointF pos) {
    uint64_t key = 0;
    int idx = -1;
    Cursor cur = Cursor::Default;
    bool hover_look = false;
    if (pointer_in_ && t && t->kind == Kind::Text && t->spans && t->block) {
        std::size_t byte = utf8_from_utf16(t->text, text_pos_at(t, pos));
        int i = 0;
        for (const TextSpan* sp = t->spans; sp; sp = sp->next, ++i) {
            bool own_cursor = (sp->over.set >> prop::cursor) & 1;
            if (byte < sp->start || byte >= sp->end || (!sp->hover && !own_cursor)) continue;
            key = t->key, idx = i, hover_look = sp->hover != nullptr;
            if (own_cursor) cur = sp->over.cursor;
            if (sp->hover && ((sp->hover->set >> prop::cursor) & 1)) cur = sp->hover->cursor;
        }
    }
    span_cursor_ = cur;
    if (key == hover_span_key_ && idx == hover_span_idx_) return;
    bool repaint = hover_look || hover_span_look_;
    hover_span_key_ = key;
    hover_span_idx_ = idx;
    hover_span_look_ = hover_look;
    if (repaint) notify();  // the span's look changes its text layout
}

std::vector<Node*> Window::path_to(Node* n) const {
    std::vector<Node*> path;
    for (; n; n = n->parent) path.push_back(n);
    std::reverse(path.begin(), path.end());
    return path;
}

void Window::dispatch(std::vector<Node*>& path, HandlerType t, Event& ev, bool capture_phase,
                      bool bubble_phase) {
    ev.window = this;
    if (capture_phase) {
        ev.capture = true;
        for (Node* n : path) {
            for (HandlerRec* h = n->handlers; h; h = h->next) {
                if (h->type != t || !h->capture) continue;
                ev.current = n;
                h->fn(ev);
            }
            if (ev.stopped) return;
        }
    }
    if (bubble_phase) {
        ev.capture = false;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            Node* n = *it;
            for (HandlerRec* h = n->handlers; h; h = h->next) {
                if (h->type != t || h->capture) continue;
                ev.current = n;
                h->fn(ev);
            }
            if (ev.stopped) return;
        }
    }
}

void Window::fill_text_hit(MouseEvent& ev, Node* target) const {
    if (!target || target->kind != Kind::Text || !target->block) return;
    int pos = text_pos_at(target, ev.pos);
    ev.text_byte = utf8_from_utf16(target->text, pos);
    for (std::size_t i = 0; i < target->block->tag_ranges.size(); ++i) {
        auto [a, b] = target->block->tag_ranges[i];
        if (pos >= a && pos < b) ev.text_tag = target->block->tags[i].second;
    }
}

QRegion Window::scrollbar_boxes(uint64_t a, uint64_t b) const {
    QRegion out;
    for (const uint64_t k : {a, b})
        if (const Node* n = k && root_ ? find_key_in(root_, k) : nullptr)
            out += scrollbar_box(n).toAlignedRect().adjusted(-1, -1, 1, 1);
    return out;
}

// The scroll container whose bar strip lies under the pointer; none where a layer inside it is
// painted over its bar.
bool Window::on_window_control_at(QPointF pos) {
    flush();
    Node* t = hit_test(pos);
    return !scrollbar_at(t, pos) && on_window_control(t);
}

Node* Window::scrollbar_at(Node* t, QPointF pos) const {
    for (Node* n = t; n; n = n->parent) {
        if (n->max_scroll_y > 0 && pos.x() >= n->x + n->w - 12) return n;
        if (n->layer >= 0) return nullptr;
    }
    return nullptr;
}

void Window::update_hover(QPointF pos, Node* t) {
    // A drag keeps the looks off and the hover listeners as they were until the drop.
    if (drag_active_) return;
    if (!pointer_in_) t = nullptr;
    // A held scroll thumb has the pointer until its release: the rows it passes over stay unlit.
    if (t && scrollbar_drag_)
        if (Node* bar = find_key_in(root_, scrollbar_drag_)) t = bar;
    // A box holding the pointer keeps its looks: nothing outside it lights while the button is held.
    if (t && pointer_holder_)
        if (const QPointF at = held_pointer(pos); at != pos) {
            pos = at;
            t = hit_test(at);
        }
    std::vector<uint64_t> keys;
    for (Node* n = t; n; n = n->parent) keys.push_back(n->key);
    // Scrollbar strip of a scroll container under the pointer.
    const Node* bar = scrollbar_at(t, pos);
    const uint64_t sb = bar ? bar->key : 0;
    const uint64_t sb_was = scrollbar_hover_;
    bool sb_changed = sb != scrollbar_hover_;
    scrollbar_hover_ = sb;
    if (keys == hover_keys_) {
        if (sb_changed) ask_repaint(scrollbar_boxes(sb_was, sb)), shown_state_.scrollbar = sb;
        return;
    }
    std::vector<uint64_t> old = std::move(hover_keys_);
    hover_keys_ = keys;
    // Hover enter and leave for elements with handlers.
    bool ran = false;
    auto fire = [&](Node* n, bool entered) {
        for (HandlerRec* h = n->handlers; h; h = h->next)
            if (h->type == HandlerType::Hover) {
                HoverEvent ev;
                ev.window = this;
                ev.target = n;
                ev.current = n;
                ev.entered = entered;
                h->fn(ev);
                ran = true;
            }
    };
    for (uint64_t k : old)
        if (!has_key(keys, k))
            if (Node* n = find_key_in(root_, k)) fire(n, false);
    for (Node* n = t; n; n = n->parent)
        if (!has_key(old, n->key)) fire(n, true);
    Node* tip = nullptr;
    for (Node* n = t; n; n = n->parent)
        if (n->tooltip) {
            tip = n;
            break;
        }
    set_tooltip_target(tip);
    restyle(false);
    if (sb_changed) ask_repaint(scrollbar_boxes(sb_was, sb)), shown_state_.scrollbar = sb;
    if (ran) notify();
}

void Window::set_tooltip_target(Node* n) {
    uint64_t k = n ? n->key : 0;
    if (k != tooltip_dismissed_)
        tooltip_dismissed_ = 0;
    else
        k = 0;
    if (k == tooltip_key_) return;
    if (tooltip_timer_) clock_->cancel(tooltip_timer_), tooltip_timer_ = 0;
    bool was = tooltip_shown_;
    tooltip_shown_ = false;
    tooltip_key_ = k;
    if (was) notify();
    if (k) {
        tooltip_timer_ = clock_->after(opts_.tooltip_delay_ms, [this] {
            tooltip_timer_ = 0;
            tooltip_shown_ = true;
            notify();
        });
    }
}

void Window::update_cursor(Node* t) {
    Cursor c = Cursor::Default;
    if (drag_active_) {
        c = Cursor::Grab;
    } else {
        if (!pointer_in_) t = nullptr;
        if (t && t->key == hover_span_key_) c = span_cursor_;
        for (Node* n = t; n && c == Cursor::Default; n = n->parent)
            if (n->cs->cursor != Cursor::Default) {
                c = n->cs->cursor;
                break;
            }
        if (c == Cursor::Default && selectable_when_shown(t)) c = Cursor::Text;
    }
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (c) {
        case Cursor::Pointer:
            shape = Qt::PointingHandCursor;
            break;
        case Cursor::Text:
            shape = Qt::IBeamCursor;
            break;
        case Cursor::Move:
            shape = Qt::SizeAllCursor;
            break;
        case Cursor::Grab:
            shape = Qt::ClosedHandCursor;
            break;
        case Cursor::ResizeH:
            shape = Qt::SizeHorCursor;
            break;
        case Cursor::ResizeV:
            shape = Qt::SizeVerCursor;
            break;
        case Cursor::NotAllowed:
            shape = Qt::ForbiddenCursor;
            break;
        default:
            break;
    }
    if (widget()->cursor().shape() != shape) widget()->setCursor(shape);
}

// What every press starts with: the pointer where it is, no tooltip, the event for the path under it.
MouseEvent Window::begin_press(QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, int clicks,
                               std::uint64_t stamp_ms, std::vector<Node*>& path) {
    stop_glides();
    flush();
    input_ms_ = clock_->now_ms();
    pointer_ = pos;
    pointer_in_ = true;
    set_tooltip_target(nullptr);
    Node* t = hit_test(pos);
    path = path_to(t);
    MouseEvent ev;
    ev.target = t;
    ev.pos = pos;
    ev.button = b;
    ev.mods = m;
    ev.click_count = clicks;
    ev.stamp_ms = stamp_ms;
    return ev;
}

// A press outside a layer takes the keys where it lands: that layer gives none back.
void Window::press_takes_layer_focus(const std::vector<uint64_t>& pressed) {
    for (auto& [key, in] : layer_focus_)
        if (!has_key(pressed, key)) in = nullptr;
}

// The input handles the press itself (caret, selection, focus) and never passes it on; a layer it
// lands outside of (a menu open over the chat, the formatting menu beside the composer) still has
// to hear of it, as of a press on the canvas, to close.
void Window::input_press(QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, std::uint64_t stamp_ms) {
    std::vector<Node*> path;
    MouseEvent ev = begin_press(pos, b, m, 1, stamp_ms, path);
    press_layer_ = layer_key(ev.target);
    press_owner_ = owner_key(ev.target);
    press_sign_ = content_sign(ev.target);
    dispatch(path, HandlerType::MouseDown, ev, true, false);
    std::vector<uint64_t> keys;
    for (Node* n : path) keys.push_back(n->key);
    press_takes_layer_focus(keys);
    if (!path.empty()) notify();
}

// The input kept the pointer's moves from its press to this release, wherever the pointer went:
// what it is let go over lights now, not at its next move.
void Window::input_release(QPointF pos) {
    if (!root_) return;
    if (!QRectF(QPointF(0, 0), QSizeF(widget()->size())).contains(pos)) {
        mouse_leave();
        return;
    }
    mouse_enter(pos);
}

void Window::mouse_press(QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, bool dbl, std::uint64_t stamp_ms) {
    // The pointer is the drag's while its button is held: a right press opens no menu under it.
    // A left one means its release went elsewhere (another program's grab): it ends with no drop.
    if (drag_active_) {
        if (b != Qt::LeftButton) return;
        end_drag(pos, hit_test(pos));
    }
    // A left press again: the last one's release went elsewhere.
    if (b == Qt::LeftButton) give_keys_held_for_click();
    std::vector<Node*> path;
    MouseEvent ev = begin_press(pos, b, m, dbl ? 2 : 1, stamp_ms, path);
    Node* t = ev.target;
    // A second or third press counts so only in the layer and on the element the press before it
    // landed on: the one that lands on the menu its first press opened, on the view its first press
    // closed a menu over, or on the text of the view its first press switched to, is a first press
    // there.
    const uint64_t first_owner = std::exchange(press_owner_, owner_key(t));
    const bool same_owner = first_owner == press_owner_;
    const bool same_layer = std::exchange(press_layer_, layer_key(t)) == layer_key(t);
    const uint64_t first_sign = std::exchange(press_sign_, content_sign(t));
    // The same id shows another thing: the next row slid into the indexed id of the one the first
    // click removed (a second exception would go too).
    const bool other_thing = dbl && same_owner && same_layer && first_sign != press_sign_;
    if (!same_layer || !same_owner || other_thing) {
        // The second press of a double click in another layer than the first (one the first click
        // opened under the pointer, or the view below one it closed), or where what the first hit
        // has gone (the view it switched to, the row that slid up in place of the one it removed)
        // or shows another thing under the same id, is no press there at all: both were aimed at what the first hit, and the lightbox's
        // backdrop would close at once, the next request's button would decline it too.
        const bool first_gone = first_owner && !same_owner && !find_key_in(root_, first_owner);
        if (dbl && (!same_layer || first_gone || other_thing) && b == Qt::LeftButton) {
            press_keys_.clear();
            press_pos_ = pos;
            press_button_ = Qt::NoButton;  // its release clicks nothing
            drag_source_ = 0;
            selecting_ = false;
            scrollbar_drag_ = 0;
            system_move_pending_ = false;
            pointer_holder_ = 0;
            click_holds_keys_ = false;
            return;
        }
        dbl = false;
        ev.click_count = 1;
    }
    // The scroll bar is drawn over the content's edge: a press on it is the bar's, and the rows
    // under it hear nothing of it, nor of its release.
    Node* bar = scrollbar_at(t, pos);
    std::vector<Node*> bubble = bar ? path_to(bar) : path;
    if (bar) ev.target = t = bar;
    fill_text_hit(ev, t);
    dispatch(path, HandlerType::MouseDown, ev, true, false);
    if (!ev.stopped) dispatch(bubble, HandlerType::MouseDown, ev, false, true);
    if (!ev.stopped && b == Qt::RightButton) {
        MouseEvent rev = ev;
        rev.stopped = false;
        dispatch(bubble, HandlerType::RightPress, rev, false, true);
    }
    press_keys_.clear();
    if (!bar)
        for (Node* n : path) press_keys_.push_back(n->key);
    const bool system_area = !bar && on_window_control(t);
    if (!system_area) press_takes_layer_focus(press_keys_);
    press_pos_ = pos;
    press_button_ = b;
    press_clicks_ = ev.click_count;
    drag_source_ = 0;
    system_move_pending_ = false;
    pointer_holder_ = 0;
    if (b == Qt::LeftButton)
        for (Node* n = t; n; n = n->parent)
            if (n->holds_pointer) {
                pointer_holder_ = n->key;
                break;
            }
    bool handled = ev.stopped;
    scrollbar_drag_ = 0;
    if (b == Qt::LeftButton && !handled) {
        if (bar) {
            scrollbar_drag_ = bar->key;
            scrollbar_drag_list_ = list_identity(bar);
            scrollbar_grab_ = static_cast<float>(pos.y());
            // A list's thumb follows the pointer from where it was grabbed; its rows are not
            // all measured, so it moves by fraction rather than by pixels of content.
            scrollbar_grab_frac_ = bar->scroll_pos / bar->max_scroll_y;
        }
        for (Node* n = bar ? nullptr : t; n; n = n->parent)
            if (n->has(HandlerType::DragStart)) {
                drag_source_ = n->key;
                break;
            }
        for (Node* n = t; n; n = n->parent) {
            if (n->control == WindowControl::None) continue;
            if (n->control == WindowControl::Drag) {
                if (dbl) {
                    // A pop-out keeps its size: it is not maximised from its drag area.
                    if (opts_.kind != WindowOptions::Kind::PopOut) toggle_maximize();
                } else
                    system_move_pending_ = opts_.movable;
            }
            break;
        }
        // Text selection starts on a selectable text.
        sel_a_key_ = sel_b_key_ = 0;
        selecting_ = false;
        let_go_of_held_row();
        if (selectable_when_shown(t) && !drag_source_ && !inside_button(t)) {
            selecting_ = true;
            Node* scope = selection_scope(t);
            sel_scope_key_ = scope->key;
            sel_scope_list_ = list_identity(scope);
            // A list keeps the row the selection starts in built while it scrolls away.
            if (scope->kind == Kind::List && scope->list) {
                Node* row = t;
                while (row->parent && row->parent != scope) row = row->parent;
                scope->list->state->hold_row(row->key);
                held_list_key_ = scope->key;
            }
            sel_a_key_ = sel_b_key_ = t->key;
            sel_a_pos_ = sel_b_pos_ = text_pos_at(t, pos);
            double now = clock_->now_ms();
            QPointF d = pos - last_dbl_pos_;
            // Only on the text the double click was on: a line that slid under the pointer since (a
            // message arrived above) is another's.
            bool triple = !dbl && same_layer && now - last_dbl_ms_ <= QApplication::doubleClickInterval() &&
                          std::fabs(d.x()) + std::fabs(d.y()) < 6 && t->key == last_dbl_key_ &&
                          press_sign_ == last_dbl_sign_;
            if (dbl || triple) {
                auto [a, b] = text_unit_at(t, pos, triple);
                sel_a_pos_ = a;
                sel_b_pos_ = b;
            }
            last_dbl_ms_ = dbl ? now : -1e9;
            last_dbl_pos_ = pos;
            last_dbl_key_ = t->key;
            last_dbl_sign_ = press_sign_;
        }
    }
    if (b == Qt::LeftButton && !bar && !selecting_ && !drag_active_)
        click_holds_keys_ = std::any_of(path.begin(), path.end(), [](const Node* n) {
            return n->has(HandlerType::Click) ||
                   (n->control != WindowControl::None && n->control != WindowControl::Drag);
        });
    if (system_area) {
        if (!path.empty()) notify();
        return;
    }
    // Key focus follows the press. One that came through a card drawn over an input (a plain
    // toast cuts the editor where it paints) is the input's all the same.
    if (b == Qt::LeftButton && !handled && t && t->kind == Kind::Input && t->input && t->input->placed())
        t->input->focus();
    keyboard_focus_ = false;
    focus_by_keys_ = false;
    focus_key_ = t ? t->key : 0;
    focus_id_.clear();
    // The boxes round it, for the keys to go on in when a reply takes the pressed button away.
    if (t) note_ring_path(t);
    // What the keys showed (a row's hover-only control) hides again.
    if (!resolve_->key_focus.empty()) restyle(false);
    if (!path.empty()) notify();
}

QPointF Window::held_pointer(QPointF pos) const {
    const Node* n = pointer_holder_ ? find_key_in(root_, pointer_holder_) : nullptr;
    if (!n || n->w <= 1 || n->h <= 1) return pos;
    return {std::clamp<qreal>(pos.x(), n->x + 0.5, n->x + n->w - 0.5),
            std::clamp<qreal>(pos.y(), n->y + 0.5, n->y + n->h - 0.5)};
}

// The nearest box still there of those round the element the pointer (or the program) gave the
// keys to, once that element went; none while it is there, or when only the window is left.
Node* Window::pointer_focus_box() const {
    if (keyboard_focus_ || focus_by_keys_ || !focus_key_ || !root_ || find_key_in(root_, focus_key_))
        return nullptr;
    for (uint64_t key : ring_path_)
        if (Node* box = find_key_in(root_, key)) return box == root_ ? nullptr : box;
    return nullptr;
}

// A click no handler stopped on one of the window's own buttons: the innermost one acts.
void Window::run_window_control(const std::vector<Node*>& path) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        WindowControl c = (*it)->control;
        if (c == WindowControl::None || c == WindowControl::Drag) continue;
        if (c == WindowControl::Minimize) minimize();
        if (c == WindowControl::Maximize) toggle_maximize();
        if (c == WindowControl::Close) close();
        break;
    }
}

// Enter or Space on a ringed button: a left press and release in the middle of its box, as the
// pointer gives them (the press's own handlers and the click sound too), and the ring stays on it.
void Window::press_by_key(Node* f) {
    const uint64_t key = f->key;
    const QPointF at = f->rect().center();
    std::vector<Node*> path = path_to(f);
    MouseEvent ev;
    ev.target = f;
    ev.pos = at;
    ev.button = Qt::LeftButton;
    ev.click_count = 1;
    dispatch(path, HandlerType::MouseDown, ev, true, true);
    // What the press changed is laid out before the release, as between the pointer's two.
    notify();
    flush();
    f = find_key_in(root_, key);
    if (!f || !reachable(f)) return;
    path = path_to(f);
    MouseEvent up;
    up.target = f;
    up.pos = at;
    up.button = Qt::LeftButton;
    dispatch(path, HandlerType::MouseUp, up, true, true);
    if (up.stopped) return;
    MouseEvent cev = up;
    dispatch(path, HandlerType::Click, cev, false, true);
    if (!cev.stopped) run_window_control(path);
}

// A drag ends with its drop or without one (Escape): the picture goes, and nothing under the
// pointer is clicked by the release still to come.
void Window::end_drag(QPointF pos, Node* under) {
    drag_active_ = false;
    auto_scroll_key_ = 0;
    drag_payload_.reset();
    drag_picture_ = nullptr;
    drop_target_ = 0;
    drag_heard_.clear();
    press_keys_.clear();
    drag_source_ = 0;
    if (auto ended = std::exchange(drag_ended_, nullptr)) ended();
    // The looks come back for what is under the pointer now.
    update_hover(pos, under);
    update_cursor(under);
    notify();
}

// A row scrolled out of its list's built rows is still there to drop; one whose view went is not.
void Window::end_drag_without_source(Node* under) {
    if (!drag_active_ || !root_ || find_key_in(root_, drag_from_)) return;
    if (drag_from_list_ && find_key_in(root_, drag_from_list_)) return;
    end_drag(pointer_, under);
    // The button still held lets go over whatever took the view's place: that release is no click.
    press_button_ = Qt::NoButton;
}

void Window::mouse_release(QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, std::uint64_t stamp_ms) {
    if (drag_active_ && b != Qt::LeftButton) return;  // the drag ends with its own button
    flush();
    input_ms_ = clock_->now_ms();
    pointer_ = pos;
    const QPointF under = pos;
    const bool held = pointer_holder_ && b == Qt::LeftButton;
    if (held) pos = held_pointer(pos);
    Node* t = hit_test(pos);
    std::vector<Node*> path = path_to(t);
    bool ran = false;
    if (drag_active_) {
        // Drop on the deepest element that takes it.
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            if ((*it)->has(HandlerType::Drop)) {
                DragEvent dev;
                dev.window = this;
                dev.target = t;
                dev.pos = pos;
                dev.payload = &drag_payload_;
                std::vector<Node*> sub(path.begin(), it.base());
                dispatch(sub, HandlerType::Drop, dev, false, true);
                break;
            }
        end_drag(pos, t);
        return;
    }
    MouseEvent ev;
    ev.target = t;
    ev.pos = pos;
    ev.button = b;
    ev.mods = m;
    ev.stamp_ms = stamp_ms;
    fill_text_hit(ev, t);
    // The release of a press on a scroll bar is the bar's too.
    Node* bar = scrollbar_drag_ ? find_key_in(root_, scrollbar_drag_) : nullptr;
    dispatch(path, HandlerType::MouseUp, ev, true, !bar);
    if (bar && !ev.stopped) {
        std::vector<Node*> to_bar = path_to(bar);
        dispatch(to_bar, HandlerType::MouseUp, ev, false, true);
    }
    ran = !path.empty();
    if (b == Qt::LeftButton && press_button_ == Qt::LeftButton && !ev.stopped) {
        // A click goes to the elements that were under both the press and the release.
        std::vector<Node*> common;
        for (Node* n : path)
            if (has_key(press_keys_, n->key)) common.push_back(n);
        MouseEvent cev = ev;
        cev.stopped = false;
        cev.click_count = press_clicks_;
        dispatch(common, HandlerType::Click, cev, false, true);
        if (!cev.stopped) run_window_control(common);
    }
    if (std::exchange(selecting_, false) && b == Qt::LeftButton) offer_selection();
    auto_scroll_key_ = 0;
    const bool thumb = std::exchange(scrollbar_drag_, 0) != 0;
    press_keys_.clear();
    press_button_ = Qt::NoButton;
    drag_source_ = 0;
    system_move_pending_ = false;
    if (held || thumb) {
        pointer_holder_ = 0;
        // The looks come back for what is under the pointer now.
        Node* now = hit_test(under);
        update_hover(under, now);
        update_cursor(now);
        ran = true;
    }
    if (ran) notify();
}

void Window::mouse_move(QPointF pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers m) {
    pointer_ = pos;
    pointer_in_ = true;
    // A move with the button up while its press is held: the release went to another program's
    // grab. The selection ends where it is and the thumb lets go, or the box the selection scrolls
    // would run on to its end by itself, a frame each step.
    if (press_button_ == Qt::LeftButton && !(buttons & Qt::LeftButton) && !drag_active_) {
        if (std::exchange(selecting_, false)) offer_selection();
        auto_scroll_key_ = 0;
        scrollbar_drag_ = 0;
        press_keys_.clear();
        press_button_ = Qt::NoButton;
        drag_source_ = 0;
        system_move_pending_ = false;
    }
    if (system_move_pending_ && (buttons & Qt::LeftButton)) {
        const QPointF d = pos - press_pos_;
        if (std::fabs(d.x()) + std::fabs(d.y()) >= 4) {
            system_move_pending_ = false;
            ++system_moves_;
            if (QWindow* w = widget()->windowHandle()) w->startSystemMove();
        }
    }
    // The program put another list under the held thumb's id (a channel a server event opened):
    // the thumb lets go rather than scroll that one.
    if (scrollbar_drag_ && list_identity(find_key_in(root_, scrollbar_drag_)) != scrollbar_drag_list_)
        scrollbar_drag_ = 0;
    if (scrollbar_drag_ && (buttons & Qt::LeftButton)) {
        if (Node* n = find_key_in(root_, scrollbar_drag_)) {
            float view = n->h;
            float total = view + n->max_scroll_y;
            float th = std::max(20.f, view * view / total);
            if (n->kind == Kind::List && n->list) {
                const Style& s = *n->cs;
                view = n->h - s.border_w.v();
                th = std::max(20.f, view * view / (view + n->max_scroll_y));
                if (view > th) {
                    float moved = static_cast<float>(pos.y()) - scrollbar_grab_;
                    n->list->state->scroll_to_fraction(scrollbar_grab_frac_ + moved / (view - th));
                    notify();
                }
                return;
            }
            float dy = static_cast<float>(pos.y()) - scrollbar_grab_;
            scrollbar_grab_ = static_cast<float>(pos.y());
            IdState& st = state_.at(n->key);
            if (view > th)
                st.scroll_y =
                    std::clamp(st.scroll_y + dy * n->max_scroll_y / (view - th), 0.f, n->max_scroll_y);
            notify();
        }
        return;
    }
    if (drag_source_ && !drag_active_ && (buttons & Qt::LeftButton)) {
        QPointF d = pos - press_pos_;
        if (std::fabs(d.x()) + std::fabs(d.y()) >= 4) {
            if (Node* src = find_key_in(root_, drag_source_)) {
                DragStartEvent ev;
                ev.window = this;
                ev.target = src;
                ev.pos = pos;
                std::vector<Node*> one{src};
                dispatch(one, HandlerType::DragStart, ev, false, true);
                if (!ev.cancel && ev.payload.has_value()) {
                    drag_active_ = true;
                    // No hover or group-hover look while something is dragged.
                    restyle(false);
                    drag_payload_ = std::move(ev.payload);
                    drag_picture_ = std::move(ev.picture);
                    drag_ended_ = std::move(ev.ended);
                    drag_from_ = owner_key(src);
                    drag_from_list_ = 0;
                    for (const Node* n = src->parent; n && !drag_from_list_; n = n->parent)
                        if (n->kind == Kind::List) drag_from_list_ = n->key;
                    sel_a_key_ = sel_b_key_ = 0;
                    selecting_ = false;
                    let_go_of_held_row();
                }
            }
            drag_source_ = 0;
        }
    }
    if (drag_active_) {
        Node* t = hit_test(pos);
        // A move with the button up: its release went to another program's grab. What was dragged
        // goes back rather than following the pointer with nothing holding it.
        if (!(buttons & Qt::LeftButton)) {
            end_drag(pos, t);
            return;
        }
        update_auto_scroll(t, pos);
        drag_over(pos, t);
        notify();  // the drag picture follows the pointer
        update_cursor(t);
        return;
    }
    if (pointer_holder_ && (buttons & Qt::LeftButton))
        pos = held_pointer(pos);
    else
        pointer_holder_ = 0;
    // One hit test on the last frame serves the selection, hover, the handlers and the cursor.
    Node* t = hit_test(pos);
    if (selecting_ && selection_list_replaced()) selecting_ = false;
    if (selecting_ && (buttons & Qt::LeftButton)) {
        // The selection's own box scrolls, wherever the pointer went above or below it.
        Node* scope = find_key_in(root_, sel_scope_key_);
        update_auto_scroll(scope ? scope : t, pos);
        extend_selection(pos, t);
    }
    update_hover(pos, t);
    update_span_hover(t, pos);
    // A hover change may have asked for a frame; the target stays valid until it runs.
    bool any = false;
    for (Node* n = t; n && !any; n = n->parent) any = n->has(HandlerType::MouseMove);
    if (any) {
        // Move handlers ask for a frame themselves when they change something.
        std::vector<Node*> path = path_to(t);
        MouseEvent ev;
        ev.target = t;
        ev.pos = pos;
        ev.mods = m;
        // A drag over an element is one that began on it (or in the box holding the pointer):
        // a slider the pointer crosses with the button held since elsewhere stays as it was.
        auto begun = path.begin();
        if ((buttons & Qt::LeftButton) && press_button_ == Qt::LeftButton) {
            const auto held = std::find_if(path.begin(), path.end(), [this](const Node* n) {
                return pointer_holder_ && n->key == pointer_holder_;
            });
            begun = held != path.end() ? path.end()
                                       : std::find_if(path.begin(), path.end(), [this](const Node* n) {
                                             return !has_key(press_keys_, n->key);
                                         });
        }
        std::vector<Node*> crossed(begun, path.end());
        dispatch(crossed, HandlerType::MouseMove, ev, false, true);
        path.erase(begun, path.end());
        ev.button = Qt::LeftButton;
        if (!ev.stopped && !path.empty()) dispatch(path, HandlerType::MouseMove, ev, false, true);
    }
    update_cursor(t);
}

// The drop target under the pointer: the innermost element that takes the drag there. The last
// target, when the pointer is no longer over it, hears the move first: the place it marked is gone.
void Window::drag_over(QPointF pos, Node* t) {
    std::vector<Node*> path = path_to(t);
    if (Node* was = drop_target_ ? find_key_in(root_, drop_target_) : nullptr;
        was && std::find(path.begin(), path.end(), was) == path.end()) {
        DragEvent dev;
        dev.window = this;
        dev.target = t;
        dev.pos = pos;
        dev.payload = &drag_payload_;
        std::vector<Node*> one{was};
        dispatch(one, HandlerType::DragOver, dev, false, true);
    }
    uint64_t target = 0;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Node* n = *it;
        if (!n->has(HandlerType::DragOver) && !n->has(HandlerType::Drop)) continue;
        DragEvent dev;
        dev.window = this;
        dev.target = t;
        dev.pos = pos;
        dev.payload = &drag_payload_;
        dev.accepted = !n->has(HandlerType::DragOver);
        std::vector<Node*> one{n};
        dispatch(one, HandlerType::DragOver, dev, false, true);
        if (dev.accepted) {
            target = n->key;
            break;
        }
    }
    if (std::exchange(drop_target_, target) != target) notify();
    drag_heard_ = drop_places(pos, t);
}

std::vector<std::pair<uint64_t, QRectF>> Window::drop_places(QPointF pos, Node* t) const {
    std::vector<std::pair<uint64_t, QRectF>> out{{drop_target_, QRectF(pos, QSizeF())}};
    for (Node* n = t; n; n = n->parent)
        if (n->has(HandlerType::DragOver) || n->has(HandlerType::Drop)) out.emplace_back(n->key, n->rect());
    return out;
}

void Window::mouse_enter(QPointF pos) {
    pointer_ = pos;
    pointer_in_ = true;
    if (drag_active_ || !root_) return;
    Node* t = hit_test(pos);
    update_hover(pos, t);
    update_span_hover(t, pos);
    update_cursor(t);
}

void Window::mouse_leave() {
    pointer_in_ = false;
    pointer_left_ = true;
    update_hover(pointer_, nullptr);
}

void Window::window_moved(QPoint by) {
    // A held button moves the window with the pointer (a drag of the title bar).
    if (!pointer_in_ || by.isNull() || press_button_ != Qt::NoButton) return;
    // From the screen, not by the move: an enter the move caused may have placed the pointer
    // already, and shifting that again would put it a move's length off.
    const QPointF at = pointer_screen_ ? widget()->mapFromGlobal(*pointer_screen_) : pointer_ - QPointF(by);
    if (at == pointer_) return;
    pointer_ = at;
    if (!QRectF(widget()->rect()).contains(pointer_)) {
        mouse_leave();
        return;
    }
    if (drag_active_ || !root_) return;
    Node* t = hit_test(pointer_);
    update_hover(pointer_, t);
    update_span_hover(t, pointer_);
    update_cursor(t);
}

namespace {
// Wheel steps further apart than this start a run anew.
constexpr double kWheelRunMs = 300;
}  // namespace

void Window::wheel(QPointF pos, QPointF delta, Qt::KeyboardModifiers m, bool smooth) {
    flush();
    // The rows that come under the pointer take its hover, wherever the last move was heard.
    pointer_ = pos;
    pointer_in_ = true;
    Node* t = hit_test(pos);
    std::vector<Node*> path = path_to(t);
    WheelEvent ev;
    ev.target = t;
    ev.pos = pos;
    ev.delta = delta;
    ev.mods = m;
    dispatch(path, HandlerType::Wheel, ev, true, true);
    uint64_t took = 0;
    if (!ev.stopped) {
        // The steps of one run (a touchpad's swipe, a wheel spun) with the pointer still stay with
        // the box their first step scrolled: a box inside it that they bring under the pointer (a
        // long embed, a nested list) takes none of the rest.
        auto from = path.rbegin();
        const double now = clock_->now_ms();
        if (wheel_run_key_ && pos == wheel_run_pos_ && now - wheel_run_ms_ <= kWheelRunMs)
            if (auto at = std::find_if(path.rbegin(), path.rend(), [&](const Node* n) { return n->key == wheel_run_key_; });
                at != path.rend())
                from = at;
        wheel_run_pos_ = pos;
        wheel_run_ms_ = now;
        for (auto it = from; it != path.rend() && !took; ++it) {
            Node* n = *it;
            if (n->kind == Kind::List) {
                const float dy = static_cast<float>(-delta.y());
                // A list that shows its end that way passes the wheel on, as a box that scrolls does.
                if (dy != 0 && n->list && n->list->state && !n->list->state->can_scroll(dy)) continue;
                scroll_node(n->key, dy, smooth);
                took = n->key;
                break;
            }
            if (n->cs->overflow_y == Overflow::Scroll && n->max_scroll_y > 0) {
                IdState& st = state_.at(n->key);
                float to = std::clamp(st.scroll_y - static_cast<float>(delta.y()), 0.f, n->max_scroll_y);
                if (to != st.scroll_y) {
                    scroll_node(n->key, to - st.scroll_y, smooth);
                    took = n->key;
                    break;
                }
            }
            if (n->cs->overflow_x == Overflow::Scroll && n->max_scroll_x > 0) {
                IdState& st = state_.at(n->key);
                float d = static_cast<float>(delta.x() != 0 ? delta.x() : delta.y());
                const float to = std::clamp(st.scroll_x - d, 0.f, n->max_scroll_x);
                // At its end the strip passes the wheel on, as a box that scrolls down does.
                if (to != st.scroll_x) {
                    st.scroll_x = to;
                    took = n->key;
                    break;
                }
            }
        }
    }
    wheel_run_key_ = took;
    notify();
}

bool Window::key_press(int key, Qt::KeyboardModifiers m, const QString& text, bool repeat) {
    if (!modifier_alone(key)) stop_glides();
    flush();
    key_stopped_ = true;  // until no binding or handler took it
    // Escape drops what is dragged where it came from, and closes nothing under it.
    if (drag_active_ && key == Qt::Key_Escape) {
        end_drag(pointer_, pointer_in_ ? hit_test(pointer_) : nullptr);
        return true;
    }
    std::string stroke = keystroke_name(key, m);
    // An input with key focus comes first: what its editor left (Escape) belongs to it.
    Node* f = nullptr;
    if (QWidget* fw = QApplication::focusWidget(); fw && fw != widget())
        for (auto& [in, k] : input_keys_)
            if (in->widget() == fw) f = find_key_in(root_, k);
    if (!f && focus_key_) f = find_key_in(root_, focus_key_);
    if (!f && !focus_id_.empty()) f = find_by_id(root_, focus_id_);
    // The stop went: its keys go to the box that took its place, whose bindings still hold.
    if (!f && ring_anchor_) f = find_key_in(root_, ring_anchor_);
    if (!f) f = pointer_focus_box();
    if (!f) f = root_;
    std::vector<Node*> path = path_to(f);
    // Bindings of the innermost key context first.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Node* n = *it;
        if (n->key_context.empty()) continue;
        for (const Binding& b : bindings_) {
            if (b.context != n->key_context || b.keystroke != stroke) continue;
            ActionEvent ev;
            ev.window = this;
            ev.target = f;
            ev.action = b.action;
            bool found = false;
            for (auto jt = path.rbegin(); jt != path.rend() && !found; ++jt)
                for (HandlerRec* h = (*jt)->handlers; h; h = h->next)
                    if (h->type == HandlerType::Action && h->action == b.action) {
                        ev.current = *jt;
                        ev.handled = true;
                        h->fn(ev);
                        found = ev.handled;
                        break;
                    }
            if (found) {
                notify();
                return true;
            }
        }
    }
    // Enter and Space press the button that Tab brought the ring to, before the handlers around it
    // (a dialog's own Enter) see the key; a held key presses it once. Not one a layer has come
    // over since (the settings window its own press opened): the pointer could not press it either.
    const bool press_key = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    if (press_key && keyboard_focus_ && f->key == focus_key_ && tab_stop(f) &&
        !(m & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier)) &&
        reachable(f)) {
        if (!repeat) press_by_key(f);
        notify();
        return true;
    }
    KeyEvent ev;
    ev.target = f;
    ev.key = key;
    ev.mods = m;
    ev.text = text;
    ev.keystroke = stroke;
    ev.repeat = repeat;
    bool any = false;
    for (Node* n : path) any |= n->has(HandlerType::KeyDown);
    if (any) {
        dispatch(path, HandlerType::KeyDown, ev, false, true);
        notify();
    }
    key_stopped_ = ev.stopped;
    if (!ev.stopped && !(m & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) && page_key(f, key, repeat))
        return true;
    return any;
}

bool Window::hold_key_for_click(const QKeyEvent& k) {
    if (!click_holds_keys_) return false;
    keys_in_click_.emplace_back(static_cast<QKeyEvent*>(k.clone()));
    return true;
}

void Window::give_keys_held_for_click() {
    click_holds_keys_ = false;
    if (keys_in_click_.empty()) return;
    const std::vector<std::unique_ptr<QKeyEvent>> keys = std::exchange(keys_in_click_, {});
    // What the click opened or focused is built first: its layer, its field take the keys.
    flush();
    for (const std::unique_ptr<QKeyEvent>& k : keys) {
        QWidget* to = QApplication::focusWidget();
        QCoreApplication::sendEvent(to ? to : widget(), k.get());
    }
}

// Typing puts a shown tip away, as a desktop's does: it may lie over the text being typed. A
// modifier alone keeps it (a tip that tells what Shift does). It stays away until the pointer
// leaves its control.
bool Window::put_tip_away(const QKeyEvent& k) {
    const int key = k.key();
    if (!tooltip_key_ || modifier_alone(key)) return false;
    const uint64_t was = tooltip_key_;
    set_tooltip_target(nullptr);
    tooltip_dismissed_ = was;
    return true;
}

bool Window::listen_key(const QKeyEvent& k, bool from_input) {
    if (k.type() == QEvent::KeyPress) input_ms_ = clock_->now_ms();
    if (k.type() == QEvent::KeyRelease) {
        listened_in_input_ = false;
        // The held key stays noted: a repeat's release comes with its press, and a press anew
        // notes its own.
        released_key_ = k.key();
        released_ms_ = k.timestamp();
        return false;
    }
    // A press the focused input passed on reaches the canvas too: it was offered already.
    if (!from_input && std::exchange(listened_in_input_, false)) return false;
    // Qt marks only every other repeat that the X server sends as a release and a press at one
    // time: a press that comes with its own key's release is a repeat, marked or not.
    press_repeats_ = k.isAutoRepeat() || (k.key() != 0 && k.key() == released_key_ && k.timestamp() != 0 &&
                                          k.timestamp() == released_ms_);
    if (repeat_went_elsewhere(k)) return true;
    if (!key_listener_) return false;
    KeyEvent ev;
    ev.key = k.key();
    ev.mods = k.modifiers();
    ev.text = k.text();
    const std::string stroke = keystroke_name(k.key(), k.modifiers());
    ev.keystroke = stroke;
    ev.repeat = press_repeats_;
    const bool used = key_listener_(ev);
    if (used)
        notify();
    else if (from_input)
        listened_in_input_ = true;
    return used;
}

// A held key's repeats go where its first press went. Once another input took the keys, or a
// layer came or went while they were on the canvas, the repeats stop until the key is let go: a
// held Enter submits nothing in the dialog its first press opened, a held Escape closes one layer.
// An input that keeps the keys keeps them repeating: its own typing opens and closes its popups.
// Tab is held to walk the stops, fields among them. A text the program put in the input from
// outside (the draft an edit cancelled by a server's event gives back) stops them too: a held
// Backspace would eat it.
bool Window::repeat_went_elsewhere(const QKeyEvent& k) {
    const QWidget* keys = QApplication::focusWidget();
    std::vector<uint64_t> layers;
    if (!keys || keys == widget())
        for (const Node* l : layers_) layers.push_back(l->key);
    const TextInput* input = nullptr;
    for (const auto& [in, w] : placed_inputs_)
        if (w && w == keys) input = in;
    const std::uint64_t texts = input ? input->texts_from_outside() : 0;
    if (!press_repeats_) {
        held_ = {k.key(), keys, std::move(layers), false};
        held_.input = input;
        held_.input_texts = texts;
        return false;
    }
    if (k.key() != held_.key || k.key() == Qt::Key_Tab || k.key() == Qt::Key_Backtab) return false;
    held_.stale = held_.stale || keys != held_.keys || layers != held_.layers ||
                  (input && input == held_.input && texts != held_.input_texts);
    return held_.stale;
}

void Window::apply_scroll(uint64_t key, float dy) {
    Node* n = find_key_in(root_, key);
    if (!n || dy == 0) return;
    // Whatever scrolls it (the edge, the wheel turned meanwhile), the text under a held pointer
    // moved: the selection's end goes to what lies there now.
    sel_follow_ = sel_follow_ || selecting_;
    if (n->kind == Kind::List && n->list) {
        n->list->state->scroll_by(dy);
    } else {
        IdState& st = state_.at(key);
        st.scroll_y = std::clamp(st.scroll_y + dy, 0.f, n->max_scroll_y);
    }
}

namespace {
constexpr double kGlideMs = 120, kGlideFrameMs = 16;

}  // namespace

void Window::scroll_node(uint64_t key, float dy, bool smooth) {
    if (!smooth || animations_suppressed()) {
        apply_scroll(key, dy);
        return;
    }
    // A glide starts a frame period in: the frame the input asks for already shows its first
    // step, instead of a frame that moves nothing and a step one timer later.
    const double now = clock_->now_ms(), t0 = now - kGlideFrameMs;
    const uint64_t list = list_identity(find_key_in(root_, key));
    auto it = std::find_if(glides_.begin(), glides_.end(),
                           [key, list](const Glide& g) { return g.key == key && g.list == list; });
    if (it != glides_.end())
        *it = Glide{key, list, it->total - it->done + dy, 0, t0};  // the rest of the last step goes on
    else
        glides_.push_back(Glide{key, list, dy, 0, t0});
    glide_step(now);
    notify();
    if (!glide_timer_ && !glides_.empty())
        glide_timer_ = clock_->after(kGlideFrameMs, [this] { glide_tick(); });
}

// A press or a key stops a wheel's glide where it stands: what the user aims at stays under the
// pointer, and the rest of the glide would scroll whatever list the press or key puts under that id
// (another channel's chat, opened at its foot, taken off it).
void Window::stop_glides() {
    glides_.clear();
    if (glide_timer_) clock_->cancel(glide_timer_), glide_timer_ = 0;
}

void Window::glide_step(double now) {
    // A glide whose list went, or whose id another list's rows took (the view switched with no
    // press or key: a server event, a timer), ends where it stands.
    std::erase_if(glides_, [this](const Glide& g) {
        const Node* n = find_key_in(root_, g.key);
        return !n || list_identity(n) != g.list;
    });
    for (Glide& g : glides_) {
        float t = static_cast<float>(std::min(1.0, (now - g.t0) / kGlideMs));
        float want = g.total * ease_out_cubic(t);
        apply_scroll(g.key, want - g.done);
        g.done = want;
    }
    std::erase_if(glides_, [now](const Glide& g) { return now - g.t0 >= kGlideMs; });
}

void Window::glide_tick() {
    glide_timer_ = 0;
    glide_step(clock_->now_ms());
    notify();
    if (!glides_.empty()) glide_timer_ = clock_->after(kGlideFrameMs, [this] { glide_tick(); });
}

// The program put another list where the selection began (a channel a server event opened): its
// ends went with the list, and the held pointer neither selects nor scrolls there.
bool Window::selection_list_replaced() const {
    return sel_scope_list_ && list_identity(find_key_in(root_, sel_scope_key_)) != sel_scope_list_;
}

void Window::auto_scroll_tick() {
    auto_scroll_timer_ = 0;
    if (selecting_ && !drag_active_ && selection_list_replaced()) selecting_ = false;
    if (!auto_scroll_key_ || !(drag_active_ || selecting_)) return;
    apply_scroll(auto_scroll_key_, auto_scroll_speed_);
    notify();
    auto_scroll_timer_ = clock_->after(16, [this] { auto_scroll_tick(); });
}

// The end of a selection follows the pointer over texts; off them, it takes the nearest point of
// the nearest text of the selection's own box, as an editor's does past its lines.
void Window::extend_selection(QPointF pos, Node* hit) {
    Node* scope = find_key_in(root_, sel_scope_key_);
    if (!scope) return;
    // A text on another layer (a popup over the chat, the menu a right click opened) is none to
    // end on: the end stays on the nearest of its own box's, as it does off any text.
    Node* to = layer_key(hit) == layer_key(scope) && selectable_when_shown(hit) ? hit : nullptr;
    QPointF at = pos;
    if (!to) {
        const QRectF box = scope->rect();
        if (box.isEmpty()) return;
        const QPointF p(std::clamp(pos.x(), box.left(), box.right()),
                        std::clamp(pos.y(), box.top(), box.bottom()));
        double best = 1e18;
        const auto visit = [&](auto&& self, Node* n) -> void {
            if (n->kind == Kind::Text && selectable_when_shown(n) && n->w > 0 && n->h > 0 &&
                box.intersects(n->rect())) {
                const QRectF r = n->rect() & box;
                const double dy = p.y() < r.top()      ? r.top() - p.y()
                                  : p.y() > r.bottom() ? p.y() - r.bottom()
                                                       : 0;
                const double dx = p.x() < r.left()    ? r.left() - p.x()
                                  : p.x() > r.right() ? p.x() - r.right()
                                                      : 0;
                // Lines first: a text level with the pointer wins over a nearer one above or below.
                const double d = dy * 1e6 + dx;
                if (d < best) best = d, to = n;
            }
            for (Node* c = n->first; c; c = c->next)
                if (c->layer < 0) self(self, c);
        };
        visit(visit, scope);
        if (!to) return;
        const QRectF r = to->rect();
        at = QPointF(std::clamp(p.x(), r.left(), r.right()),
                     std::clamp(p.y(), r.top() + 0.5, r.bottom() - 0.5));
    }
    const int at_pos = text_pos_at(to, at);
    if (to->key == sel_b_key_ && at_pos == sel_b_pos_) return;
    if (to->key != sel_b_key_ && scope->key == held_list_key_ && scope->list) {
        Node* row = to;
        while (row->parent && row->parent != scope) row = row->parent;
        if (row->parent == scope) scope->list->state->hold_end_row(row->key);
    }
    sel_b_key_ = to->key;
    sel_b_pos_ = at_pos;
    ask_repaint(selection_moved());
}

void Window::let_go_of_held_row() {
    const uint64_t key = std::exchange(held_list_key_, 0);
    if (Node* n = key && root_ ? find_key_in(root_, key) : nullptr; n && n->kind == Kind::List && n->list)
        n->list->state->release_row();
}

// The box a selection started on a text keeps to: the innermost box that scrolls it, else its
// layer, else the window.
Node* Window::selection_scope(Node* n) const {
    for (Node* p = n; p; p = p->parent)
        if (p->kind == Kind::List || p->cs->overflow_y == Overflow::Scroll || p->layer >= 0) return p;
    return root_;
}

// While dragging or selecting, a pointer within 32 px of a scroll container's top or bottom edge
// scrolls it, faster the nearer the edge.
void Window::update_auto_scroll(Node* t, QPointF pos) {
    constexpr float kZone = 32, kMaxStep = 12;
    uint64_t key = 0;
    float speed = 0;
    for (Node* n = t; n && !key; n = n->parent) {
        if (n->max_scroll_y <= 0 || !(n->kind == Kind::List || n->cs->overflow_y == Overflow::Scroll))
            continue;
        float y = static_cast<float>(pos.y());
        float top = y - n->y, bottom = n->y + n->h - y;
        if (top < kZone) speed = -kMaxStep * (1 - std::max(0.f, top) / kZone);
        if (bottom < kZone) speed = kMaxStep * (1 - std::max(0.f, bottom) / kZone);
        if (speed != 0) key = n->key;
    }
    auto_scroll_key_ = key;
    auto_scroll_speed_ = speed;
    if (key && !auto_scroll_timer_) auto_scroll_timer_ = clock_->after(16, [this] { auto_scroll_tick(); });
}

bool Window::page_key(Node* from, int key, bool repeat) {
    if (key != Qt::Key_PageUp && key != Qt::Key_PageDown && key != Qt::Key_Home && key != Qt::Key_End)
        return false;
    auto scrolls = [](const Node* n) {
        return n->max_scroll_y > 0 && (n->kind == Kind::List || n->cs->overflow_y == Overflow::Scroll);
    };
    Node* c = nullptr;
    for (Node* n = from; n && !c; n = n->parent)
        if (scrolls(n)) c = n;
    // The keys were left with a row a layer has come over since (a dialog, the lightbox): the list
    // under it stays still, as under the wheel; what the pointer is over takes them.
    if (c) {
        const uint64_t over = layer_key(hit_test(c->rect().center()));
        if (over && over != layer_key(c)) c = nullptr;
    }
    if (!c && pointer_in_)
        for (Node* n = hit_test(pointer_); n && !c; n = n->parent)
            if (scrolls(n)) c = n;
    if (!c) return false;
    // A held page key's repeats scroll what its first press scrolled. Once the view put another
    // list or box there (a channel a server event opened), they stop until the key is let go.
    const uint64_t list = list_identity(c);
    if (!repeat || held_.key != key) {
        held_.paged = c->key, held_.paged_list = list;
    } else if (held_.stale || held_.paged != c->key || held_.paged_list != list) {
        held_.stale = true;
        return true;
    }
    const Style& s = *c->cs;
    float view = c->h - s.border_w.v() - s.padding.v();
    // A page keeps a strip of what was seen for orientation.
    float page = std::max(view * 0.5f, view - 40);
    if (c->kind == Kind::List) {
        VirtualList& l = *c->list->state;
        if (key == Qt::Key_PageUp) l.scroll_by(-page);
        if (key == Qt::Key_PageDown) l.scroll_by(page);
        if (key == Qt::Key_Home) l.scroll_to(0);
        if (key == Qt::Key_End) l.scroll_to_fraction(1);
    } else {
        IdState& st = state_.at(c->key);
        float y = key == Qt::Key_PageUp     ? st.scroll_y - page
                  : key == Qt::Key_PageDown ? st.scroll_y + page
                  : key == Qt::Key_Home     ? 0.f
                                            : c->max_scroll_y;
        st.scroll_y = std::clamp(y, 0.f, c->max_scroll_y);
    }
    notify();
    return true;
}

void Window::focus_next(bool forward) {
    focus_step(forward, focus_key_);
}

bool Window::reachable(const Node* n) const {
    for (const Node* t = hit_test(n->rect().center()); t; t = t->parent)
        if (t == n) return true;
    return false;
}

namespace {
// The nearest plain box that scrolls `n` vertically, and the part of it the content shows in; none
// inside a virtual list, whose rows out of view are not built.
Node* scroll_holder(const Node* n, QRectF* view) {
    for (Node* p = n->parent; p; p = p->parent) {
        if (p->kind == Kind::List) return nullptr;
        const Style& s = *p->cs;
        if (s.overflow_y != Overflow::Scroll) continue;
        *view = QRectF(p->x + s.border_w.l + s.padding.l, p->y + s.border_w.t + s.padding.t,
                       p->w - s.border_w.h() - s.padding.h(), p->h - s.border_w.v() - s.padding.v());
        return p;
    }
    return nullptr;
}
}  // namespace

void Window::focus_step(bool forward, uint64_t cur) {
    flush();
    if (!root_) return;
    // Inside the top layer when it holds anything to focus: a dialog keeps Tab to itself.
    std::vector<Node*> order;
    // The stops either side of the box that took the place of a stop that went, for when it holds none.
    const Node* ring_box = ring_anchor_ ? find_key_in(root_, ring_anchor_) : nullptr;
    Node *before_box = nullptr, *after_box = nullptr;
    bool box_passed = false;
    auto walk = [&](auto&& self, Node* n, bool top) -> void {
        // Nor what is not shown now; but a control only its row's hover shows is a stop whenever
        // its row is: the keys on it show it as the hover does.
        const Style& s = *n->cs;
        if (s.display == Display::None || !s.visible || (s.opacity <= 0 && !hover_shows(n))) return;
        if (!top && n->layer >= 0) return;
        const bool is_input = n->kind == Kind::Input && n->input;
        // Not what a layer covers (the window under a lightbox, which has nothing to focus), an
        // input there neither. An input or button its scroll box holds out of view is in the order
        // while the box is within reach: the box brings it into view.
        QRectF view;
        const Node* holder = is_input || tab_stop(n) ? scroll_holder(n, &view) : nullptr;
        const bool held_away = holder && !view.contains(n->rect().center()) && reachable(holder);
        if (n == ring_box) {
            before_box = order.empty() ? nullptr : order.back();
            box_passed = true;
        }
        if (((tab_stop(n) || (is_input && n->input->placed())) && reachable(n)) || held_away) {
            if (box_passed && !after_box) after_box = n;
            order.push_back(n);
        }
        for (Node* c = n->first; c; c = c->next) self(self, c, false);
    };
    for (auto it = layers_.rbegin(); it != layers_.rend() && order.empty(); ++it) walk(walk, *it, true);
    if (order.empty()) walk(walk, root_, true);
    if (order.empty()) return;
    // The window's own buttons come after its content: the first Tab goes to what the window
    // shows (a card's first button), not to the title bar's minimise.
    std::stable_partition(order.begin(), order.end(),
                          [](const Node* n) { return n->control == WindowControl::None && !n->tab_last; });
    auto at = std::find_if(order.begin(), order.end(), [cur](Node* n) { return n->key == cur; });
    // A press on a button's label or picture: Tab goes on from the button.
    if (at == order.end())
        for (Node* n = find_key_in(root_, cur); n && at == order.end(); n = n->parent)
            at = std::find(order.begin(), order.end(), n);
    Node* next = nullptr;
    // The rung or pressed stop went with its box: Tab goes on inside the box that took its place.
    Node* anchor = nullptr;
    if (at == order.end() && cur == focus_key_)
        anchor = ring_anchor_ ? find_key_in(root_, ring_anchor_) : pointer_focus_box();
    if (anchor) {
        auto inside = [anchor](const Node* n) {
            for (const Node* p = n; p; p = p->parent)
                if (p == anchor) return true;
            return false;
        };
        if (forward) {
            if (auto it = std::find_if(order.begin(), order.end(), inside); it != order.end()) next = *it;
        } else if (auto it = std::find_if(order.rbegin(), order.rend(), inside); it != order.rend()) {
            next = *it;
        }
        // Nothing in it to take the keys (an arrow's box once its role reached the top): the stop
        // after or before it does, not the window's first.
        if (!next && anchor == ring_box) next = forward ? after_box : before_box;
    }
    if (!next && at == order.end())
        next = forward ? order.front() : order.back();
    else if (!next)
        next = forward ? (std::next(at) == order.end() ? order.front() : *std::next(at))
                       : (at == order.begin() ? order.back() : *std::prev(at));
    focus_key_ = next->key;
    focus_id_ = std::string(next->id);
    keyboard_focus_ = true;
    focus_by_keys_ = true;
    // Now: the next frame may be the one that takes it away (a ring's move builds none).
    note_ring_path(next);
    restyle(false);
    // Tab decides where the keys go, as a press does. Onto a button it takes them from the fields:
    // a layer that button opens gives them back to it, not to the field Tab left.
    for (auto& [in, guard] : away_inputs_)
        if (guard) in->keep_keys_where_they_are();
    if (next->kind != Kind::Input) keys_before_ = nullptr, input_before_press_ = nullptr;
    // What is out of its box's view comes into it; a field's editor takes the keys once shown.
    QRectF view;
    if (Node* holder = scroll_holder(next, &view); holder && !view.contains(next->rect().center())) {
        apply_scroll(holder->key, scroll_delta(float(next->y - view.y()), next->h, float(view.height()),
                                               ScrollAlign::IfNeeded));
        notify();
    }
    if (next->kind == Kind::Input)
        next->input->focus();
    else
        widget()->setFocus(Qt::TabFocusReason);
    ask_repaint(QRect(QPoint(0, 0), widget()->size()));
}

bool Window::file_drag(QPointF pos, const std::vector<QString>* paths) {
    flush();
    Node* t = hit_test(pos);
    if (!paths) {
        // The element that would take the files shows its drag-over style meanwhile.
        file_drag_at_ = pos;
        const uint64_t key = file_drop_key(t);
        set_file_drop_target(key);
        return key != 0;
    }
    std::vector<Node*> path = path_to(t);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (!(*it)->has(HandlerType::FileDrop)) continue;
        FileDropEvent ev;
        ev.target = t;
        ev.pos = pos;
        ev.paths = *paths;
        std::vector<Node*> sub(path.begin(), it.base());
        dispatch(sub, HandlerType::FileDrop, ev, false, true);
        notify();
        return true;
    }
    return false;
}

uint64_t Window::file_drop_key(Node* hit) const {
    for (Node* n = hit; n; n = n->parent)
        if (n->has(HandlerType::FileDrop)) return n->key;
    return 0;
}

void Window::set_file_drop_target(uint64_t key) {
    if (drag_active_ || drop_target_ == key) return;
    drop_target_ = key;
    notify();
}

void Window::end_file_drag() {
    file_drag_at_.reset();
    set_file_drop_target(0);
}

void Window::bind_key(std::string_view keystroke, std::string_view action, std::string_view context) {
    bindings_.push_back({std::string(keystroke), std::string(action), std::string(context)});
}

void Window::focus_element(std::string_view id) {
    focus_id_ = std::string(id);
    Node* n = find_by_id(root_, id);
    focus_key_ = n ? n->key : hash_bytes(id);
    ring_anchor_ = 0;
    ring_path_.clear();
    if (n) note_ring_path(n);
    widget()->setFocus(Qt::OtherFocusReason);
}

}  // namespace tfw
