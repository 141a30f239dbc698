/*
 * Drives a window as a user would and reads back what it shows, sending Qt events synchronously to
 * its widgets. Looking an element up in a window by id flushes the window first, so rectangles,
 * styles and text reflect earlier input. Gestures build on one another: a click is a move, a press
 * and a release, and the forms that take an id aim at the centre of the element's rectangle.
 * Pictures are compared either pixel for pixel or, against golden files, after smoothing both
 * sides.
 */
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <cstring>
#include <stdexcept>

#include "tfw/input.h"
#include "tfw/layout.h"
#include "tfw/state.h"
#include "tfw/text.h"
#include "tfw/window.h"

namespace tfw::testing {

void ensure_app() {
    if (QApplication::instance()) return;
    // Qt picks its platform plugin while the application is constructed, so this has to come
    // first. A platform already named in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // QApplication keeps references to these for its whole life, hence the statics.
    static int argc = 1;
    static char name[] = "tfw-test";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    QFont f("Noto Sans");
    f.setPixelSize(14);
    app->setFont(f);
    set_animations_suppressed(false);
}

std::unique_ptr<Window> TestWindows::open(Window::Build build, WindowOptions o) {
    ensure_app();
    // Replaces any clock the caller set. Only the address goes in, so this object must stay in
    // place while a window uses it.
    o.clock = &clock;
    auto w = std::make_unique<Window>(std::move(o), std::move(build));
    settle(*w);
    return w;
}

Node* lay_out(Element root, float w, float h) {
    static StateStore state;
    static ResolveEnv renv;
    // The environment is static, so it is reset here to keep one tree's inherited values out of
    // the next.
    renv = ResolveEnv{};
    // resolve_family maps this name to Noto Sans, the family ensure_app gives the application.
    renv.root.font_family = "Segoe UI";
    renv.root.color = Hsla{0, 0, 1, 1};
    resolve_tree(root.node(), nullptr, 0, renv);
    LayoutEnv env;
    env.state = &state;
    env.text = &text_cache();
    env.resolve = &renv;
    layout_tree(root.node(), w, h, env);
    return root.node();
}

Node* find_in(Node* n, std::string_view id) {
    return find_by_id(n, id);
}

void settle(Window& w) {
    // Posted events run first, so that what they change is part of the flushed frame.
    QCoreApplication::processEvents();
    w.flush();
}

Node* find(Window& w, std::string_view id) {
    w.flush();
    return w.find(id);
}

QRectF bounds(Window& w, std::string_view id) {
    Node* n = find(w, id);
    return n ? n->rect() : QRectF();
}

const Style& style(Window& w, std::string_view id) {
    Node* n = find(w, id);
    if (!n) throw std::runtime_error("no element " + std::string(id));
    return *n->cs;
}

std::string text_of(Window& w, std::string_view id) {
    Node* n = find(w, id);
    // Searches depth first in child order; the lambda receives itself because it cannot name
    // itself. A missing element and one without text both end as an empty string.
    auto first_text = [](auto&& self, Node* x) -> Node* {
        if (!x) return nullptr;
        if (x->kind == Kind::Text) return x;
        for (Node* c = x->first; c; c = c->next)
            if (Node* t = self(self, c)) return t;
        return nullptr;
    };
    Node* t = first_text(first_text, n);
    return t ? std::string(t->text) : std::string();
}

// `b` is the button that changed and `held` the buttons down after the event, as Qt reports them:
// a press has its button in both, a release only in `b`.
static void send_mouse(Window& w, QEvent::Type type, QPointF pos, Qt::MouseButton b, Qt::MouseButtons held,
                       Qt::KeyboardModifiers m, std::uint64_t stamp_ms = 0) {
    QWidget* c = w.widget();
    QMouseEvent ev(type, pos, c->mapToGlobal(pos), b, held, m);
    ev.setTimestamp(stamp_ms);
    QApplication::sendEvent(c, &ev);
}

void move_to(Window& w, QPointF pos, Qt::MouseButtons held) {
    w.flush();
    send_mouse(w, QEvent::MouseMove, pos, Qt::NoButton, held, {});
}

void hover(Window& w, std::string_view id) {
    // A missing element gives an empty rectangle, whose centre is (0, 0): the pointer goes there
    // and nothing is thrown, unlike in click().
    QRectF r = bounds(w, id);
    move_to(w, r.center());
}

void press_at(Window& w, QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, std::uint64_t stamp_ms) {
    w.flush();
    send_mouse(w, QEvent::MouseButtonPress, pos, b, b, m, stamp_ms);
}

void release_at(Window& w, QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, std::uint64_t stamp_ms) {
    w.flush();
    send_mouse(w, QEvent::MouseButtonRelease, pos, b, Qt::NoButton, m, stamp_ms);
}

void click_at(Window& w, QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m) {
    // Each step flushes before it sends, so a frame changed by the move is in place for the press.
    move_to(w, pos);
    press_at(w, pos, b, m);
    release_at(w, pos, b, m);
}

void click(Window& w, std::string_view id, Qt::MouseButton b, Qt::KeyboardModifiers m) {
    QRectF r = bounds(w, id);
    // An element of zero width or height is refused here too.
    if (r.isEmpty()) throw std::runtime_error("no element to click: " + std::string(id));
    click_at(w, r.center(), b, m);
}

void double_click(Window& w, std::string_view id) {
    // Taken once, so the second click lands on the same point even if the first moved the element.
    QPointF p = bounds(w, id).center();
    click_at(w, p);
    w.flush();
    // Qt delivers the second press of a double click as this event in place of a press.
    send_mouse(w, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton, {});
    release_at(w, p);
}

void drag(Window& w, QPointF from, QPointF to, int steps) {
    move_to(w, from);
    press_at(w, from);
    for (int i = 1; i <= steps; ++i) {
        // From x = 0 to 100 in 4 steps the moves go to 25, 50, 75 and 100, so the last is at `to`.
        // With no steps, only the press and the release are sent.
        QPointF p = from + (to - from) * (static_cast<double>(i) / steps);
        move_to(w, p, Qt::LeftButton);
        settle(w);
    }
    release_at(w, to);
}

void wheel(Window& w, std::string_view id, float dy) {
    wheel(w, id, QPointF(0, dy));
}

void wheel(Window& w, std::string_view id, QPointF pixels) {
    QRectF r = bounds(w, id);
    QWidget* c = w.widget();
    QPointF p = r.center();
    const QPoint px = pixels.toPoint();
    // Qt counts 120 angle units to a notch, so kWheelNotchPx pixels become 120. Both deltas round
    // to whole numbers.
    QWheelEvent ev(p, c->mapToGlobal(p), px, (pixels * 120 / kWheelNotchPx).toPoint(), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &ev);
}

void wheel_notches(Window& w, std::string_view id, int notches) {
    QRectF r = bounds(w, id);
    QWidget* c = w.widget();
    QPointF p = r.center();
    // The null pixel delta marks a wheel that reports only its angle: 3 notches give 360, and a
    // positive count turns away from the user.
    QWheelEvent ev(p, c->mapToGlobal(p), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &ev);
}

void key(Window& w, Qt::Key k, Qt::KeyboardModifiers m) {
    w.flush();
    QTest::keyClick(w.widget(), k, m);
}

namespace {
// A widget's focusWidget() does not depend on the window being active.
QWidget* focus_target(Window& w) {
    QWidget* f = w.widget()->focusWidget();
    return f ? f : w.widget();
}
}  // namespace

void key_focused(Window& w, Qt::Key k, Qt::KeyboardModifiers m, const QString& text) {
    w.flush();
    QKeyEvent press(QEvent::KeyPress, k, m, text);
    QKeyEvent release(QEvent::KeyRelease, k, m, text);
    QApplication::sendEvent(focus_target(w), &press);
    // The target is looked up again, since the press may have moved the focus.
    QApplication::sendEvent(focus_target(w), &release);
}

void type_focused(Window& w, std::string_view utf8) {
    // Goes by UTF-16 unit, so a character outside the basic plane arrives as two events. Printable
    // ASCII gets its key code, 'a' becoming Qt::Key_A; the rest is carried by the text alone.
    for (QChar c : QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())))
        key_focused(w, c.isPrint() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown,
                    {}, QString(c));
}

