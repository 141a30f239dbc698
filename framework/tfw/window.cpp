#include "tfw/window.h"

#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTextLine>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sys/mman.h>

#include "tfw/animated_image.h"
#include "tfw/build_context.h"
#include "tfw/emoji_pictures.h"
#include "tfw/input.h"
#include "tfw/kit_theme.h"
#include "tfw/layout.h"
#include "tfw/placement.h"
#include "tfw/text.h"
#include "tfw/virtual_list.h"

namespace tfw {

namespace {
std::FILE*& paint_log_file() {
    static std::FILE* f = nullptr;
    return f;
}
}  // namespace

bool set_paint_log(const std::string& path) {
    std::FILE*& f = paint_log_file();
    if (f) std::fclose(f), f = nullptr;
    if (path.empty()) return true;
    f = std::fopen(path.c_str(), "a");
    return f != nullptr;
}

class Canvas : public QWidget {
  public:
    explicit Canvas(Window* w) : win_(w) {
        setMouseTracking(true);
        setAcceptDrops(true);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    ~Canvas() override {
        if (prefault_.joinable()) prefault_.join();
    }

    // A new backing store's pages come from the kernel as the first paint writes them, one fault
    // each (about 4 ms for a 1280 x 800 window): made at once and faulted in on a thread of its
    // own while the first frame is laid out, they are there when the paint comes. The paint never
    // waits for that thread: on a busy machine it may not have run yet, and a page it has not
    // reached is faulted in by the paint's own write, as without it.
    void prefault_backing_store() {
        QBackingStore* store = backingStore();
        if (!store || prefault_.joinable()) return;
        store->resize(size());
        const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
        if (!image || image->isNull()) return;
        // Read-only access: the store's picture must not be detached from it.
        auto* bits = const_cast<uchar*>(image->constBits());
        const auto bytes = static_cast<std::size_t>(image->sizeInBytes());
        prefault_ = std::thread([bits, bytes] {
            pthread_setname_np(pthread_self(), "tfw-prefault");
            // In steps of 64 pages: the address space's lock is held for reading through each step,
            // and the UI thread's own allocations wait for it; a thread that loses its core in
            // the middle of one large step held them for milliseconds.
            constexpr std::size_t kStep = 256 * 1024;
            for (std::size_t done = 0; done < bytes; done += kStep)
                if (::madvise(bits + done, std::min(kStep, bytes - done), MADV_POPULATE_WRITE) != 0) break;
        });
    }

  private:
    // One line per painted frame: where the window lies on the screen, what the paint covered,
    // and every text it drew.
    void write_paint_log(QRect area, const std::vector<PaintedText>& texts) {
        std::string line;
        line.reserve(256 + texts.size() * 64);
        const QPoint at = mapToGlobal(QPoint(0, 0));
        const auto ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        auto num = [&line](double v) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2f", v);
            line += buf;
        };
        auto str = [&line](std::string_view v) {
            line += '"';
            for (char c : v) {
                if (c == '"' || c == '\\') {
                    line += '\\';
                    line += c;
                } else if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    line += buf;
                } else {
                    line += c;
                }
            }
            line += '"';
        };
        line += "{\"win\":";
        str(windowTitle().toStdString());
        line += ",\"frame\":";
        num(static_cast<double>(win_->frames_painted_));
        line += ",\"ms\":";
        num(ms);
        line += ",\"origin\":[";
        num(at.x()), line += ',', num(at.y()), line += "],\"size\":[";
        num(width()), line += ',', num(height()), line += "],\"area\":[";
        num(area.x()), line += ',', num(area.y()), line += ',', num(area.width()), line += ',';
        num(area.height());
        line += "],\"texts\":[";
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const PaintedText& t = texts[i];
            if (i) line += ',';
            line += '[';
            str(std::string_view(&t.kind, 1)), line += ',', str(t.text), line += ',', str(t.id), line += ',';
            num(t.box.x()), line += ',', num(t.box.y()), line += ',', num(t.box.width()), line += ',';
            num(t.box.height()), line += ',', num(t.opacity);
            line += ']';
        }
        // The editors drawn over the canvas in this paint, with the opacity each is drawn with,
        // whether it has the keys, and its text (a masked one's left out).
        line += "],\"inputs\":[";
        bool first = true;
        for (const auto& [in, guard] : win_->placed_inputs_) {
            if (!guard || !guard->isVisible()) continue;
            const QRect g = guard->geometry();
            if (!first) line += ',';
            first = false;
            line += '[';
            num(g.x()), line += ',', num(g.y()), line += ',', num(g.width()), line += ',', num(g.height());
            line += ',', num(in->shown_opacity()), line += ',', num(in->has_focus() ? 1 : 0), line += ',';
            str(in->masked() ? std::string() : in->value()), line += ']';
        }
        line += "]}\n";
        std::FILE* f = paint_log_file();
        std::fwrite(line.data(), 1, line.size(), f);
        std::fflush(f);
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        PaintEnv env;
        EmojiPaint& emoji = emoji_paint();
        const EmojiPaint outer = std::exchange(emoji, EmojiPaint{false, false});
        std::vector<PaintedText> texts;
        const bool logged = paint_log_file() != nullptr;
        if (logged) env.texts = &texts;
        win_->paint_part(p, e->rect(), devicePixelRatioF(), env);
        const bool emoji_missed = std::exchange(emoji, outer).missed;
        ++win_->frames_painted_;
        win_->paint_due_ = false;
        if (logged) write_paint_log(e->rect(), texts);
        win_->last_painted_ = env.painted;
        win_->last_paint_rect_ = e->rect();
        // Emoji left out come in a paint of their own once their pictures are made.
        if (emoji_missed)
            when_emoji_pictures_ready([self = QPointer<Canvas>(this)] {
                if (self) self->win_->ask_repaint(QRect(QPoint(0, 0), self->size()));
            });
        if (!win_->after_first_paint_.empty()) {
            QMetaObject::invokeMethod(
                win_,
                [fns = std::exchange(win_->after_first_paint_, {})] {
                    for (const auto& fn : fns) fn();
                },
                Qt::QueuedConnection);
        }
    }
    void resizeEvent(QResizeEvent*) override {
        win_->keep_aspect();
        win_->run_frame();
    }
    // Tab moves through the element tree's order (inputs send theirs here too); Qt's own focus
    // chain, which also runs when the window is activated, moves nothing.
    bool focusNextPrevChild(bool) override { return false; }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)
            if (win_->listen_key(*static_cast<QKeyEvent*>(e), false)) return true;
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (!(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
                (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)) {
                // Bindings and key handlers see it first; one that stops it keeps the focus still.
                win_->key_press(k->key(), k->modifiers(), k->text());
                if (win_->key_stopped_) return true;
                win_->focus_next(k->key() == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier));
                return true;
            }
        }
        return QWidget::event(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        win_->note_press_focus();
        setFocus(Qt::MouseFocusReason);
        win_->mouse_press(e->position(), e->button(), e->modifiers(), false);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        win_->mouse_press(e->position(), e->button(), e->modifiers(), true);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        win_->mouse_release(e->position(), e->button(), e->modifiers());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        win_->mouse_move(e->position(), e->buttons(), e->modifiers());
    }
    void leaveEvent(QEvent*) override { win_->mouse_leave(); }
    // The pointer comes back without a move (a grab of another client ended over the window). The
    // first enter, when the window is shown, is the platform's guess and waits for a move.
    void enterEvent(QEnterEvent* e) override {
        if (win_->pointer_left_) win_->mouse_enter(e->position());
    }
    // A native input under the pointer takes its moves: the canvas hears only that it came.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Enter && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (isAncestorOf(w)) win_->mouse_enter(w->mapTo(this, static_cast<QEnterEvent*>(e)->position()));
        }
        return QWidget::eventFilter(o, e);
    }
    void wheelEvent(QWheelEvent* e) override {
        // A notched wheel gives steps: they glide; a touchpad's pixels already move smoothly.
        bool notched = e->pixelDelta().isNull();
        QPointF d = notched ? QPointF(e->angleDelta()) / 120.0 * 48.0 : QPointF(e->pixelDelta());
        win_->wheel(e->position(), d, e->modifiers(), notched);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (!win_->key_press(e->key(), e->modifiers(), e->text(), e->isAutoRepeat())) e->ignore();
    }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::ActivationChange || e->type() == QEvent::WindowStateChange) win_->notify();
        QWidget::changeEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        if (win_->on_closed_) win_->on_closed_();
        QWidget::closeEvent(e);
    }
    // A drag with files is taken wherever it enters: Qt sends no further moves to a widget that
    // refused the enter, and the element that takes the files may lie elsewhere. Each move then
    // says whether a drop there would be taken.
    void dragEnterEvent(QDragEnterEvent* e) override {
        const QList<QUrl> urls = e->mimeData()->urls();
        if (std::none_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); })) return;
        win_->file_drag(e->position(), nullptr);
        e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (win_->file_drag(e->position(), nullptr))
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dropEvent(QDropEvent* e) override {
        std::vector<QString> paths;
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) paths.push_back(u.toLocalFile());
        if (!paths.empty() && win_->file_drag(e->position(), &paths)) e->acceptProposedAction();
        win_->end_file_drag();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { win_->end_file_drag(); }

  private:
    Window* win_;
    std::thread prefault_;
};

