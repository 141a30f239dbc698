#include "ui/kit/composer_widgets.h"

#include "theme/palette.h"
#include "ui/kit/widgets.h"

#include <string>

namespace tamvex::ui {

using namespace tfw;

Element message_action_button(std::int64_t message_id, std::string_view prefix, std::string_view icon_name,
                              bool danger) {
    const Palette& pal = palette();
    std::string name(prefix);
    name += '-';
    const std::string_view id = idf(name, static_cast<std::uint64_t>(message_id));
    Element b = div(id).group(id).w(32).h(30).row().center().cursor_pointer().child(
        icon(icon_name, 18, pal.fg_muted).group_hover(id, StyleRef().color(danger ? pal.white : pal.fg)));
    return danger ? b.hover(StyleRef().bg(pal.danger_fill))
                  : b.hover(StyleRef().bg(with_alpha(pal.accent, 0.18f)));
}

Element accent_corner_dot() {
    const Palette& pal = palette();
    return div().absolute().w(5).h(5).bg(pal.accent).shadow(Shadow{with_alpha(pal.accent, 0.8f), 0, 0, 6, 0, false});
}

Element composer_picker_button(std::optional<PickerTab> current, std::string_view id, PickerTab tab,
                               std::string_view tooltip, PickerToggle toggle) {
    const Palette& pal = palette();
    const bool active = current == tab;
    const Hsla colour = active ? pal.accent : pal.fg_muted;
    const StyleRef lit = StyleRef().color(pal.fg);
    Element content;
    switch (tab) {
        case PickerTab::Gif:
            content = div().w(28).h(17).row().center().border(2, colour).font("Consolas").text_size(10)
                          .line_height(11).weight(800).color(colour)
                          .group_hover(id, StyleRef().border_color(pal.fg).color(pal.fg))
                          .child(text("GIF"));
            break;
        case PickerTab::Stickers:
            content = icon("sticker", 21, colour).group_hover(id, lit);
            break;
        case PickerTab::Emoji:
            content = icon("smile", 21, colour).group_hover(id, lit);
            break;
    }
    Element b = div(id).group(id).h(32).padding(0, 5).fixed().row().center().cursor_pointer()
                    .tooltip_text(tooltip).child(content)
                    .when(active, [&](Element& e) { e.bg(with_alpha(pal.accent, 0.12f)); });
    b.on_click([toggle = std::move(toggle), tab](ClickEvent&) {
        if (toggle) toggle(tab);
    });
    return b.hover(StyleRef().bg(pal.tint(0.05f)));
}

Element composer_context_bar(std::string_view id) {
    const Palette& pal = palette();
    return div(id).relative().row().h(32).padding(0, 4, 0, 12).gap(8).items_center()
        .bg(with_alpha(pal.panel, 0.88f))
        .border_w(1, 1, 0, 1).border_color(pal.border)
        .child(div().absolute().left(-1).top(-1).bottom(0).w(3).bg(pal.accent));
}

}  // namespace tamvex::ui