void type(TextInput& in, std::string_view utf8) {
    QTest::keyClicks(in.widget(), QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())));
}

void key_input(TextInput& in, Qt::Key k, Qt::KeyboardModifiers m) {
    QTest::keyClick(in.widget(), k, m);
}

QImage render(Window& w, qreal dpr) {
    w.flush();
    return w.render(dpr);
}

QImage paint_whole(Window& w) {
    const QSize size = w.widget()->size();
    // One pixel for each logical pixel; a new image's memory is uninitialised, so it is filled
    // before painting.
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::magenta);
    w.repaint_part(img, QRect(QPoint(0, 0), size));
    return img;
}

int differing_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    // Rows alike byte for byte in one format are alike pixel for pixel; only the others are read a
    // pixel at a time, which for a whole window was most of a repaint test's run.
    const bool bytes_tell = a.format() == b.format() && a.depth() >= 8 && a.colorTable() == b.colorTable();
    // Leaves out the padding that aligns scan lines to 4 bytes: a 10-pixel row of 24-bit colour
    // compares 30 bytes of 32.
    const auto row_bytes = static_cast<std::size_t>(a.width()) * static_cast<std::size_t>(a.depth() / 8);
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        if (bytes_tell && std::memcmp(a.constScanLine(y), b.constScanLine(y), row_bytes) == 0) continue;
        // pixel() gives the same colour form for any format, so pictures of different formats can
        // be compared.
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    }
    return n;
}

