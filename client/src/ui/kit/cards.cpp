/*
 * Styles a caption and an empty card frame from the palette and theme style read at each call; of
 * the styles, only Anime rounds the card and only Pixel doubles its border.
 */
#include "ui/kit/cards.h"

#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/widgets.h"

namespace tamvex::ui {

using namespace tfw;

Element section_caption(std::string_view title) {
    return mono_caps_text(title, 10.5f, 1.26f, palette().fg_dim);
}

Element theme_card() {
    const Palette& pal = palette();
    const UiStyle style = theme_style();
    return div()
        .col()
        .relative()
        .padding(12, 14)
        .gap(6)
        .radius(style == UiStyle::Anime ? 12 : 0)
        .bg(pal.panel)
        .border(style == UiStyle::Pixel ? 2 : 1, pal.border_subtle)
        .shadow(theme_card_shadow());
}

}  // namespace tamvex::ui
