#pragma once

// The dialogs, menus and popups open over the main window: one stack of layers, each with its
// state and an id taken when it opens. A kind's state is a plain struct of its feature; what the
// kind is (where it draws, what Escape and an outside press do to it, its view) is registered
// beside its view (ui/layer_kinds.cpp lists the registrations). Commands and views reach the stack
// through app/layers/layer.h; this header is for the files that walk it.

#include "app/layers/layer.h"
#include "app/view_types.h"
#include "ctx_menu/menu_model.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

// The last popup an outside press closed, for its opener's re-open guard.
struct CloseGuard {
    std::string_view key;
    std::uint64_t id = 0;
    Instant time;
};

struct LayerStack : LayerMemory {
    // Open layers in the order they opened; at most one of each kind.
    std::vector<Layer> open_layers;
    // Every opening takes the next number.
    std::uint64_t layer_counter = 0;
    std::optional<CloseGuard> menu_close_guard;
    // The context menu's model: its layer is open exactly while it holds a menu.
    ContextMenus context_menus;
    // The root render's memory of the last main-phase frame: which sounding layers were open, and
    // the composer's placeholder as last written (empty: never written).
    std::uint32_t open_layers_mask = 0;
    // Which of the layers that hold much while open (long lists, pictures, big replies) were open.
    std::uint32_t holding_layers_mask = 0;
    // Frames until the texts such a layer's close let go are freed, for the heap's second trim.
    std::uint8_t trim_heap_in_frames = 0;
    std::optional<std::string> placeholder_text;

    // The open layers of a group in drawing order.
    std::vector<const Layer*> in_draw_order(LayerGroup group) const;
    // The open layer Escape reaches first, or null.
    const Layer* first_for_escape() const;
    // Closes the first open layer in Escape's order; false when nothing was open.
    bool close_for_escape();
    // A press at a point: `drawn` holds the layers drawn in the last frame, `inside` those whose
    // panel holds the point. Every other drawn layer that closes on an outside press closes; a
    // guarded one stamps the guard with `guard_id`. True when something closed.
    bool close_outside(std::span<const std::uint64_t> drawn, std::span<const std::uint64_t> inside,
                       Instant now);
};

}  // namespace tamvex