namespace {

// Halves the picture with a box filter, so a glyph edge that moved by a pixel differs little.
QImage smooth(const QImage& in) {
    QImage src = in.convertToFormat(QImage::Format_ARGB32);
    // Halves round down: 5 columns give 2 blocks, over columns 0 to 3. A side of one pixel stays
    // one, and the clamps below then read it twice.
    int w = std::max(1, src.width() / 2), h = std::max(1, src.height() / 2);
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        const auto* s0 = reinterpret_cast<const QRgb*>(src.constScanLine(std::min(2 * y, src.height() - 1)));
        const auto* s1 =
            reinterpret_cast<const QRgb*>(src.constScanLine(std::min(2 * y + 1, src.height() - 1)));
        for (int x = 0; x < w; ++x) {
            int x0 = std::min(2 * x, src.width() - 1), x1 = std::min(2 * x + 1, src.width() - 1);
            QRgb p[4] = {s0[x0], s0[x1], s1[x0], s1[x1]};
            int r = 0, g = 0, b = 0, a = 0;
            // One pixel at 160 among three at 0 averages 40, which the default tolerance accepts;
            // one at 255 averages 63 and counts as bad.
            for (QRgb q : p) r += qRed(q), g += qGreen(q), b += qBlue(q), a += qAlpha(q);
            d[x] = qRgba(r / 4, g / 4, b / 4, a / 4);
        }
    }
    return out;
}

}  // namespace

GoldenResult compare_golden(const QImage& actual, const std::string& path, double max_mismatch, int tol) {
    GoldenResult r;
    QString qpath = QString::fromStdString(path);
    if (qEnvironmentVariableIntValue("TFW_UPDATE_GOLDEN") == 1) {
        QDir().mkpath(QFileInfo(qpath).absolutePath());
        QImage out = actual.convertToFormat(QImage::Format_ARGB32);
        out.setDevicePixelRatio(1);
        r.updated = out.save(qpath, "PNG");
        r.ok = r.updated;
        r.message = r.updated ? "golden written" : "could not write " + path;
        return r;
    }
    QImage golden(qpath);
    // Null for a file that cannot be decoded as well as for an absent one; `ok` keeps its default
    // of false.
    if (golden.isNull()) {
        r.message = "missing golden " + path + " (run with TFW_UPDATE_GOLDEN=1)";
        return r;
    }
    // Sizes are in device pixels, so a picture rendered at another scale stops here. Past this
    // check one pair of loop bounds serves both pictures.
    if (golden.size() != actual.size()) {
        r.message = "size differs from golden";
        return r;
    }
    QImage a = smooth(actual), g = smooth(golden);
    long long bad = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pg = reinterpret_cast<const QRgb*>(g.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // The largest channel difference decides, so a pixel counts once however many channels
            // are off.
            int d =
                std::max({std::abs(qRed(pa[x]) - qRed(pg[x])), std::abs(qGreen(pa[x]) - qGreen(pg[x])),
                          std::abs(qBlue(pa[x]) - qBlue(pg[x])), std::abs(qAlpha(pa[x]) - qAlpha(pg[x]))});
            if (d > tol) ++bad;
        }
    }
    // A fraction of the smoothed pixels: 800 by 600 shrinks to 120000, of which the default limit
    // allows 60.
    r.mismatch = static_cast<double>(bad) / (static_cast<double>(a.width()) * a.height());
    r.ok = r.mismatch <= max_mismatch;
    r.message = "mismatch " + std::to_string(r.mismatch * 100) + "% of pixels";
    return r;
}

}  // namespace tfw::testing
