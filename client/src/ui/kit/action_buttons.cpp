#include "ui/kit/action_buttons.h"

#include "theme/palette.h"
#include "ui/kit/button.h"
#include "ui/kit/widgets.h"

#include <string>

namespace tamvex::ui {

using namespace tfw;

Element editor_action_button(std::string_view id, std::string_view icon_name, std::string_view label,
                             bool danger) {
    // 32 px either way: the outlined danger size is medium, its large one is filled.
    return kit::button({.id = id,
                        .look = danger ? kit::Look::Danger : kit::Look::Outline,
                        .size = danger ? kit::Size::Medium : kit::Size::Large,
                        .icon = icon_name,
                        .label = label})
        .fixed();
}

Element tool_button(std::string_view id, std::string_view group, std::string_view icon_name, float size,
                    float icon_size, bool active) {
    const Palette& pal = palette();
    return div(id)
        .group(group)
        .size(size)
        .fixed()
        .row()
        .center()
        .cursor_pointer()
        .focusable()
        .hover(StyleRef().bg(pal.tint(0.05f)))
        .child(icon(icon_name, icon_size, active ? pal.fg : pal.fg_muted)
                   .group_hover(group, StyleRef().color(pal.fg)));
}

Element toggle_chip(bool selected) {
    const Palette& pal = palette();
    Element e = div().row().items_center().h(24).padding(0, 9).gap(6).border_w(1).text_size(12.5f);
    if (selected)
        e.border_color(with_alpha(pal.accent, 0.45f)).bg(with_alpha(pal.accent, 0.1f)).color(pal.fg);
    else
        e.border_color(pal.border_subtle).bg(pal.tint(0.06f)).color(pal.fg_secondary);
    return e;
}

}  // namespace tamvex::ui