namespace {

bool has_key(const std::vector<uint64_t>& v, uint64_t k) {
    return std::find(v.begin(), v.end(), k) != v.end();
}

Node* find_in(Node* n, std::string_view id) {
    return find_by_id(n, id);
}

Node* find_key_in(Node* n, uint64_t k) {
    if (!n) return nullptr;
    if (n->key == k) return n;
    for (Node* c = n->first; c; c = c->next)
        if (Node* f = find_key_in(c, k)) return f;
    return nullptr;
}

void collect_layers(Node* n, std::vector<Node*>& out, bool root) {
    if (n->cs->display == Display::None) return;
    if (n->layer >= 0 && !root) {
        out.push_back(n);
        return;
    }
    for (Node* c = n->first; c; c = c->next) collect_layers(c, out, false);
}

// Layers in the order they are painted: by priority, and layers found inside layers after them.
std::vector<Node*> layers_in_paint_order(Node* root) {
    std::vector<Node*> out;
    if (!root) return out;
    collect_layers(root, out, true);
    std::size_t from = 0;
    while (from < out.size()) {
        std::size_t to = out.size();
        std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                         [](Node* a, Node* b) { return a->layer < b->layer; });
        for (std::size_t i = from; i < to; ++i) collect_layers(out[i], out, true);
        from = to;
    }
    return out;
}

// A holder: a positioned box that only places its children (a toast's full-width row). It paints
// nothing and takes no input of its own, so only its children cover and take the pointer.
bool only_places(const Node* n) {
    if (n->kind != Kind::Div || n->handlers || n->hover || n->group_hover || n->drag_over || n->tooltip ||
        n->focusable || n->control != WindowControl::None)
        return false;
    const Style& s = *n->cs;
    if (s.position != Position::Absolute || s.overflow_y == Overflow::Scroll || s.cursor != Cursor::Default)
        return false;
    const bool bordered = s.border_w != Edges{} && (s.border_color.a > 0 || s.border_sides.colored);
    const bool filled = s.bg.kind == Background::Linear || (s.bg.kind == Background::Solid && s.bg.a.a > 0);
    return !filled && !bordered && s.shadows.n == 0;
}

bool lets_pointer_through(const Node* n) {
    return n->pass_through || only_places(n);
}

// What a layer covers: its box unless it lets the pointer through, and its positioned children,
// which may stand outside it (a popup under a small anchor).
void layer_cover(const Node* n, QRegion& out, bool top) {
    const Style& s = *n->cs;
    // A layer fading in from nothing covers from its first frame, as it already takes the pointer.
    if (s.display == Display::None || !s.visible || (s.opacity <= 0 && !top)) return;
    if (!top && n->layer >= 0) return;  // painted as its own layer
    const bool through = lets_pointer_through(n);
    if (!through) out += n->rect().toAlignedRect();
    for (const Node* c = n->first; c; c = c->next)
        if (through || c->cs->position == Position::Absolute) layer_cover(c, out, false);
}

Node* hit_node(Node* n, QPointF p, bool as_layer) {
    const Style& s = *n->cs;
    if (s.display == Display::None || !s.visible) return nullptr;
    if (n->layer >= 0 && !as_layer) return nullptr;
    bool inside = n->rect().contains(p);
    bool clip = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
    if (clip && !inside) return nullptr;
    if (!n->ink.contains(p) && !inside) return nullptr;
    // Reverse paint order: positioned children, then in-flow ones, last first.
    Node* kids[2][64];
    int nk[2] = {0, 0};
    std::vector<Node*> many[2];
    for (Node* c = n->first; c; c = c->next) {
        int g = c->cs->position == Position::Absolute ? 0 : 1;
        if (nk[g] < 64)
            kids[g][nk[g]++] = c;
        else
            many[g].push_back(c);
    }
    for (int g = 0; g < 2; ++g) {
        for (auto it = many[g].rbegin(); it != many[g].rend(); ++it)
            if (Node* h = hit_node(*it, p, false)) return h;
        for (int i = nk[g] - 1; i >= 0; --i)
            if (Node* h = hit_node(kids[g][i], p, false)) return h;
    }
    return inside && !lets_pointer_through(n) ? n : nullptr;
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

// Texts numbered in reading order, for the selection: a virtual list resolves its rows while it is
// laid out, in whatever order it builds them (a bottom-anchored one from the last row up).
void number_texts(Node* root) {
    uint32_t seq = 0;
    auto walk = [&seq](auto&& self, Node* n) -> void {
        if (n->kind == Kind::Text) n->seq = ++seq;
        for (Node* c = n->first; c; c = c->next) self(self, c);
    };
    walk(walk, root);
}

}  // namespace

void Event::request_frame() const {
    if (window) window->notify();
}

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

