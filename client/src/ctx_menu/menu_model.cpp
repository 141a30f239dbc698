/*
 * Holds the state of the one open context menu and changes it in answer to opening, hovering,
 * clicking and Escape. Opening a menu or switching its submenu takes a new number from the host's
 * overlay counter and asks for a redraw; close leaves the redraw to its caller. Closing through
 * close leaves a mark that open checks before it shows an element's menu again, while Escape
 * leaves none.
 */
#include "ctx_menu/menu_model.h"

namespace tamvex {

namespace {

void rerender(MenuHost& host) {
    if (host.rerender) host.rerender();
}

// Counts up before returning, so a counter at 0 gives 1 first; 0 means the host keeps no counter.
std::uint64_t next_seq(MenuHost& host) {
    return host.overlay_seq ? ++*host.overlay_seq : 0;
}

}  // namespace

CtxMenuItem CtxMenuItem::row(std::string_view icon, std::string_view label, std::function<void()> action) {
    CtxMenuItem item;
    item.icon = icon;
    item.label = std::string(label);
    if (action) item.action = std::make_shared<const std::function<void()>>(std::move(action));
    return item;
}

CtxMenuItem CtxMenuItem::separator_row() {
    CtxMenuItem item;
    item.separator = true;
    return item;
}

std::vector<CtxMenuItem> drop_redundant_separators(std::vector<CtxMenuItem> rows) {
    std::vector<CtxMenuItem> out;
    out.reserve(rows.size());
    for (CtxMenuItem& row : rows) {
        // Separator, A, separator, separator, B, separator comes out as A, separator, B: this line
        // drops the first and the doubled one, the loop below the last.
        if (row.separator && (out.empty() || out.back().separator)) continue;
        if (!row.children.empty()) row.children = drop_redundant_separators(std::move(row.children));
        out.push_back(std::move(row));
    }
    while (!out.empty() && out.back().separator) out.pop_back();
    return out;
}

bool ContextMenus::open(MenuHost& host, std::vector<CtxMenuItem> rows, MenuAnchor anchor, std::string_view key,
                        std::int64_t id) {
    // A menu closed 349 ms ago is refused, one closed 350 ms ago opens. Point anchors skip the
    // guard.
    if (anchor.kind != MenuAnchor::Point && last_popup_close && last_popup_close->key == key &&
        last_popup_close->id == id &&
        std::chrono::duration_cast<std::chrono::milliseconds>(host.now() - last_popup_close->at) < kMenuReopenGuard)
        return false;
    // Cleaned up and checked before other popups are closed, so that a refusal leaves them open.
    rows = drop_redundant_separators(std::move(rows));
    if (rows.empty()) return false;
    if (host.close_other_popups) host.close_other_popups();
    ContextMenuState state;
    state.generation = next_seq(host);
    // Sized here because the move below empties rows.
    state.row_bounds = std::make_shared<std::vector<tfw::Bounds>>(rows.size());
    state.submenu_bounds = std::make_shared<tfw::Bounds>();
    state.panel_bounds = std::make_shared<tfw::Bounds>();
    state.items = std::move(rows);
    state.key = key;
    state.id = id;
    state.anchor = anchor;
    context_menu = std::move(state);
    rerender(host);
    return true;
}

void ContextMenus::close(MenuHost& host) {
    if (!context_menu) return;
    ContextMenuState state = std::move(*context_menu);
    context_menu.reset();
    last_popup_close = PopupCloseMark{std::string(state.key), state.id, host.now()};
}

// Needs an open menu: it dereferences the slot, which both callers check first.
void ContextMenus::set_submenu(MenuHost& host, std::optional<std::size_t> row) {
    context_menu->submenu_generation = next_seq(host);
    context_menu->open_submenu = row;
    rerender(host);
}

void ContextMenus::activate_row(MenuHost& host, std::size_t row, MenuAction action, bool has_children) {
    if (has_children) {
        if (!context_menu || context_menu->open_submenu == row) return;
        set_submenu(host, row);
        return;
    }
    close(host);
    // The handler's own reference keeps the action alive although the menu is gone; it may open
    // another menu, which then stays open.
    if (action && *action) (*action)();
    rerender(host);
}

void ContextMenus::hover_row(MenuHost& host, std::size_t row, bool has_children, bool hovered) {
    // Leaving a row is ignored, so its submenu stays when the pointer moves off it.
    if (!hovered || !context_menu) return;
    if (has_children) {
        if (context_menu->open_submenu != row) set_submenu(host, row);
    } else if (context_menu->open_submenu) {
        set_submenu(host, std::nullopt);
    }
}

void ContextMenus::mouse_down_outside(MenuHost& host, float px, float py) {
    if (context_menu && context_menu->open_submenu) {
        // Half-open box: with x 100 and width 50, 149 is inside and 150 outside.
        const QRectF& r = context_menu->submenu_bounds->rect;
        if (r.x() <= px && px < r.x() + r.width() && r.y() <= py && py < r.y() + r.height()) return;
    }
    close(host);
    rerender(host);
}

bool ContextMenus::escape(MenuHost& host) {
    if (!context_menu) return false;
    if (context_menu->open_submenu) {
        context_menu->open_submenu.reset();
    } else {
        context_menu.reset();
    }
    rerender(host);
    return true;
}

}  // namespace tamvex
