#pragma once

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <Qt>
#include <string>
#include <string_view>

#include "tfw/element.h"

namespace tfw {
class Window;
class TextInput;
}  // namespace tfw

// Helpers for UI tests: the frame is data, and input goes through the canvas's real event handlers.
namespace tfw::testing {

// Creates the application object once (offscreen platform, pinned fonts) for tests.
void ensure_app();
// Resolves and lays out a tree built outside a window (fresh state), for layout tables.
Node* lay_out(Element root, float w, float h);
// Finds an element by id in a laid-out tree.
Node* find_in(Node* root, std::string_view id);

// Runs posted events and any pending frame.
void settle(Window& w);
Node* find(Window& w, std::string_view id);
// Bounds of an element by id; an empty rectangle when it is not in the frame.
QRectF bounds(Window& w, std::string_view id);
// The resolved style (hover and inherited text applied) of an element; throws when missing.
const Style& style(Window& w, std::string_view id);
// The text of a text element, or of the first text element inside it.
std::string text_of(Window& w, std::string_view id);

void move_to(Window& w, QPointF pos, Qt::MouseButtons held = Qt::NoButton);
void hover(Window& w, std::string_view id);
// `stamp_ms`: the window system's time the event carries (0: none, as Qt's own synthetic events).
void press_at(Window& w, QPointF pos, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {},
              std::uint64_t stamp_ms = 0);
void release_at(Window& w, QPointF pos, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {},
                std::uint64_t stamp_ms = 0);
void click_at(Window& w, QPointF pos, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {});
void click(Window& w, std::string_view id, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {});
void double_click(Window& w, std::string_view id);
void drag(Window& w, QPointF from, QPointF to, int steps = 4);
// A touchpad's scroll of so many pixels (x sideways), and a mouse wheel turned so many notches.
void wheel(Window& w, std::string_view id, float dy);
void wheel(Window& w, std::string_view id, QPointF pixels);
void wheel_notches(Window& w, std::string_view id, int notches);
// Key press on the window's canvas (bindings, key handlers).
void key(Window& w, Qt::Key k, Qt::KeyboardModifiers m = {});
// Key press where Qt would deliver it in the real window: the window's focus widget (an input
// that has the focus, or the canvas). `text` is what the key types.
void key_focused(Window& w, Qt::Key k, Qt::KeyboardModifiers m = {}, const QString& text = {});
// Types text (any script) key by key into whatever holds the window's focus.
void type_focused(Window& w, std::string_view utf8);
// Types into an input through its widget's key events.
void type(TextInput& in, std::string_view utf8);
void key_input(TextInput& in, Qt::Key k, Qt::KeyboardModifiers m = {});

QImage render(Window& w, qreal dpr = 1);
// The whole window painted at once as a partial repaint paints, over magenta so that a pixel no
// paint reached shows: what a picture kept from the parts the window asked for must equal.
QImage paint_whole(Window& w);
// Pixels that differ between two pictures of one size; -1 when the sizes differ.
int differing_pixels(const QImage& a, const QImage& b);

// Counts the paint events of the widgets it is installed on: an editor rendered, or repainted.
struct PaintCount : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        n += e->type() == QEvent::Paint;
        return false;
    }
};

// Compares a picture with a committed golden PNG; tolerant to small text rasterisation drift.
// With TFW_UPDATE_GOLDEN=1 in the environment the golden file is written instead.
struct GoldenResult {
    bool ok = false;
    bool updated = false;
    double mismatch = 0;  // fraction of differing pixels after smoothing
    std::string message;
};
GoldenResult compare_golden(const QImage& actual, const std::string& golden_path,
                            double max_mismatch = 0.0005, int channel_tolerance = 40);

}  // namespace tfw::testing