Window::Window(WindowOptions opts, Build build)
    : opts_(std::move(opts)), build_(std::move(build)), clock_(opts_.clock ? opts_.clock : &system_clock()) {
    canvas_ = std::make_unique<Canvas>(this);
    resolve_ = std::make_unique<ResolveEnv>();
    Qt::WindowFlags f = Qt::Window;
    if (opts_.frameless) f |= Qt::FramelessWindowHint;
    if (opts_.always_on_top) f |= Qt::WindowStaysOnTopHint;
    if (!opts_.minimizable) f &= ~Qt::WindowMinimizeButtonHint;
    canvas_->setWindowFlags(f);
    canvas_->setWindowTitle(QString::fromStdString(opts_.title));
    if (!opts_.app_id.empty()) canvas_->setProperty("tamvex_app_id", QString::fromStdString(opts_.app_id));
    if (!opts_.min_size.isEmpty()) canvas_->setMinimumSize(opts_.min_size);
    QRect b = opts_.bounds;
    QScreen* scr = opts_.display ? opts_.display : QGuiApplication::primaryScreen();
    if (b.topLeft() == QPoint(0, 0) && scr) b.moveCenter(scr->availableGeometry().center());
    canvas_->setGeometry(b);
    if (!opts_.resizable) canvas_->setFixedSize(b.size());
    kit_observer_ = Kit::instance().add_observer([this] {
        repaint_all_ = true;
        notify();
    });
    text_cache().attach(this);
    run_frame();
    if (opts_.show) {
        if (opts_.fullscreen)
            canvas_->showFullScreen();
        else
            canvas_->show();
        if (opts_.focus) canvas_->activateWindow();
        canvas_->prefault_backing_store();
    }
}

Window::~Window() {
    Kit::instance().remove_observer(kit_observer_);
    text_cache().detach(this);
    if (tooltip_timer_) clock_->cancel(tooltip_timer_);
    if (anim_timer_id_) clock_->cancel(anim_timer_id_);
    if (look_timer_) clock_->cancel(look_timer_);
    if (glide_timer_) clock_->cancel(glide_timer_);
    if (play_timer_) clock_->cancel(play_timer_);
    if (auto_scroll_timer_) clock_->cancel(auto_scroll_timer_);
    for (auto& [in, guard] : placed_inputs_)
        if (guard) in->unplace();
    // Inputs belong to the application: take them off the canvas before it goes.
    for (QObject* o : canvas_->children())
        if (auto* w = qobject_cast<QWidget*>(o)) w->setParent(nullptr);
}

QWidget* Window::widget() const {
    return canvas_.get();
}
bool Window::is_active() const {
    return canvas_->isActiveWindow();
}
qreal Window::scale_factor() const {
    return canvas_->devicePixelRatioF();
}
QSizeF Window::logical_size() const {
    return QSizeF(canvas_->size());
}

namespace {
// A frame asked for while the one before still waits for its paint.
const QEvent::Type kFrameAfterPaint = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

bool Window::event(QEvent* e) {
    if (e->type() != kFrameAfterPaint) return QObject::event(e);
    if (frame_pending_) run_frame();
    return true;
}

void Window::notify() {
    if (frame_pending_) return;
    frame_pending_ = true;
    // Qt asks for a paint with a low-priority event: a frame asked for while the last one waits for
    // its paint goes behind that paint, so the first of a run of replies (the state, then the own
    // user, the direct messages...) is on the screen before the next frame is built.
    if (paint_due_) {
        QCoreApplication::postEvent(this, new QEvent(kFrameAfterPaint), Qt::LowEventPriority);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (frame_pending_) run_frame();
        },
        Qt::QueuedConnection);
}

void Window::after_first_paint(std::function<void()> fn) {
    if (frames_painted_ > 0)
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    else
        after_first_paint_.push_back(std::move(fn));
}

void Window::flush() {
    if (frame_pending_) run_frame();
}

void Window::build_frame() {
    arena_ix_ ^= 1;
    Arena& arena = arenas_[arena_ix_];
    arena.reset();
    ArenaScope scope(arena);
    Element root = build_(*this);
    root_ = root ? root.node() : div().node();
    ++frames_built_;
    ++frame_no_;
    text_cache().next_frame();
    text_cache().built(this);
    resolve_->root = Style{};
    resolve_->root.font_family = kit_theme().ui_font;
    resolve_->root.color = kit_theme().foreground;
    resolve_->root.font_size = 14;
    resolve_->hovered = drag_active_ ? std::vector<uint64_t>{} : hover_keys_;
    resolve_->drop_target = drop_target_;
    resolve_->seq = 0;
    resolve_tree(root_, nullptr, 0, *resolve_);
    // The hovered span's look (keys are known once resolved), before text is laid out.
    if (hover_span_key_)
        if (Node* n = find_key_in(root_, hover_span_key_)) {
            int i = 0;
            for (TextSpan* sp = n->spans; sp; sp = sp->next, ++i)
                if (i == hover_span_idx_ && sp->hover) sp->over.apply(*sp->hover);
        }
}

// The tooltip and the drag picture, above everything: built once the tree is laid out, since a
// virtual list builds its rows (and their tooltips) while it is laid out.
void Window::build_overlay() {
    overlay_ = nullptr;
    Element ov = div("tfw-overlay").absolute().inset(0).pass_through();
    bool any = false;
    if (tooltip_shown_) {
        Node* t = find_key_in(root_, tooltip_key_);
        if (t && t->tooltip) {
            Element tip = t->tooltip();
            if (tip) {
                tip.node()->pass_through = true;
                ov.child(div("tfw-tooltip").absolute().pass_through().child(tip));
                any = true;
            }
        } else {
            tooltip_shown_ = false;
        }
    }
    if (drag_active_ && drag_picture_) {
        Element pic = drag_picture_();
        if (pic) {
            ov.child(div("tfw-drag-picture")
                         .absolute()
                         .left(static_cast<float>(pointer_.x()) + 8)
                         .top(static_cast<float>(pointer_.y()) + 8)
                         .opacity(0.85f)
                         .pass_through()
                         .child(pic));
            any = true;
        }
    }
    if (any) {
        overlay_ = ov.node();
        resolve_tree(overlay_, nullptr, 1, *resolve_);
    }
}

void Window::arm_frame_timer(bool live) {
    if (live && !anim_timer_) {
        anim_timer_ = true;
        anim_timer_id_ = clock_->after(16, [this] {
            anim_timer_ = false;
            anim_timer_id_ = 0;
            notify();
        });
    } else if (!live && anim_timer_) {
        // Nothing moves any more: the frame the timer would bring would draw the same picture.
        clock_->cancel(anim_timer_id_);
        anim_timer_ = false;
        anim_timer_id_ = 0;
    }
}

void Window::arm_look_timer() {
    if (look_timer_) return;
    look_timer_ = clock_->after(16, [this] {
        look_timer_ = 0;
        step_looks();
    });
}

