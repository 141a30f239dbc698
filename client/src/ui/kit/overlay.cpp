/*
 * Builds styled elements for menus, dialogs and popups from the current palette. Chips and dialog
 * buttons delegate to the shared button, choosing only its look, face or size, while rows and
 * surfaces are put together here. Colours are read at the call, so an element has to be built
 * again to follow a theme change.
 */
#include "ui/kit/overlay.h"

#include "theme/palette.h"
#include "ui/kit/button.h"
#include "ui/kit/looks.h"
#include "ui/kit/widgets.h"

namespace tamvex::ui {

using namespace tfw;
using looks::rgb;

Element themed_chip(std::string_view id, std::string_view icon_name, std::string_view label, bool danger) {
    return kit::button({.id = id,
                        .look = danger ? kit::Look::Danger : kit::Look::Outline,
                        .face = kit::Face::Chip,
                        .icon = icon_name,
                        .label = label});
}

Element pins_state_box(Element content) {
    return div().col().items_center().padding(22, 16).gap(6).text_size(13.4f).color(palette().fg_dim).child(content);
}

// The transparent border takes up its pixel from the start, so a caller can colour it without
// moving the row's content.
Element status_menu_row(std::string_view id) {
    const Palette& pal = palette();
    return div(id)
        .row()
        .items_center()
        .w(pct(100))
        .padding(8, 10)
        .gap(10)
        .border(1, kTransparent)
        .text_size(14)
        .color(pal.fg)
        .cursor_pointer();
}

Element menu_item(std::uint64_t id, std::string_view icon_name, std::string_view label, bool danger) {
    const Palette& pal = palette();
    const Hsla danger_text = pal.danger_text;
    // One name serves as element id and hover group, so two items shown together need different
    // numbers.
    const std::string_view name = idf("mm-", id);
    Element row_icon = icon(icon_name, 16, danger ? danger_text : pal.fg_dim);
    // The icon is given its own colour, so it follows the row's hover through the group; it lights
    // up even when the pointer is over the label.
    row_icon = danger ? row_icon.group_hover(name, StyleRef().color(pal.white))
                      : row_icon.group_hover(name, StyleRef().color(pal.accent));
    // The label's box may shrink to nothing (`min_w(0)`), which lets a long label end in an
    // ellipsis instead of widening the row.
    return div(name)
        .group(name)
        .row()
        .items_center()
        .h(32)
        .padding(0, 10)
        .gap(10)
        .text_size(14)
        .weight(500)
        .cursor_pointer()
        .color(danger ? danger_text : pal.fg_secondary)
        .hover(danger ? StyleRef().bg(pal.danger_fill).color(pal.white)
                      : StyleRef()
                            .bg(with_alpha(pal.accent, 0.16f))
                            .color(pal.fg)
                            .shadow(BoxShadow{with_alpha(pal.accent, 0.35f), 0, 0, 10, 0}))
        .child(row_icon)
        .child(div().col().flex1().min_w(0).overflow_hidden().child(text(label).nowrap().ellipsis()));
}

// Maps byte by byte instead of casting, so a value such as 7 can't become an enumerator that
// doesn't exist.
DialogButtonKind dialog_button_kind(std::uint8_t value) {
    if (value == 1) return DialogButtonKind::Accent;
    if (value == 2) return DialogButtonKind::Danger;
    return DialogButtonKind::Neutral;
}

Element dialog_button(std::string_view id, std::string_view label, DialogButtonKind kind) {
    const kit::Look look = kind == DialogButtonKind::Accent   ? kit::Look::Accent
                           : kind == DialogButtonKind::Danger ? kit::Look::Danger
                                                              : kit::Look::Subtle;
    // Focusable, so the keyboard can reach it; the press itself is still the caller's to handle.
    return kit::button({.id = id, .look = look, .size = kit::Size::Large, .label = label}).focusable();
}

Element accent_corner_mark(bool right) {
    const Palette& pal = palette();
    // Placed absolutely, so it takes no room among the panel's children; the -1 offsets put it
    // over the 1 px border. The parent must be positioned, as `popup_surface` is.
    Element mark = div().absolute().top(-1).size(6).bg(pal.accent).shadow(Shadow{with_alpha(pal.accent, 0.8f), 0, 0, 6, 0});
    return right ? mark.right(-1) : mark.left(-1);
}

Element popup_surface(std::string_view id) {
    const Palette& pal = palette();
    return div(id).relative().bg(pal.panel).border(1, pal.border).shadows(theme_popup_shadows());
}

}  // namespace tamvex::ui
