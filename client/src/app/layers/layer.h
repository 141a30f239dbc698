#pragma once

// One open layer and what its kind is, and what a command or a view does with the stack: find,
// open and close a kind's layer, ask whether a layer is still open, read where a popup stands.
// The stack's own fields (app/layers/state.h) are for the files that walk it: the layers' own
// commands, the root's draw and the frame steps.

#include "app/view_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tfw {
class Element;
class Window;
struct MouseEvent;
}  // namespace tfw

namespace tamvex {

struct AppView;
class Layer;
struct LayerStack;
struct ContextMenus;

struct AnchorBox {
    float x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const AnchorBox&, const AnchorBox&) = default;
};

// Popups draw under the toast, modals above it.
enum class LayerGroup : std::uint8_t { Popup, Modal };

// What a press outside a drawn layer does.
enum class OutsidePress : std::uint8_t { Stays, Closes, ClosesGuarded };

// What a kind of layer is. Every kind has one record, filled once by its view file's registration;
// a kind that was never registered draws nothing, closes last on Escape and stays on a press.
struct LayerKind {
    using View = std::optional<tfw::Element> (*)(AppView& app, tfw::Window& window, const Layer& layer);
    std::string_view element_id;  // the layer's panel in the frame; also its close guard's key
    LayerGroup group = LayerGroup::Popup;
    std::uint8_t draw_order = 0;      // within its group, lower draws first (under the later ones)
    std::uint8_t escape_rank = 0xFF;  // lower closes first on Escape
    OutsidePress outside = OutsidePress::Stays;
    // Builds the open layer, or nothing (its target is gone). The element, or one inside it,
    // carries `element_id`: a press inside it does not close it.
    View view = nullptr;
    // The id a guarded closer stamps (the message of a menu); none: 0.
    std::uint64_t (*guard_id)(const Layer&) = nullptr;
    // Escape's own rule, instead of closing the layer (the context menu's submenu goes first).
    void (*escape)(LayerStack&, Layer&) = nullptr;
    // A press outside the drawn layer, for a kind that decides itself what it closes.
    void (*outside_press)(AppView&, const tfw::MouseEvent&) = nullptr;
};

// The record of kind T; its address names the kind.
template <class T>
LayerKind& layer_kind_of() {
    static LayerKind kind;
    return kind;
}
void note_layer_kind(const LayerKind* kind);
// The kinds registered so far, in the order they were.
std::span<const LayerKind* const> registered_layer_kinds();
template <class T>
void register_layer_kind(const LayerKind& info) {
    layer_kind_of<T>() = info;
    note_layer_kind(&layer_kind_of<T>());
}

// One open layer: its id, its kind and the kind's state.
class Layer {
  public:
    template <class T>
    Layer(std::uint64_t id, T state)
        : id(id),
          kind(&layer_kind_of<T>()),
          state_(new T(std::move(state)), [](void* p) { delete static_cast<T*>(p); }) {}

    template <class T>
    bool is() const {
        return kind == &layer_kind_of<T>();
    }
    template <class T>
    T* get_if() {
        return is<T>() ? static_cast<T*>(state_.get()) : nullptr;
    }
    template <class T>
    const T* get_if() const {
        return is<T>() ? static_cast<const T*>(state_.get()) : nullptr;
    }

    std::uint64_t id = 0;
    const LayerKind* kind = nullptr;

  private:
    std::unique_ptr<void, void (*)(void*)> state_;
};

// The sidebar's popup buttons between frames: the connection indicator's last laid-out box (width 0
// until then), where the connection popup opens, and the popup's own box for the outside press.
struct SidebarPopups {
    float info_x = 0, info_y = 0;
    AnchorBox info_bounds;
    AnchorBox info_popup_bounds;
};

struct SettingsInputs;