void Window::step_looks() {
    // A whole frame on its way runs them itself.
    if (frame_pending_ || !root_ || looks_.empty()) return;
    if (animations_suppressed()) return notify();
    ArenaScope scope(arenas_[arena_ix_]);
    ++look_steps_;
    const double now = clock_->now_ms();
    QRectF dirty;
    // Shadows and borders may reach a pixel past the box. The next frame compares with the looks
    // set here, so the pixels get them also when a whole frame takes over.
    const auto repaint = [&] {
        if (!dirty.isEmpty()) ask_repaint(dirty.adjusted(-2, -2, 2, 2).toAlignedRect());
    };
    bool live = false;
    for (LookAnim& l : looks_) {
        Node* n = l.node;
        // A hover look laid over it: resolved with the frame.
        if (n->cs != &n->style) return repaint(), notify();
        bool on = false;
        const float t = animation_progress_at(l.a, state_.anim_start(l.key, now, frame_no_), now, on);
        // From the element's own style, as a build would: a restyle may leave a field alone.
        const Style before = n->style;
        n->style = l.base;
        Element e(n);
        l.restyle(e, t);
        n->style.inherit_from(n->parent ? *n->parent->cs : resolve_->root);
        if (!(before == n->style)) dirty |= n->ink | n->rect();
        if (!changes_only_looks(before, n->style)) return repaint(), notify();
        live |= on;
    }
    repaint();
    if (live) arm_look_timer();
}

void Window::layout_frame() {
    ArenaScope scope(arenas_[arena_ix_]);
    LayoutEnv env;
    env.state = &state_;
    env.text = &text_cache();
    env.resolve = resolve_.get();
    env.frame = frame_no_;
    QSizeF sz = logical_size();
    layout_tree(root_, static_cast<float>(sz.width()), static_cast<float>(sz.height()), env);
    number_texts(root_);
    build_overlay();
    if (overlay_) {
        layout_tree(overlay_, static_cast<float>(sz.width()), static_cast<float>(sz.height()), env);
        if (Node* tipbox = find_in(overlay_, "tfw-tooltip")) {
            Node* anchor = find_key_in(root_, tooltip_key_);
            QRectF a = anchor ? anchor->rect() : QRectF(pointer_, QSizeF(1, 1));
            Placement pl;
            pl.anchor = a;
            pl.size = QSizeF(tipbox->w, tipbox->h);
            pl.window = sz;
            pl.side = Side::Below;
            pl.along = Along::Center;
            pl.gap = 6;
            Placed r = place_anchored(pl);
            layout_shift(tipbox, static_cast<float>(r.rect.x() - tipbox->x),
                         static_cast<float>(r.rect.y() - tipbox->y));
        }
    }
    check_unique_ids(root_);
    lists_ = env.lists;
    layers_ = layers_in_paint_order(root_);
    // Inputs are native widgets above the canvas: placed where the layout put them, cut to what
    // their clipping ancestors show and to what no higher layer covers, hidden when nothing is left
    // or when they are not in this frame. The mask also keeps the pointer off the covered part.
    std::vector<std::pair<TextInput*, QPointer<QWidget>>> now;
    input_keys_.clear();
    for (Node* n : env.inputs) {
        if (n->cs->display == Display::None || !n->cs->visible) continue;
        QRectF r = n->rect();
        const Node* own = nullptr;       // the layer the input is painted in
        float opacity = n->cs->opacity;  // as its element is painted: a fading layer fades it too
        for (Node* p = n->parent; p; p = p->parent) {
            if (p->cs->overflow_x != Overflow::Visible || p->cs->overflow_y != Overflow::Visible)
                r &= p->rect();
            if (!own && p->layer >= 0 && p != root_) own = p;
            if (!p->cs->visible) r = QRectF();
            opacity *= p->cs->opacity;
        }
        if (r.isEmpty()) continue;
        QRect full = n->rect().toAlignedRect();
        QRegion shown(r.toAlignedRect() & full);
        auto from = own ? std::find(layers_.begin(), layers_.end(), own) : layers_.end();
        auto it = own ? (from == layers_.end() ? from : from + 1) : layers_.begin();
        for (; it != layers_.end() && !shown.isEmpty(); ++it) {
            QRegion cover;
            layer_cover(*it, cover, true);
            shown -= cover;
        }
        if (shown.isEmpty()) continue;
        input_keys_.push_back({n->input, n->key});
        n->input->host_notify_ = [this] { notify(); };
        n->input->host_tab_ = [this, key = n->key](bool forward) { focus_step(forward, key); };
        n->input->host_key_ = [this](const QKeyEvent& k) { return listen_key(k, true); };
        n->input->place(canvas_.get(), n->rect(), static_cast<float>(scale_factor()),
                        shown == QRegion(full) ? QRegion() : shown.translated(-full.topLeft()), opacity);
        if (std::none_of(placed_inputs_.begin(), placed_inputs_.end(),
                         [in = n->input](auto& e) { return e.first == in; }))
            n->input->widget()->installEventFilter(canvas_.get());
        now.push_back({n->input, QPointer<QWidget>(n->input->widget())});
    }
    for (auto& [in, guard] : placed_inputs_) {
        bool still = std::any_of(now.begin(), now.end(), [in = in](auto& e) { return e.first == in; });
        if (guard && !still) in->unplace();
    }
    placed_inputs_ = std::move(now);
    return_focus_from_layers();
    play_animated(env.animated);
    state_.prune(frame_no_);
}

void Window::note_press_focus() {
    input_before_press_ = nullptr;
    input_press_frame_ = frame_no_;
    for (auto& [in, guard] : placed_inputs_)
        if (guard && canvas_->focusWidget() == guard) input_before_press_ = in;
}

// A layer that goes (a menu's row, Escape) gives the keys back to the input that had them when it
// came: the menu was opened from there. Not when a press outside it or another input took them.
void Window::return_focus_from_layers() {
    const QWidget* keys = canvas_->focusWidget();
    const bool on_canvas = !keys || keys == canvas_.get();
    TextInput* had = nullptr;
    for (auto& [in, guard] : placed_inputs_)
        if (guard && keys == guard) had = in;
    // A layer opened by a press (a right press on the editor) finds the keys on the canvas already.
    if (!had && on_canvas && frame_no_ - input_press_frame_ <= 3) had = input_before_press_;
    std::vector<std::pair<uint64_t, TextInput*>> now;
    now.reserve(layers_.size());
    for (const Node* l : layers_) {
        auto was = std::find_if(layer_focus_.begin(), layer_focus_.end(),
                                [l](const auto& e) { return e.first == l->key; });
        now.push_back({l->key, was != layer_focus_.end() ? was->second : had});
    }
    for (const auto& [key, in] : layer_focus_) {
        if (!in || !on_canvas) continue;
        if (std::any_of(now.begin(), now.end(), [key = key](const auto& e) { return e.first == key; }))
            continue;
        // Only an input this frame placed: the one it had may be gone with its view.
        if (std::any_of(placed_inputs_.begin(), placed_inputs_.end(),
                        [in = in](const auto& e) { return e.first == in && e.second; }))
            in->focus();
    }
    layer_focus_ = std::move(now);
}

