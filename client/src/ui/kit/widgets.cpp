/*
 * Small builders that read the palette on each call and return elements for the views to place,
 * plus helpers for ids, icon preparation and text width. The headings and pills draw their
 * captions through mono_caps_text, which lays a line out character by character to space its
 * letters.
 */
#include "ui/kit/widgets.h"

#include "tfw/paint.h"
#include "tfw/text.h"
#include "theme/palette.h"
#include "theme/text_family.h"

#include <QFontMetricsF>
#include <QString>

#include <cmath>

namespace tamvex::ui {

// The view returned points at text kept by the frame, not at the local prefix: "watch" and 7 give
// "watch-7". A caller that needs it beyond the frame must copy it.
std::string_view indexed_id(std::string_view name, std::uint64_t index) {
    std::string prefix(name);
    prefix += '-';
    return tfw::idf(prefix, index);
}

using namespace tfw;

Element icon(std::string_view name, float size, Hsla colour) {
    std::string path = "qv/";
    path.append(name);
    path.append(".svg");
    // `path` dies with this call, so the element is given a copy from the arena.
    return svg(arena_text(path)).size(size).fixed().color(colour);
}

void prepare_icons(std::span<const IconSize> icons, double dpr) {
    std::string path;
    // The path and the rounding must match what icon() leads to at paint, or the prepared shape is
    // not the one asked for. A 10.5 px icon at a scale of 1.5 is 15.75, prepared as 16 by 16.
    for (const IconSize& i : icons) {
        path = "qv/";
        path.append(i.name);
        path.append(".svg");
        // The device size a paint of icon(name, size, ...) asks for.
        const int side = static_cast<int>(std::lround(double(i.size) * dpr));
        tfw::prepare_svg(path, QSize(side, side));
    }
}

float text_line_width(std::string_view text, float size, int weight) {
    tfw::Style look;
    look.font_family = theme_text_family();
    look.font_size = size;
    look.font_weight = weight;
    const QString line = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Rounding up keeps a box of this width from being narrower than its text: 41.2 becomes 42.
    return std::ceil(float(QFontMetricsF(tfw::make_font(look)).horizontalAdvance(line)));
}

// Each code point becomes a child of its own, so the row's gap serves as letter spacing. The row
// is fixed by default and clips what overflows; a caller that wants it to give way sets shrink, as
// section_header does.
Element mono_caps_text(std::string_view text, float size, float gap, Hsla colour) {
    Element row = div();
    row.row()
        .items_center()
        .overflow_hidden()
        .fixed()
        .font("Consolas")
        .text_size(size)
        .line_height(std::round(1.34f * size))
        .weight(700)
        .color(colour)
        .gap(gap);
    // The whole string is upper-cased before it is split, because one letter may become two, as
    // "ß" becomes "SS".
    const QString upper = QString::fromUtf8(text.data(), qsizetype(text.size())).toUpper();
    for (auto it = upper.cbegin(); it != upper.cend();) {
        char32_t cp = it->unicode();
        auto next = it + 1;
        // A character outside the basic plane takes two UTF-16 units, which must stay in one child
        // or neither half would draw. The end is tested before the second unit is read, so a lone
        // high surrogate at the end goes through by itself.
        if (it->isHighSurrogate() && next != upper.cend() && next->isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(*it, *next);
            ++next;
        }
        // A space becomes an empty box of fixed width, 5.5 px at size 10, with the row's gap still
        // added on both sides.
        if (cp == U' ') {
            row.child(div().w(0.55f * size).fixed());
        } else {
            const QByteArray utf8 = QString(it, next - it).toUtf8();
            row.child(tfw::text(std::string_view(utf8.constData(), size_t(utf8.size()))).fixed());
        }
        it = next;
    }
    return row;
}

Element section_header(std::string_view title) {
    const Palette& pal = palette();
    return div()
        .row()
        .items_center()
        .gap(8)
        .child(div().size(5).fixed().bg(pal.accent).shadow(Shadow{with_alpha(pal.accent, 0.75f), 0, 0, 6, 0}))
        // A long title (a role's name) is cut at the heading's end, not drawn past its box.
        .child(mono_caps_text(title, 10.5f, 1.47f, pal.fg_dim).shrink(1));
}

Element tag_pill(std::string_view label) {
    const Palette& pal = palette();
    return div()
        .row()
        .items_center()
        .fixed()
        .h(16)
        .padding(0, 6)
        .border(1, pal.border)
        .child(mono_caps_text(label, 9.5f, 1.33f, pal.fg_dim));
}

Element accent_diamond() {
    const Palette& pal = palette();
    // The 6 px glow box sits 2 px in from the top and left of the 10 px square, which centres it
    // under the icon.
    return div()
        .size(10)
        .fixed()
        .relative()
        .child(
            div().absolute().top(2).left(2).size(6).shadow(Shadow{with_alpha(pal.accent, 0.8f), 0, 0, 8, 0}))
        .child(icon("diamond", 10, pal.accent));
}

// No width or height is set here: the caller sizes the strip for its edge before handing it to
// panel_card.
Element accent_strip() {
    const Palette& pal = palette();
    return div()
        .absolute()
        .top(-1)
        .left(-1)
        .bg(pal.accent)
        .shadow(Shadow{with_alpha(pal.accent, 0.6f), 0, 0, 8, 0});
}

Element panel_card(std::string_view id, Element strip) {
    const Palette& pal = palette();
    return div(id)
        .bg(pal.panel)
        .border(1, pal.border)
        .shadows(theme_popup_shadows())
        .relative()
        .child(std::move(strip));
}

}  // namespace tamvex::ui
