#include "ui/kit/spot_targets.h"

#include "app/app_view.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/layers/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "tfw/element.h"
#include "tfw/window.h"

#include <cmath>
#include <utility>

namespace tamvex::ui {

namespace {

// Either way: a card of a strip that scrolls sideways moves as much as a row of a list.
bool scrolls(const tfw::Node* n) {
    return n->kind == tfw::Kind::List || n->cs->overflow_y == tfw::Overflow::Scroll ||
           n->cs->overflow_x == tfw::Overflow::Scroll;
}

AnchorBox box_of(const tfw::Node* n) {
    return {n->x, n->y, n->w, n->h};
}

}  // namespace

void note_pressed_row(AppView& app, const tfw::Node* target) {
    LayerMemory& mem = layer_memory(app.layers);
    mem.pressed_row = {.stamp = app.layers.layer_counter, .pressed = true};
    for (const tfw::Node* n = target; n; n = n->parent)
        if (n->layer >= 0) mem.pressed_row.in_layer = true;
    // The child of the nearest scrolling box, or the outermost element with an id inside it.
    const tfw::Node *named = nullptr, *inner = nullptr;
    for (const tfw::Node* n = target; n && n->parent; n = n->parent) {
        if (!n->id.empty()) named = n;
        if (!inner) inner = named;
        if (!scrolls(n->parent)) continue;
        if (named) {
            mem.pressed_row.id = std::string(named->id);
            mem.pressed_row.box = box_of(named);
            mem.pressed_row.inner = std::string(inner->id);
            mem.pressed_row.inner_box = box_of(inner);
        }
        return;
    }
}

void note_release(AppView& app) {
    layer_memory(app.layers).pressed_row.released = true;
}

void note_wheel(AppView& app) {
    layer_memory(app.layers).wheeled = true;
}

namespace {

bool moved_from(const tfw::Node* n, const AnchorBox& was) {
    return std::abs(n->x - was.x) > 0.5f || std::abs(n->y - was.y) > 0.5f;
}

// Runs before the menus' step below: a card opened from a menu's row takes the row that menu stood
// by, which that step forgets once the menu is closed.
void close_card_whose_row_moved(AppView& app, tfw::Window& window, bool wheeled) {
    LayerMemory& mem = layer_memory(app.layers);
    const auto& card = app.social.profile_card;
    const std::uint64_t serial = card ? card->serial : 0;
    if (serial != mem.card_row.stamp) {
        // Opened by the last press or its click, or by a row of a menu that stood by a row.
        LayerMemory::SpotTarget by;
        if (serial != 0 && mem.pressed_row.pressed) {
            by = mem.pressed_row;
            if (by.in_layer && (by.id.empty() || !window.find(by.id))) by = mem.spot_target;
        }
        mem.card_row = {.id = std::move(by.id), .box = by.box, .stamp = serial};
    }
    if (mem.card_row.id.empty()) return;
    const tfw::Node* n = window.find(mem.card_row.id);
    if (n && !(wheeled && moved_from(n, mem.card_row.box))) {
        mem.card_row.box = {n->x, n->y, n->w, n->h};
        return;
    }
    mem.card_row = {};
    app.social.profile_card.reset();
    app.notify();
}

// Some of the row still shows inside the box that scrolls it.
bool in_view(const tfw::Node* n) {
    const tfw::Node* box = n->parent;
    while (box && !scrolls(box)) box = box->parent;
    if (!box) return true;
    return n->y + n->h > box->y && n->y < box->y + box->h && n->x + n->w > box->x && n->x < box->x + box->w;
}

// Moves the popups placed at a spot by their row's shift; false when none is open. They act on the
// message, member, channel or server they were opened for, whatever stands under them, and stay
// open until the user closes them: only their place changes.
bool follow_placed_popups(AppView& app, float dx, float dy) {
    bool any = false;
    if (auto* m = find_layer<MessageMenu>(app.layers)) {
        m->x += dx, m->y += dy;
        m->button.x += dx, m->button.y += dy;
        any = true;
    }
    if (auto* q = find_layer<QuickReactions>(app.layers)) {
        q->anchor.x += dx, q->anchor.y += dy;
        any = true;
    }
    if (auto* i = find_layer<ImageMenu>(app.layers); i && i->lightbox == 0) {
        i->x += dx, i->y += dy;
        any = true;
    }
    if (ContextMenus& menus = context_menus(app.layers); placed_at_spot(menus)) {
        menus.context_menu->anchor.x += dx, menus.context_menu->anchor.y += dy;
        any = true;
    }
    return any;
}

}  // namespace

void close_popups_whose_row_moved(AppView& app, tfw::Window& window) {
    LayerMemory& mem = layer_memory(app.layers);
    const bool wheeled = std::exchange(mem.wheeled, false);
    close_card_whose_row_moved(app, window, wheeled);
    const std::uint64_t stamp = placed_popup_stamp(app);
    if (stamp != mem.spot_target.stamp) {
        // Opened by the last press or its click: it stands by that press's row. One opened
        // otherwise (a key, a command) stands by nothing that this step can see.
        const bool by_press = stamp != 0 && mem.pressed_row.stamp < stamp;
        mem.spot_target = by_press ? mem.pressed_row : LayerMemory::SpotTarget{};
        mem.spot_target.stamp = stamp;
        if (by_press) mem.pressed_row = {};
    }
    if (mem.pressed_row.released) mem.pressed_row = {};
    if (mem.spot_target.id.empty()) return;
    const AnchorBox& was = mem.spot_target.box;
    const tfw::Node* n = window.find(mem.spot_target.id);
    const tfw::Node* inner =
        n && !mem.spot_target.inner.empty() ? window.find(mem.spot_target.inner) : nullptr;
    // The element pressed can move or go inside a row that stays (a voice member coming in above
    // another under their channel's row, or leaving the channel).
    const bool inner_gone = n && !inner && !mem.spot_target.inner.empty();
    const AnchorBox& inner_was = inner ? mem.spot_target.inner_box : was;
    if (!inner) inner = n;
    if (n && !inner_gone && !moved_from(n, was) && !moved_from(inner, inner_was)) return;
    // A row moved by something the user did not do (a message arriving, one above it growing or
    // going, a member coming in above, a list reordered by the server) takes its popups along
    // while it stays in view; a row the wheel moved was scrolled away on purpose.
    if (n && !inner_gone && !wheeled && in_view(n) &&
        follow_placed_popups(app, inner->x - inner_was.x, inner->y - inner_was.y)) {
        mem.spot_target.box = box_of(n);
        mem.spot_target.inner_box = box_of(inner);
        app.notify();
        return;
    }
    close_placed_popups(app);
    mem.spot_target = {};
    app.notify();
}

}  // namespace tamvex::ui