// Each animated picture plays on its own time, which runs only while some of it is in view and
// animations are on; one timer wakes the window for the nearest frame change.
void Window::play_animated(const std::vector<Node*>& nodes) {
    const double now = clock_->now_ms();
    const QRectF window(QPointF(0, 0), logical_size());
    double next = -1;
    for (Node* n : nodes) {
        Play& pl = plays_[n->key];
        pl.frame = frame_no_;
        if (!pl.frames) pl.frames = animated_frames(n->asset);
        if (!pl.frames) continue;
        QRectF r = n->rect() & window;
        for (Node* p = n->parent; p && !r.isEmpty(); p = p->parent)
            if (p->cs->overflow_x != Overflow::Visible || p->cs->overflow_y != Overflow::Visible)
                r &= p->rect();
        bool running = !r.isEmpty() && n->cs->visible && !animations_suppressed();
        if (running && pl.last_ms >= 0) pl.played_ms += now - pl.last_ms;
        pl.last_ms = running ? now : -1;
        double until = -1;
        n->image = &pl.frames->frames[pl.frames->frame_at(pl.played_ms, &until)];
        if (running && until > 0 && (next < 0 || until < next)) next = until;
    }
    std::erase_if(plays_, [this](const auto& e) { return e.second.frame != frame_no_; });
    if (play_timer_) clock_->cancel(play_timer_), play_timer_ = 0;
    if (next > 0)
        play_timer_ = clock_->after(next, [this] {
            play_timer_ = 0;
            notify();
        });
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

void Window::run_frame() {
    frame_pending_ = false;
    looks_.clear();
    if (look_timer_) clock_->cancel(look_timer_), look_timer_ = 0;
    const QWidget* focused = QApplication::focusWidget();
    {
        // One context for the whole frame: rows a list builds while it is laid out ask for the
        // next frame, and start their animations, as the elements of the build step do.
        BuildContext bc;
        bc.now_ms = clock_->now_ms();
        bc.state = &state_;
        bc.frame = frame_no_ + 1;
        bc.input_ms = input_ms_;
        bc.looks = &looks_;
        BuildScope bs(bc);
        build_frame();
        layout_frame();
        text_cache().laid_out();
        state_.prune_anims(frame_no_);
        arm_frame_timer(bc.anim_live);
        // Whole frames run the look animations too while some other animation runs.
        if (!bc.anim_live && bc.look_live) arm_look_timer();
    }
    // What lies under the pointer may have moved.
    Node* t = pointer_in_ ? hit_test(pointer_) : nullptr;
    if (pointer_in_) update_hover(pointer_, t);
    update_span_hover(t, pointer_);
    update_cursor(t);
    ask_repaint(changed_since_shown());
    // An input this frame placed took the focus it was waiting for: its look was built without it.
    if (QApplication::focusWidget() != focused) notify();
}

void Window::restyle(bool relayout) {
    ++restyles_;
    if (!root_) return;
    ArenaScope scope(arenas_[arena_ix_]);
    resolve_->hovered = drag_active_ ? std::vector<uint64_t>{} : hover_keys_;
    resolve_->drop_target = drop_target_;
    resolve_->seq = 0;
    QRectF dirty;
    // Which styled elements change state: compare resolved pointers before and after.
    std::vector<std::pair<Node*, bool>> was;
    auto collect = [&](auto&& self, Node* n) -> void {
        if (n->hover || n->group_hover || n->drag_over) was.push_back({n, n->cs != &n->style});
        for (Node* c = n->first; c; c = c->next) self(self, c);
    };
    collect(collect, root_);
    resolve_tree(root_, nullptr, 0, *resolve_);
    bool layout_changed = relayout;
    for (auto& [n, styled_before] : was) {
        bool styled_now = n->cs != &n->style;
        if (styled_now != styled_before || styled_now) {
            dirty |= n->ink;
            const Style* over[3] = {n->hover, n->group_hover, n->drag_over};
            for (const Style* o : over)
                if (o && o->touches_layout() && styled_now != styled_before) layout_changed = true;
        }
    }
    if (layout_changed) {
        // A hover that changes sizes gets a whole frame (which also recycles the frame arena). The
        // boxes restyled here already show their new look to the next frame's comparison, though
        // the pixels do not: that frame repaints them.
        restyled_ += dirty.adjusted(-2, -2, 2, 2).toAlignedRect();
        notify();
    } else if (!dirty.isEmpty()) {
        // Shadows and borders may reach a pixel past the box.
        ask_repaint(dirty.adjusted(-2, -2, 2, 2).toAlignedRect());
    }
}

void Window::ask_repaint(const QRegion& part) {
    if (part.isEmpty()) return;
    asked_ += part;
    if (asked_.rectCount() > 256) asked_ = asked_.boundingRect();  // unread: kept small
    canvas_->update(part);
    paint_due_ = canvas_->isVisible();
}

void Window::paint_part(QPainter& p, const QRect& part, qreal dpr, PaintEnv& env) const {
    // What an opaque layer covers gets its own colour from it.
    const OpaqueCover cover = this->cover(QRectF(part), dpr);
    QRegion fill(part);
    fill -= cover.rect;
    for (const QRect& r : fill) p.fillRect(r, to_qcolor(kit_theme().background));
    paint(p, QRectF(part), dpr, env, cover);
}

void Window::repaint_part(QImage& onto, const QRegion& part) const {
    QPainter p(&onto);
    p.setClipRegion(part);
    PaintEnv env;
    paint_part(p, part.boundingRect(), onto.devicePixelRatio(), env);
}

OpaqueCover Window::cover(const QRectF& clip, qreal dpr) const {
    return root_ ? opaque_cover(layers_, clip, dpr) : OpaqueCover{};
}

void Window::paint(QPainter& p, const QRectF& clip, qreal dpr, PaintEnv& env,
                   const OpaqueCover& cover) const {
    if (!root_) return;
    env.dpr = dpr;
    env.scrollbar_hover = scrollbar_hover_;
    if (sel_a_key_ && sel_b_key_) {
        const Node* a = find_key_in(root_, sel_a_key_);
        const Node* b = find_key_in(root_, sel_b_key_);
        if (a && b) {
            Selection s{a->seq, b->seq, sel_a_pos_, sel_b_pos_};
            if (s.seq_a > s.seq_b || (s.seq_a == s.seq_b && s.pos_a > s.pos_b))
                s = Selection{b->seq, a->seq, sel_b_pos_, sel_a_pos_};
            env.selection = s;
        }
    }
    paint_tree(p, root_, clip, env, cover);
    if (keyboard_focus_ && focus_key_)
        if (const Node* f = find_key_in(root_, focus_key_); f && (f->focusable || f->kind == Kind::Input)) {
            const KitTheme& k = kit_theme();
            const Corners& c = f->cs->radius;
            QRectF r = f->rect().adjusted(-2, -2, 2, 2);
            p.setPen(QPen(to_qcolor(k.ring), 2));
            p.setBrush(Qt::NoBrush);
            p.drawPath(
                rounded_path(r.adjusted(1, 1, -1, -1), Corners{c.tl + 2, c.tr + 2, c.br + 2, c.bl + 2}));
            p.setPen(Qt::NoPen);
        }
    if (overlay_) paint_tree(p, overlay_, clip, env);
}

QImage Window::render(qreal dpr) const {
    QSizeF sz = logical_size();
    QImage img((sz * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(to_qcolor(kit_theme().background));
    QPainter p(&img);
    PaintEnv env;
    const QRectF all(QPointF(0, 0), sz);
    paint(p, all, dpr, env, cover(all, dpr));
    for (auto& [in, guard] : placed_inputs_)
        if (guard) guard->render(&p, guard->geometry().topLeft(), guard->mask(), QWidget::DrawChildren);
    return img;
}

Node* Window::find(std::string_view id) const {
    if (Node* n = find_in(root_, id)) return n;
    return find_in(overlay_, id);
}

Node* Window::find_key(uint64_t key) const {
    return find_key_in(root_, key);
}

Node* Window::hit_test(QPointF pos) const {
    ++hit_tests_;
    if (!root_) return nullptr;
    // The layers were listed when the frame was laid out.
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if (Node* h = hit_node(*it, pos, true)) return h;
    return hit_node(root_, pos, false);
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

void Window::update_hover(QPointF pos, Node* t) {
    // A drag keeps the looks off and the hover listeners as they were until the drop.
    if (drag_active_) return;
    if (!pointer_in_) t = nullptr;
    std::vector<uint64_t> keys;
    for (Node* n = t; n; n = n->parent) keys.push_back(n->key);
    // Scrollbar strip of a scroll container under the pointer.
    uint64_t sb = 0;
    for (Node* n = t; n; n = n->parent)
        if (n->max_scroll_y > 0 && pos.x() >= n->x + n->w - 12) {
            sb = n->key;
            break;
        }
    bool sb_changed = sb != scrollbar_hover_;
    scrollbar_hover_ = sb;
    if (keys == hover_keys_) {
        if (sb_changed) ask_repaint(QRect(QPoint(0, 0), canvas_->size()));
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
    if (sb_changed) ask_repaint(QRect(QPoint(0, 0), canvas_->size()));
    if (ran) notify();
}

void Window::set_tooltip_target(Node* n) {
    uint64_t k = n ? n->key : 0;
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
    if (canvas_->cursor().shape() != shape) canvas_->setCursor(shape);
}

void Window::mouse_press(QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, bool dbl) {
    flush();
    input_ms_ = clock_->now_ms();
    pointer_ = pos;
    pointer_in_ = true;
    set_tooltip_target(nullptr);
    Node* t = hit_test(pos);
    std::vector<Node*> path = path_to(t);
    MouseEvent ev;
    ev.target = t;
    ev.pos = pos;
    ev.button = b;
    ev.mods = m;
    ev.click_count = dbl ? 2 : 1;
    fill_text_hit(ev, t);
    dispatch(path, HandlerType::MouseDown, ev, true, true);
    if (!ev.stopped && b == Qt::RightButton) {
        MouseEvent rev = ev;
        rev.stopped = false;
        dispatch(path, HandlerType::RightPress, rev, false, true);
    }
    press_keys_.clear();
    for (Node* n : path) press_keys_.push_back(n->key);
    // A press outside a layer takes the keys where it lands: that layer gives none back.
    for (auto& [key, in] : layer_focus_)
        if (!has_key(press_keys_, key)) in = nullptr;
    press_pos_ = pos;
    press_button_ = b;
    drag_source_ = 0;
    bool handled = ev.stopped;
    if (b == Qt::LeftButton && !handled) {
        // Scrollbar thumb drag.
        for (Node* n = t; n; n = n->parent)
            if (n->max_scroll_y > 0 && pos.x() >= n->x + n->w - 12) {
                scrollbar_drag_ = n->key;
                scrollbar_grab_ = static_cast<float>(pos.y());
                // A list's thumb follows the pointer from where it was grabbed; its rows are not
                // all measured, so it moves by fraction rather than by pixels of content.
                scrollbar_grab_frac_ = n->scroll_pos / n->max_scroll_y;
                break;
            }
        for (Node* n = t; n; n = n->parent)
            if (n->has(HandlerType::DragStart)) {
                drag_source_ = n->key;
                break;
            }
        for (Node* n = t; n; n = n->parent) {
            if (n->control == WindowControl::None) continue;
            if (n->control == WindowControl::Drag) {
                if (dbl)
                    toggle_maximize();
                else if (QWindow* w = canvas_->windowHandle(); w && opts_.movable)
                    w->startSystemMove();
            }
            break;
        }
        // Text selection starts on a selectable text.
        sel_a_key_ = sel_b_key_ = 0;
        if (selectable_when_shown(t) && !drag_source_) {
            selecting_ = true;
            sel_a_key_ = sel_b_key_ = t->key;
            sel_a_pos_ = sel_b_pos_ = text_pos_at(t, pos);
            double now = clock_->now_ms();
            QPointF d = pos - last_dbl_pos_;
            bool triple = !dbl && now - last_dbl_ms_ <= QApplication::doubleClickInterval() &&
                          std::fabs(d.x()) + std::fabs(d.y()) < 6;
            if (dbl || triple) {
                auto [a, b] = text_unit_at(t, pos, triple);
                sel_a_pos_ = a;
                sel_b_pos_ = b;
            }
            last_dbl_ms_ = dbl ? now : -1e9;
            last_dbl_pos_ = pos;
        }
        ask_repaint(QRect(QPoint(0, 0), canvas_->size()));
    }
    // Key focus follows the press.
    keyboard_focus_ = false;
    focus_key_ = t ? t->key : 0;
    focus_id_.clear();
    if (!path.empty()) notify();
}

void Window::mouse_release(QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m) {
    flush();
    input_ms_ = clock_->now_ms();
    pointer_ = pos;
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
        drag_active_ = false;
        auto_scroll_key_ = 0;
        drag_payload_.reset();
        drag_picture_ = nullptr;
        drop_target_ = 0;
        press_keys_.clear();
        drag_source_ = 0;
        if (auto ended = std::exchange(drag_ended_, nullptr)) ended();
        // The looks come back for what is under the pointer now.
        update_hover(pos, t);
        notify();
        return;
    }
    MouseEvent ev;
    ev.target = t;
    ev.pos = pos;
    ev.button = b;
    ev.mods = m;
    fill_text_hit(ev, t);
    dispatch(path, HandlerType::MouseUp, ev, true, true);
    ran = !path.empty();
    if (b == Qt::LeftButton && press_button_ == Qt::LeftButton && !ev.stopped) {
        // A click goes to the elements that were under both the press and the release.
        std::vector<Node*> common;
        for (Node* n : path)
            if (has_key(press_keys_, n->key)) common.push_back(n);
        MouseEvent cev = ev;
        cev.stopped = false;
        dispatch(common, HandlerType::Click, cev, false, true);
        if (!cev.stopped)
            for (auto it = common.rbegin(); it != common.rend(); ++it) {
                WindowControl c = (*it)->control;
                if (c == WindowControl::None || c == WindowControl::Drag) continue;
                if (c == WindowControl::Minimize) minimize();
                if (c == WindowControl::Maximize) toggle_maximize();
                if (c == WindowControl::Close) close();
                break;
            }
    }
    selecting_ = false;
    auto_scroll_key_ = 0;
    scrollbar_drag_ = 0;
    press_keys_.clear();
    press_button_ = Qt::NoButton;
    drag_source_ = 0;
    if (ran) notify();
}

void Window::mouse_move(QPointF pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers m) {
    pointer_ = pos;
    pointer_in_ = true;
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
                    sel_a_key_ = sel_b_key_ = 0;
                    selecting_ = false;
                }
            }
            drag_source_ = 0;
        }
    }
    if (drag_active_) {
        Node* t = hit_test(pos);
        update_auto_scroll(t, pos);
        std::vector<Node*> path = path_to(t);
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
        drop_target_ = target;
        notify();  // the drag picture follows the pointer
        update_cursor(t);
        return;
    }
    // One hit test on the last frame serves the selection, hover, the handlers and the cursor.
    Node* t = hit_test(pos);
    if (selecting_ && (buttons & Qt::LeftButton)) {
        update_auto_scroll(t, pos);
        if (selectable_when_shown(t)) {
            sel_b_key_ = t->key;
            sel_b_pos_ = text_pos_at(t, pos);
            ask_repaint(QRect(QPoint(0, 0), canvas_->size()));
        }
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
        if (buttons & Qt::LeftButton) ev.button = Qt::LeftButton;  // a drag over the element
        dispatch(path, HandlerType::MouseMove, ev, false, true);
    }
    update_cursor(t);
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
    if (!ev.stopped) {
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            Node* n = *it;
            if (n->kind == Kind::List) {
                scroll_node(n->key, static_cast<float>(-delta.y()), smooth);
                break;
            }
            if (n->cs->overflow_y == Overflow::Scroll && n->max_scroll_y > 0) {
                IdState& st = state_.at(n->key);
                float to = std::clamp(st.scroll_y - static_cast<float>(delta.y()), 0.f, n->max_scroll_y);
                if (to != st.scroll_y) {
                    scroll_node(n->key, to - st.scroll_y, smooth);
                    break;
                }
            }
            if (n->cs->overflow_x == Overflow::Scroll && n->max_scroll_x > 0) {
                IdState& st = state_.at(n->key);
                float d = static_cast<float>(delta.x() != 0 ? delta.x() : delta.y());
                st.scroll_x = std::clamp(st.scroll_x - d, 0.f, n->max_scroll_x);
                break;
            }
        }
    }
    notify();
}

