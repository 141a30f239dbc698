/*
 * Builds the controls of the editor pages and the backgrounds of their panes. The small buttons
 * and the navigation head go through kit::button, so sizes and looks stay with it. The scanline
 * overlay is a chain: terminal_style_overlay decides by theme style whether there is one, its
 * canvas calls paint_scanlines, and that fills the rectangles computed by scanline_rects.
 */
#include "ui/kit/editor.h"

#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/button.h"
#include "ui/kit/looks.h"
#include "ui/kit/widgets.h"

#include <QColor>
#include <QPainter>

#include <algorithm>

namespace tamvex::ui {

using namespace tfw;
using looks::rgb;

Element editor_small_button(std::string_view id, std::string_view label, bool danger) {
    return kit::button({.id = id,
                        .look = danger ? kit::Look::Danger : kit::Look::Outline,
                        .size = kit::Size::Small,
                        .label = label})
        .fixed();
}

// The name gets a dash and then the index, so "role" and 3 give "role-3"; rows of one list need
// different indexes to keep their ids apart.
Element editor_small_button_indexed(std::string_view name, std::uint64_t index, std::string_view label, bool danger) {
    std::string id(name);
    id += '-';
    return editor_small_button(idf(id, index), label, danger);
}

Element editor_page_title(std::string_view title) {
    return div().text_size(20).margin(0, 0, 6, 0).weight(700).color(palette().fg).child(text(title));
}

// `close` must hold a callable: the click calls it unchecked, and an empty std::function throws.
Element full_page_nav_head(std::string_view caption, std::string_view close_id, float pad_bottom,
                           std::function<void()> close) {
    const Palette& pal = palette();
    return div()
        .row()
        .items_center()
        .padding(4, 6, pad_bottom, 10)
        .child(div()
                   .row()
                   .flex1()
                   .min_w(0)
                   .gap(8)
                   .items_center()
                   .child(div()
                              .size(6)
                              .fixed()
                              .bg(pal.accent)
                              .shadow(Shadow{with_alpha(pal.accent, 0.85f), 0, 0, 8, 0}))
                   .child(mono_caps_text(caption, 11, 1.76f, pal.fg_dim)))
        .child(kit::button({.id = close_id,
                            .look = kit::Look::Subtle,
                            .face = kit::Face::Icon,
                            .icon = "close",
                            .icon_size = 12})
                   .border(1, pal.border)
                   .tooltip_text("Закрыть (Esc)")
                   .on_click([close = std::move(close)](ClickEvent&) { close(); }));
}

// The Anime style makes the colour translucent, so what lies behind the pane shows through; the
// other styles use it as it is.
Hsla content_background() {
    const Palette& pal = palette();
    return theme_style() == UiStyle::Anime ? with_alpha(pal.content_bg, 0.75f) : pal.content_bg;
}

// Bounds no more than 2 px high give an empty list, since the first line would start at or past
// the bottom. With top 0 and height 7 the lines are at 2, 2 px high, and at 6, cut to 1 px; the
// cut keeps the paint inside the bounds.
std::vector<QRectF> scanline_rects(const QRectF& bounds) {
    std::vector<QRectF> out;
    const double bottom = bounds.top() + bounds.height();
    for (double y = bounds.top() + 2; y < bottom; y += 4)
        out.emplace_back(bounds.left(), y, bounds.width(), std::min(2.0, bottom - y));
    return out;
}

void paint_scanlines(QPainter& painter, const QRectF& bounds) {
    QColor black(0, 0, 0);
    // The lines are blended over what is already painted, so this low alpha only darkens the
    // content slightly.
    black.setAlphaF(0.088f);
    for (const QRectF& r : scanline_rects(bounds)) painter.fillRect(r, black);
}

std::optional<Element> terminal_style_overlay() {
    // The other styles get no element at all, so callers must check the result before adding it.
    if (theme_style() != UiStyle::Ascii) return std::nullopt;
    // It draws from its box alone: frames that change what lies under it leave its pixels be.
    Element overlay = canvas(1, [](QPainter& p, const QRectF& r) { paint_scanlines(p, r); });
    overlay.absolute().inset(0).pass_through();
    return overlay;
}

}  // namespace tamvex::ui
