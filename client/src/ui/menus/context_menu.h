#pragma once

// The context-menu layer: the main panel at the menu's anchor and, while a row's submenu is open,
// the submenu beside that row. The commands below stand in for the view's own menu commands.

#include "app/layers/layer.h"
#include "ctx_menu/menu_model.h"
#include "tfw/element.h"

#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// What the model needs of the view: the layer counter as the opening stamps, its clock, the other
// popups it closes, a redraw.
MenuHost context_menu_host(AppView& app);

// False when refused (nothing to show, or an element's menu within a moment of its own close).
bool open_context_menu(AppView& app, std::vector<CtxMenuItem> rows, MenuAnchor anchor, std::string_view key,
                       std::int64_t id, float width = kDefaultMenuWidth);
void activate_menu_row(AppView& app, std::size_t row, MenuAction action, bool has_children);
void hover_menu_row(AppView& app, std::size_t row, bool has_children, bool entered);
void menu_mouse_down_outside(AppView& app, float x, float y);

// The anchor's rectangle from an element's laid-out box.
void set_anchor_rect(MenuAnchor& anchor, const QRectF& box);
// The main panel's height before it is laid out: padding and border, then 9, 42 or 32 per row.
float estimated_menu_height(const std::vector<CtxMenuItem>& rows);
// The top-left corner of the main panel in the window (vw x vh): `est` is the size the flip rules
// use, `real` the size the margin rule holds inside the window.
QPointF place_context_menu(const MenuAnchor& anchor, QSizeF est, QSizeF real, float vw, float vh);
// The submenu's top-left corner beside its parent row's bounds.
QPointF place_submenu(const QRectF& parent_row, QSizeF real, float vw, float vh);

// Shared by the menus placed at a corner: holds a panel inside the window (back from the far edge
// to the margin, then off the near edge); the size a panel was laid out at, or `fallback`; a
// recorder of that size that asks for a frame when the size the panel was placed with was off, so a
// corner fixed by the rules lands where it belongs; the entry animation at the placed corner.
float keep_inside(float start, float size, float extent);
// The popups' margin: none comes closer to a window's edge.
inline constexpr float kPopupMargin = 8;
// The popups' rule: never closer than the margin to an edge.
float keep_in_margin(float start, float size, float extent);
QSizeF known_size(const std::shared_ptr<tfw::Bounds>& cell, QSizeF fallback);
tfw::Element record_size(tfw::Element e, std::shared_ptr<tfw::Bounds> cell, QSizeF placed_with,
                         tfw::Window& window);
tfw::Element menu_entry(tfw::Element panel, std::string_view anim_name, std::uint64_t stamp, QPointF at);

// A menu opened on a call member draws its own panel (the voice-member menu): its view hands itself
// to the context menu's layer when it registers, so that the menus need not know the voice views.
using MemberMenuView = tfw::Element (*)(AppView& app, const ContextMenuState& menu, float window_w,
                                        float window_h);
void set_member_menu_view(MemberMenuView view);

tfw::Element render_menu_row(AppView& app, std::size_t index, const CtxMenuItem& row, bool open,
                             bool in_submenu, const std::shared_ptr<std::vector<tfw::Bounds>>& row_bounds);
std::optional<tfw::Element> render_context_menu(AppView& app, tfw::Window& window, const Layer& layer);

}  // namespace tamvex::ui
