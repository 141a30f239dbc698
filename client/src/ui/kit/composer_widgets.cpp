/*
 * Builds small pieces of message rows and of the composer. The two button builders hand a
 * description to kit::button and then add to its result: a tooltip, and for the picker button also
 * the click and, on the Gif tab, a drawn label. The dot and the bar are plain boxes that the
 * caller places or fills.
 */
#include "ui/kit/composer_widgets.h"

#include "theme/palette.h"
#include "ui/kit/button.h"
#include "ui/kit/tooltips.h"
#include "ui/kit/widgets.h"

#include <string>

namespace tamvex::ui {

using namespace tfw;

Element message_action_button(std::int64_t message_id, std::string_view prefix, std::string_view icon_name,
                              bool danger, std::string_view tip) {
    // The dash goes in before the number: prefix "edit" and message 42 give "edit-42". The cast
    // makes the id unsigned, so a negative one would show as a huge number.
    std::string name(prefix);
    name += '-';
    return kit::button({.id = idf(name, static_cast<std::uint64_t>(message_id)),
                        .look = danger ? kit::Look::Danger : kit::Look::Outline,
                        .face = kit::Face::Icon,
                        .icon = icon_name})
        .tooltip(static_tooltip(tip));
}

Element accent_corner_dot() {
    const Palette& pal = palette();
    return div().absolute().w(5).h(5).bg(pal.accent).shadow(Shadow{with_alpha(pal.accent, 0.8f), 0, 0, 6, 0, false});
}

Element composer_picker_button(std::optional<PickerTab> current, std::string_view id, PickerTab tab,
                               std::string_view tooltip, PickerToggle toggle) {
    // An empty `current` equals no tab, so the button is then inactive.
    const bool active = current == tab;
    const std::string_view icon_name = tab == PickerTab::Stickers ? "sticker"
                                       : tab == PickerTab::Emoji  ? "smile"
                                                                  : "";
    Element b = kit::button({.id = id,
                             .look = kit::Look::Accent,
                             .face = kit::Face::Icon,
                             .icon = icon_name,
                             .active = active})
                    .tooltip_text(tooltip);
    // The Gif tab passes no icon name, so its picture is built here and has to follow the button's
    // state itself. The hover group is `id` because the button above sets no group and falls back
    // to its id.
    if (tab == PickerTab::Gif) {
        const Palette& pal = palette();
        const Hsla colour = active ? pal.accent : pal.fg_muted;
        b.child(div()
                    .w(28)
                    .h(17)
                    .row()
                    .center()
                    .border(2, colour)
                    .font("Consolas")
                    .text_size(10)
                    .line_height(11)
                    .weight(800)
                    .color(colour)
                    .group_hover(id, StyleRef().border_color(pal.fg).color(pal.fg))
                    .child(text("GIF")));
    }
    // The handler owns the callable and the tab; an empty `toggle` makes the click do nothing.
    b.on_click([toggle = std::move(toggle), tab](ClickEvent&) {
        if (toggle) toggle(tab);
    });
    return b;
}

Element composer_context_bar(std::string_view id) {
    const Palette& pal = palette();
    // The bar has no bottom border, so the stripe stops at 0 there, while the -1 offsets carry it
    // over the left and top borders.
    return div(id).relative().row().h(32).padding(0, 4, 0, 12).gap(8).items_center()
        .bg(with_alpha(pal.panel, 0.88f))
        .border_w(1, 1, 0, 1).border_color(pal.border)
        .child(div().absolute().left(-1).top(-1).bottom(0).w(3).bg(pal.accent));
}

}  // namespace tamvex::ui
