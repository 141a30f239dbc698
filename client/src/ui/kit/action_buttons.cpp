#include "ui/kit/action_buttons.h"

#include "theme/palette.h"
#include "ui/kit/button.h"
#include "ui/kit/widgets.h"

#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

Element pill(std::string_view id, float height, float gap) {
    return div(id).row().center().h(height).padding(0, 12).gap(gap).cursor_pointer();
}

Element accent_fill(Element e, const Palette& pal) {
    return e.bg(pal.accent).shadow(Shadow{pal.accent_dark, 0, 3, 0, 0}).hover(StyleRef().bg(pal.accent_light));
}

Element tinted_outline(Element e, const Palette& pal) {
    return e.bg(pal.tint(0.04f)).border(1, pal.border);
}

}  // namespace

Element friend_action_button(std::string_view id, std::string_view icon_name, std::string_view label,
                             std::uint8_t variant) {
    const Palette& pal = palette();
    Element e = pill(id, 32, 6).fixed();
    float icon_size = 14;
    Hsla ink = pal.fg_secondary;
    if (variant == kFriendButtonAccent) {
        accent_fill(e, pal);
        ink = pal.white;
    } else if (variant == kFriendButtonDanger) {
        tinted_outline(e, pal).hover(StyleRef().bg(pal.danger_fill).border_color(pal.danger_fill));
        icon_size = 13;
    } else {
        tinted_outline(e, pal).hover(
            StyleRef().bg(with_alpha(pal.accent, 0.14f)).border_color(with_alpha(pal.accent, 0.6f)));
    }
    return e.when(!icon_name.empty(), [&](Element& b) { b.child(icon(icon_name, icon_size, ink)); })
        .when(!label.empty(), [&](Element& b) { b.child(mono_caps_text(label, 11, 1.1f, ink)); });
}

Element profile_action_button(std::string_view id, std::string_view icon_name, std::string_view label,
                              bool accent) {
    const Palette& pal = palette();
    Element e = pill(id, 36, 8).flex1();
    const Hsla ink = accent ? pal.white : pal.fg_secondary;
    if (accent)
        accent_fill(e, pal);
    else
        tinted_outline(e, pal).hover(
            StyleRef().bg(with_alpha(pal.accent, 0.14f)).border_color(with_alpha(pal.accent, 0.6f)));
    return e.when(!icon_name.empty(), [&](Element& b) { b.child(icon(icon_name, 15, ink)); })
        .child(mono_caps_text(label, accent ? 11.5f : 11, 1.1f, ink));
}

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
