#pragma once

// The dialogs, menus and popups open over the main window: one stack of layers, each with its
// state and an id taken when it opens. A kind's state is a plain struct of its feature; what the
// kind is (where it draws, what Escape and an outside press do to it, its view) is registered
// beside its view (ui/layer_kinds.cpp lists the registrations).

#include "app/view_types.h"
#include "ctx_menu/menu_model.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tfw {
class Element;
class Window;
struct MouseEvent;
}  // namespace tfw

namespace tamvex {

struct AppView;
class Layer;
struct LayerStack;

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

// The last popup closed by an outside press: its opener ignores a re-open for a moment, so the
// press that closed it cannot open it again through the button under the pointer.
struct CloseGuard {
    std::string_view key;
    std::uint64_t id = 0;
    Instant time;
};

// The sidebar's popup buttons between frames: the own-status popup's layer while it is open, the
// connection indicator's last laid-out box (width 0 until then), where the connection popup opens,
// and the popup's own box for the outside press.
struct SidebarPopups {
    std::optional<std::uint64_t> own_status_layer;
    float info_x = 0, info_y = 0;
    AnchorBox info_bounds;
    AnchorBox info_popup_bounds;
};

struct LayerStack {
    // Open layers in the order they opened; at most one of each kind.
    std::vector<Layer> open_layers;
    // Every opening takes the next number.
    std::uint64_t layer_counter = 0;
    std::optional<CloseGuard> menu_close_guard;
    // The context menu's model: its layer is open exactly while it holds a menu (`sync_context_menu`).
    ContextMenus context_menus;
    // Where the composer and the sidebar's own-user box were laid out last (window pixels): the
    // autocomplete popup and the own-status popup stand over them.
    AnchorBox composer_bounds;
    AnchorBox me_box_bounds;
    SidebarPopups sidebar_popups;
    // The profile card's panel where it was laid out last, for the outside press; the chat
    // header's pins button, which the pins panel hangs under.
    AnchorBox profile_card_bounds;
    AnchorBox pins_button_bounds;
    // The root render's memory of the last main-phase frame: which sounding layers were open, and
    // the channel the composer's placeholder was written for (outer empty: never written).
    std::uint32_t open_layers_mask = 0;
    // The settings window's section when it was last open: the gear opens it there again.
    std::uint8_t last_settings_section = 0;
    std::optional<std::optional<std::int64_t>> placeholder_channel;

    template <class T>
    T* find() {
        for (Layer& l : open_layers)
            if (auto* s = l.get_if<T>()) return s;
        return nullptr;
    }
    template <class T>
    const T* find() const {
        return const_cast<LayerStack*>(this)->find<T>();
    }
    // The id of the open layer of that kind, 0 when none.
    template <class T>
    std::uint64_t id_of() const {
        for (const Layer& l : open_layers)
            if (l.is<T>()) return l.id;
        return 0;
    }
    // An open layer of the same kind is replaced: the new one has a new id.
    template <class T>
    T& open(T state) {
        close<T>();
        open_layers.emplace_back(++layer_counter, std::move(state));
        return *open_layers.back().get_if<T>();
    }
    template <class T>
    bool close() {
        return std::erase_if(open_layers, [](const Layer& l) { return l.is<T>(); }) > 0;
    }
    bool close_id(std::uint64_t id);
    // Opens or closes the context menu's layer after its model changed.
    void sync_context_menu();
    // Whether the layer that had this id is still open (a late reply checks its dialog).
    bool is_open(std::uint64_t id) const;

    // The open layers of a group in drawing order.
    std::vector<const Layer*> in_draw_order(LayerGroup group) const;
    // The open layer Escape reaches first, or null.
    const Layer* first_for_escape() const;
    // Closes the first open layer in Escape's order; false when nothing was open.
    bool close_for_escape();
    // A press at a point: `drawn` holds the layers drawn in the last frame, `inside` those whose
    // panel holds the point. Every other drawn layer that closes on an outside press closes; a
    // guarded one stamps the guard with `guard_id`. True when something closed.
    bool close_outside(std::span<const std::uint64_t> drawn, std::span<const std::uint64_t> inside, Instant now);
    // Whether an opener of (key, id) falls within the re-open guard.
    bool guarded(std::string_view key, std::uint64_t id, Instant now) const;
    template <class T>
    bool reopen_guarded(std::uint64_t guard_id, Instant now) const {
        return guarded(layer_kind_of<T>().element_id, guard_id, now);
    }
};

}  // namespace tamvex
