/*
 * Keeps the stack of open layers, with at most one layer of each kind when they are opened through
 * open_layer. Layers are found by kind or by a rising id, and their kind decides drawing order,
 * Escape order and what an outside press does. The context menu's content lives apart from its
 * layer, so sync_context_menu has to run after that content changes. A press that closes a guarded
 * layer leaves a stamp, which openers query through reopen_guarded before they open again.
 */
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

// The list is built on the first call, so kinds can register during static initialisation in
// whatever order that runs.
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

Layer* find_layer(LayerStack& stack, const LayerKind* kind) {
    for (Layer& l : stack.open_layers)
        if (l.kind == kind) return &l;
    return nullptr;
}

const Layer* find_layer(const LayerStack& stack, const LayerKind* kind) {
    return find_layer(const_cast<LayerStack&>(stack), kind);
}

// The old layer of this kind goes first, and the new one gets a fresh id, so an id kept from
// before no longer matches. Don't hold the returned reference across later opens or closes.
Layer& open_layer(LayerStack& stack, Layer layer) {
    close_layer(stack, layer.kind);
    layer.id = ++stack.layer_counter;
    return stack.open_layers.emplace_back(std::move(layer));
}

bool close_layer(LayerStack& stack, const LayerKind* kind) {
    return std::erase_if(stack.open_layers, [kind](const Layer& l) { return l.kind == kind; }) > 0;
}

bool close_layer_id(LayerStack& stack, std::uint64_t id) {
    return std::erase_if(stack.open_layers, [id](const Layer& l) { return l.id == id; }) > 0;
}

// Id 0 stands for no layer and is answered without a search.
bool layer_is_open(const LayerStack& stack, std::uint64_t id) {
    return id != 0 && std::any_of(stack.open_layers.begin(), stack.open_layers.end(),
                                  [id](const Layer& l) { return l.id == id; });
}

ContextMenus& context_menus(LayerStack& stack) {
    return stack.context_menus;
}
const ContextMenus& context_menus(const LayerStack& stack) {
    return stack.context_menus;
}

// Content without a layer gets one, a layer without content is closed, and an existing pair is
// left alone, keeping its id.
void sync_context_menu(LayerStack& stack) {
    if (!stack.context_menus.context_menu)
        close_layer<ContextMenuLayer>(stack);
    else if (!find_layer<ContextMenuLayer>(stack))
        open_layer(stack, ContextMenuLayer{});
}

void drop_context_menu(LayerStack& stack) {
    stack.context_menus.context_menu.reset();
    sync_context_menu(stack);
}

LayerMemory& layer_memory(LayerStack& stack) {
    return stack;
}
const LayerMemory& layer_memory(const LayerStack& stack) {
    return stack;
}

// There is one guard for the whole stack, so a new stamp replaces the last.
void stamp_close_guard(LayerStack& stack, std::string_view key, std::uint64_t id, Instant now) {
    stack.menu_close_guard = CloseGuard{key, id, now};
}

bool reopen_guarded(const LayerStack& stack, std::string_view key, std::uint64_t id, Instant now) {
    const std::optional<CloseGuard>& g = stack.menu_close_guard;
    // The limit is exclusive: 349 ms after the stamp still blocks, 350 ms does not.
    return g && g->key == key && g->id == id && now - g->time < kReopenGuard;
}

void close_layer_by_press(LayerStack& stack, std::uint64_t id, Instant now) {
    const std::uint64_t drawn[] = {id};
    stack.close_outside(drawn, {}, now);
}

void close_all_layers(LayerStack& stack) {
    stack.context_menus.context_menu.reset();
    stack.open_layers.clear();
    stack.sidebar_popups = {};
}

// Layers of equal draw_order stay in opening order. The pointers lead into open_layers, so use
// them before the stack changes.
std::vector<const Layer*> LayerStack::in_draw_order(LayerGroup group) const {
    std::vector<const Layer*> out;
    for (const Layer& l : open_layers)
        if (l.kind->group == group) out.push_back(&l);
    std::stable_sort(out.begin(), out.end(), [](const Layer* a, const Layer* b) {
        return a->kind->draw_order < b->kind->draw_order;
    });
    return out;
}

// Lowest rank wins; on a tie, the layer opened earlier.
const Layer* LayerStack::first_for_escape() const {
    auto first = std::min_element(open_layers.begin(), open_layers.end(), [](const Layer& a, const Layer& b) {
        return a.kind->escape_rank < b.kind->escape_rank;
    });
    return first == open_layers.end() ? nullptr : &*first;
}

// A kind with its own escape hook decides itself what happens, so true means the press was used,
// not that a layer closed.
bool LayerStack::close_for_escape() {
    const Layer* first = first_for_escape();
    if (!first) return false;
    Layer& layer = const_cast<Layer&>(*first);
    if (layer.kind->escape)
        layer.kind->escape(*this, layer);
    else
        close_layer_id(*this, layer.id);
    return true;
}

// With layers 3, 5 and 8 open, drawn {3, 5} and inside {5}, only 3 can close: 5 took the press and
// 8 was not drawn yet.
bool LayerStack::close_outside(std::span<const std::uint64_t> drawn, std::span<const std::uint64_t> inside,
                               Instant now) {
    bool closed = false;
    for (auto it = open_layers.begin(); it != open_layers.end();) {
        const LayerKind& kind = *it->kind;
        if (kind.outside == OutsidePress::Stays || !holds(drawn, it->id) || holds(inside, it->id)) {
            ++it;
            continue;
        }
        // Stamped before the erase, because guard_id reads the layer.
        if (kind.outside == OutsidePress::ClosesGuarded)
            stamp_close_guard(*this, kind.element_id, kind.guard_id ? kind.guard_id(*it) : 0, now);
        it = open_layers.erase(it);
        closed = true;
    }
    return closed;
}

}  // namespace tamvex
