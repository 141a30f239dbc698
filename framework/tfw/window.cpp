#include "tfw/window.h"

#include "tfw/virtual_list.h"

#include <cstring>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTextLine>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sys/mman.h>
#include <xcb/xcb.h>

#include "tfw/animated_image.h"
#include "tfw/build_context.h"
#include "tfw/emoji_pictures.h"
#include "tfw/input.h"
#include "tfw/kit_theme.h"
#include "tfw/layout.h"
#include "tfw/placement.h"
#include "tfw/server_put.h"
#include "tfw/text.h"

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

namespace {
xcb_atom_t x_atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
}

// Whether the window manager says, in the window's _NET_WM_STATE, that it holds the window
// maximised or full screen.
bool window_manager_holds_size(xcb_connection_t* c, xcb_window_t window) {
    const xcb_atom_t state = x_atom(c, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE) return false;
    const xcb_atom_t held[] = {x_atom(c, "_NET_WM_STATE_MAXIMIZED_VERT"),
                               x_atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ"),
                               x_atom(c, "_NET_WM_STATE_FULLSCREEN")};
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    bool found = false;
    if (r && r->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        const int n = xcb_get_property_value_length(r) / 4;
        for (int i = 0; i < n && !found; ++i)
            found = atoms[i] != XCB_ATOM_NONE && std::ranges::find(held, atoms[i]) != std::end(held);
    }
    std::free(r);
    return found;
}

// Asks for the window's present size again: a window manager answers with its configure notice,
// which tells Qt where the window stands.
void configure_as_it_is(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (g) {
        const uint32_t size[] = {g->width, g->height};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c);
    }
    std::free(g);
}
}  // namespace

// The canvas's own turn after a paint: see Canvas::settle_store.
const QEvent::Type kSettleStore = static_cast<QEvent::Type>(QEvent::registerEventType());
// How long look steps handed straight to the server pause before the canvas waits for it.
constexpr double kSettleAfterStepsMs = 100;

class Canvas : public QWidget {
  public:
    explicit Canvas(Window* w) : win_(w) {
        setMouseTracking(true);
        setAcceptDrops(true);
        // Tab, not click: a press takes the keys in mousePressEvent, which leaves them where they
        // are on the title bar's own areas. Qt's click focus would take them there all the same.
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    // Frames lay out at the size a scale fit keeps until the native window is back at it.
    QSize layout_size() const { return refit_kept_.isValid() ? refit_kept_ : size(); }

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
        // As "%.2f" writes it, without the formatted-output machinery: a line a frame holds a
        // number or four for every text, and a look step's lines come thirty times a second.
        auto num = [&line](double v) {
            char buf[32];
            // Most are whole pixels, counts and flags: their digits come faster as an integer's.
            if (v == std::trunc(v) && std::fabs(v) < 1e15 && !(v == 0 && std::signbit(v))) {
                const auto [end, error] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
                line.append(buf, end);
                line += ".00";
                return;
            }
            const auto [end, error] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
            if (error == std::errc())
                line.append(buf, end);
            else
                line += std::to_string(v);  // a number too long for a place on the screen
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
            str(in->masked() ? std::string() : in->value()), line += ',', num(in->shown_veil()), line += ']';
        }
        line += "]}\n";
        std::FILE* f = paint_log_file();
        std::fwrite(line.data(), 1, line.size(), f);
        std::fflush(f);
    }

  public:
    // Paints `part` straight into the backing store and hands it to the X server: a look step's few
    // small boxes, sixty times a second. A widget repaint of them would first wait for a round trip
    // to the X server (the backing store makes sure the server has read its last put of any pixel
    // painted again), and go through a posted update request. Only where that wait guards nothing
    // a paint here could break: the store's pixels are shared with the server, whose read of the
    // last put a later paint may at worst overtake with the next frame's pixels. False when the
    // widget repaint must do it: the store is not shared or not the window's size, an editor lies
    // in the part (the widget repaint paints it over the canvas), or a repaint waits already.
    bool present_now(const QRegion& part) {
        if (part.isEmpty() || win_->paint_due_ || !isVisible()) return false;
        QWindow* window = windowHandle();
        QBackingStore* store = backingStore();
        if (!window || !window->isExposed() || !store || store->size() != size()) return false;
        QImage* image = store_taking_steps(store->paintDevice(), window);
        if (!image) return false;
        const qreal dpr = image->devicePixelRatio();
        // Boxes close together go to the server as one rectangle: the pixels between them are the
        // shown frame's already, and one picture put needs no clip set on the server and reset.
        const QRect box = part.boundingRect();
        const auto area = [](const QRect& r) { return qint64(r.width()) * r.height(); };
        qint64 painted = 0;
        for (const QRect& r : part) painted += area(r);
        const QRegion sent = part.rectCount() > 1 && area(box) <= 2 * painted ? QRegion(box) : part;
        for (const QObject* o : children())
            if (o->isWidgetType()) {
                const auto* w = static_cast<const QWidget*>(o);
                if (w->isVisible() && sent.intersects(w->geometry())) return false;
            }
        {
            // Into the store's rows down to the part's bottom: the raster engine gives a clip a
            // table of the picture's every row, made afresh for each step where a glyph is cut.
            // In steps of 64 rows, kept while the store is: a picture's paint engine is made once.
            const int rows =
                std::min(image->height(), (int(std::ceil((box.bottom() + 1) * dpr)) + 63) / 64 * 64);
            uchar* bits = image->bits();
            if (strip_.constBits() != bits || strip_.height() != rows || strip_.width() != image->width() ||
                strip_.bytesPerLine() != image->bytesPerLine() || strip_.format() != image->format() ||
                strip_.devicePixelRatio() != dpr) {
                strip_painter_.reset();  // ended before its picture goes
                strip_ = QImage(bits, image->width(), rows, image->bytesPerLine(), image->format());
                strip_.setDevicePixelRatio(dpr);
            }
            // Kept from step to step, each step's state saved and given back: beginning a painter
            // costs about what a small ring's paint does.
            if (!strip_painter_) strip_painter_ = std::make_unique<QPainter>(&strip_);
            QPainter& p = *strip_painter_;
            p.save();
            if (part.rectCount() == 1)
                p.setClipRect(box);
            else
                p.setClipRegion(part);
            paint_frame(p, box, dpr, part, image);
            p.restore();
        }
        if (!put_to_server(*image, sent, dpr, window)) store->flush(sent, window);
        ++direct_presents_;
        settle_when_steps_pause();
        return true;
    }
    uint64_t direct_presents() const { return direct_presents_; }
    bool follow_up_asked = false;  // by the last frame, while it was built or laid out
    uint64_t settles() const { return settles_; }

  private:
    // A step's boxes put to the server in requests of their own, when the picture's bytes are the
    // window's: the store's flush sets a clip on the server and resets it around one put.
    bool put_to_server(const QImage& image, const QRegion& sent, qreal dpr, const QWindow* window) {
        if (dpr != std::floor(dpr) || !put_.fits(window, image)) return false;
        if (dpr == 1) return put_.put(image, sent);
        QRegion px;
        const int k = int(dpr);
        for (const QRect& r : sent) px += QRect(r.topLeft() * k, r.size() * k);
        return put_.put(image, px);
    }

    // The backing store makes the first paint over pixels it has put wait for a round trip to the
    // X server, which must be done reading them. At rest that wait is taken here, on the canvas's
    // own low-priority turn after the paint, so that the frame an input asks for next does not
    // wait for the server (on a busy machine a round trip may take a frame period). Only the
    // shared-memory path waits.
    void settle_later() {
        if (settle_posted_) return;
        settle_posted_ = true;
        QCoreApplication::postEvent(this, new QEvent(kSettleStore), Qt::LowEventPriority);
    }
    // Steps come a frame period or two apart: a wait for the server after each would cost a turn
    // of the event loop and a round trip per step (a call's rings step at rest, between whole
    // frames). One wait once they pause does for all of them; a timer moved on costs no turn.
    void settle_when_steps_pause() {
        Clock& clock = win_->clock();
        if (settle_timer_) clock.cancel(settle_timer_);
        settle_timer_ = clock.after(kSettleAfterStepsMs, [this] {
            settle_timer_ = 0;
            settle_store();
        });
    }

  public:
    ~Canvas() override {
        if (prefault_.joinable()) prefault_.join();
    }
    void cancel_settle() {
        if (settle_timer_) win_->clock().cancel(settle_timer_), settle_timer_ = 0;
    }

  private:
    void settle_store() {
        if (!win_->at_rest() || !isVisible()) return;
        QWindow* window = windowHandle();
        QBackingStore* store = backingStore();
        if (!window || !window->isExposed() || !store || store->size() != size()) return;
        // A translucent window's paint begins by clearing its part (an opaque one's picture has an
        // alpha channel too, which nothing clears).
        if (window->format().hasAlpha() || testAttribute(Qt::WA_TranslucentBackground)) return;
        auto* image = dynamic_cast<QImage*>(store->paintDevice());
        if (!image || image->isNull() || !shared_with_server(*image)) return;
        const QRegion all(rect());
        store->beginPaint(all);
        store->endPaint();
        ++settles_;
    }

    // The store's picture when a step may paint into it and hand it to the server: the window's,
    // at its scale, in memory shared with the server. Checked once per picture and screen: the
    // scale is the screen's, a few calls deep, and a step is a few boxes.
    QImage* store_taking_steps(QPaintDevice* device, const QWindow* window) {
        if (!device) return nullptr;
        const QScreen* screen = window->screen();
        auto* image = device == steps_device_ ? steps_image_ : dynamic_cast<QImage*>(device);
        const qint64 key = image ? image->cacheKey() >> 32 : 0;
        if (device != steps_device_ || key != steps_key_ ||
            (image && (image->constBits() != steps_bits_ || image->devicePixelRatio() != steps_dpr_)) ||
            screen != steps_screen_ || size() != steps_size_) {
            steps_device_ = device;
            steps_image_ = image;
            steps_key_ = key;
            steps_bits_ = image ? image->constBits() : nullptr;
            steps_dpr_ = image ? image->devicePixelRatio() : 0;
            steps_screen_ = screen;
            steps_size_ = size();
            const qreal dpr = devicePixelRatioF();
            steps_ok_ = image && !image->isNull() && image->devicePixelRatio() == dpr &&
                        image->size() == (QSizeF(size()) * dpr).toSize() && shared_with_server(*image);
        }
        return steps_ok_ ? image : nullptr;
    }

    // Whether the picture lives in memory shared with the X server (Qt's MIT-SHM path); without it
    // the backing store sends only what its own paints marked. Read once per picture.
    bool shared_with_server(const QImage& image) {
        const auto* bits = image.constBits();
        // The key's low half counts the paints (each detaches the picture); the high half names it.
        const qint64 key = image.cacheKey() >> 32;
        if (key == shared_key_ && bits == shared_bits_) return shared_;
        shared_key_ = key;
        shared_bits_ = bits;
        shared_ = false;
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return shared_;
        std::FILE* maps = std::fopen("/proc/self/maps", "r");
        if (!maps) return shared_;
        const auto at = reinterpret_cast<std::uintptr_t>(bits);
        char line[512];
        while (std::fgets(line, sizeof line, maps)) {
            unsigned long from = 0, to = 0;
            char perms[5] = {};
            if (std::sscanf(line, "%lx-%lx %4s", &from, &to, perms) != 3) continue;
            if (at >= from && at < to) {
                shared_ = perms[3] == 's';
                break;
            }
        }
        std::fclose(maps);
        return shared_;
    }