bool Window::key_press(int key, Qt::KeyboardModifiers m, const QString& text, bool repeat) {
    flush();
    key_stopped_ = true;  // until no binding or handler took it
    std::string stroke = keystroke_name(key, m);
    // An input with key focus comes first: what its editor left (Escape) belongs to it.
    Node* f = nullptr;
    if (QWidget* fw = QApplication::focusWidget(); fw && fw != canvas_.get())
        for (auto& [in, k] : input_keys_)
            if (in->widget() == fw) f = find_key_in(root_, k);
    if (!f && focus_key_) f = find_key_in(root_, focus_key_);
    if (!f && !focus_id_.empty()) f = find_in(root_, focus_id_);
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
    // (a dialog's own Enter) see the key; a held key presses it once.
    const bool press_key = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    if (press_key && keyboard_focus_ && f->key == focus_key_ && f->kind != Kind::Input && f->focusable &&
        !(m & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier))) {
        if (!repeat) {
            MouseEvent cev;
            cev.target = f;
            cev.pos = f->rect().center();
            cev.button = Qt::LeftButton;
            dispatch(path, HandlerType::Click, cev, false, true);
        }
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
    if (!ev.stopped && !(m & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) && page_key(f, key))
        return true;
    return any;
}

bool Window::listen_key(const QKeyEvent& k, bool from_input) {
    if (k.type() == QEvent::KeyPress) input_ms_ = clock_->now_ms();
    if (k.type() == QEvent::KeyRelease) {
        listened_in_input_ = false;
        return false;
    }
    // A press the focused input passed on reaches the canvas too: it was offered already.
    if (!from_input && std::exchange(listened_in_input_, false)) return false;
    if (!key_listener_) return false;
    KeyEvent ev;
    ev.key = k.key();
    ev.mods = k.modifiers();
    ev.text = k.text();
    const std::string stroke = keystroke_name(k.key(), k.modifiers());
    ev.keystroke = stroke;
    ev.repeat = k.isAutoRepeat();
    const bool used = key_listener_(ev);
    if (used)
        notify();
    else if (from_input)
        listened_in_input_ = true;
    return used;
}

