/*
 * Draws the context menu and its submenu as one popup layer and passes clicks, hovers and outside
 * presses on to the ContextMenus model held with the app's layers. A command builds a MenuHost,
 * lets the model act and then, except for a hover, calls sync_context_menu so that the layer stack
 * follows the model. For a frame, render_context_menu reads the model's state, builds the rows and
 * places the panels by their last measured size, or by an estimate before there is one. Layout
 * then writes the real sizes into cells shared with the model's state, and a wrong guess asks for
 * another frame.
 */
#include "ui/menus/context_menu.h"

#include "app/app_view.h"
#include "app/layers/popups.h"
#include "app/layers/state.h"
#include "theme/palette.h"
#include "ui/kit/animate.h"
#include "ui/kit/looks.h"
#include "ui/kit/overlay.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"

#include "tfw/window.h"

#include <algorithm>
#include <cmath>

namespace tamvex::ui {

using namespace tfw;
using looks::rgb;

namespace {

// The submenu's minimum row width is also the width place_submenu assumes when it chooses a side,
// so changing it moves the point at which a submenu flips to the left.
constexpr float kSubmenuMinW = 204, kMenuMaxW = 300;
constexpr float kPanelFrame = 2 * (4 + 1);  // the panel's padding and border, both sides
// Added to a submenu row's index to form its element id: row 3 of the menu is number 3, row 3 of
// the submenu 10003, so the two lists on screen together do not share ids.
constexpr std::size_t kSubmenuIds = 10000;

// Null until a view is set; a voice-member menu then gets the ordinary panel.
MemberMenuView member_menu_view = nullptr;

Element ctx_menu_panel(std::string_view id) {
    const Palette& pal = palette();
    return div(id)
        .col()
        .relative()
        .padding(4)
        .bg(pal.panel)
        .border(1, pal.border)
        .shadows(theme_popup_shadows());
}

// The colours a row has at rest, and the icon's while the row is hovered. The text's hover colour
// is set in render_menu_row, so the two must be changed together.
struct RowColours {
    Hsla text, icon, icon_hover;
};

// Danger wins over accent, and both win over open: an open danger row keeps its red text and shows
// that it is open by its background and chevron. Their hovered icon is white because the hover
// fills the row with a solid colour.
RowColours row_colours(const CtxMenuItem& row, bool open) {
    const Palette& pal = palette();
    if (row.danger) return {pal.danger_text, pal.danger_text, pal.white};
    if (row.accent) {
        // The accent lightened toward white reads on the dark looks only: on the light look's pale
        // menu it looked like a row that is turned off, so there it takes the accent's text shade.
        const Hsla ink = pal.dark ? mix_colors(pal.accent, pal.white, 0.38f) : pal.accent_text;
        return {ink, ink, pal.white};
    }
    if (open) return {pal.fg, pal.accent, pal.accent};
    return {pal.fg_secondary, pal.fg_dim, pal.accent};
}

}  // namespace

// Acts only once the panel crosses the edge itself. In a window 1000 wide, a 304 wide panel at 700
// would end at 1004 and moves to 688, while one at 690 ends at 994 and stays. The near edge is
// tested last, so a panel larger than the window starts at the margin and runs over the far side.
float keep_inside(float start, float size, float extent) {
    if (start + size > extent) start = extent - kPopupMargin - size;
    if (start < 0) start = kPopupMargin;
    return start;
}

// Stricter than keep_inside: the same 304 wide panel at 690 ends at 994, past 992, and moves to
// 688. Here too the near edge has the last word for a panel that is too large.
float keep_in_margin(float start, float size, float extent) {
    if (start + size > extent - kPopupMargin) start = extent - kPopupMargin - size;
    if (start < kPopupMargin) start = kPopupMargin;
    return start;
}

QSizeF known_size(const std::shared_ptr<Bounds>& cell, QSizeF fallback) {
    return cell && cell->valid ? cell->rect.size() : fallback;
}

// The other half of known_size: this frame's layout fills the cell, and the next frame places the
// panel by it. The half-pixel tolerance keeps rounding from asking for frames without end.
// `placed_with` must be the size the corner was really computed from, or a misplaced panel goes
// unnoticed.
Element record_size(Element e, std::shared_ptr<Bounds> cell, QSizeF placed_with, Window& window) {
    if (!cell) return e;
    return e.on_layout([cell = std::move(cell), placed_with, w = &window](const QRectF& r) {
        cell->rect = r;
        cell->valid = true;
        if (std::abs(r.width() - placed_with.width()) > 0.5 ||
            std::abs(r.height() - placed_with.height()) > 0.5)
            w->notify();
    });
}

// The corner is in window coordinates, which holds because callers put the panel in an empty layer
// at the window's origin. The stamp tells one opening from another: the menu's or submenu's
// generation here, the layer's id for the message popups.
Element menu_entry(Element panel, std::string_view anim_name, std::uint64_t stamp, QPointF at) {
    panel.absolute().left(float(at.x())).top(float(at.y()));
    return animate_in(std::move(panel), anim_name, stamp, AnimKind::Menu);
}

// The callbacks hold `app` by reference and the counter by pointer, so a host must not outlive the
// view; the commands below make a fresh one per call.
MenuHost context_menu_host(AppView& app) {
    MenuHost host;
    host.overlay_seq = &app.layers.layer_counter;
    host.now = [&app] { return app.now(); };
    host.close_other_popups = [&app] {
        close_layer<MessageMenu>(app.layers);
        close_layer<QuickReactions>(app.layers);
    };
    host.rerender = [&app] { app.notify(); };
    return host;
}

// Pressing the opener again toggles an element's menu: the same key and id close it and return
// false. A menu opened at the pointer skips that test and goes to the model's open even when one
// with the same key and id is showing.
bool open_context_menu(AppView& app, std::vector<CtxMenuItem> rows, MenuAnchor anchor, std::string_view key,
                       std::int64_t id, float width) {
    MenuHost host = context_menu_host(app);
    ContextMenus& menus = context_menus(app.layers);
    // An element's menu that is open already closes from its own opener.
    if (anchor.kind == MenuAnchor::Element && menus.is_open(key, id)) {
        menus.close(host);
        sync_context_menu(app.layers);
        app.notify();
        return false;
    }
    const bool opened = menus.open(host, std::move(rows), anchor, key, id);
    // Set after opening because the model's open takes no width; context_menu holds a value only
    // when the opening was accepted.
    if (opened) menus.context_menu->width = width;
    sync_context_menu(app.layers);
    return opened;
}

// `action` is taken by value, so it stays usable even if handling the row destroys the items it
// came from.
void activate_menu_row(AppView& app, std::size_t row, MenuAction action, bool has_children) {
    MenuHost host = context_menu_host(app);
    context_menus(app.layers).activate_row(host, row, std::move(action), has_children);
    sync_context_menu(app.layers);
}

void hover_menu_row(AppView& app, std::size_t row, bool has_children, bool entered) {
    MenuHost host = context_menu_host(app);
    context_menus(app.layers).hover_row(host, row, has_children, entered);
}

void menu_mouse_down_outside(AppView& app, float x, float y) {
    MenuHost host = context_menu_host(app);
    context_menus(app.layers).mouse_down_outside(host, x, y);
    sync_context_menu(app.layers);
}

void set_anchor_rect(MenuAnchor& a, const QRectF& r) {
    a.x = float(r.x());
    a.y = float(r.y());
    a.w = float(r.width());
    a.h = float(r.height());
}

// A separator is 9: its line of 1 and margins of 4 above and below. Three plain rows and one
// separator give 10 + 96 + 9 = 115.
float estimated_menu_height(const std::vector<CtxMenuItem>& rows) {
    float h = 10;
    for (const CtxMenuItem& r : rows) h += r.separator ? 9.f : r.detail ? 42.f : 32.f;
    return h;
}

// The side is chosen with `est`, which does not change as the panel is measured, so the menu does
// not jump across its anchor between frames; `real` then sets the exact corner. In a window 800
// high, an element at y 700, 32 high, with a menu of 115 would end at 851, past 792, and above it
// starts at 581, so it goes above. If neither side has room it stays below and keep_inside pulls
// it up.
QPointF place_context_menu(const MenuAnchor& a, QSizeF est, QSizeF real, float vw, float vh) {
    const float W = float(est.width()), H = float(est.height());
    const float rw = float(real.width()), rh = float(real.height());
    float left, top;
    if (a.kind == MenuAnchor::Element) {
        left = (a.flags & 1) ? a.x + a.w - rw : a.x;
        top = a.y + a.h + 4;
        if (a.y + a.h + 4 + H > vh - kPopupMargin && a.y - 4 - H >= kPopupMargin) top = a.y - 4 - rh;
    } else {
        left = a.x + 2;
        // Unlike the vertical flip, this one does not ask whether the left side has room;
        // keep_inside corrects a corner that falls off the window.
        if (a.x + 2 + W > vw - kPopupMargin) left = a.x - 2 - rw;
        top = a.y + 2;
        if (a.y + 2 + H > vh - kPopupMargin && a.y - 2 - H >= kPopupMargin) top = a.y - 2 - rh;
    }
    return {keep_inside(left, rw, vw), keep_inside(top, rh, vh)};
}

// A parent row at x 600, 220 wide, in a window 1000 wide would put the submenu's end at 820 + 2 +
// 204 = 1026, past 992, so it goes left of the row. The 5 taken off the top is the panel's padding
// and border, which lines its first row up with the parent row.
QPointF place_submenu(const QRectF& b, QSizeF real, float vw, float vh) {
    const float rw = float(real.width()), rh = float(real.height());
    const float right = float(b.x() + b.width());
    const float left = right + 2 + kSubmenuMinW > vw - kPopupMargin ? float(b.x()) - 2 - rw : right + 2;
    return {keep_inside(left, rw, vw), keep_inside(float(b.y()) - 5, rh, vh)};
}

Element render_menu_row(AppView& app, std::size_t index, const CtxMenuItem& row, bool open, bool in_submenu,
                        const std::shared_ptr<std::vector<Bounds>>& row_bounds) {
    const Palette& pal = palette();
    if (row.separator) return div().h(1).fixed().margin(4, 6, 4, 6).bg(pal.border_subtle);
    const std::uint64_t n = in_submenu ? kSubmenuIds + index : index;
    const std::string_view name = idf("ctx-", n);
    const RowColours c = row_colours(row, open);
    const bool has_children = !row.children.empty();
    const bool has_detail = row.detail.has_value();

    Element e = div(name);
    e.group(name)
        .row()
        .fixed()
        .items_center()
        .relative()
        .min_h(has_detail ? 40 : 32)
        .padding(has_detail ? 5 : 0, 10)
        .gap(10)
        .text_size(14)
        .weight(500)
        .color(c.text)
        .when(open, [&](Element& r) { r.bg(with_alpha(pal.accent, 0.16f)); });
    // A disabled row gets no hover style and, further down, no handlers, so the model hears
    // neither its hovers nor its clicks.
    if (row.disabled) {
        e.opacity(0.4f);
    } else {
        e.cursor_pointer().hover(
            row.danger ? StyleRef().bg(pal.danger_fill).color(pal.white)
            : row.accent
                ? StyleRef().bg(pal.accent).color(pal.white).shadow(BoxShadow{pal.accent_dark, 0, 0, 10, 0})
                : StyleRef()
                      .bg(with_alpha(pal.accent, 0.16f))
                      .color(pal.fg)
                      .shadow(BoxShadow{with_alpha(pal.accent, 0.35f), 0, 0, 10, 0}));
    }
    // Only the main menu's rows are recorded, since the submenu is placed beside them; submenu
    // rows come with a null `row_bounds`.
    if (row_bounds && index < row_bounds->size())
        e.on_layout([cells = row_bounds, index](const QRectF& r) {
            (*cells)[index].rect = r;
            (*cells)[index].valid = true;
        });

    if (!row.icon.empty()) {
        Element i = icon(row.icon, 16, c.icon);
        e.child(row.disabled ? i : i.group_hover(name, StyleRef().color(c.icon_hover)));
    } else {
        // An empty slot as wide as an icon keeps the labels in one column.
        e.child(div().w(16).fixed());
    }
    // The label's own width may widen the menu up to its maximum; past that it is cut.
    Element label = text(row.label).nowrap().ellipsis();
    if (!has_detail) {
        e.child(div().col().grow(1).shrink(1).min_w(0).overflow_hidden().child(label));
    } else {
        Element detail = text(*row.detail).text_size(11.5f).weight(500).color(pal.fg_dim);
        if (!row.disabled) detail.group_hover(name, StyleRef().color(pal.fg_secondary));
        e.child(div()
                    .col()
                    .grow(1)
                    .shrink(1)
                    .min_w(0)
                    .gap(1)
                    .overflow_hidden()
                    .line_factor(1.25f)
                    .child(label)
                    .child(detail));
    }
    if (has_children) e.child(icon("chevron", 14, open ? pal.accent : pal.fg_dim).rotate(-90));

    if (!row.disabled) {
        if (!in_submenu)
            e.on_hover([&app, index, has_children](HoverEvent& ev) {
                hover_menu_row(app, index, has_children, ev.entered);
            });
        // The action is copied into the handler, which outlives this call and must not refer to
        // the row.
        e.on_click([&app, index, action = row.action, has_children](ClickEvent&) {
            activate_menu_row(app, index, action, has_children);
        });
    }
    return e;
}

std::optional<Element> render_context_menu(AppView& app, Window& window, const Layer&) {
    const std::optional<ContextMenuState>& open = context_menus(app.layers).context_menu;
    if (!open) return std::nullopt;
    const ContextMenuState& m = *open;
    const QSizeF view = window.logical_size();
    if (m.voice_member && member_menu_view)
        return member_menu_view(app, m, float(view.width()), float(view.height()));
    const float vw = float(view.width()), vh = float(view.height());

    // A menu taller than the window keeps inside it and scrolls its rows, so every row stays reachable.
    const float rows_room = std::max(vh - 2 * kPopupMargin - 10, 32.f);
    // A copy, so that following the element's current box leaves the anchor kept in the model as
    // it was.
    MenuAnchor a = m.anchor;
    const bool follows = a.kind == MenuAnchor::Element && a.box && a.box->valid;
    // A select's list is as wide as its select, panel and all, as the select stands in this frame
    // (a resize narrows both): its rows are that less the panel's padding and border, and long
    // labels end in an ellipsis rather than widen it.
    const float rows_w = follows ? std::max(float(a.box->rect.width()) - kPanelFrame, 0.f) : m.width;
    Element rows = div("ctx-rows")
                       .col()
                       .min_w(rows_w)
                       .max_w(follows ? rows_w : std::max(m.width, kMenuMaxW))
                       .max_h(rows_room)
                       .scroll_y();
    for (std::size_t i = 0; i < m.items.size(); ++i)
        rows.child(render_menu_row(app, i, m.items[i], m.open_submenu == i, false, m.row_bounds));
    // The rules weigh the rows' width; the panel adds its padding and border.
    const QSizeF est(m.width, std::min(estimated_menu_height(m.items), rows_room + 10));
    // Before the first layout the panel is taken to be its rows plus the frame: a select 300 wide
    // gives rows of 290 and a panel of 300.
    const QSizeF real = known_size(m.panel_bounds, QSizeF(rows_w + kPanelFrame, est.height()));
    Element panel = ctx_menu_panel("ctx-menu").child(rows).child(accent_corner_mark(false));
    panel = record_size(panel, m.panel_bounds, real, window);
    // A layer without size covers nothing, so only the panels themselves take up room in the
    // window.
    Element layer = div().absolute().top(0).left(0).size(0);
    if (follows) set_anchor_rect(a, a.box->rect);
    panel = menu_entry(panel, "ctx-in-", m.generation, place_context_menu(a, est, real, vw, vh));
    // A window resized under an open select moves the select in the same frame: the list goes with it.
    if (follows)
        panel.anchored(a.box, a.box->rect, [flags = a.flags, est, w = &window](const QRectF& r, QSizeF own) {
            // A resize lays the last frame out again: the window's size of this layout.
            const QSizeF view = w->logical_size();
            MenuAnchor at{MenuAnchor::Element, flags};
            set_anchor_rect(at, r);
            return place_context_menu(at, est, own, float(view.width()), float(view.height()));
        });
    layer.child(panel.layer(3));

    // The index is checked against the current items, and a row without children draws no submenu
    // panel.
    if (m.open_submenu && *m.open_submenu < m.items.size() && !m.items[*m.open_submenu].children.empty()) {
        const std::size_t p = *m.open_submenu;
        const std::vector<CtxMenuItem>& children = m.items[p].children;
        const QRectF parent = m.row_bounds && p < m.row_bounds->size() ? (*m.row_bounds)[p].rect : QRectF();
        Element sub_rows =
            div("ctx-sub-rows").col().min_w(kSubmenuMinW).max_w(kMenuMaxW).max_h(rows_room).scroll_y();
        for (std::size_t i = 0; i < children.size(); ++i)
            sub_rows.child(render_menu_row(app, i, children[i], false, true, nullptr));
        // The recorder keeps the last submenu's size; the first one starts from the estimate.
        const QSizeF sub_real =
            known_size(m.submenu_bounds, QSizeF(kSubmenuMinW + 10, estimated_menu_height(children)));
        Element sub =
            record_size(ctx_menu_panel("ctx-sub").child(sub_rows), m.submenu_bounds, sub_real, window);
        // The row's cell is passed below as a pointer that shares ownership of the whole vector,
        // so the bounds live as long as the frame that follows them. Resizing that vector in the
        // meantime would still leave the pointer dangling.
        Element entry =
            menu_entry(sub, "ctx-sub-in-", m.submenu_generation, place_submenu(parent, sub_real, vw, vh));
        // The menu laid out at another place (it goes with the row it was opened on) moves its row
        // in this frame: the submenu goes with that row, not where it stood a frame ago.
        if (m.row_bounds && p < m.row_bounds->size() && (*m.row_bounds)[p].valid)
            entry.anchored(std::shared_ptr<const Bounds>(m.row_bounds, &(*m.row_bounds)[p]), parent,
                           [w = &window](const QRectF& r, QSizeF own) {
                               const QSizeF view = w->logical_size();
                               return place_submenu(r, own, float(view.width()), float(view.height()));
                           });
        layer.child(entry.layer(4));
    }
    return layer;
}

void set_member_menu_view(MemberMenuView view) {
    member_menu_view = view;
}

void register_context_menu_layers() {
    // The menu's own rule decides what an outside press closes (a press in its submenu does not).
    register_layer_kind<ContextMenuLayer>({.element_id = "ctx-menu",
                                           .group = LayerGroup::Popup,
                                           .draw_order = 11,
                                           .escape_rank = 2,
                                           .view = &render_context_menu,
                                           .escape =
                                               [](LayerStack& stack, Layer& layer) {
                                                   // A layer left without a menu in the model closes
                                                   // itself, so Escape cannot get stuck on it.
                                                   if (!context_menus(stack).context_menu) {
                                                       close_layer_id(stack, layer.id);
                                                       return;
                                                   }
                                                   // The submenu first, then the menu, unmarked.
                                                   MenuHost quiet;
                                                   // Escape receives the layer stack and no AppView, so
                                                   // context_menu_host cannot be used and the model
                                                   // gets a host with nothing set.
                                                   context_menus(stack).escape(quiet);
                                                   sync_context_menu(stack);
                                               },
                                           .outside_press =
                                               [](AppView& app, const MouseEvent& e) {
                                                   menu_mouse_down_outside(app, float(e.pos.x()),
                                                                           float(e.pos.y()));
                                               }});
}

}  // namespace tamvex::ui