    // The frame inside `area`, with what each paint does beside: the counts, the paint log, the
    // emoji that wait for their pictures.
    // `store`: the window's own picture `p` paints into, when it is not the painter's device.
    void paint_frame(QPainter& p, const QRect& area, qreal dpr, const QRegion& region,
                     QImage* store = nullptr) {
        PaintEnv env;
        env.emoji_wait = false;
        std::vector<PaintedText> texts;
        const bool logged = paint_log_file() != nullptr;
        if (logged) env.texts = &texts;
        // Only the window's own pixels hold the last frame; a picture of it (grab, render) starts empty.
        QBackingStore* backing = backingStore();
        const bool on_store = backing && p.paintEngine() && backing->paintDevice() &&
                              p.paintEngine()->paintDevice() == backing->paintDevice();
        if (auto* image = store ? store : on_store ? dynamic_cast<QImage*>(backing->paintDevice()) : nullptr)
            win_->paint_on_store(p, *image, area, dpr, env, region);
        else
            win_->paint_part(p, area, dpr, env);
        // The pixels now hold the layer: a later paint lays nothing over them.
        win_->over_kept_ = nullptr;
        win_->over_below_ = QRegion();
        win_->look_paint_ = nullptr;
        win_->look_paint_groups_.clear();
        win_->over_under_ = false;
        win_->keep_under_ = nullptr;
        ++win_->frames_painted_;
        win_->paint_due_ = false;
        if (logged) {
            write_paint_log(area, texts);
            win_->log_shown(area, texts);
        }
        win_->last_painted_ = env.painted;
        win_->last_paint_rect_ = area;
        // Emoji left out come in a paint of the boxes that lack them once their pictures are made.
        win_->emoji_left_out_ = !env.emoji_missed.empty();
        if (!env.emoji_missed.empty()) {
            QRegion missed;
            for (const QRectF& r : env.emoji_missed) missed += r.toAlignedRect();
            // Named by their layer: the pixels kept under it do not change.
            when_emoji_pictures_ready([self = QPointer<Canvas>(this), missed, in = env.emoji_missed_layer] {
                if (self) self->win_->ask_repaint(missed, false, in);
            });
        }
        if (!win_->after_first_paint_.empty()) {
            QMetaObject::invokeMethod(
                win_,
                [fns = std::exchange(win_->after_first_paint_, {})] {
                    for (const auto& fn : fns) fn();
                },
                Qt::QueuedConnection);
        }
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        paint_frame(p, e->rect(), devicePixelRatioF(), e->region());
        settle_later();
    }
    void resizeEvent(QResizeEvent* e) override {
        // The step of a scale fit only reaches the native window: no frame of its own, or popups
        // placed at a spot would take it for a new window size and close.
        if (refit_step_.isValid()) {
            if (e->size() == refit_step_) return;
            refit_step_ = refit_kept_ = QSize();
        }
        win_->keep_aspect();
        win_->run_frame();
    }
    void moveEvent(QMoveEvent* e) override { win_->window_moved(e->pos() - e->oldPos()); }
    // Qt repaints a widget whole as it takes or loses the keys; the canvas draws nothing of its own
    // for them (a ring is a frame's): a press on a message that took them from the composer
    // repainted the whole window.
    void focusInEvent(QFocusEvent*) override {}
    void focusOutEvent(QFocusEvent*) override {}
    // Tab moves through the element tree's order (inputs send theirs here too); Qt's own focus
    // chain, which also runs when the window is activated, moves nothing.
    bool focusNextPrevChild(bool) override { return false; }
    bool event(QEvent* e) override {
        if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) &&
            win_->hold_key_for_click(*static_cast<QKeyEvent*>(e)))
            return true;
        if (e->type() == kSettleStore) {
            settle_posted_ = false;
            settle_store();
            return true;
        }
        if (e->type() == QEvent::ScreenChangeInternal && isWindow()) fit_scale_later();
        // Activated with nothing holding its keys, Qt would hand them to the first input shown (the
        // composer, when the activation comes after its frame): they start on the canvas, as when
        // the activation comes first, and an input gets them only when asked or pressed.
        if (e->type() == QEvent::WindowActivate && isWindow() && !focusWidget())
            setFocus(Qt::ActiveWindowFocusReason);
        // A paint asked for before the last frame's own build or layout asked for the next frame
        // (a popup closed because its row moved) would show that frame as it was: the next one first.
        if (e->type() == QEvent::UpdateRequest && std::exchange(follow_up_asked, false) && win_->frame_pending_)
            win_->run_frame();
        if (e->type() == QEvent::KeyPress && win_->put_tip_away(*static_cast<QKeyEvent*>(e)) &&
            !win_->away_inputs_.empty()) {
            // A field the tip lay over whole kept its keys on the canvas: shown again, the key
            // that put the tip away is its own too.
            win_->run_frame();
            QWidget* keys = QApplication::focusWidget();
            if (keys && keys != this && isAncestorOf(keys)) {
                const auto* k = static_cast<QKeyEvent*>(e);
                QKeyEvent again(QEvent::KeyPress, k->key(), k->modifiers(), k->nativeScanCode(),
                                k->nativeVirtualKey(), k->nativeModifiers(), k->text(), k->isAutoRepeat(),
                                k->count());
                QApplication::sendEvent(keys, &again);
                return true;
            }
        }
        // Let go elsewhere, a key is not held here: its next press is a press anew.
        if (e->type() == QEvent::WindowDeactivate) win_->released_key_ = 0;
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
        win_->pointer_screen_ = e->globalPosition();
        // On the title bar's own areas the keys stay where they are.
        if (!win_->on_window_control_at(e->position())) {
            win_->note_press_focus();
            setFocus(Qt::MouseFocusReason);
        }
        win_->mouse_press(e->position(), e->button(), e->modifiers(), false, e->timestamp());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        win_->pointer_screen_ = e->globalPosition();
        win_->mouse_press(e->position(), e->button(), e->modifiers(), true, e->timestamp());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        win_->pointer_screen_ = e->globalPosition();
        win_->mouse_release(e->position(), e->button(), e->modifiers(), e->timestamp());
        if (e->button() == Qt::LeftButton) win_->give_keys_held_for_click();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        win_->pointer_screen_ = e->globalPosition();
        const std::uint64_t moves = win_->system_moves_;
        win_->mouse_move(e->position(), e->buttons(), e->modifiers());
        // No click comes once the button is up elsewhere, a drag began or the window manager took
        // the pointer to move the window: the keys kept for it go.
        if (!(e->buttons() & Qt::LeftButton) || win_->drag_active_ || win_->system_moves_ != moves)
            win_->give_keys_held_for_click();
    }
    void leaveEvent(QEvent*) override { win_->mouse_leave(); }
    // The pointer comes back without a move (a grab of another client ended over the window). The
    // first enter, when the window is shown, is the platform's guess and waits for a move.
    void enterEvent(QEnterEvent* e) override {
        if (!win_->pointer_left_) return;
        win_->pointer_screen_ = e->globalPosition();
        win_->mouse_enter(e->position());
    }
    // A native input under the pointer takes its moves: the canvas hears only that it came. Its
    // left and middle presses stay with it too, and so do a line edit's right ones, which it keeps
    // without a menu (a multi-line editor passes right ones on itself): the layers hear of them all.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Enter && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (isAncestorOf(w)) {
                win_->pointer_screen_ = static_cast<QEnterEvent*>(e)->globalPosition();
                win_->mouse_enter(w->mapTo(this, static_cast<QEnterEvent*>(e)->position()));
            }
        }
        // An input keeps its moves, but where they leave the pointer is the window's to know.
        if ((e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonPress ||
             e->type() == QEvent::MouseButtonRelease) &&
            o->isWidgetType() && isAncestorOf(static_cast<QWidget*>(o)))
            win_->pointer_screen_ = static_cast<QMouseEvent*>(e)->globalPosition();
        if (e->type() == QEvent::MouseButtonPress && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            auto* me = static_cast<QMouseEvent*>(e);
            const bool kept = me->button() == Qt::LeftButton || me->button() == Qt::MiddleButton ||
                              (me->button() == Qt::RightButton && qobject_cast<QLineEdit*>(w));
            if (isAncestorOf(w) && kept)
                win_->input_press(w->mapTo(this, me->position()), me->button(), me->modifiers(), me->timestamp());
        }
        if (e->type() == QEvent::MouseButtonRelease && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (isAncestorOf(w))
                win_->input_release(w->mapTo(this, static_cast<QMouseEvent*>(e)->position()));
        }
        // Files dragged over a native input go where the window sends them: the editor would
        // type their paths as text, or refuse them while the element around it takes files.
        if (o->isWidgetType() && isAncestorOf(static_cast<QWidget*>(o))) {
            auto* w = static_cast<QWidget*>(o);
            switch (e->type()) {
                case QEvent::DragEnter:
                case QEvent::DragMove:
                case QEvent::Drop: {
                    auto* de = static_cast<QDropEvent*>(e);
                    if (!carries_files(de->mimeData())) break;
                    const QPointF at = w->mapTo(this, de->position());
                    if (e->type() == QEvent::DragEnter)
                        drag_enter(static_cast<QDragEnterEvent*>(e), at);
                    else if (e->type() == QEvent::DragMove)
                        drag_move(static_cast<QDragMoveEvent*>(e), at);
                    else
                        drop(de, at);
                    return true;
                }
                case QEvent::DragLeave:
                    win_->end_file_drag();
                    break;
                default:
                    break;
            }
        }
        return QWidget::eventFilter(o, e);
    }
    void wheelEvent(QWheelEvent* e) override {
        win_->pointer_screen_ = e->globalPosition();
        // A notched wheel gives steps: they glide; a touchpad's pixels already move smoothly.
        bool notched = e->pixelDelta().isNull();
        QPointF d = notched ? QPointF(e->angleDelta()) / 120.0 * kWheelNotchPx : QPointF(e->pixelDelta());
        win_->wheel(e->position(), d, e->modifiers(), notched);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (!win_->key_press(e->key(), e->modifiers(), e->text(), e->isAutoRepeat() || win_->press_repeats_))
            e->ignore();
    }
    void showEvent(QShowEvent* e) override {
        // Animations that waited while the window was put away go on.
        if (std::exchange(win_->rested_away_, false)) win_->notify();
        // A window hidden while its screen changed shows at the new scale.
        if (fitted_dpr_ == 0)
            fitted_dpr_ = devicePixelRatioF();
        else
            fit_scale_later();
        QWidget::showEvent(e);
    }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::ActivationChange && !isActiveWindow()) win_->give_keys_held_for_click();
        if (e->type() == QEvent::WindowStateChange) win_->rested_away_ = false;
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
        if (carries_files(e->mimeData())) drag_enter(e, e->position());
    }
    void dragMoveEvent(QDragMoveEvent* e) override { drag_move(e, e->position()); }
    void dropEvent(QDropEvent* e) override { drop(e, e->position()); }
    void dragLeaveEvent(QDragLeaveEvent*) override { win_->end_file_drag(); }

  private:
    static bool carries_files(const QMimeData* md) {
        const QList<QUrl> urls = md ? md->urls() : QList<QUrl>();
        return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
    }
    void drag_enter(QDragEnterEvent* e, QPointF at) {
        win_->file_drag(at, nullptr);
        e->acceptProposedAction();
    }
    void drag_move(QDragMoveEvent* e, QPointF at) {
        if (win_->file_drag(at, nullptr))
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void drop(QDropEvent* e, QPointF at) {
        std::vector<QString> paths;
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) paths.push_back(u.toLocalFile());
        if (!paths.empty() && win_->file_drag(at, &paths))
            e->acceptProposedAction();
        else
            e->ignore();
        win_->end_file_drag();
    }

    // A move to a screen of another scale keeps the window's size in logical pixels, but Qt's X
    // platform leaves the native window and the store's picture at their old sizes in device
    // pixels: the picture, drawn at the new scale, is cut at its right and bottom (the title bar's
    // buttons among it). Only a change of the size reaches the native window, so it is set one
    // pixel off and back, and the store is sized again. A window whose size the window manager
    // holds (maximised, full screen) keeps its place on the screen: the manager is asked for that
    // same size again, and its answer gives Qt the logical size the place makes at the new scale.
    // Sized by Qt instead, the window would lose its maximised state.
    void fit_scale_later() {
        const qreal dpr = devicePixelRatioF();
        if (fitted_dpr_ == 0 || dpr == fitted_dpr_ || !isVisible()) return;
        const qreal was_dpr = std::exchange(fitted_dpr_, dpr);
        QMetaObject::invokeMethod(
            this,
            [this, dpr, was_dpr] {
                if (!isVisible()) return;
                auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
                xcb_connection_t* c = x11 ? x11->connection() : nullptr;
                const auto window = static_cast<xcb_window_t>(winId());
                if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
                    // Qt's state is what it asked for: with no window manager to grant a
                    // maximise, Qt believes the window maximised all the same. The manager's own
                    // word is the window's _NET_WM_STATE.
                    if (!c) return;
                    if (window_manager_holds_size(c, window)) {
                        configure_as_it_is(c, window);
                        return;
                    }
                }
                const QSize kept = size();
                refit_step_ = kept + QSize(0, 1);
                refit_kept_ = kept;
                resize(refit_step_);
                resize(kept);
                if (QBackingStore* store = backingStore()) store->resize(kept);
                keep_on_screen(c, window, dpr, was_dpr);
                win_->ask_repaint(QRegion(rect()));
            },
            Qt::QueuedConnection);
    }

    // Its top left kept on the screen, a window grown in device pixels by a new scale may run past
    // the screen's edge, its title bar's buttons with it: it is brought back inside. Worked out in
    // device pixels from the X server's word: Qt learns the window's place at the new scale only
    // from the configure notice its next change brings.
    void keep_on_screen(xcb_connection_t* c, xcb_window_t window, qreal dpr, qreal was_dpr) {
        const QScreen* scr = screen();
        if (!c || !scr || dpr <= 0 || was_dpr <= 0) return;
        xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        if (!geo) return;
        const xcb_window_t root = geo->root;
        std::free(geo);
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
        if (!at) return;
        const QPoint origin(at->dst_x, at->dst_y);
        std::free(at);
        const auto device = [](QSize s, qreal f) {
            return QSize(int(std::lround(s.width() * f)), int(std::lround(s.height() * f)));
        };
        const QRect g = scr->geometry(), usable = scr->availableGeometry();
        const QRect area(g.topLeft() + (usable.topLeft() - g.topLeft()) * dpr, device(usable.size(), dpr));
        const QRect now(origin, device(size(), dpr));
        const QRect kept =
            keep_grown_window_on_screen(now, device(size(), was_dpr), area, device(minimumSize(), dpr));
        if (kept == now) return;
        if (kept.size() != now.size()) resize(kept.size() / dpr);
        move(g.topLeft() + (kept.topLeft() - g.topLeft()) / dpr);
    }

    Window* win_;
    qreal fitted_dpr_ = 0;
    // The size a scale fit passes through, and the one it keeps.
    QSize refit_step_, refit_kept_;
    std::thread prefault_;
    uint64_t direct_presents_ = 0, settles_ = 0;
    QImage strip_;  // the store's top rows, over its own bytes, that a step paints into
    std::unique_ptr<QPainter> strip_painter_;  // on `strip_`, between steps too
    ServerPut put_;
    bool settle_posted_ = false;
    uint64_t settle_timer_ = 0;  // on the window's clock
    const QPaintDevice* steps_device_ = nullptr;
    QImage* steps_image_ = nullptr;
    qint64 steps_key_ = 0;
    const uchar* steps_bits_ = nullptr;
    qreal steps_dpr_ = 0;
    const QScreen* steps_screen_ = nullptr;
    QSize steps_size_;
    bool steps_ok_ = false;
    qint64 shared_key_ = 0;
    const uchar* shared_bits_ = nullptr;
    bool shared_ = false;
};