void Window::apply_scroll(uint64_t key, float dy) {
    Node* n = find_key_in(root_, key);
    if (!n || dy == 0) return;
    if (n->kind == Kind::List && n->list) {
        n->list->state->scroll_by(dy);
    } else {
        IdState& st = state_.at(key);
        st.scroll_y = std::clamp(st.scroll_y + dy, 0.f, n->max_scroll_y);
    }
}

namespace {
constexpr double kGlideMs = 120, kGlideFrameMs = 16;
}

void Window::scroll_node(uint64_t key, float dy, bool smooth) {
    if (!smooth || animations_suppressed()) {
        apply_scroll(key, dy);
        return;
    }
    // A glide starts a frame period in: the frame the input asks for already shows its first
    // step, instead of a frame that moves nothing and a step one timer later.
    const double now = clock_->now_ms(), t0 = now - kGlideFrameMs;
    auto it = std::find_if(glides_.begin(), glides_.end(), [key](const Glide& g) { return g.key == key; });
    if (it != glides_.end())
        *it = Glide{key, it->total - it->done + dy, 0, t0};  // the rest of the last step goes on
    else
        glides_.push_back(Glide{key, dy, 0, t0});
    glide_step(now);
    notify();
    if (!glide_timer_ && !glides_.empty())
        glide_timer_ = clock_->after(kGlideFrameMs, [this] { glide_tick(); });
}

