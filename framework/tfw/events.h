#pragma once

#include <QPointF>
#include <QString>
#include <Qt>
#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tfw {

class Window;
struct Node;
class Element;

struct Event {
    Window* window = nullptr;
    Node* target = nullptr;   // the deepest element under the pointer (or the focused one)
    Node* current = nullptr;  // the element whose handler runs
    bool stopped = false;
    bool capture = false;  // true while in the capture phase
    // Keeps elements further along the path (outer ones while bubbling) from seeing the event.
    void stop_propagation() { stopped = true; }
    // Asks the window for a new frame (handlers whose events do not rebuild by themselves).
    void request_frame() const;
};

struct MouseEvent : Event {
    QPointF pos;  // window coordinates, logical pixels
    Qt::MouseButton button = Qt::NoButton;  // moves: the left button while it is held
    Qt::KeyboardModifiers mods;
    int click_count = 1;
    // When the window system made the event, in ms on its own clock (0: unknown, as for synthetic
    // events): a stalled UI thread handles two presses closer together than they were made.
    std::uint64_t stamp_ms = 0;
    // Over a text element: the UTF-8 byte offset of the character under the pointer and the tag of
    // its span (0 when the span has none).
    std::optional<std::size_t> text_byte;
    uint32_t text_tag = 0;
};
using ClickEvent = MouseEvent;

// What one notch of a mouse wheel scrolls; a touchpad's pixels and a fine wheel's part-notches
// come as their share of it.
inline constexpr double kWheelNotchPx = 48;

struct WheelEvent : Event {
    QPointF pos;
    QPointF delta;  // pixels, positive y scrolls content up (towards earlier rows)
    Qt::KeyboardModifiers mods;
};

struct HoverEvent : Event {
    bool entered = false;
};

struct KeyEvent : Event {
    int key = 0;
    Qt::KeyboardModifiers mods;
    QString text;
    std::string_view keystroke;  // "ctrl-c", "shift-enter", "escape", "a"
    bool repeat = false;         // the system's auto-repeat of a held key
};

// "ctrl-shift-a" from a key and modifiers.
std::string keystroke_name(int key, Qt::KeyboardModifiers mods);

struct ActionEvent : Event {
    std::string_view action;
    // False leaves the key to the next handler of the action further out, then to other bindings
    // and key handlers.
    bool handled = true;
};

struct FileDropEvent : Event {
    QPointF pos;
    std::vector<QString> paths;
};

// A drag inside the window: the source fills payload (and optionally a picture) when it starts.
struct DragStartEvent : Event {
    QPointF pos;
    std::any payload;
    std::function<Element()> picture;
    // Runs once when the drag ends, dropped or not.
    std::function<void()> ended;
    bool cancel = false;
};

struct DragEvent : Event {
    QPointF pos;
    const std::any* payload = nullptr;
    bool accepted = false;  // set by a drag-over handler to mark this element as the drop target
};

}  // namespace tfw
