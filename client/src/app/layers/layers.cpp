#include "app/layers/state.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace tamvex {

namespace {

using namespace std::chrono_literals;

constexpr auto kReopenGuard = 350ms;

// One row per alternative of LayerState, in its order. Drawing follows the root's stacking order,
// Escape its precedence from the image viewer down to the settings window.
constexpr std::array<LayerKindInfo, kLayerKinds> kKinds{{
    {"settings", LayerGroup::Popup, 1, 19, OutsidePress::Stays, {}},
    {"qr", LayerGroup::Popup, 4, 8, OutsidePress::ClosesGuarded, "qr"},
    {"mm", LayerGroup::Popup, 5, 7, OutsidePress::ClosesGuarded, "mm"},
    {"pins", LayerGroup::Popup, 6, 12, OutsidePress::ClosesGuarded, "pins"},
    {"fwd", LayerGroup::Modal, 2, 6, OutsidePress::Stays, {}},
    {"cf", LayerGroup::Modal, 4, 4, OutsidePress::Stays, {}},
    {"imenu", LayerGroup::Modal, 8, 15, OutsidePress::Closes, {}},
    // The menu's own rule decides what an outside press closes (a press in its submenu does not).
    {"ctx-menu", LayerGroup::Popup, 11, 2, OutsidePress::Stays, {}},
    {"mdmenu", LayerGroup::Popup, 12, 16, OutsidePress::Closes, {}},
    {"status-pop", LayerGroup::Popup, 7, 11, OutsidePress::ClosesGuarded, "st"},
    {"dlg", LayerGroup::Modal, 1, 5, OutsidePress::Stays, {}},
    {"voice-mixer", LayerGroup::Modal, 5, 13, OutsidePress::Stays, {}},
    {"lightbox", LayerGroup::Modal, 7, 1, OutsidePress::Stays, {}},
    {"stream-pick", LayerGroup::Modal, 6, 14, OutsidePress::Stays, {}},
    {"pr", LayerGroup::Modal, 3, 3, OutsidePress::Stays, {}},
    // Its own close records the re-open guard: the root closes it on an outside press.
    {"xp", LayerGroup::Popup, 8, 10, OutsidePress::Stays, {}},
}};

bool holds(std::span<const std::uint64_t> ids, std::uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

const LayerKindInfo& layer_kind_info(std::size_t kind) {
    return kKinds.at(kind);
}

std::uint64_t layer_guard_id(const Layer& layer) {
    if (const auto* qr = std::get_if<QuickReactions>(&layer.state)) return std::uint64_t(qr->message_id);
    if (const auto* mm = std::get_if<MessageMenu>(&layer.state)) return std::uint64_t(mm->message_id);
    return 0;
}

bool LayerStack::close_id(std::uint64_t id) {
    return std::erase_if(open_layers, [id](const Layer& l) { return l.id == id; }) > 0;
}

bool LayerStack::is_open(std::uint64_t id) const {
    return id != 0 && std::any_of(open_layers.begin(), open_layers.end(), [id](const Layer& l) { return l.id == id; });
}

std::vector<const Layer*> LayerStack::in_draw_order(LayerGroup group) const {
    std::vector<const Layer*> out;
    for (const Layer& l : open_layers)
        if (layer_kind_info(l.kind()).group == group) out.push_back(&l);
    std::stable_sort(out.begin(), out.end(), [](const Layer* a, const Layer* b) {
        return layer_kind_info(a->kind()).draw_order < layer_kind_info(b->kind()).draw_order;
    });
    return out;
}

void LayerStack::sync_context_menu() {
    if (!context_menus.context_menu)
        close<ContextMenuLayer>();
    else if (!find<ContextMenuLayer>())
        open(ContextMenuLayer{});
}

const Layer* LayerStack::first_for_escape() const {
    auto first = std::min_element(open_layers.begin(), open_layers.end(), [](const Layer& a, const Layer& b) {
        return layer_kind_info(a.kind()).escape_rank < layer_kind_info(b.kind()).escape_rank;
    });
    return first == open_layers.end() ? nullptr : &*first;
}

bool LayerStack::close_for_escape() {
    const Layer* first = first_for_escape();
    if (!first) return false;
    if (std::holds_alternative<ContextMenuLayer>(first->state) && context_menus.context_menu) {
        // The submenu goes first, then the menu, without a close mark.
        MenuHost quiet;
        context_menus.escape(quiet);
        sync_context_menu();
        return true;
    }
    // A dialog whose request is under way stays; Escape is still taken.
    if (const auto* d = std::get_if<ServerDialog>(&first->state); d && d->busy) return true;
    if (const auto* p = std::get_if<Prompt>(&first->state); p && p->busy) return true;
    close_id(first->id);
    return true;
}

bool LayerStack::close_outside(std::span<const std::uint64_t> drawn, std::span<const std::uint64_t> inside,
                               Instant now) {
    bool closed = false;
    for (auto it = open_layers.begin(); it != open_layers.end();) {
        const LayerKindInfo& info = layer_kind_info(it->kind());
        if (info.outside == OutsidePress::Stays || !holds(drawn, it->id) || holds(inside, it->id)) {
            ++it;
            continue;
        }
        if (info.outside == OutsidePress::ClosesGuarded) menu_close_guard = CloseGuard{info.guard_key, layer_guard_id(*it), now};
        it = open_layers.erase(it);
        closed = true;
    }
    return closed;
}

bool LayerStack::guarded(std::string_view key, std::uint64_t id, Instant now) const {
    return menu_close_guard && menu_close_guard->key == key && menu_close_guard->id == id &&
           now - menu_close_guard->time < kReopenGuard;
}

}  // namespace tamvex
