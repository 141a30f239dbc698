#include "app/layers/state.h"

#include "app/layers/popups.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace tamvex {

namespace {

using namespace std::chrono_literals;

constexpr auto kReopenGuard = 350ms;

bool holds(std::span<const std::uint64_t> ids, std::uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::vector<const LayerKind*>& kinds() {
    static std::vector<const LayerKind*> list;
    return list;
}

}  // namespace

void note_layer_kind(const LayerKind* kind) {
    if (std::find(kinds().begin(), kinds().end(), kind) == kinds().end()) kinds().push_back(kind);
}

std::span<const LayerKind* const> registered_layer_kinds() {
    return kinds();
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
        if (l.kind->group == group) out.push_back(&l);
    std::stable_sort(out.begin(), out.end(), [](const Layer* a, const Layer* b) {
        return a->kind->draw_order < b->kind->draw_order;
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
        return a.kind->escape_rank < b.kind->escape_rank;
    });
    return first == open_layers.end() ? nullptr : &*first;
}

bool LayerStack::close_for_escape() {
    const Layer* first = first_for_escape();
    if (!first) return false;
    Layer& layer = const_cast<Layer&>(*first);
    if (layer.kind->escape)
        layer.kind->escape(*this, layer);
    else
        close_id(layer.id);
    return true;
}

bool LayerStack::close_outside(std::span<const std::uint64_t> drawn, std::span<const std::uint64_t> inside,
                               Instant now) {
    bool closed = false;
    for (auto it = open_layers.begin(); it != open_layers.end();) {
        const LayerKind& kind = *it->kind;
        if (kind.outside == OutsidePress::Stays || !holds(drawn, it->id) || holds(inside, it->id)) {
            ++it;
            continue;
        }
        if (kind.outside == OutsidePress::ClosesGuarded)
            menu_close_guard = CloseGuard{kind.element_id, kind.guard_id ? kind.guard_id(*it) : 0, now};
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
