/*
 * Records the virtual-key code of key presses while a capture runs. An event filter on the
 * application sees each press, turns it into a code and leaves it in a thread-local variable, from
 * which take_captured_vk reads and clears it. The filter pointer and the code belong to one
 * thread, so install, take and remove must run on the Qt application's thread. Only the running
 * flag is shared across threads.
 */
#include "platform/global_hotkeys/key_capture.h"

#include "platform/global_hotkeys/vk_keysym.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <optional>

namespace tamvex {

namespace {

thread_local std::int32_t t_captured_vk = 0;

// The X connection Qt reads the keys from; none off X11.
Display* qt_display() {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// What tells one key press from the next. Delivery reuses one event object (one stack frame) for
// every press, so its address says nothing.
struct PressKey {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    quint32 native_vk = 0;
    quint32 native_scan = 0;
    quint64 timestamp = 0;
    bool repeat = false;
    QString text;

    static PressKey of(const QKeyEvent& e) {
        return {e.key(), e.modifiers(), e.nativeVirtualKey(), e.nativeScanCode(), e.timestamp(),
                e.isAutoRepeat(), e.text()};
    }
    bool operator==(const PressKey&) const = default;
};

class KeyCaptureFilter final : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // One key press reaches the filter once per receiver on its way up; record it once.
            PressKey seen = PressKey::of(*key);
            // The timestamp sets a second real press of the same key apart, while the same press
            // passed on to a parent has every field equal and is skipped.
            if (!last_ || seen != *last_) {
                last_ = std::move(seen);
                Display* d = qt_display();
                std::uint32_t vk = d ? vk_of_x_key(d, key->nativeScanCode(), key->nativeVirtualKey())
                                     : keysym_to_vk(key->nativeVirtualKey());
                // The Qt key is the last resort; the keypad flag keeps a keypad 5 (0x65) distinct
                // from the 5 of the top row (0x35).
                if (!vk) vk = qt_key_to_vk(key->key(), key->modifiers().testFlag(Qt::KeypadModifier));
                // A press without a code leaves the earlier recorded one in place.
                if (vk) t_captured_vk = static_cast<std::int32_t>(vk);
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::optional<PressKey> last_;
};

thread_local KeyCaptureFilter* t_filter = nullptr;
// Atomic because other threads ask for it, and they cannot see this thread's t_filter.
std::atomic<bool> g_capture_running{false};

}  // namespace

std::int32_t captured_vk() {
    return t_captured_vk;
}
void set_captured_vk(std::int32_t vk) {
    t_captured_vk = vk;
}
std::int32_t take_captured_vk() {
    std::int32_t v = t_captured_vk;
    t_captured_vk = 0;
    return v;
}

bool install_key_capture_filter() {
    if (t_filter) return true;
    auto* app = QCoreApplication::instance();
    // Qt runs an event filter only when it lives in the same thread as the object it watches.
    if (!app || app->thread() != QThread::currentThread()) return false;
    t_filter = new KeyCaptureFilter;
    app->installEventFilter(t_filter);
    set_key_capture_running(true);
    return true;
}

void remove_key_capture_filter() {
    if (!t_filter) return;
    // The application may already be gone at shutdown; the filter is deleted and the flag cleared
    // all the same.
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(t_filter);
    delete t_filter;
    t_filter = nullptr;
    set_key_capture_running(false);
}

bool key_capture_filter_installed() {
    return t_filter != nullptr;
}

bool key_capture_running() {
    return g_capture_running.load();
}

void set_key_capture_running(bool on) {
    g_capture_running.store(on);
}

}  // namespace tamvex