// What the stack keeps for the layers' openers between frames.
struct LayerMemory {
    // Where the composer and the sidebar's own-user box were laid out last (window pixels): the
    // autocomplete popup and the own-status popup stand over them.
    AnchorBox composer_bounds;
    AnchorBox me_box_bounds;
    SidebarPopups sidebar_popups;
    // The profile card's panel where it was laid out last, for the outside press; the chat
    // header's pins button, which the pins panel hangs under.
    AnchorBox profile_card_bounds;
    AnchorBox pins_button_bounds;
    // The panel of the dialog over the toast, while one is drawn: the toast stands below it.
    AnchorBox modal_panel_bounds;
    // What the user works on, which the toast keeps clear of, as laid out last: the line of the
    // control the last left press went to (`worked_key`: that line's element); and the toast's card
    // of the status text of `toast_serial`.
    std::uint64_t worked_key = 0;
    AnchorBox worked_line, toast_bounds;
    std::uint64_t tab_focus_seen = 0;  // what Tab had reached at the last frame's end
    std::uint64_t toast_serial = 0;
    // The window's size of the last frame: the popups placed at a spot of it close when it changes.
    float window_w = 0, window_h = 0;
    // What a popup placed at a spot stands by: the row of a list (or a scrolled box) the pointer
    // pressed in, by its element id, and where that row was laid out. `stamp` is the layer counter
    // at the press, then the popup's own stamp once it is bound to it. A press serves the popups
    // opened until the first frame after its release.
    struct SpotTarget {
        std::string id;
        AnchorBox box;
        // The element with an id nearest the press inside that row: a popup following the row
        // moves by its shift, which a row's own spacing (a list's first row) does not share.
        std::string inner;
        AnchorBox inner_box;
        std::uint64_t stamp = 0;
        bool pressed = false, released = false;
        bool in_layer = false;  // the press fell in a popup (a menu's row)
    };
    SpotTarget pressed_row, spot_target;
    // The profile card's row, its stamp the card's serial. The card is read while the lists move on
    // their own (presence reorders the members, messages come in), so only a wheel that moves its
    // row, or the row going, closes it.
    SpotTarget card_row;
    bool wheeled = false;  // a wheel came since the last layout
    // The settings window's section when it was last open: the gear opens it there again.
    std::uint8_t last_settings_section = 0;
    // Its text inputs while it is closed (app/settings/state.h).
    std::shared_ptr<SettingsInputs> settings_inputs;
    // The completion popup as its list was last brought into view: its token (where it starts and
    // the caret it was built for) and its highlighted row; `end` 0: no popup.
    struct CompletionShown {
        std::size_t start = 0, end = 0, selected = 0;
        friend bool operator==(const CompletionShown&, const CompletionShown&) = default;
    } completion_shown;
    // The last frame laid the composer out.
    bool composer_laid_out = false;
};

// The stack's open layers of one kind: at most one of each.
Layer* find_layer(LayerStack& stack, const LayerKind* kind);
const Layer* find_layer(const LayerStack& stack, const LayerKind* kind);
// An open layer of the same kind is replaced: the new one takes the next id.
Layer& open_layer(LayerStack& stack, Layer layer);
bool close_layer(LayerStack& stack, const LayerKind* kind);
bool close_layer_id(LayerStack& stack, std::uint64_t id);
// Whether the layer that had this id is still open (a late reply checks its dialog).
bool layer_is_open(const LayerStack& stack, std::uint64_t id);

template <class T>
T* find_layer(LayerStack& stack) {
    Layer* l = find_layer(stack, &layer_kind_of<T>());
    return l ? l->get_if<T>() : nullptr;
}
template <class T>
const T* find_layer(const LayerStack& stack) {
    const Layer* l = find_layer(stack, &layer_kind_of<T>());
    return l ? l->get_if<T>() : nullptr;
}
// The id of the open layer of that kind, 0 when none.
template <class T>
std::uint64_t layer_id(const LayerStack& stack) {
    const Layer* l = find_layer(stack, &layer_kind_of<T>());
    return l ? l->id : 0;
}
template <class T>
T& open_layer(LayerStack& stack, T state) {
    return *open_layer(stack, Layer(0, std::move(state))).get_if<T>();
}
template <class T>
bool close_layer(LayerStack& stack) {
    return close_layer(stack, &layer_kind_of<T>());
}

// The context menu's model; its layer is open exactly while it holds a menu.
ContextMenus& context_menus(LayerStack& stack);
const ContextMenus& context_menus(const LayerStack& stack);
// Opens or closes the context menu's layer after its model changed.
void sync_context_menu(LayerStack& stack);
// The context menu goes without a close mark (something opens over it).
void drop_context_menu(LayerStack& stack);

LayerMemory& layer_memory(LayerStack& stack);
const LayerMemory& layer_memory(const LayerStack& stack);

// The last popup closed by an outside press: its opener ignores a re-open of (key, id) for a
// moment, so the press that closed it cannot open it again through the button under the pointer.
void stamp_close_guard(LayerStack& stack, std::string_view key, std::uint64_t id, Instant now);
bool reopen_guarded(const LayerStack& stack, std::string_view key, std::uint64_t id, Instant now);
template <class T>
bool reopen_guarded(const LayerStack& stack, std::uint64_t guard_id, Instant now) {
    return reopen_guarded(stack, layer_kind_of<T>().element_id, guard_id, now);
}
// Closes the layer as a press outside it would: a guarded kind stamps its guard.
void close_layer_by_press(LayerStack& stack, std::uint64_t id, Instant now);
// The log-out: every layer and the context menu's model go, the sidebar forgets its popups.
void close_all_layers(LayerStack& stack);

}  // namespace tamvex