namespace {

Node* find_in(Node* n, std::string_view id) {
    return find_by_id(n, id);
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

// A box that paints nothing but its fill (a dim backdrop).
bool fill_only(const Node* n) {
    if (n->kind != Kind::Div || n->image || n->paint || n->input || n->list || !n->asset.empty())
        return false;
    const Style& s = *n->cs;
    const bool bordered = s.border_w != Edges{} && (s.border_color.a > 0 || s.border_sides.colored);
    return !bordered && s.shadows.n == 0;
}

// What a layer covers: its box unless it only places its children, and its positioned children,
// which may stand outside it (a popup under a small anchor). With `veils`, what lets an input show
// through is a veil instead: a translucent fill (a dim backdrop) and a box still fading in, whose
// fill alone counts, blended, for the fade's length; all their children count as well. `at_rest`
// gathers what the boxes only fading now will cover once they stand still.
void layer_cover(const Node* n, QRegion& out, std::vector<TextInput::Veil>* veils, bool top,
                 float above = 1, QRegion* at_rest = nullptr) {
    const Style& s = *n->cs;
    // A layer fading in from nothing covers from its first frame, as it already takes the pointer.
    if (s.display == Display::None || !s.visible || (s.opacity <= 0 && !top)) return;
    if (!top && n->layer >= 0) return;  // painted as its own layer
    // A box the pointer passes through still paints over the inputs below (a plain toast).
    const bool through = only_places(n);
    const float opacity = above * s.opacity;
    bool veiled = false;
    if (!through && veils) {
        const Background& bg = s.bg;
        QColor fill;
        if (bg.kind == Background::Solid) fill = to_qcolor(bg.a);
        if (bg.kind == Background::Linear) {
            const QColor a = to_qcolor(bg.a), b = to_qcolor(bg.b);
            fill = QColor::fromRgbF((a.redF() + b.redF()) / 2, (a.greenF() + b.greenF()) / 2,
                                    (a.blueF() + b.blueF()) / 2, (a.alphaF() + b.alphaF()) / 2);
        }
        const float alpha = fill.isValid() ? static_cast<float>(fill.alphaF()) : 0.f;
        const bool dims = alpha > 0 && alpha < 0.999f && fill_only(n);
        veiled = opacity < 0.999f || dims;
        if (veiled && alpha > 0) {
            fill.setAlphaF(alpha * std::max(0.f, opacity));
            veils->push_back({QRegion(n->rect().toAlignedRect()), fill, dims});
        }
        if (veiled && !dims && at_rest) *at_rest += n->rect().toAlignedRect();
    }
    if (!through && !veiled) out += n->rect().toAlignedRect();
    for (const Node* c = n->first; c; c = c->next)
        if (through || veiled || c->cs->position == Position::Absolute)
            layer_cover(c, out, veils, false, opacity, at_rest);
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

Window::Window(WindowOptions opts, Build build)
    : opts_(std::move(opts)), build_(std::move(build)), clock_(opts_.clock ? opts_.clock : &system_clock()) {
    canvas_ = std::make_unique<Canvas>(this);
    resolve_ = std::make_unique<ResolveEnv>();
    Qt::WindowFlags f = Qt::Window;
    if (opts_.frameless) f |= Qt::FramelessWindowHint;
    if (opts_.always_on_top) f |= Qt::WindowStaysOnTopHint;
    if (!opts_.minimizable) f &= ~Qt::WindowMinimizeButtonHint;
    canvas_->setWindowFlags(f);
    if (opts_.kind == WindowOptions::Kind::PopOut) canvas_->setAttribute(Qt::WA_QuitOnClose, false);
    canvas_->setWindowTitle(QString::fromStdString(opts_.title));
    if (!opts_.app_id.empty()) canvas_->setProperty("tamvex_app_id", QString::fromStdString(opts_.app_id));
    if (!opts_.min_size.isEmpty()) canvas_->setMinimumSize(opts_.min_size);
    QRect b = opts_.bounds;
    QScreen* scr = opts_.display ? opts_.display : QGuiApplication::primaryScreen();
    if (b.topLeft() == QPoint(0, 0) && scr) b.moveCenter(scr->availableGeometry().center());
    canvas_->setGeometry(b);
    // A fixed size is a size hint the window manager keeps, full screen too: a full-screen window is
    // left free, and its size is the screen's.
    if (!opts_.resizable && !opts_.fullscreen) canvas_->setFixedSize(b.size());
    kit_observer_ = Kit::instance().add_observer([this] {
        repaint_all_ = true;
        notify();
    });
    text_cache().attach(this);
    spare_arena_trim_ = new QTimer(this);
    spare_arena_trim_->setSingleShot(true);
    spare_arena_trim_->setInterval(kSpareArenaKeepMs);
    connect(spare_arena_trim_, &QTimer::timeout, this, [this] {
        arenas_[arena_ix_ ^ 1].release_pages();
        under_ = Under{};
    });
    run_frame();
    if (opts_.show) {
        if (opts_.fullscreen)
            canvas_->showFullScreen();
        else
            canvas_->show();
        if (opts_.focus) canvas_->activateWindow();
        if (opts_.prefault_at_show) canvas_->prefault_backing_store();
    }
}

void Window::prefault_backing_store() {
    if (canvas_->isVisible()) canvas_->prefault_backing_store();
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
    canvas_->cancel_settle();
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
    return QSizeF(canvas_->layout_size());
}

namespace {
constexpr double kFramePeriodMs = 16;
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

void Window::after_first_frames(std::function<void()> fn) {
    after_first_paint([this, fn = std::move(fn)]() mutable {
        if (frame_pending_)
            after_pending_frame_.push_back(std::move(fn));
        else
            fn();
    });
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
    // A step's repaint still waiting names a box of the frame before.
    look_paint_ = nullptr;
    look_paint_groups_.clear();
    text_cache().next_frame();
    text_cache().built(this);
    resolve_->root = Style{};
    resolve_->root.font_family = kit_theme().ui_font;
    resolve_->root.color = kit_theme().foreground;
    resolve_->root.font_size = 14;
    resolve_->hovered = drag_active_ ? std::vector<uint64_t>{} : hover_keys_;
    resolve_->key_focus = key_focus_chain();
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
    if (text_cache().retirements() == laid_out_retirements_) match_last_frame(root_, shown_);
}

// The tooltip and the drag picture, above everything: built once the tree is laid out, since a
// virtual list builds its rows (and their tooltips) while it is laid out.
bool Window::tip_still_under_pointer(const Node* tip_owner) const {
    if (!pointer_in_ || drag_active_ || pointer_holder_) return true;
    for (const Node* n = hit_test(pointer_); n; n = n->parent)
        if (n->tooltip) return n == tip_owner;
    return false;
}

bool Window::tip_covers_layer_over(const Node* owner, const QRectF& tip) const {
    const Node* own = nullptr;
    for (const Node* p = owner; p && !own; p = p->parent)
        if (p->layer >= 0 && p != root_) own = p;
    auto from = own ? std::find(layers_.begin(), layers_.end(), own) : layers_.end();
    auto it = own ? (from == layers_.end() ? from : from + 1) : layers_.begin();
    const QRect box = tip.toAlignedRect();
    for (; it != layers_.end(); ++it) {
        QRegion cover;
        layer_cover(*it, cover, nullptr, true);
        if (cover.intersects(box)) return true;
    }
    return false;
}

bool Window::tooltip_visible() const {
    return overlay_ && find_in(overlay_, "tfw-tooltip");
}

void Window::build_overlay(bool with_tip) {
    overlay_ = nullptr;
    Element ov = div("tfw-overlay").absolute().inset(0).pass_through();
    bool any = false;
    if (tooltip_shown_ && with_tip) {
        Node* t = find_key_in(root_, tooltip_key_);
        // A list that moved under a still pointer has put another element there: the tip goes now,
        // not a frame later, and the hover after the frame starts the delay for what lies there.
        if (t && t->tooltip && !tip_still_under_pointer(t)) t = nullptr;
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

void Window::arm_frame_timer(bool live, double frame_ms) {
    if (live && !anim_timer_) {
        anim_timer_ = true;
        // A period after this frame's start, not after its build: the frames of an animation come
        // at the same pace however long each takes to build, and the one that first shows an
        // entry a moment later.
        const double wait = std::max(1.0, kFramePeriodMs - (clock_->now_ms() - frame_ms));
        anim_timer_id_ = clock_->after(wait, [this] {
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

bool Window::put_away() const {
    if (canvas_->isHidden() && canvas_->testAttribute(Qt::WA_WState_ExplicitShowHide)) return true;
    // A minimise the window system did not carry out (no window manager, or one that ignores the
    // ask) leaves the window on the screen, painted: what moves in it goes on.
    const QWindow* w = canvas_->windowHandle();
    return canvas_->isMinimized() && !(w && w->isExposed());
}

void Window::arm_look_timer(bool only_repeating) {
    if (look_timer_) return;
    // A repeating look moves a few levels of opacity a step: 30 steps a second show the same wave
    // at half the wake-ups; a fade or a slide that runs once keeps 60.
    const double period = only_repeating ? 1000.0 / 30 : 1000.0 / 60, now = clock_->now_ms();
    // On the period's grid from the step before: timers of whole milliseconds, 16 ms from each
    // step, gave 62.5 steps a second. A step after a pause, or at the other rate, starts it anew.
    double due = look_due_ + period;
    if (due < now || due > now + period) due = now + period;
    look_due_ = due;
    look_timer_ = clock_->after(due - now, [this] {
        look_timer_ = 0;
        step_looks(true);
    });
}

void Window::restyle_looks() {
    step_looks(false);
}

namespace {
// The boxes a look step changes, joined where their union is a box (a row of dots): a region is
// made once, not grown box by box.
class Boxes {
  public:
    void add(QRect r) {
        if (r.isEmpty()) return;
        for (int i = 0; i < n_;) {
            if (!joins(box_[i], r)) {
                ++i;
                continue;
            }
            r |= box_[i];
            box_[i] = box_[--n_];
            i = 0;  // the larger box may join one passed already
        }
        if (n_ < kInline)
            box_[n_++] = r;
        else
            more_ += r;
    }
    // Another's boxes as they are, without making its region first: a step's groups merge often.
    void add(const Boxes& o) {
        for (int i = 0; i < o.n_; ++i) add(o.box_[i]);
        for (const QRect& r : o.more_) add(r);
    }
    QRegion region() const {
        if (n_ == 1 && more_.isEmpty()) return QRegion(box_[0]);
        QRegion out = more_;
        for (int i = 0; i < n_; ++i) out += box_[i];
        return out;
    }

  private:
    // Whether the union of two boxes is a box: one holds the other, or they share a side's span
    // and meet or overlap across it.
    static bool joins(const QRect& a, const QRect& b) {
        if (a.contains(b) || b.contains(a)) return true;
        if (a.top() == b.top() && a.bottom() == b.bottom())
            return a.left() <= b.right() + 1 && b.left() <= a.right() + 1;
        if (a.left() == b.left() && a.right() == b.right())
            return a.top() <= b.bottom() + 1 && b.top() <= a.bottom() + 1;
        return false;
    }
    static constexpr int kInline = 8;
    QRect box_[kInline];
    int n_ = 0;
    QRegion more_;
};

// Whether the tree's own paint reaches `a` before `b`: a box before what it holds, in-flow
// children before positioned ones, each in their order.
bool painted_before(const Node* a, const Node* b) {
    const auto depth = [](const Node* n) {
        int d = 0;
        for (; n->parent; n = n->parent) ++d;
        return d;
    };
    int da = depth(a), db = depth(b);
    const Node *x = a, *y = b;
    for (; da > db; --da) x = x->parent;
    for (; db > da; --db) y = y->parent;
    if (x == y) return x == a && a != b;
    while (x->parent != y->parent) x = x->parent, y = y->parent;
    const bool ax = x->cs->position == Position::Absolute, ay = y->cs->position == Position::Absolute;
    if (ax != ay) return ay;
    for (const Node* c = x->parent->first; c; c = c->next)
        if (c == x || c == y) return c == x;
    return false;
}

// The part of `box` that the clips of `n`'s ancestors let through, each a pixel wider all round,
// as a clip's edge pixels may be smoothed: what lies outside cannot change with `n`'s look (a glow
// reaching past its panel's edge into the panel beside it). Up to `n`'s layer, which paints it.
QRect within_ancestors_clips(const Node* n, QRect box) {
    for (const Node* a = n->parent; a && !box.isEmpty(); a = a->parent) {
        const Style& s = *a->cs;
        // A turned box cuts along its turned sides: not a box of the window.
        if (s.rotation != 0) return box;
        if (s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible)
            box &= a->rect()
                       .adjusted(s.border_w.l, s.border_w.t, -s.border_w.r, -s.border_w.b)
                       .toAlignedRect()
                       .adjusted(-1, -1, 1, 1);
        if (a->layer >= 0) break;
    }
    return box;
}

// A subtree that a look may move on a laid-out frame: nothing in it is placed from the layout
// outside the tree (native inputs, virtual lists, layers).
bool movable(const Node* n) {
    if (n->kind == Kind::Input || n->kind == Kind::List || n->layer >= 0) return false;
    for (const Node* c = n->first; c; c = c->next)
        if (!movable(c)) return false;
    return true;
}
}  // namespace

bool Window::out_of_sight(const Node* n, OpaqueCover* over) const {
    const QRectF box = n->ink | n->rect();
    if (box.isEmpty()) return false;
    // The margin holds a glow that grows.
    const QRect reach = within_ancestors_clips(
        n, box.toAlignedRect().adjusted(-kLookReach, -kLookReach, kLookReach, kLookReach));
    if (reach.isEmpty()) return true;
    const OpaqueCover cover = layers_.empty() ? OpaqueCover{} : cover_after(n, QRectF(reach));
    if (over) *over = cover;
    return cover.layer && cover.rect.contains(reach);
}

void Window::step_looks(bool timed) {
    // A whole frame on its way runs them itself.
    if (frame_pending_ || !root_ || looks_.empty()) return;
    ArenaScope scope(arenas_[arena_ix_]);
    ++look_steps_;
    const double now = clock_->now_ms();
    const qreal dpr = scale_factor();
    // Each box on its own: one bounding box of looks far apart would repaint all between them.
    Boxes boxes;
    const auto box_of = [](const QRectF& r) { return r.adjusted(-2, -2, 2, 2).toAlignedRect(); };
    const auto changed = [&](const QRectF& r) { boxes.add(box_of(r)); };
    // The boxes in groups that lie apart (a ring in the channel list, a card's on the stage): each
    // repainted from the first box of its own that changed, over the pixels kept under that box, not
    // from the first of all, which would paint everything between them in paint order anew.
    struct Group {
        Boxes boxes;
        QRect bound;
        const Node* first = nullptr;
    };
    std::vector<Group> groups;
    const auto group = [&](const Node* n, const QRegion& mine) {
        Group g;
        for (const QRect& r : mine) g.boxes.add(r);
        g.bound = mine.boundingRect();
        g.first = n;
        for (auto it = groups.begin(); it != groups.end();) {
            if (!it->bound.intersects(g.bound)) {
                ++it;
                continue;
            }
            g.boxes.add(it->boxes);
            g.bound |= it->bound;
            if (painted_before(it->first, g.first)) g.first = it->first;
            it = groups.erase(it);
        }
        groups.push_back(std::move(g));
    };
    bool moved = false;
    // Shadows and borders may reach a pixel past the box. The next frame compares with the looks
    // set here, and repaints what they painted, so the pixels get them also when a whole frame
    // takes over.
    // `at_once` when no frame follows: the boxes go to the screen now, not at the next turn.
    const auto repaint = [&](bool at_once = false) {
        const QRegion dirty = boxes.region();
        if (dirty.isEmpty()) return;
        looked_ += dirty;
        if (looked_.rectCount() > 64) looked_ = looked_.boundingRect();
        ask_repaint(dirty, at_once);
    };
    bool live = false;
    bool once_live = false;  // a live look that does not repeat
    // The first box in paint order whose look changed: what lies under it stays as it was, and the
    // step may paint over what it keeps there.
    const Node* first = nullptr;
    for (LookAnim& l : looks_) {
        Node* n = l.node;
        // A hover look laid over it: resolved with the frame.
        if (n->cs != &n->style) return repaint(), notify();
        bool on = false;
        const Style before = n->style;
        // From the element's own style, as a build would: a restyle may leave a field alone.
        n->style = l.base;
        Element e(n);
        if (l.follow) {
            on = l.follow(e);
        } else {
            // Only the clock's steps run a timed look: a step of values leaves it where it is.
            if (!timed) {
                n->style = before;
                continue;
            }
            if (animations_suppressed()) return n->style = before, repaint(), notify();
            const float t = animation_progress_at(l.a, state_.anim_start(l.key, now, frame_no_), now, on);
            l.restyle(e, t);
        }
        n->style.inherit_from(n->parent ? *n->parent->cs : resolve_->root);
        // Under the opaque fill of a layer painted after it (the settings window), a look shows
        // nothing of its steps: it waits for the frame that takes the layer away, which draws it
        // as it is then.
        OpaqueCover over;
        if (out_of_sight(n, &over)) on = false;
        live |= on;
        once_live |= on && (l.follow || !l.a.repeat);
        // Told by the bytes: a float's other zero at worst repaints a box that did not change.
        if (before.same_bytes(n->style)) continue;
        QPointF shift;
        const QRectF was = n->ink;
        const bool looks_only = changes_only_looks_and_place(before, n->style, shift);
        // Moved, or restyled past its layout: the kept frame's layout is no longer, to the bit, what a
        // layout of its styles gives, so the next frame does not take it over.
        if (!looks_only || !shift.isNull()) laid_out_retirements_ = ~uint64_t(0);
        if (!looks_only) return changed(was), repaint(), notify();
        QRegion mine;
        if (shift.isNull()) {
            refresh_ink(n);
            const QRect box = box_of(was | n->ink);
            mine = look_band(n, before, box) & within_ancestors_clips(n, box);
            mine -= covered_after(n, mine.boundingRect(), dpr);
            if (over.layer) mine -= over.rect;
            // Wholly outside what its ancestors show (scrolled away): nothing to repaint.
            if (mine.isEmpty()) continue;
        } else {
            if (!n->parent || n->parent->kind != Kind::Div || !movable(n))
                return changed(was), repaint(), notify();
            layout_moved(n, float(shift.x()), float(shift.y()));
            moved = true;
            looks_moved_ = true;
            mine = box_of(was | n->ink);
        }
        for (const QRect& r : mine) boxes.add(r);
        group(n, mine);
        if (!first || painted_before(n, first)) first = n;
    }
    stepping_ = first;
    if (groups.size() > 1)
        for (const Group& g : groups) stepping_groups_.push_back({g.first, g.boxes.region()});
    repaint(true);
    stepping_ = nullptr;
    stepping_groups_.clear();
    if (moved && pointer_in_) {
        // What lies under the pointer may have moved.
        Node* t = hit_test(pointer_);
        update_hover(pointer_, t);
        update_cursor(t);
    }
    if (live && put_away())
        rested_away_ = true;
    else if (live)
        arm_look_timer(!once_live);
}

void Window::layout_frame() {
    ArenaScope scope(arenas_[arena_ix_]);
    LayoutEnv env;
    env.state = &state_;
    env.text = &text_cache();
    env.resolve = resolve_.get();
    env.frame = frame_no_;
    if (text_cache().retirements() == laid_out_retirements_) env.last_frame = &shown_;
    QSizeF sz = logical_size();
    layout_tree(root_, static_cast<float>(sz.width()), static_cast<float>(sz.height()), env);
    number_texts(root_);
    // The tooltip's build hit-tests this frame's layers.
    layers_ = layers_in_paint_order(root_);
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
            // A tip never covers a layer drawn over its element (a menu open beside the row under
            // the pointer): it is held back while the layer stays there.
            if (anchor && tip_covers_layer_over(anchor, r.rect)) {
                build_overlay(false);
                if (overlay_)
                    layout_tree(overlay_, static_cast<float>(sz.width()), static_cast<float>(sz.height()),
                                env);
            }
        }
    }
    lists_ = env.lists;
    // A wheel step brings rows of the overdraw into view: their emoji are asked for now, so that
    // their pictures are made by then and the step's paint leaves none out.
    for (const Node* list : lists_) ask_emoji_pictures(list, scale_factor());
    // Inputs are native widgets above the canvas: placed where the layout put them, cut to what
    // their clipping ancestors show and to what no higher layer covers, hidden when nothing is left
    // or when they are not in this frame. The mask also keeps the pointer off the covered part.
    std::vector<std::pair<TextInput*, QPointer<QWidget>>> now;
    input_keys_.clear();
    inputs_under_top_ = QRegion();
    const Node* top = top_layer();
    // The tooltip and the dragged picture stand over every layer: an editor under them is cut
    // where they paint, as under a popup.
    QRegion overlaid;
    if (overlay_)
        for (const Node* box = overlay_->first; box; box = box->next)
            for (const Node* c = box->first; c; c = c->next) overlaid += c->rect().toAlignedRect();
    std::vector<TextInput*> away;  // in the frame, but scrolled out of view or under the tooltip
    keys_under_layer_ = false;
    for (Node* n : env.inputs) {
        if (n->cs->display == Display::None || !n->cs->visible) continue;
        QRectF r = n->rect();
        const Node* own = nullptr;       // the layer the input is painted in
        float opacity = n->cs->opacity;  // as its element is painted: a fading layer fades it too
        bool shown_style = true;
        for (Node* p = n->parent; p; p = p->parent) {
            if (p->cs->overflow_x != Overflow::Visible || p->cs->overflow_y != Overflow::Visible)
                r &= p->rect();
            if (!own && p->layer >= 0 && p != root_) own = p;
            if (!p->cs->visible) r = QRectF(), shown_style = false;
            opacity *= p->cs->opacity;
        }
        if (r.isEmpty()) {
            if (shown_style) away.push_back(n->input);
            continue;
        }
        QRect full = n->rect().toAlignedRect();
        QRegion shown(r.toAlignedRect() & full);
        auto from = own ? std::find(layers_.begin(), layers_.end(), own) : layers_.end();
        auto it = own ? (from == layers_.end() ? from : from + 1) : layers_.begin();
        std::vector<TextInput::Veil> veils;
        QRegion at_rest;
        for (; it != layers_.end() && !shown.isEmpty(); ++it) {
            QRegion cover;
            layer_cover(*it, cover, &veils, true, 1, &at_rest);
            shown -= cover;
        }
        if (shown.isEmpty()) {
            if (n->input == keys_before_) keys_under_layer_ = true;
            continue;
        }
        // Whole under the tooltip, or under a box of its own layer laid over it: hidden meanwhile,
        // the keys it had come back once it is clear.
        shown -= overlaid;
        for (const Node* c : env.input_covers) {
            const Node* its = nullptr;
            bool holds = false;  // the input is its own
            for (const Node* p = c; p; p = p->parent)
                if (!its && p->layer >= 0 && p != root_) its = p;
            for (const Node* p = n->parent; p && !holds; p = p->parent) holds = p == c;
            if (its == own && !holds) shown -= c->rect().toAlignedRect();
        }
        if (shown.isEmpty()) {
            away.push_back(n->input);
            continue;
        }
        // A layer fading in over part of the editor without dimming it (a toast sliding in) leaves
        // it the keys, as it will at rest: what is typed meanwhile would go nowhere.
        const bool keys_stay =
            !(shown - at_rest).isEmpty() &&
            std::none_of(veils.begin(), veils.end(),
                         [&](const TextInput::Veil& v) { return v.dims && !(v.region & shown).isEmpty(); });
        // Veils in the editor's own coordinates, where anything of it is left to tint.
        std::erase_if(veils, [&](TextInput::Veil& v) {
            v.region = (v.region & shown).translated(-full.topLeft());
            return v.region.isEmpty();
        });
        bool in_top = false;
        for (const Node* a = n; a && !in_top; a = a->parent) in_top = a == top;
        if (top && !in_top) inputs_under_top_ += shown;
        input_keys_.push_back({n->input, n->key});
        n->input->set_host([this] { notify(); },
                           [this, key = n->key](bool forward) { focus_step(forward, key); },
                           [this](const QKeyEvent& k) {
                               if (k.type() == QEvent::KeyPress) put_tip_away(k);
                               return listen_key(k, true);
                           });
        n->input->place(canvas_.get(), n->rect(), static_cast<float>(scale_factor()),
                        shown == QRegion(full) ? QRegion() : shown.translated(-full.topLeft()), opacity,
                        std::move(veils), keys_stay);
        if (std::none_of(placed_inputs_.begin(), placed_inputs_.end(),
                         [in = n->input](auto& e) { return e.first == in; })) {
            n->input->widget()->installEventFilter(canvas_.get());
            // A multi-line editor's presses land on its viewport.
            if (auto* area = qobject_cast<QAbstractScrollArea*>(n->input->widget()))
                area->viewport()->installEventFilter(canvas_.get());
        }
        now.push_back({n->input, QPointer<QWidget>(n->input->widget())});
    }
    const auto has = [](const std::vector<TextInput*>& v, const TextInput* in) {
        return std::find(v.begin(), v.end(), in) != v.end();
    };
    for (auto& [in, guard] : placed_inputs_) {
        bool still = std::any_of(now.begin(), now.end(), [in = in](auto& e) { return e.first == in; });
        if (guard && !still) has(away, in) ? in->unplace_keeping_keys() : in->unplace();
    }
    // One that left the frame while away gives the keys back to nothing.
    for (auto& [in, guard] : away_inputs_)
        if (guard && !has(away, in) &&
            std::none_of(now.begin(), now.end(), [in = in](auto& e) { return e.first == in; }))
            in->keep_keys_where_they_are();
    away_inputs_.clear();
    for (TextInput* in : away) away_inputs_.push_back({in, QPointer<QWidget>(in->widget())});
    placed_inputs_ = std::move(now);
    return_focus_from_layers();
    play_animated(env.animated);
    state_.prune(frame_no_);
}

void Window::note_press_focus() {
    input_before_press_ = nullptr;
    input_press_frame_ = frame_no_;
    for (auto& [in, guard] : placed_inputs_) {
        if (guard && canvas_->focusWidget() == guard) input_before_press_ = in;
        if (guard) in->keep_keys_where_they_are();
    }
    for (auto& [in, guard] : away_inputs_)
        if (guard) in->keep_keys_where_they_are();
}

// A layer that goes (a menu's row, Escape) gives the keys back to the input that had them when it
// came: the menu was opened from there. Not when a press outside it or another input took them.
// A layer that comes as another goes (a menu's row opening a dialog) takes that one's place.
void Window::return_focus_from_layers() {
    const QWidget* keys = canvas_->focusWidget();
    const bool on_canvas = !keys || keys == canvas_.get();
    auto placed = [this](const TextInput* in) {
        return in && std::any_of(placed_inputs_.begin(), placed_inputs_.end(),
                                 [in](const auto& e) { return e.first == in && e.second; });
    };
    // What had the keys before this frame, not a layer's own input focused as it opens. A layer
    // opened by a press (a right press on a message) finds the keys on the canvas already: the
    // input that had them a frame or two before, or when the press came.
    TextInput* had = nullptr;
    // It may be wholly under the layer that came (one opaque from its first frame): not placed now,
    // it is still what that layer gives the keys back to.
    if ((placed(keys_before_) || keys_under_layer_) && frame_no_ - keys_before_frame_ <= 3)
        had = keys_before_;
    if (!had && frame_no_ - input_press_frame_ <= 3) had = input_before_press_;
    TextInput* gone_had = nullptr;  // what a layer that went this frame would give the keys back to
    for (const auto& [key, in] : layer_focus_)
        if (in && std::none_of(layers_.begin(), layers_.end(),
                               [key = key](const Node* l) { return l->key == key; }))
            gone_had = in;
    std::vector<std::pair<uint64_t, TextInput*>> now;
    now.reserve(layers_.size());
    for (const Node* l : layers_) {
        auto was = std::find_if(layer_focus_.begin(), layer_focus_.end(),
                                [l](const auto& e) { return e.first == l->key; });
        now.push_back({l->key, was != layer_focus_.end() ? was->second : gone_had ? gone_had : had});
    }
    // Only an input this frame placed: the one it had may be gone with its view. One under a new
    // layer's veil takes the keys once it is clear.
    if (gone_had && on_canvas && placed(gone_had)) gone_had->focus();
    layer_focus_ = std::move(now);
    const QWidget* after = canvas_->focusWidget();
    for (auto& [in, guard] : placed_inputs_)
        if (guard && after == guard) keys_before_ = in, keys_before_frame_ = frame_no_;
    return_ring_from_layers(on_canvas);
    ring_to_what_replaced(on_canvas);
}

// The same for the ring: a layer that goes with the ring Tab took inside it gives it back to the
// stop that had it when the layer came (the button whose Enter opened it), else Tab would start
// again at the window's first stop.
void Window::return_ring_from_layers(bool on_canvas) {
    LayerRing* back = nullptr;
    for (LayerRing& e : layer_ring_)
        if (e.ring && std::none_of(layers_.begin(), layers_.end(),
                                   [key = e.layer](const Node* l) { return l->key == key; }))
            back = &e;
    std::vector<LayerRing> now;
    now.reserve(layers_.size());
    for (Node* l : layers_) {
        auto was = std::find_if(layer_ring_.begin(), layer_ring_.end(),
                                [l](const LayerRing& e) { return e.layer == l->key; });
        if (was != layer_ring_.end()) {
            now.push_back(std::move(*was));
            continue;
        }
        // Only a layer new this frame is searched for the ring: the others keep what they had.
        const bool ring_outside = keyboard_focus_ && focus_key_ && !find_key_in(l, focus_key_);
        // One that comes as another goes with the ring inside it (a menu's row opening a dialog)
        // gives back what that one would have.
        if (back && ring_outside && !find_key_in(root_, focus_key_)) {
            now.push_back({l->key, back->ring, back->path});
            continue;
        }
        now.push_back(
            {l->key, ring_outside ? focus_key_ : 0, ring_outside ? ring_path_ : std::vector<uint64_t>{}});
    }
    const LayerRing gone = back ? std::move(*back) : LayerRing{};
    layer_ring_ = std::move(now);
    if (!gone.ring || !keyboard_focus_ || !on_canvas || find_key_in(root_, focus_key_)) return;
    if (Node* n = find_key_in(root_, gone.ring); n && tab_stop(n) && reachable(n)) {
        focus_key_ = gone.ring;
        focus_id_ = std::string(n->id);
    } else if (!n) {
        // It went too while the layer was up: the box that took its place has the next Tab.
        focus_key_ = gone.ring;
        focus_id_.clear();
        ring_anchor_ = 0;
        ring_path_ = gone.path;
    }
}

// A stop that went with its part of the view (a card whose content another took the place of, a
// list's row) leaves the next Tab to the nearest box of it that is still there, else Tab would
// start again at the window's first stop; a virtual list gives its rows in view. Also when a
// layer's input took the keys from the ring (a dialog opened from the stop) and the stop went
// while it was up. Not where only the window is left. The box's stops are looked up at the Tab:
// they may still be coming.
void Window::ring_to_what_replaced(bool on_canvas) {
    if (!focus_key_) {
        ring_anchor_ = 0;
        ring_path_.clear();
        return;
    }
    // The tree is not walked each frame for a stop the pointer chose: its boxes, noted at the
    // press, are looked up at the next key.
    if (!(keyboard_focus_ || focus_by_keys_)) return;
    if (Node* n = find_key_in(root_, focus_key_)) {
        if (Node* own = stop_of_moved_item(n)) {
            focus_key_ = own->key;
            focus_id_ = std::string(own->id);
            n = own;
            restyle(false);
            ask_repaint(QRect(QPoint(0, 0), widget()->size()));
        } else if (left_its_item(n)) {
            // Its item went, or no longer shows that control: the number now names another item's,
            // which the keys must not act on. As when the stop goes: no ring, Enter presses nothing,
            // and Tab goes on from the nearest of the item's boxes still there (a box named by the
            // place holds the other item's control now), else from the row in its place.
            uint64_t item_box = 0, place_box = 0;
            for (uint64_t key : ring_path_) {
                const Node* box = find_key_in(root_, key);
                if (!box) continue;
                if (box == root_) break;
                const Node* p = n->parent;
                while (p && p != box) p = p->parent;
                if (!p) {
                    item_box = key;
                    break;
                }
                if (!place_box) place_box = key;
            }
            focus_key_ = hash_bytes(focus_id_, focus_key_) | 1;
            focus_id_.clear();
            ring_anchor_ = item_box ? item_box : place_box;
            ring_click_box_ = 0;
            restyle(false);
            ask_repaint(QRect(QPoint(0, 0), widget()->size()));
            return;
        }
        note_ring_path(n);
        return;
    }
    if (ring_anchor_ || !on_canvas) return;
    for (uint64_t key : ring_path_)
        if (Node* box = find_key_in(root_, key)) {
            if (box != root_) ring_anchor_ = key;
            break;
        }
    if (ring_anchor_ && !resolve_->key_focus.empty()) {
        restyle(false);
        ask_repaint(QRect(QPoint(0, 0), widget()->size()));
    }
}

// The boxes round the stop Tab or the keys are on, for when it goes. A virtual list's rows are built
// apart: their boxes without an id share keys, and would name another row's box.
void Window::note_ring_path(const Node* n) {
    ring_anchor_ = 0;
    ring_path_.clear();
    ring_click_box_ = 0;
    if (!n->has(HandlerType::Click))
        for (const Node* p = n->parent; p; p = p->parent)
            if (p->has(HandlerType::Click)) {
                if (!p->id.empty()) ring_click_box_ = p->key;
                break;
            }
    const Node* list = n->parent;
    while (list && list->kind != Kind::List) list = list->parent;
    for (const Node* p = n->parent; p; p = p->parent)
        if (!list || p == list || !p->id.empty()) {
            ring_path_.push_back(p->key);
            if (p == list) list = nullptr;
        }
}

namespace {
// An id with its numbers masked: "em-kick-3" and "em-kick-2" are one control of two rows.
std::string numbers_masked(std::string_view id) {
    std::string out;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool digit = id[i] >= '0' && id[i] <= '9';
        if (!digit)
            out += id[i];
        else if (i == 0 || id[i - 1] < '0' || id[i - 1] > '9')
            out += '#';
    }
    return out;
}
}  // namespace

// A stop named by its row's number, whose Enter runs the click of a box named after its item: once
// a row above went, the number names the next item's stop, and Enter there would act on that item.
// The box of the stop's own item, still there, no longer holds it: the keys go to the stop of the
// same name in that box, at its new number. Not once the item itself went.
Node* Window::stop_of_moved_item(const Node* n) const {
    if (!ring_click_box_ || n->has(HandlerType::Click)) return nullptr;
    const std::string_view id = n->id;
    if (id.empty() || id.find_first_of("0123456789") == std::string_view::npos) return nullptr;
    for (const Node* p = n->parent; p; p = p->parent)
        if (p->key == ring_click_box_) return nullptr;
    Node* box = find_key_in(root_, ring_click_box_);
    if (!box) return nullptr;
    const std::string shape = numbers_masked(id);
    auto walk = [&](auto&& self, Node* c) -> Node* {
        if (c != box && c->key != n->key && !c->id.empty() && tab_stop(c) && !c->has(HandlerType::Click) &&
            numbers_masked(c->id) == shape)
            return c;
        for (Node* k = c->first; k; k = k->next)
            if (Node* f = self(self, k)) return f;
        return nullptr;
    };
    return walk(walk, box);
}

// The stop, named by its row's number, lies no longer in the box of the item whose click its Enter
// ran: the number names another item's control now.
bool Window::left_its_item(const Node* n) const {
    if (!ring_click_box_ || n->has(HandlerType::Click)) return false;
    if (n->id.find_first_of("0123456789") == std::string_view::npos) return false;
    for (const Node* p = n->parent; p; p = p->parent)
        if (p->key == ring_click_box_) return false;
    return true;
}

// Each animated picture plays on its own time, which runs only while some of it is in view and
// animations are on; one timer wakes the window for the nearest frame change. A frame handed in
// from outside (frame_img) keeps its owner's time: it only wakes the window while it is seen.
void Window::play_animated(const std::vector<Node*>& nodes) {
    const double now = clock_->now_ms();
    const QRectF window(QPointF(0, 0), logical_size());
    const bool away = !nodes.empty() && put_away();
    double next = -1;
    for (Node* n : nodes) {
        const bool own = n->animated;
        Play* pl = own ? &plays_[n->key] : nullptr;
        if (pl) {
            pl->frame = frame_no_;
            if (!pl->frames) pl->frames = animated_frames(n->asset);
            if (!pl->frames) continue;
        }
        // One handed in runs while its owner lets it (it then gives no next frame).
        bool seen = n->cs->visible && (!own || !animations_suppressed()) && seen_in_window(n, window);
        // Put away (hidden to the tray, minimised) it waits for the window to show again.
        if (seen && away) rested_away_ = true, seen = false;
        double until = own ? -1 : n->frame_in;
        if (pl) {
            if (seen && pl->last_ms >= 0) pl->played_ms += now - pl->last_ms;
            pl->last_ms = seen ? now : -1;
            n->image = &pl->frames->frames[pl->frames->frame_at(pl->played_ms, &until)];
        }
        if (seen && until > 0 && (next < 0 || until < next)) next = until;
    }
    std::erase_if(plays_, [this](const auto& e) { return e.second.frame != frame_no_; });
    if (play_timer_) clock_->cancel(play_timer_), play_timer_ = 0;
    if (next > 0)
        play_timer_ = clock_->after(next, [this] {
            play_timer_ = 0;
            notify();
        });
}

// Whether some of the element shows: inside the window and its clipping boxes, and not under an
// opaque layer painted after it (the settings window over a chat).
bool Window::seen_in_window(const Node* n, const QRectF& window) const {
    QRectF r = n->rect() & window;
    for (Node* p = n->parent; p && !r.isEmpty(); p = p->parent)
        if (p->cs->overflow_x != Overflow::Visible || p->cs->overflow_y != Overflow::Visible) r &= p->rect();
    if (r.isEmpty()) return false;
    const OpaqueCover over = cover_after(n, r);
    return !(over.layer && QRectF(over.rect).contains(r));
}

OpaqueCover Window::cover_after(const Node* n, const QRectF& r) const {
    const Node* own = nullptr;  // the layer it is painted in: itself, when it is one (a menu's panel)
    for (const Node* p = n; p && !own; p = p->parent)
        if (p->layer >= 0 && p != root_) own = p;
    auto from = own ? std::find(layers_.begin(), layers_.end(), own) : layers_.begin();
    if (from != layers_.end() && own) ++from;
    // Asked per look and per moving box each frame: the layers above are looked at where they lie.
    return opaque_cover(std::span<Node* const>(from, layers_.end()), r, scale_factor());
}

bool Window::shows(std::string_view id) const {
    const Node* n = root_ ? find_in(root_, id) : nullptr;
    return n && n->cs->visible && seen_in_window(n, QRectF(QPointF(0, 0), logical_size()));
}

void Window::run_frame() {
    frame_pending_ = false;
    looks_before_.clear();
    for (const LookAnim& l : looks_) looks_before_.push_back(l.node);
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
        // Rows a list built only to measure them are not in the frame.
        std::erase_if(looks_, [this](const LookAnim& l) {
            const Node* top = l.node;
            while (top->parent) top = top->parent;
            return top != root_ && top != overlay_;
        });
        text_cache().laid_out();
        laid_out_retirements_ = text_cache().retirements();
        state_.prune_anims(frame_no_);
        const bool away = put_away();
        rested_away_ = rested_away_ || (away && (bc.anim_live || bc.look_live));
        // Animations wholly out of sight (a toast's entry under the settings window) ask for no
        // frame: the frame that brings them back into view draws them as they are then.
        const auto seen = [this](const Node* n) {
            const Node* top = n;
            while (top->parent) top = top->parent;
            return top == overlay_ || (top == root_ && !out_of_sight(n));
        };
        const bool moving_seen =
            bc.anim_live && (bc.moving.empty() || std::any_of(bc.moving.begin(), bc.moving.end(), seen));
        arm_frame_timer(moving_seen && !away, bc.now_ms);
        // Whole frames run the look animations too while some other animation runs.
        if (!moving_seen && bc.look_live && !away)
            arm_look_timer(std::none_of(looks_.begin(), looks_.end(),
                                        [](const LookAnim& l) { return l.follow || !l.a.repeat; }));
    }
    canvas_->follow_up_asked = frame_pending_;
    // What lies under the pointer may have moved.
    Node* t = pointer_in_ ? hit_test(pointer_) : nullptr;
    if (std::exchange(sel_follow_, false) && selecting_ && !selection_list_replaced())
        extend_selection(pointer_, hit_test(pointer_));
    // A still pointer is over another drop place once the rows moved under it (a row came above).
    // The frame a move asked for moved nothing: its drag-over was heard already.
    end_drag_without_source(t);
    if (drag_active_ && pointer_in_ && drop_places(pointer_, t) != drag_heard_) drag_over(pointer_, t);
    // Files held still while a layer comes over their place (or goes from it): the highlight
    // shows only where a drop would land.
    if (file_drag_at_) set_file_drop_target(file_drop_key(hit_test(*file_drag_at_)));
    if (pointer_in_) update_hover(pointer_, t);
    update_span_hover(t, pointer_);
    update_cursor(t);
    // The keys went to an input other than by Tab (a closing layer gave them back to it): a ring
    // left on a button would mark a second focus.
    if (const QWidget* fw = QApplication::focusWidget();
        keyboard_focus_ && fw && fw != widget() && widget()->isAncestorOf(fw)) {
        const Node* f = find_key_in(root_, focus_key_);
        const QWidget* ringed = f && f->kind == Kind::Input && f->input ? f->input->widget() : nullptr;
        if (!ringed || (ringed != fw && !ringed->isAncestorOf(fw))) keyboard_focus_ = false;
    }
    queue_repaint(changed_since_shown());
    keep_looks_under();
    looks_moved_ = false;
    if (!after_pending_frame_.empty()) {
        // After the paint this frame asked for; a frame that paints nothing (or painted at once)
        // lets them run on the next turn.
        auto fns = std::exchange(after_pending_frame_, {});
        if (paint_due_)
            std::move(fns.begin(), fns.end(), std::back_inserter(after_first_paint_));
        else
            QMetaObject::invokeMethod(
                this,
                [fns = std::move(fns)] {
                    for (const auto& fn : fns) fn();
                },
                Qt::QueuedConnection);
    }
    over_kept_ = std::exchange(over_kept_next_, nullptr);
    over_kept_part_ = std::exchange(over_kept_next_part_, QRegion());
    over_below_ = std::exchange(over_below_next_, QRegion());
    over_under_ = std::exchange(over_under_next_, false);
    keep_under_ = std::exchange(keep_under_next_, nullptr);
    // The frame before this one is no longer looked at. Its arena is kept for the next frame while
    // frames come (a main window's frame touches about 2 MiB of it), and its pages are given back
    // once they stop. Memory housekeeping only, so on the real clock also when a test steps a
    // virtual one: a window at rest keeps no timer of that clock.
    spare_arena_trim_->start();
    // An input this frame placed took the focus it was waiting for: its look was built without it.
    if (QApplication::focusWidget() != focused) notify();
}

bool Window::focus_ring_shown() const {
    const Node* f = keyboard_focus_ && focus_key_ ? find_key_in(root_, focus_key_) : nullptr;
    return f && tab_stop(f);
}

Window::ShownState Window::shown_now() const {
    return ShownState{sel_a_key_,       sel_b_key_,          keyboard_focus_ ? focus_key_ : 0,
                      scrollbar_hover_, sel_a_pos_,          sel_b_pos_,
                      keyboard_focus_,  overlay_ != nullptr, logical_size()};
}

QRegion Window::changed_since_shown() {
    const QRect all(QPoint(0, 0), logical_size().toSize());
    const ShownState now = shown_now();
    // The tooltip and the dragged picture are painted last, over every box a frame repaints: a
    // frame repaints where they lay and where they lie now, not all the window (a session timer
    // ticking under a tip repainted all of it each second).
    ShownState was = shown_state_;
    was.overlay = now.overlay;
    // A selection is painted with the texts it marks: where it moved, the lines it marks or marked
    // are painted again, as a restyle's boxes are (pixels kept under a layer may hold them).
    was.sel_a = now.sel_a, was.sel_b = now.sel_b, was.pos_a = now.pos_a, was.pos_b = now.pos_b;
    restyled_ += selection_moved();
    // So is a bar the pointer lights: only the bars it left and came to.
    if (was.scrollbar != now.scrollbar) restyled_ += scrollbar_boxes(was.scrollbar, now.scrollbar);
    was.scrollbar = now.scrollbar;
    bool whole = repaint_all_ || now != was;
    shown_state_ = now;
    QRect overlay_box;
    if (overlay_)
        for (const Node* box = overlay_->first; box; box = box->next)
            overlay_box |= painted_box(box).toAlignedRect();
    const QRegion overlay_part = QRegion(std::exchange(overlay_box_, overlay_box)) + overlay_box;
    repaint_all_ = false;
    const Node* top = top_layer();
    FreshLayers fresh;
    fresh.top = top ? top->key : 0;
    QRegion changed = changed_boxes(root_, all, shown_, next_shown_, whole, &fresh);
    // The comparison has keyed every box of the frame: ids are looked through for the one used
    // twice only when two boxes had one key, not walked and sorted on every frame.
    if (shown_.repeated()) check_unique_ids(root_);
    over_kept_next_ = nullptr;
    over_below_next_ = QRegion();
    over_under_next_ = false;
    keep_under_next_ = nullptr;
    // Only the top layer's boxes changed (or came): the pixels under it stay as they were.
    // (A new layer's boxes count as its own: only the top one may be new.)
    const bool only_top =
        top && !whole && restyled_.isEmpty() && looked_.isEmpty() && !fresh.below &&
        std::all_of(fresh.layers.begin(), fresh.layers.end(), [top](const Node* l) { return l == top; });
    if (!only_top || under_.layer != top->key || !under_still_holds(top, scale_factor())) under_.layer = 0;
    // The last frame's new layer waits for its paint: the pixels there are still those without it,
    // and a frame that changes only that layer (the focus its input took) lays it over them as well.
    const bool laying = over_kept_ && !over_under_ && paint_due_ && top && over_kept_->key == top->key;
    // A new top layer, with a few boxes under it changed besides (the button that opened it lit):
    // those are painted anew, the rest of the pixels there are already the frame's.
    const bool new_top = top && !whole && restyled_.isEmpty() && looked_.isEmpty() && !fresh.below_many &&
                         fresh.layers.size() == 1 && fresh.layers.front() == top;
    if (new_top && may_paint_over_kept(top, false)) {
        over_kept_next_ = top;
        over_kept_next_part_ = changed & all;  // the layer's boxes and those under it
        for (const QRect& r : fresh.below_boxes) over_below_next_ += r & all;
    } else if (laying && !whole && restyled_.isEmpty() && looked_.isEmpty() && !fresh.below_many &&
               fresh.layers.empty() && may_paint_over_kept(top, true)) {
        // A few boxes under it changed in this frame too (a toast moved clear of it): painted anew
        // with those of the frame before, not yet painted either.
        over_kept_next_ = top;
        over_kept_next_part_ = (changed & all) + over_kept_part_;
        over_below_next_ = over_below_;
        for (const QRect& r : fresh.below_boxes) over_below_next_ += r & all;
    } else if (only_top && fresh.own && under_.layer && may_paint_over_kept(top, true) &&
               ((changed & all) - under_.rect).isEmpty()) {
        over_kept_next_ = top;
        over_kept_next_part_ = changed & all;
        over_under_next_ = true;
    } else if (only_top && fresh.own && may_paint_over_kept(top, true)) {
        // Nothing is kept under it yet: its paint keeps that for the frames after, which will
        // likely change only the layer again (the next steps of its fade).
        keep_under_next_ = top;
    }
    // Under the top layer's opaque fill the pixels are the layer's, as painted: boxes that changed
    // there beneath it leave them as they are (a clock under the settings window). Any change of
    // the layer's own box, its fade or its going repaints its whole box from the tree of then. Only
    // while it was the top one the frame before: a layer over it that went had painted there.
    const uint64_t was_top = std::exchange(cover_top_, top ? top->key : 0);
    bool cut_under_top = false;
    if (top && top->key == was_top && !whole && fresh.below && fresh.layers.empty())
        if (const QRect inside = opaque_inside(top, all, scale_factor()); !inside.isEmpty()) {
            changed -= QRegion(inside) - fresh.own_boxes;
            cut_under_top = true;
        }
    changed += std::exchange(restyled_, QRegion());
    // Where the steps painted, the screen shows the boxes as they left them: when this frame's boxes
    // paint just so, the comparison above found all else that changed there, and the pixels kept
    // under the looks still hold where it changed nothing.
    const bool kept_any =
        std::any_of(look_under_.begin(), look_under_.end(), [](const LookUnder& u) { return u.node; });
    const bool held = !whole && (kept_any || !looked_.isEmpty()) && looks_still_shown();
    if (!held) changed += looked_;
    looked_ = QRegion();
    if (!held || cut_under_top) looks_held_.clear();
    changed += overlay_part;
    return whole ? QRegion(all) : changed & all;
}

bool Window::looks_still_shown() {
    looks_held_.clear();
    if (looks_moved_) return false;
    for (const Node* was : looks_before_) {
        // Among this frame's looks: a box that no longer animates is not held.
        const Node* now = nullptr;
        for (const LookAnim& l : looks_)
            if (l.node->key == was->key) {
                now = l.node;
                break;
            }
        if (!was->key || !now || !paints_alike(was, now)) {
            looks_held_.clear();
            return false;
        }
        looks_held_.push_back({was, now});
    }
    return true;
}

void Window::keep_looks_under() {
    const auto held = std::exchange(looks_held_, {});
    for (LookUnder& u : look_under_) {
        const Node* now = nullptr;
        if (u.node && u.frame + 1 == frame_no_)
            for (const auto& [was, is] : held)
                if (was == u.node) {
                    now = is;
                    break;
                }
        u.node = now;
        if (now) u.frame = frame_no_;
    }
    drop_unheld_finished();
    // None left over kept pixels: a ring that stopped frees them all.
    if (finished_.empty()) {
        finished_.shrink_to_fit();
        finished_spare_.reset();
        finished_spare_room_ = 0;
    }
}

const Node* Window::top_layer() const {
    const Node* top = nullptr;
    for (const Node* l : layers_) {
        bool inside = false;
        for (const Node* p = l->parent; p && p != root_ && !inside; p = p->parent) inside = p->layer >= 0;
        if (!inside && (!top || l->layer >= top->layer)) top = l;
    }
    return top && only_layer_on_top(top) ? top : nullptr;
}

// Nothing is drawn over the layers (a focus ring, the tooltip), and `under` or the pixels on the
// canvas are the last frame's, all painted (but for what the layer's own hover asked since).
bool Window::may_paint_over_kept(const Node* layer, bool under) const {
    if (!canvas_->isVisible() || overlay_ || (keyboard_focus_ && focus_key_) || !only_layer_on_top(layer))
        return false;
    return under || ((!paint_due_ || due_in_ == layer->key) && frames_painted_ > 0);
}

// The layer is painted after every other one and holds all the layers inside layers.
bool Window::only_layer_on_top(const Node* layer) const {
    for (const Node* l : layers_) {
        if (l == layer) continue;
        const Node* outer = nullptr;  // the layer it lies in, if any
        for (const Node* p = l->parent; p && p != root_ && !outer; p = p->parent)
            if (p->layer >= 0) outer = p;
        if (outer == layer) continue;
        if (outer || l->layer >= layer->layer) return false;
    }
    return true;
}

std::vector<uint64_t> Window::key_focus_chain() const {
    // Once the stop went (or left its item) its boxes may hold another item's row now, whose
    // hover-only controls the keys must not show.
    if (!keyboard_focus_ || !focus_key_ || ring_anchor_) return {};
    std::vector<uint64_t> chain{focus_key_};
    chain.insert(chain.end(), ring_path_.begin(), ring_path_.end());
    return chain;
}

void Window::restyle(bool relayout) {
    ++restyles_;
    if (!root_) return;
    ArenaScope scope(arenas_[arena_ix_]);
    // Only the elements whose key came into or left the hovered chain (or the drop target) look
    // otherwise now, with what lies inside them (group hovers, inherited text): those subtrees are
    // resolved again, the rest of the tree keeps its looks.
    std::vector<uint64_t> moved =
        std::exchange(resolve_->hovered, drag_active_ ? std::vector<uint64_t>{} : hover_keys_);
    for (const uint64_t k : resolve_->hovered)
        if (const auto at = std::find(moved.begin(), moved.end(), k); at != moved.end())
            *at = 0;
        else
            moved.push_back(k);
    // So do those whose key came into or left the chain round the stop the keys are on.
    std::vector<uint64_t> focus_moved = std::exchange(resolve_->key_focus, key_focus_chain());
    for (const uint64_t k : resolve_->key_focus)
        if (const auto at = std::find(focus_moved.begin(), focus_moved.end(), k); at != focus_moved.end())
            *at = 0;
        else
            focus_moved.push_back(k);
    moved.insert(moved.end(), focus_moved.begin(), focus_moved.end());
    if (resolve_->drop_target != drop_target_)
        moved.insert(moved.end(), {resolve_->drop_target, drop_target_});
    std::erase(moved, uint64_t(0));
    resolve_->drop_target = drop_target_;
    QRectF dirty;
    // Which styled elements change state: compare resolved pointers before and after.
    std::vector<std::pair<Node*, bool>> was;
    std::vector<Node*> changed;  // the outermost elements whose own state changes
    auto collect = [&](auto&& self, Node* n, bool inside) -> void {
        if (n->hover || n->group_hover || n->drag_over) was.push_back({n, n->cs != &n->style});
        if (!inside && std::find(moved.begin(), moved.end(), n->key) != moved.end()) {
            changed.push_back(n);
            inside = true;
        }
        for (Node* c = n->first; c; c = c->next) self(self, c, inside);
    };
    collect(collect, root_, false);
    // The measures stay for the next frame to take over where nothing changed.
    resolve_->keep_measures = true;
    for (Node* n : changed) {
        // Resolved as the whole tree resolves it: its place among its siblings names an element
        // without an id, and its texts keep their numbers in the tree's order.
        uint32_t index = 0;
        if (n->parent)
            for (const Node* c = n->parent->first; c != n; c = c->next) ++index;
        resolve_->seq = 0;
        const auto first_text = [](auto&& self, const Node* t) -> const Node* {
            if (t->kind == Kind::Text) return t;
            for (const Node* c = t->first; c; c = c->next)
                if (const Node* f = self(self, c)) return f;
            return nullptr;
        };
        if (const Node* t = first_text(first_text, n)) resolve_->seq = t->seq - 1;
        resolve_tree(n, n->parent, index, *resolve_);
    }
    resolve_->keep_measures = false;
    bool layout_changed = relayout;
    std::vector<Node*> restyled;
    for (auto& [n, styled_before] : was) {
        bool styled_now = n->cs != &n->style;
        if (styled_now != styled_before || styled_now) {
            dirty |= n->ink;
            restyled.push_back(n);
            const Style* over[3] = {n->hover, n->group_hover, n->drag_over};
            for (const Style* o : over)
                if (o && o->touches_layout() && styled_now != styled_before) layout_changed = true;
        }
    }
    // The hover looks restyle the kept frame in place, their boxes' ink and texts (and those of
    // what inherits from them) as they were laid out: the next frame lays those subtrees out anew
    // rather than take them over. The rest of the frame is still taken over.
    if (layout_changed) {
        laid_out_retirements_ = ~uint64_t(0);
        const auto forget = [](auto&& self, Node* n) -> void {
            n->mcn = 0;
            n->bl_w = n->bl_h = -1;
            for (Node* c = n->first; c; c = c->next) self(self, c);
        };
        forget(forget, root_);
    } else {
        const auto mark = [](auto&& self, Node* n) -> void {
            if (n->restyled) return;
            n->restyled = true;
            for (Node* c = n->first; c; c = c->next) self(self, c);
        };
        for (Node* n : restyled) mark(mark, n);
    }
    if (layout_changed) {
        // A hover that changes sizes gets a whole frame (which also recycles the frame arena). The
        // boxes restyled here already show their new look to the next frame's comparison, though
        // the pixels do not: that frame repaints them.
        restyled_ += dirty.adjusted(-2, -2, 2, 2).toAlignedRect();
        notify();
    } else if (!dirty.isEmpty()) {
        // The layer on the tree all the restyled boxes lie in, if one does: a hover in a layer
        // that just came or changes alone leaves what lies under it as it was.
        const auto layer_of = [this](const Node* n) {
            uint64_t k = 0;
            for (; n && n != root_; n = n->parent)
                if (n->layer >= 0) k = n->key;
            return k;
        };
        uint64_t in = restyled.empty() ? 0 : layer_of(restyled.front());
        for (const Node* n : restyled)
            if (in && layer_of(n) != in) in = 0;
        // Shadows and borders may reach a pixel past the box.
        ask_repaint(dirty.adjusted(-2, -2, 2, 2).toAlignedRect(), false, in);
    }
}

void Window::ask_repaint(const QRegion& part, bool at_once, uint64_t layer) {
    if (part.isEmpty()) return;
    // Pixels changed between frames: those kept under the top layer may be among them.
    if (!layer || layer != under_.layer) under_.layer = 0;
    // A frame waits to put those pixels back and paint the layer whole over them: that paints this
    // part of the layer too.
    const Node* over =
        !at_once && layer && over_kept_ && over_under_ && over_kept_->key == layer && under_.layer == layer
            ? over_kept_
            : nullptr;
    const bool was_due = paint_due_;
    const uint64_t due_in = due_in_;
    queue_repaint(part, at_once);
    due_in_ = !was_due || due_in == layer ? layer : 0;
    if (over) {
        over_kept_ = over;
        over_kept_part_ += part;
    }
}

void Window::queue_repaint(const QRegion& part, bool at_once) {
    if (part.isEmpty()) return;
    // Other pixels to paint: the next paint paints everything it covers.
    over_kept_ = nullptr;
    // Pixels change other than by a step of the look kept under: those kept may be among them.
    const auto stepped = [this](const Node* n) {
        if (n == stepping_) return true;
        for (const auto& g : stepping_groups_)
            if (g.first == n) return true;
        return false;
    };
    for (LookUnder& u : look_under_)
        if (u.node && !stepped(u.node) && u.region.intersects(part)) u.node = nullptr;
    look_paint_ = stepping_ && !paint_due_ ? stepping_ : nullptr;
    look_paint_part_ = look_paint_ ? part : QRegion();
    look_paint_groups_ = look_paint_ ? stepping_groups_ : decltype(stepping_groups_){};
    asked_ += part;
    if (asked_.rectCount() > 256) asked_ = asked_.boundingRect();  // unread: kept small
    if (at_once && canvas_->present_now(part)) return;
    canvas_->update(part);
    paint_due_ = canvas_->isVisible();
    due_in_ = 0;
}

uint64_t Window::direct_presents() const {
    return canvas_->direct_presents();
}

uint64_t Window::store_settles() const {
    return canvas_->settles();
}

bool Window::at_rest() const {
    return !frame_pending_ && !paint_due_ && !anim_timer_ && !look_timer_ && !glide_timer_ &&
           !auto_scroll_timer_;
}

namespace {
// The device pixels `px` of the window's picture, in the top left of `into`: into the picture of
// the last time where they fit, as a new one's pages cost more than the copy.
// A box of logical pixels as the device pixels of a store at that scale.
QRect device_box(const QRect& r, qreal dpr) {
    return QRect((QPointF(r.topLeft()) * dpr).toPoint(), (QSizeF(r.size()) * dpr).toSize());
}

void keep_pixels(const QImage& store, const QRect& px, QImage& into) {
    if (into.format() != store.format() || into.width() < px.width() || into.height() < px.height())
        into = QImage(px.size(), store.format());
    const int bytes = store.depth() / 8;
    for (int y = 0; y < px.height(); ++y)
        std::memcpy(into.scanLine(y), store.constScanLine(px.y() + y) + px.x() * bytes,
                    std::size_t(px.width()) * bytes);
}
}  // namespace

void Window::paint_on_store(QPainter& p, QImage& store, const QRect& part, qreal dpr, PaintEnv& env,
                            const QRegion& region) {
    const auto over = [&](const Node* layer) {
        env.dpr = dpr;
        env.scrollbar_hover = scrollbar_hover_;
        paint_layer(p, const_cast<Node*>(layer), QRectF(part), env);
    };
    // Kept pixels are put back one to one: whole device pixels of the window's own picture.
    const bool one_to_one = dpr == std::floor(dpr) && store.devicePixelRatio() == dpr &&
                            store.size() == (QSizeF(canvas_->size()) * dpr).toSize();
    if (over_kept_ && (region - over_kept_part_).isEmpty()) {
        if (!over_under_) return lay_over_store(p, store, part, dpr, env, region, one_to_one);
        if (one_to_one && under_.layer == over_kept_->key && under_.pixels.devicePixelRatio() == dpr &&
            (region - under_.rect).isEmpty() && under_still_holds(over_kept_, dpr)) {
            // What the layer's opaque fill covers now is painted over whole: nothing goes back there.
            const QRect inside = opaque_inside(over_kept_, under_.rect, dpr);
            p.save();
            p.setCompositionMode(QPainter::CompositionMode_Source);
            int y = 0;
            for (const QRect& piece : under_.pieces) {
                for (const QRect& q : QRegion(piece) - inside) {
                    const QRectF from(QPointF((q.x() - piece.x()) * dpr, y + (q.y() - piece.y()) * dpr),
                                      QSizeF(q.size()) * dpr);
                    p.drawImage(QRectF(q), under_.pixels, from);
                    under_bytes_ += uint64_t(from.width() * from.height()) * (under_.pixels.depth() / 8);
                }
                y += int(piece.height() * dpr);
            }
            p.restore();
            if (env.texts)
                for (const Under::Text& t : under_.texts)
                    if (const QRectF box = t.box & QRectF(part); !box.isEmpty())
                        env.texts->push_back({t.kind, t.text, t.id, box, t.opacity});
            return over(over_kept_);
        }
    }
    if (look_paint_ && one_to_one && region == look_paint_part_ &&
        paint_over_look_under(p, store, region, dpr, env))
        return;
    const Node* keep = keep_under_;
    if (!keep || !one_to_one || region.rectCount() != 1) return paint_apart(p, part, region, dpr, env);
    // Under the opaque layer nothing is painted, nor kept. A lower one still covers what it covers;
    // one inside the layer, which is left out, covers nothing.
    const Node* covering = cover(QRectF(part), dpr).layer;
    if (covering == keep) return paint_part(p, part, dpr, env);
    bool covering_kept = true;
    for (const Node* n = covering; n && covering_kept; n = n->parent) covering_kept = n != keep;
    // The tree and the lower layers first, then what they painted kept, then the layer over them:
    // the pixels of a whole paint.
    env.skip = keep;
    paint_part(p, part, dpr, env, covering_kept);
    env.skip = nullptr;
    keep_under(store, part & painted_box(keep).toAlignedRect(), dpr, keep, env.texts);
    over(keep);
}

void Window::keep_under(const QImage& store, const QRect& r, qreal dpr, const Node* layer,
                        const std::vector<PaintedText>* texts, const QRect& left_out) {
    under_.layer = layer->key;
    under_.rect = r;
    under_.left_out = left_out & r;
    under_.pieces.clear();
    for (const QRect& piece : QRegion(r) - under_.left_out) under_.pieces.push_back(piece);
    // Stacked one under another in the picture of the last time where they fit.
    const int bytes = store.depth() / 8;
    int w = 0, h = 0;
    for (const QRect& piece : under_.pieces) {
        w = std::max(w, int(piece.width() * dpr));
        h += int(piece.height() * dpr);
    }
    QImage& into = under_.pixels;
    if (into.format() != store.format() || into.width() < w || into.height() < h)
        into = QImage(QSize(std::max(w, 1), std::max(h, 1)), store.format());
    int at = 0;
    for (const QRect& piece : under_.pieces) {
        const QRect px((QPointF(piece.topLeft()) * dpr).toPoint(), (QSizeF(piece.size()) * dpr).toSize());
        for (int y = 0; y < px.height(); ++y)
            std::memcpy(into.scanLine(at + y), store.constScanLine(px.y() + y) + px.x() * bytes,
                        std::size_t(px.width()) * bytes);
        at += px.height();
        under_bytes_ += uint64_t(px.width()) * px.height() * bytes;
    }
    under_.pixels.setDevicePixelRatio(dpr);
    under_.texts.clear();
    if (texts)
        for (const PaintedText& t : *texts)
            under_.texts.push_back({t.kind, std::string(t.text), std::string(t.id), t.box, t.opacity});
}

void Window::log_shown(const QRect& area, const std::vector<PaintedText>& texts) {
    const QRectF a(area);
    const bool whole = a.contains(QRectF(canvas_->rect()));
    const QRectF inner = a.adjusted(0.5, 0.5, -0.5, -0.5);
    // Copied before the kept ones change: the texts told may be those kept here.
    std::vector<Under::Text> told;
    told.reserve(texts.size());
    for (const PaintedText& t : texts) {
        QRectF box = t.box;
        // A text the area cuts through is told by its piece inside: the rest is still there.
        if (!whole && !inner.contains(box))
            for (const Under::Text& was : logged_)
                if (was.kind == t.kind && overlaps(a, was.box) && !a.contains(was.box) &&
                    was.text == t.text && was.id == t.id &&
                    was.box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box) &&
                    (was.box & a).adjusted(-0.5, -0.5, 0.5, 0.5).contains(box)) {
                    box = was.box;
                    break;
                }
        told.push_back({t.kind, std::string(t.text), std::string(t.id), box, t.opacity});
    }
    // In place, in no order: a look step's line, thirty times a second, changes a few of the
    // window's texts.
    if (whole) logged_.clear();
    for (std::size_t i = 0; i < logged_.size();)
        if (overlaps(a, logged_[i].box)) {
            if (i + 1 < logged_.size()) std::swap(logged_[i], logged_.back());
            logged_.pop_back();
        } else {
            ++i;
        }
    logged_.insert(logged_.end(), std::make_move_iterator(told.begin()), std::make_move_iterator(told.end()));
}

void Window::lay_over_store(QPainter& p, QImage& store, const QRect& part, qreal dpr, PaintEnv& env,
                            const QRegion& region, bool one_to_one) {
    const Node* layer = over_kept_;
    // An editor under the layer draws its text with no background of its own, over what the store
    // holds there: the tree under it is painted anew, not kept. So are the boxes the frame changed
    // under it.
    const QRegion fresh = region & (inputs_under_top_ + over_below_);
    // The log's line tells what the pixels left there show, as a paint of the tree would: not what
    // the layer hides, nor what the fresh paint tells itself (a text it cuts through is told whole).
    const std::size_t carried = env.texts ? env.texts->size() : 0;
    if (env.texts) {
        // Only the fills of the new layer and the layers inside it hide anything told: a lower
        // layer's (an open panel) was there when its texts were told, and they show on it.
        std::vector<Node*> coming;
        for (Node* l : layers_)
            for (const Node* a = l; a; a = a->parent)
                if (a == layer) {
                    coming.push_back(l);
                    break;
                }
        const QRectF hidden = QRectF(opaque_cover(coming, QRectF(part), dpr).rect).adjusted(4, 4, -4, -4);
        const QRectF again(fresh.boundingRect());
        for (const Under::Text& t : logged_)
            if (const QRectF box = t.box & QRectF(part);
                !box.isEmpty() && !again.contains(t.box) && !hidden.contains(t.box))
                env.texts->push_back({t.kind, t.text, t.id, box, t.opacity});
    }
    const std::size_t told = env.texts ? env.texts->size() : 0;
    if (!fresh.isEmpty()) {
        p.save();
        p.setClipRegion(fresh, Qt::IntersectClip);
        env.skip = layer;
        paint_apart(p, fresh.boundingRect(), fresh, dpr, env);
        env.skip = nullptr;
        p.restore();
    }
    if (env.texts) {
        const auto whole = env.texts->begin() + std::ptrdiff_t(told);
        const auto piece_of_told = [&](const PaintedText& t) {
            return std::any_of(env.texts->begin() + std::ptrdiff_t(carried), whole, [&](const PaintedText& c) {
                return c.kind == t.kind && c.text == t.text && c.id == t.id &&
                       c.box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(t.box);
            });
        };
        env.texts->erase(std::remove_if(whole, env.texts->end(), piece_of_told), env.texts->end());
    }
    // What lies under the layer now is the tree and the lower layers alone: kept, so that the next
    // frame that changes only the layer (a tab of a dialog) puts them back instead of painting the
    // tree again.
    const QRect r = part & painted_box(layer).toAlignedRect();
    if (one_to_one && !r.isEmpty() && (QRegion(r) - region).isEmpty())
        keep_under(store, r, dpr, layer, env.texts, opaque_inside(layer, r, dpr));
    env.dpr = dpr;
    env.scrollbar_hover = scrollbar_hover_;
    paint_layer(p, const_cast<Node*>(layer), QRectF(part), env);
}

QRect Window::opaque_inside(const Node* layer, const QRect& r, qreal dpr) const {
    Node* const one[] = {const_cast<Node*>(layer)};
    const OpaqueCover c = opaque_cover(one, QRectF(r), dpr);
    return c.layer == layer ? c.rect & r : QRect();
}

bool Window::under_still_holds(const Node* layer, qreal dpr) const {
    // What was left out shows only while the layer's fill still covers it (not once it fades).
    const QRect& out = under_.left_out;
    return out.isEmpty() || opaque_inside(layer, under_.rect, dpr).contains(out);
}

bool Window::paint_over_look_under(QPainter& p, const QImage& store, const QRegion& region, qreal dpr,
                                   PaintEnv& env) {
    if (look_paint_groups_.empty()) return paint_over_look_under(p, store, look_paint_, region, dpr, env);
    // Each group in its own clip; one that cannot keep its pixels is painted as a whole paint would.
    for (const auto& g : look_paint_groups_) {
        p.save();
        p.setClipRegion(g.region, Qt::IntersectClip);
        if (!paint_over_look_under(p, store, g.first, g.region, dpr, env))
            paint_part(p, g.region.boundingRect(), dpr, env);
        p.restore();
        env.start = nullptr;
        env.within = nullptr;
    }
    return true;
}

bool Window::paint_over_look_under(QPainter& p, const QImage& store, const Node* n, const QRegion& region,
                                   qreal dpr, PaintEnv& env) {
    const QRect part = region.boundingRect();
    if (!QRect(QPoint(0, 0), canvas_->size()).contains(part)) return false;
    // Painted in the tree's own turn, with nothing around it that fades, turns or cuts it round: a
    // paint from the box itself then draws what a whole paint draws from there on.
    for (const Node* a = n; a; a = a->parent) {
        const Style& s = *a->cs;
        if (a->layer >= 0 || s.display == Display::None || !s.visible) return false;
        const bool cuts = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
        if (a != n && (s.opacity < 1 || s.rotation != 0 || (cuts && s.radius.any()))) return false;
    }
    if (cover(QRectF(part), dpr).layer) return false;
    // An opaque box at the look's box or inside it, or over it, leaves nothing under it to keep.
    if (const Node* start = start_for(part, dpr)) {
        const Node* a = n->parent;
        while (a && a != start) a = a->parent;
        if (!a) return false;
    }
    const StepPaint step;
    // The kept pixels of this box, else those kept longest ago: a step's groups each keep theirs.
    LookUnder* kept = &look_under_.front();
    for (LookUnder& c : look_under_)
        if (c.node == n) {
            kept = &c;
            break;
        } else if (c.used < kept->used) {
            kept = &c;
        }
    LookUnder& u = *kept;
    u.used = ++look_under_uses_;
    const ShownState state = shown_now();
    const QRect px = device_box(part, dpr);
    const bool over_kept = u.node == n && u.frame == frame_no_ && u.restyles == restyles_ && u.dpr == dpr &&
                           u.state == state && u.pixels.format() == store.format() && (region - u.region).isEmpty();
    std::vector<std::byte> looks;
    const std::size_t logged = env.texts ? env.texts->size() : 0;
    if (over_kept) {
        looks = looks_painted();
        Finished* found = nullptr;
        for (Finished& f : finished_)
            if (f.kept_no == u.kept_no && f.looks == looks && (region - f.region).isEmpty()) {
                found = &f;
                break;
            }
        if (found) {
            const int bytes = store.depth() / 8;
            const uchar* from = found->pixels.get();
            for (const QRect& k : found->rects) {
                for (const QRect& r : region) {
                    const QRect d = device_box(r, dpr) & k;
                    if (d.isEmpty()) continue;
                    for (int y = 0; y < d.height(); ++y)
                        std::memcpy(const_cast<uchar*>(store.constScanLine(d.y() + y)) + d.x() * bytes,
                                    from + (std::size_t(d.y() - k.y() + y) * k.width() + (d.x() - k.x())) * bytes,
                                    std::size_t(d.width()) * bytes);
                }
                from += std::size_t(k.width()) * k.height() * bytes;
            }
            if (env.texts)
                for (const Under::Text& t : found->texts)
                    if (const QRectF box = t.box & QRectF(part); !box.isEmpty())
                        env.texts->push_back({t.kind, t.text, t.id, box, t.opacity});
            found->used = ++look_under_uses_;
            ++steps_over_kept_;
            ++steps_from_finished_;
            return true;
        }
    }
    if (over_kept) {
        // Copied row by row into the region's boxes only: a draw of the picture through the
        // painter's clip hands a part of many rows to the raster engine's worker threads, and the
        // step waits for them (a stage card's ring, thirty times a second).
        const QPoint kept_at = (QPointF(u.region.boundingRect().topLeft()) * dpr).toPoint();
        const int bytes = store.depth() / 8;
        for (const QRect& r : region) {
            // At a fractional scale a box's rounded device rect can reach a row or column past
            // either picture: the copy keeps within both.
            QRect d = device_box(r, dpr);
            d &= store.rect() & u.pixels.rect().translated(kept_at);
            if (d.isEmpty()) continue;
            const QPoint from = d.topLeft() - kept_at;
            // The store's own pixels: its picture must not be detached from it.
            for (int y = 0; y < d.height(); ++y)
                std::memcpy(const_cast<uchar*>(store.constScanLine(d.y() + y)) + d.x() * bytes,
                            u.pixels.constScanLine(from.y() + y) + from.x() * bytes,
                            std::size_t(d.width()) * bytes);
        }
        if (env.texts)
            for (const Under::Text& t : u.texts)
                if (const QRectF box = t.box & QRectF(part); !box.isEmpty())
                    env.texts->push_back({t.kind, t.text, t.id, box, t.opacity});
        ++steps_over_kept_;
    } else {
        // Everything before the box, kept; then the box and what comes after it.
        env.stop = n;
        paint_part(p, part, dpr, env);
        env.stop = nullptr;
        env.stopped = false;
        u.texts.clear();
        if (env.texts)
            for (std::size_t i = logged; i < env.texts->size(); ++i) {
                const PaintedText& t = (*env.texts)[i];
                u.texts.push_back({t.kind, std::string(t.text), std::string(t.id), t.box, t.opacity});
            }
        u.node = env.emoji_missed.empty() ? n : nullptr;
        u.frame = frame_no_;
        u.restyles = restyles_;
        u.state = state;
        u.dpr = dpr;
        u.region = region;
        u.kept_no = ++look_keeps_;
        keep_pixels(store, px, u.pixels);
    }
    env.start = n;
    if (region.rectCount() > 1) {
        env.within = &region;
        env.within_is_clip = p.clipRegion() == region;
    }
    const bool was_unrepeatable = std::exchange(env.unrepeatable, false);
    paint(p, QRectF(part), dpr, env, OpaqueCover{});
    env.within = nullptr;
    env.within_is_clip = false;
    // Kept only when the paint drew what the looks and the kept pixels alone decide.
    if (u.node == n && !env.unrepeatable && env.emoji_missed.empty()) {
        if (!over_kept) looks = looks_painted();
        std::vector<Under::Text> texts;
        if (env.texts)
            for (std::size_t i = logged; i < env.texts->size(); ++i) {
                const PaintedText& t = (*env.texts)[i];
                texts.push_back({t.kind, std::string(t.text), std::string(t.id), t.box, t.opacity});
            }
        keep_finished(store, region, dpr, u.kept_no, std::move(looks), std::move(texts));
    }
    env.unrepeatable |= was_unrepeatable;
    return true;
}

std::vector<std::byte> Window::looks_painted() const {
    std::vector<std::byte> out;
    out.reserve(looks_.size() * (sizeof(Style) + 4 * sizeof(float)));
    const auto put = [&out](const void* v, std::size_t n) {
        const auto* b = static_cast<const std::byte*>(v);
        out.insert(out.end(), b, b + n);
    };
    for (const LookAnim& l : looks_) {
        const Node* n = l.node;
        // The family by its name: its view points into the frame's arena, which a later frame reuses.
        Style s = *n->cs;
        const std::string_view family = s.font_family;
        s.font_family = {};
        put(&s, sizeof(Style));
        const std::size_t length = family.size();
        put(&length, sizeof(length));
        put(family.data(), family.size());
        const float box[4] = {n->x, n->y, n->w, n->h};
        put(box, sizeof(box));
    }
    return out;
}

void Window::keep_finished(const QImage& store, const QRegion& region, qreal dpr, uint64_t kept_no,
                           std::vector<std::byte> looks, std::vector<Under::Text> texts) {
    Finished f;
    f.kept_no = kept_no;
    f.looks = std::move(looks);
    f.region = region;
    f.texts = std::move(texts);
    const int bytes = store.depth() / 8;
    std::size_t size = 0;
    for (const QRect& r : region) {
        const QRect d = device_box(r, dpr) & store.rect();
        if (d.isEmpty()) continue;
        f.rects.push_back(d);
        size += std::size_t(d.width()) * d.height() * bytes;
    }
    if (size > kFinishedBudget / 4) return;
    // Those over pixels no longer kept go first, then the least recently used.
    drop_unheld_finished();
    while (!finished_.empty() && (finished_bytes_ + size > kFinishedBudget || finished_.size() >= kFinishedMax)) {
        auto oldest = finished_.begin();
        for (auto it = finished_.begin(); it != finished_.end(); ++it)
            if (it->used < oldest->used) oldest = it;
        spare_finished(*oldest);
        finished_.erase(oldest);
    }
    if (finished_spare_ && finished_spare_room_ >= size) {
        f.pixels = std::move(finished_spare_);
        f.room = std::exchange(finished_spare_room_, 0);
    } else {
        f.pixels.reset(new uchar[size]);  // every byte is written below
        f.room = size;
    }
    f.size = size;
    uchar* to = f.pixels.get();
    for (const QRect& d : f.rects)
        for (int y = 0; y < d.height(); ++y) {
            std::memcpy(to, store.constScanLine(d.y() + y) + d.x() * bytes, std::size_t(d.width()) * bytes);
            to += std::size_t(d.width()) * bytes;
        }
    f.used = ++look_under_uses_;
    finished_bytes_ += size;
    finished_.push_back(std::move(f));
}

void Window::spare_finished(Finished& f) {
    finished_bytes_ -= f.size;
    if (f.room > finished_spare_room_) {
        finished_spare_ = std::move(f.pixels);
        finished_spare_room_ = f.room;
    }
    f.size = f.room = 0;
}

void Window::drop_unheld_finished() {
    const auto held = [this](const Finished& x) {
        for (const LookUnder& u : look_under_)
            if (u.node && u.kept_no == x.kept_no) return true;
        return false;
    };
    for (auto it = finished_.begin(); it != finished_.end();)
        if (!held(*it)) {
            spare_finished(*it);
            it = finished_.erase(it);
        } else {
            ++it;
        }
}

void Window::paint_part(QPainter& p, const QRect& part, qreal dpr, PaintEnv& env, bool covered) const {
    // What an opaque layer covers gets its own colour from it.
    const OpaqueCover cover = covered ? this->cover(QRectF(part), dpr) : OpaqueCover{};
    // A small part (a look step's box) lies mostly inside some opaque box: painting starts there.
    if (!cover.layer) env.start = start_for(part, dpr);
    if (!env.start) {
        QRegion fill(part);
        fill -= cover.rect;
        for (const QRect& r : fill) p.fillRect(r, to_qcolor(kit_theme().background));
    }
    paint(p, QRectF(part), dpr, env, cover);
}

// A few boxes far apart (a call's two clocks, at the top and the foot of the sidebar) are painted
// each on its own: a paint of the box round them would go through every element between them.
void Window::paint_apart(QPainter& p, const QRect& part, const QRegion& region, qreal dpr, PaintEnv& env) const {
    const auto area = [](const QRect& r) { return qint64(r.width()) * r.height(); };
    qint64 painted = 0;
    for (const QRect& r : region) painted += area(r);
    // The paint log's line tells the texts of the whole part, as one paint of it finds them: the
    // pixels are the same either way.
    if (env.texts || region.rectCount() < 2 || region.rectCount() > kApartBoxes || area(part) <= 4 * painted)
        return paint_part(p, part, dpr, env);
    for (const QRect& r : region) {
        p.save();
        p.setClipRect(r, Qt::IntersectClip);
        paint_part(p, r & part, dpr, env);
        p.restore();
        env.start = nullptr;
    }
}

// Each step of a look paints the same part again on the same tree: the box found for it holds as
// long as no look restyles that box or a box around it (a fade there would let what lies under
// show). Found again for each frame, hover restyle and part.
const Node* Window::start_for(const QRect& part, qreal dpr) const {
    StartCache& c = start_cache_;
    if (c.node && c.frame == frame_no_ && c.restyles == restyles_ && c.part == part && c.dpr == dpr) {
        bool looked = false;
        for (const Node* n = c.node; n && !looked; n = n->parent)
            for (const LookAnim& l : looks_)
                if (l.node == n) looked = true;
        if (!looked) return c.node;
    }
    c = StartCache{opaque_start(root_, QRectF(part), dpr), part, dpr, frame_no_, restyles_};
    return c.node;
}

void Window::repaint_part(QImage& onto, const QRegion& part, std::vector<PaintedText>* texts) const {
    QPainter p(&onto);
    p.setClipRegion(part);
    PaintEnv env;
    env.texts = texts;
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
    if (std::optional<Selection> s = current_selection()) env.selection = *s;
    env.ring = nullptr;
    if (keyboard_focus_ && focus_key_)
        if (const Node* f = find_key_in(root_, focus_key_); f && tab_stop(f)) {
            env.ring = f;
            env.ring_argb = to_qcolor(kit_theme().ring).rgba();
        }
    paint_tree(p, root_, clip, env, cover);
    env.ring = nullptr;
    env.start = nullptr;  // a box of the tree, not of the overlay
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
    // A copy: an editor's render can send events that run a frame, which places the inputs anew.
    const auto inputs = placed_inputs_;
    for (const auto& [in, guard] : inputs)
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

bool Window::covered_by_layer(const Node* n) const {
    const QRectF shown = n->rect() & QRectF(QPointF(0, 0), logical_size());
    if (shown.isEmpty()) return false;
    uint64_t own = 0;
    for (const Node* p = n; p && !own; p = p->parent)
        if (p->layer >= 0) own = p->key;
    bool after = own == 0;  // the tree lies under every layer
    for (const Node* l : layers_) {
        // A holder that only places its popup lets the pointer and the eye through.
        if (after && !lets_pointer_through(l) && l->rect().contains(shown)) return true;
        after = after || l->key == own;
    }
    return false;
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
    const float to = std::clamp(y, 0.f, n->max_scroll_y);
    if (to == st.scroll_y) return;  // an offset that stays asks for no frame
    st.scroll_y = to;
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

namespace {

QString shown_text(const Node* n) {
    return n->block ? n->block->shown : QString::fromUtf8(n->text.data(), static_cast<int>(n->text.size()));
}

}  // namespace

VirtualList* Window::held_list() const {
    const Node* n = held_list_key_ && root_ ? find_key_in(root_, held_list_key_) : nullptr;
    return n && n->kind == Kind::List && n->list ? n->list->state : nullptr;
}

std::optional<Selection> Window::current_selection() const {
    if (!sel_a_key_ || !sel_b_key_ || !root_) return std::nullopt;
    const Node* a = find_key_in(root_, sel_a_key_);
    const Node* b = find_key_in(root_, sel_b_key_);
    // An end whose row lies beyond what its list built runs from the list's edge on that side,
    // its first text's start or its last text's end.
    const auto edge_for = [&](bool end) -> std::optional<std::pair<uint32_t, int>> {
        const VirtualList* held = held_list();
        if (!held || !held->held_out_of_reach(end)) return std::nullopt;
        const Node* edge = nullptr;
        const bool above = held->held_above(end);
        const auto visit = [&](auto&& self, const Node* n) -> void {
            if (n->kind == Kind::Text && (above ? !edge : true)) edge = n;
            for (const Node* c = n->first; c; c = c->next) self(self, c);
        };
        visit(visit, find_key_in(root_, held_list_key_));
        if (!edge) return std::nullopt;
        return std::pair{edge->seq, above ? 0 : static_cast<int>(shown_text(edge).size())};
    };
    Selection s{a ? a->seq : 0, b ? b->seq : 0, sel_a_pos_, sel_b_pos_};
    if (!a) {
        const auto e = edge_for(false);
        if (!e) return std::nullopt;
        s.seq_a = e->first, s.pos_a = e->second;
    }
    if (!b) {
        const auto e = edge_for(true);
        if (!e) return std::nullopt;
        s.seq_b = e->first, s.pos_b = e->second;
    }
    if (s.seq_a > s.seq_b || (s.seq_a == s.seq_b && s.pos_a > s.pos_b))
        s = Selection{s.seq_b, s.seq_a, s.pos_b, s.pos_a};
    return s;
}

QRegion Window::selection_moved() {
    std::vector<SelMark> now;
    if (const std::optional<Selection> s = current_selection(); s && !s->empty()) {
        const auto walk = [&](auto&& self, const Node* n) -> void {
            if (n->kind == Kind::Text && n->seq >= s->seq_a && n->seq <= s->seq_b &&
                selectable_when_shown(n)) {
                const int length = static_cast<int>(shown_text(n).size());
                const int a = n->seq == s->seq_a ? s->pos_a : 0, e = n->seq == s->seq_b ? s->pos_b : length;
                if (e > a) now.push_back({n->key, a, e, painted_box(n), n->block, length});
            }
            for (const Node* c = n->first; c; c = c->next) self(self, c);
        };
        walk(walk, root_);
    }
    QRegion out;
    const Node* text = nullptr;  // the node of the mark looked at, on the tree now
    // The lines of `text` that hold positions [from, to), across its box.
    const auto lines = [&](const SelMark& m, int from, int to) {
        if (to <= from) return;
        const TextBlock* b = m.block;
        if (!b || b->cells || !text) return void(out += m.box.toAlignedRect());
        const Style& st = *text->cs;
        const qreal top = text->y + st.border_w.t + st.padding.t;
        for (int i = 0; i < b->layout.lineCount(); ++i) {
            const QTextLine l = b->layout.lineAt(i);
            // A line's end marks the break after it too.
            if (l.textStart() + l.textLength() < from || l.textStart() > to) continue;
            out += QRectF(m.box.left(), top + l.position().y() - 2, m.box.width(), l.height() + 4)
                       .toAlignedRect();
        }
    };
    std::unordered_map<uint64_t, const SelMark*> was;
    was.reserve(sel_marks_.size());
    for (const SelMark& m : sel_marks_) was.emplace(m.key, &m);
    for (const SelMark& m : now) {
        const auto it = was.find(m.key);
        const SelMark* o = it == was.end() ? nullptr : it->second;
        if (o) was.erase(it);
        if (o && o->a == m.a && o->e == m.e && o->box == m.box) continue;
        // Laid out as it was when marked: only the lines between the marks' ends changed.
        if (o && o->box == m.box && o->block == m.block && o->length == m.length) {
            text = find_key_in(root_, m.key);
            if (std::max(o->a, m.a) < std::min(o->e, m.e)) {
                lines(m, std::min(o->a, m.a), std::max(o->a, m.a));
                lines(m, std::min(o->e, m.e), std::max(o->e, m.e));
            } else {
                lines(m, o->a, o->e);
                lines(m, m.a, m.e);
            }
            continue;
        }
        if (o) out += o->box.toAlignedRect();
        out += m.box.toAlignedRect();
    }
    for (const auto& [key, o] : was) out += o->box.toAlignedRect();
    sel_marks_ = std::move(now);
    return out;
}

std::string Window::selected_text() {
    if (!sel_a_key_ || !sel_b_key_ || !root_) return {};
    if (VirtualList* held = held_list(); held && (held->held_out_of_reach() || held->held_out_of_reach(true))) {
        held->reach_held_row();
        run_frame();
    }
    const std::optional<Selection> now = current_selection();
    if (!now || now->empty()) return {};
    const Selection s = *now;
    QStringList parts;
    auto walk = [&](auto&& self, const Node* n) -> void {
        if (n->kind == Kind::Text && n->seq >= s.seq_a && n->seq <= s.seq_b && selectable_when_shown(n)) {
            QString t = shown_text(n);
            int from = n->seq == s.seq_a ? s.pos_a : 0;
            int to = n->seq == s.seq_b ? s.pos_b : static_cast<int>(t.size());
            QString part = t.mid(from, std::max(0, to - from)).replace(QChar::LineSeparator, u'\n');
            // Isolates only steer how a text is drawn around the names in it: a pasted or searched
            // copy holds what the reader saw.
            part.removeIf([](QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2069; });
            parts.push_back(std::move(part));
        }
        for (const Node* c = n->first; c; c = c->next) self(self, c);
    };
    walk(walk, root_);
    QString out = parts.join(u'\n');
    return out.toStdString();
}

bool Window::copy_selection() {
    if (!sel_a_key_ || !root_) return false;
    // The box the selection keeps to (its list, scroll box or layer), or its first text when it
    // keeps to the whole window.
    const Node* scope = find_key_in(root_, sel_scope_key_);
    const Node* box = scope && scope != root_ ? scope : find_key_in(root_, sel_a_key_);
    if (box && covered_by_layer(box)) return false;
    const QString text = QString::fromStdString(selected_text()).trimmed();
    if (text.isEmpty()) return false;
    QGuiApplication::clipboard()->setText(text);
    return true;
}

void Window::offer_selection() {
    QClipboard* clip = QGuiApplication::clipboard();
    if (!clip->supportsSelection()) return;
    const QString text = QString::fromStdString(selected_text()).trimmed();
    if (!text.isEmpty()) clip->setText(text, QClipboard::Selection);
}

void Window::clear_selection() {
    sel_a_key_ = sel_b_key_ = 0;
    let_go_of_held_row();
    ask_repaint(selection_moved());
}

void Window::show() {
    if (opts_.fullscreen)
        canvas_->showFullScreen();
    else
        canvas_->show();
    notify();
}
void Window::hide() {
    // Shown again, the canvas's pixels may be gone.
    over_kept_ = nullptr;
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
    if (!opts_.resizable) {
        if (on) {
            canvas_->setMinimumSize(opts_.min_size.isEmpty() ? QSize(0, 0) : opts_.min_size);
            canvas_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        } else {
            canvas_->setFixedSize(opts_.bounds.size());
        }
    }
    if (on)
        canvas_->showFullScreen();
    else
        canvas_->showNormal();
}

}  // namespace tfw