void Window::glide_step(double now) {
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

void Window::auto_scroll_tick() {
    auto_scroll_timer_ = 0;
    if (!auto_scroll_key_ || !(drag_active_ || selecting_)) return;
    apply_scroll(auto_scroll_key_, auto_scroll_speed_);
    notify();
    auto_scroll_timer_ = clock_->after(16, [this] { auto_scroll_tick(); });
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

bool Window::page_key(Node* from, int key) {
    if (key != Qt::Key_PageUp && key != Qt::Key_PageDown && key != Qt::Key_Home && key != Qt::Key_End)
        return false;
    auto scrolls = [](const Node* n) {
        return n->max_scroll_y > 0 && (n->kind == Kind::List || n->cs->overflow_y == Overflow::Scroll);
    };
    Node* c = nullptr;
    for (Node* n = from; n && !c; n = n->parent)
        if (scrolls(n)) c = n;
    if (!c && pointer_in_)
        for (Node* n = hit_test(pointer_); n && !c; n = n->parent)
            if (scrolls(n)) c = n;
    if (!c) return false;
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

float Window::scroll_offset(std::string_view container) const {
    const Node* n = find(container);
    if (!n) return 0;
    const IdState* st = state_.find(n->key);
    return st ? st->scroll_y : 0;
}

void Window::set_scroll(std::string_view container, float y) {
    Node* n = find(container);
    if (!n) return;
    IdState& st = state_.at(n->key);
    st.scroll_y = std::clamp(y, 0.f, n->max_scroll_y);
    notify();
}

void Window::scroll_by(std::string_view container, float dy) {
    set_scroll(container, scroll_offset(container) + dy);
}

void Window::scroll_to(std::string_view container, std::string_view child, ScrollAlign align) {
    Node* n = find(container);
    Node* ch = n ? find_by_id(n, child) : nullptr;
    if (!ch) return;
    const Style& s = *n->cs;
    float view_top = n->y + s.border_w.t + s.padding.t;
    float view = n->h - s.border_w.v() - s.padding.v();
    set_scroll(container, scroll_offset(container) + scroll_delta(ch->y - view_top, ch->h, view, align));
}

void Window::focus_next(bool forward) {
    focus_step(forward, focus_key_);
}

void Window::focus_step(bool forward, uint64_t cur) {
    flush();
    if (!root_) return;
    // Inside the top layer when it holds anything to focus: a dialog keeps Tab to itself.
    std::vector<Node*> order;
    auto walk = [&](auto&& self, Node* n, bool top) -> void {
        const Style& s = *n->cs;
        if (s.display == Display::None || !s.visible) return;
        if (!top && n->layer >= 0) return;
        bool placed_input = n->kind == Kind::Input && n->input && n->input->placed();
        if (n->focusable || placed_input) order.push_back(n);
        for (Node* c = n->first; c; c = c->next) self(self, c, false);
    };
    for (auto it = layers_.rbegin(); it != layers_.rend() && order.empty(); ++it) walk(walk, *it, true);
    if (order.empty()) walk(walk, root_, true);
    if (order.empty()) return;
    auto at = std::find_if(order.begin(), order.end(), [cur](Node* n) { return n->key == cur; });
    Node* next;
    if (at == order.end())
        next = forward ? order.front() : order.back();
    else if (forward)
        next = std::next(at) == order.end() ? order.front() : *std::next(at);
    else
        next = at == order.begin() ? order.back() : *std::prev(at);
    focus_key_ = next->key;
    focus_id_ = std::string(next->id);
    keyboard_focus_ = true;
    if (next->kind == Kind::Input)
        next->input->focus();
    else
        canvas_->setFocus(Qt::TabFocusReason);
    ask_repaint(QRect(QPoint(0, 0), canvas_->size()));
}

void Window::keep_aspect() {
    QSize a = opts_.aspect_ratio;
    if (a.width() <= 0 || a.height() <= 0 || canvas_->isFullScreen() || canvas_->isMaximized()) return;
    QSize sz = canvas_->size();
    int h = static_cast<int>(std::lround(static_cast<double>(sz.width()) * a.height() / a.width()));
    if (std::abs(h - sz.height()) > 1) canvas_->resize(sz.width(), h);
}

void Window::set_always_on_top(bool on) {
    opts_.always_on_top = on;
    bool shown = canvas_->isVisible();
    canvas_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown) canvas_->show();  // changing flags hides a window
}

bool Window::file_drag(QPointF pos, const std::vector<QString>* paths) {
    flush();
    Node* t = hit_test(pos);
    std::vector<Node*> path = path_to(t);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (!(*it)->has(HandlerType::FileDrop)) continue;
        if (!paths) {
            // The element that would take the files shows its drag-over style meanwhile.
            set_file_drop_target((*it)->key);
            return true;
        }
        FileDropEvent ev;
        ev.target = t;
        ev.pos = pos;
        ev.paths = *paths;
        std::vector<Node*> sub(path.begin(), it.base());
        dispatch(sub, HandlerType::FileDrop, ev, false, true);
        notify();
        return true;
    }
    if (!paths) set_file_drop_target(0);
    return false;
}

void Window::set_file_drop_target(uint64_t key) {
    if (drag_active_ || drop_target_ == key) return;
    drop_target_ = key;
    notify();
}

void Window::end_file_drag() {
    set_file_drop_target(0);
}

void Window::bind_key(std::string_view keystroke, std::string_view action, std::string_view context) {
    bindings_.push_back({std::string(keystroke), std::string(action), std::string(context)});
}

void Window::focus_element(std::string_view id) {
    focus_id_ = std::string(id);
    Node* n = find_in(root_, id);
    focus_key_ = n ? n->key : hash_bytes(id);
    canvas_->setFocus(Qt::OtherFocusReason);
}

std::string Window::selected_text() const {
    if (!sel_a_key_ || !sel_b_key_ || !root_) return {};
    const Node* a = find_key_in(root_, sel_a_key_);
    const Node* b = find_key_in(root_, sel_b_key_);
    if (!a || !b) return {};
    Selection s{a->seq, b->seq, sel_a_pos_, sel_b_pos_};
    if (s.seq_a > s.seq_b || (s.seq_a == s.seq_b && s.pos_a > s.pos_b))
        s = Selection{b->seq, a->seq, sel_b_pos_, sel_a_pos_};
    if (s.empty()) return {};
    QStringList parts;
    auto walk = [&](auto&& self, const Node* n) -> void {
        if (n->kind == Kind::Text && n->seq >= s.seq_a && n->seq <= s.seq_b && selectable_when_shown(n)) {
            QString t = n->block ? n->block->shown
                                 : QString::fromUtf8(n->text.data(), static_cast<int>(n->text.size()));
            int from = n->seq == s.seq_a ? s.pos_a : 0;
            int to = n->seq == s.seq_b ? s.pos_b : static_cast<int>(t.size());
            parts.push_back(t.mid(from, std::max(0, to - from)).replace(QChar::LineSeparator, u'\n'));
        }
        for (const Node* c = n->first; c; c = c->next) self(self, c);
    };
    walk(walk, root_);
    QString out = parts.join(u'\n');
    return out.toStdString();
}

bool Window::copy_selection() const {
    const QString text = QString::fromStdString(selected_text()).trimmed();
    if (text.isEmpty()) return false;
    QGuiApplication::clipboard()->setText(text);
    return true;
}

void Window::clear_selection() {
    sel_a_key_ = sel_b_key_ = 0;
    ask_repaint(QRect(QPoint(0, 0), canvas_->size()));
}

void Window::show() {
    if (opts_.fullscreen)
        canvas_->showFullScreen();
    else
        canvas_->show();
    notify();
}
void Window::hide() {
    canvas_->hide();
}
void Window::close() {
    canvas_->close();
}
void Window::minimize() {
    canvas_->showMinimized();
}
void Window::toggle_maximize() {
    if (canvas_->isMaximized())
        canvas_->showNormal();
    else
        canvas_->showMaximized();
    notify();
}
void Window::set_fullscreen(bool on) {
    opts_.fullscreen = on;
    if (on)
        canvas_->showFullScreen();
    else
        canvas_->showNormal();
}
void Window::set_title(std::string_view t) {
    canvas_->setWindowTitle(QString::fromUtf8(t.data(), static_cast<int>(t.size())));
}

}  // namespace tfw