namespace tamvex::ui {

namespace {

// A control widened to its line: the parents that only hold it or lay it out in a row, no taller
// than it by much; never past a box that scrolls or out of a layer.
const tfw::Node* line_of(const tfw::Node* control) {
    const tfw::Node* line = control;
    for (const tfw::Node* p = line->parent; p && p->parent && line->layer < 0 && !scrolls(p); p = p->parent) {
        const bool holds_a_line = p->cs->dir == tfw::Dir::Row || p->child_count == 1;
        if (!holds_a_line || p->h > control->h + 64) break;
        line = p;
    }
    return line;
}

}  // namespace

void note_worked_control(AppView& app, const tfw::Node* target) {
    LayerMemory& mem = layer_memory(app.layers);
    const tfw::Node* control = nullptr;
    bool searching = true;
    for (const tfw::Node* n = target; n && n->parent; n = n->parent) {
        // A click on a channel's toast clears it: the toast is not what the next one keeps clear of.
        if (n->id == "toast") return;
        if (searching && (n->input || n->focusable || n->cs->cursor == tfw::Cursor::Pointer)) control = n;
        searching = searching && !control && !scrolls(n) && n->layer < 0;
    }
    mem.worked_key = 0;
    mem.worked_line = {};
    if (!control) return;
    const tfw::Node* line = line_of(control);
    mem.worked_key = line->key;
    mem.worked_line = box_of(line);
}

std::shared_ptr<tfw::Bounds> toast_card_cell() {
    // UI thread only: filled while the toast is laid out, read and emptied at the frame's end.
    static const std::shared_ptr<tfw::Bounds> cell = std::make_shared<tfw::Bounds>();
    return cell;
}

void record_worked_boxes(AppView& app, tfw::Window& window) {
    LayerMemory& mem = layer_memory(app.layers);
    tfw::Bounds& card = *toast_card_cell();
    const bool card_laid_out = std::exchange(card.valid, false);
    bool changed = false;
    // A field or button Tab has just reached is what the user works on, as one pressed is.
    const std::uint64_t tabbed = window.focused_by_keys() ? window.focused_key() : 0;
    if (tabbed != mem.tab_focus_seen) {
        mem.tab_focus_seen = tabbed;
        if (const tfw::Node* n = tabbed ? window.find_key(tabbed) : nullptr) {
            const tfw::Node* line = line_of(n);
            const AnchorBox box = box_of(line);
            changed = line->key != mem.worked_key || box != mem.worked_line;
            mem.worked_key = line->key;
            mem.worked_line = box;
        }
    }
    if (!app.status.status_text) return;
    if (card_laid_out) {
        const AnchorBox now{float(card.rect.x()), float(card.rect.y()), float(card.rect.width()),
                            float(card.rect.height())};
        // Its place only follows what this step gives; its size is what the next frame needs.
        changed = changed || mem.toast_serial != app.status.status_serial || now.w != mem.toast_bounds.w ||
                  now.h != mem.toast_bounds.h;
        mem.toast_bounds = now;
        mem.toast_serial = app.status.status_serial;
    }
    if (mem.worked_key != 0) {
        const tfw::Node* n = window.find_key(mem.worked_key);
        const AnchorBox now = n ? box_of(n) : AnchorBox{};
        if (!n) mem.worked_key = 0;
        changed = changed || now != mem.worked_line;
        mem.worked_line = now;
    }
    if (changed) app.notify();
}

float toast_top_clear_of(float top, float h, float left, float right, float min_top, float max_bottom,
                         const QRectF& line) {
    constexpr float kGap = 8;
    const bool over =
        line.left() < right && line.right() > left && line.top() < top + h && line.bottom() > top;
    if (!over) return top;
    // Under the line it stays as near the window's bottom as its own place.
    const float above = float(line.top()) - kGap - h, below = float(line.bottom()) + kGap;
    if (below + h <= max_bottom) return below;
    if (above >= min_top) return above;
    return top;
}

}  // namespace tamvex::ui
