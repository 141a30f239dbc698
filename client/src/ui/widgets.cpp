/*
 * Builds the small themed elements of the window frame, each a fresh element tree that takes its
 * theme colours at the moment of the call. The captioned builders hand their text to
 * mono_caps_text, which splits it into one child per character so that the row's gap serves as
 * letter spacing. panel_card takes a finished strip, such as accent_strip makes, and carries it as
 * its child.
 */
#include "ui/widgets.h"

#include "theme/palette.h"

#include <QString>

#include <cmath>

namespace tamvex::ui {

using namespace tfw;

namespace {

Hsla rgb(std::uint32_t packed, float alpha = 1.f) {
    return hsla_from_rgb_alpha(packed, alpha);
}

}  // namespace

Hsla content_background() {
    return rgb(theme_content_bg_rgb());
}

// The name is the bare file stem: "diamond" becomes "qv/diamond.svg". The path is a local string
// that ends with the call, so it goes through arena_text before svg() takes it.
Element icon(std::string_view name, float size, Hsla colour) {
    std::string path = "qv/";
    path.append(name);
    path.append(".svg");
    return svg(arena_text(path)).size(size).fixed().color(colour);
}

// The line height is rounded to whole units: size 12 gives 16.08, so 16. The gap also stands on
// both sides of a space, which makes a word break 0.55 x size plus two gaps wide.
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
    // Upper-casing the whole string before the split lets one letter become two children, as "ß"
    // becomes "SS", and covers Cyrillic too.
    const QString upper = QString::fromUtf8(text.data(), qsizetype(text.size())).toUpper();
    for (auto it = upper.cbegin(); it != upper.cend();) {
        char32_t cp = it->unicode();
        auto next = it + 1;
        // A character outside the BMP takes two UTF-16 units; both must go into one child, as half
        // a pair has no valid UTF-8 form.
        if (it->isHighSurrogate() && next != upper.cend() && next->isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(*it, *next);
            ++next;
        }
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

// The gap follows the text size: 0.14 x 10.5 = 1.47 here, and 0.1 x 12 = 1.2 in primary_button.
// Change both numbers together to keep the spacing.
Element section_header(std::string_view title) {
    const std::uint32_t accent = theme_accent_rgb();
    return div()
        .row()
        .items_center()
        .gap(8)
        .child(div().size(5).fixed().bg(rgb(accent)).shadow(Shadow{rgb(accent, 0.75f), 0, 0, 6, 0}))
        .child(mono_caps_text(title, 10.5f, 1.47f, rgb(theme_fg_dim_rgb())));
}

Element primary_button(std::string_view id, std::string_view label) {
    const StyleRef hover = StyleRef().bg(rgb(theme_accent_light_rgb()));
    return div(id)
        .row()
        .center()
        .h(40)
        .padding(0, 18)
        .bg(rgb(theme_accent_rgb()))
        .shadow(Shadow{rgb(theme_accent_dark_rgb()), 0, 3, 0, 0})
        .cursor_pointer()
        .hover(hover)
        .child(mono_caps_text(label, 12, 1.2f, rgb(0xFFFFFF)));
}

Element secondary_button(std::string_view id, std::string_view label) {
    const std::uint32_t accent = theme_accent_rgb();
    const StyleRef hover = StyleRef().bg(rgb(accent, 0.14f)).border_color(rgb(accent, 0.6f));
    return div(id)
        .row()
        .center()
        .h(36)
        .padding(0, 14)
        .bg(theme_tint(0.04f))
        .border(1, theme_border())
        .shadow(theme_card_shadow())
        .cursor_pointer()
        .hover(hover)
        .child(mono_caps_text(label, 11, 1.1f, rgb(theme_fg_secondary_rgb())));
}

// The id doubles as the group name, so hovering anywhere on the button whitens the icon, not only
// hovering the icon itself.
Element title_bar_button(std::string_view id, std::string_view icon_name, float icon_size, WindowControl area,
                         bool is_close) {
    const StyleRef hover = StyleRef().bg(is_close ? rgb(0xE02941) : rgb(theme_accent_rgb(), 0.55f));
    const StyleRef white = StyleRef().color(rgb(0xFFFFFF));
    return div(id).group(id).w(44).h(pct(100)).fixed().row().center().window_control(area).hover(hover).child(
        icon(icon_name, icon_size, rgb(theme_fg_secondary_rgb())).group_hover(id, white));
}

Element tag_pill(std::string_view label) {
    return div()
        .row()
        .items_center()
        .fixed()
        .h(16)
        .padding(0, 6)
        .border(1, theme_border())
        .child(mono_caps_text(label, 9.5f, 1.33f, rgb(theme_fg_dim_rgb())));
}

// The 6-unit square sits centred in the 10-unit box (2 + 6 + 2) and has no fill of its own; it is
// there to cast the glow around the icon.
Element accent_diamond() {
    const std::uint32_t accent = theme_accent_rgb();
    return div()
        .size(10)
        .fixed()
        .relative()
        .child(div().absolute().top(2).left(2).size(6).shadow(Shadow{rgb(accent, 0.8f), 0, 0, 8, 0}))
        .child(icon("diamond", 10, rgb(accent)));
}

// The offsets of -1 put the strip over panel_card's 1-unit border. No size is set here, so the
// caller has to give one.
Element accent_strip() {
    const std::uint32_t accent = theme_accent_rgb();
    return div().absolute().top(-1).left(-1).bg(rgb(accent)).shadow(Shadow{rgb(accent, 0.6f), 0, 0, 8, 0});
}

Element panel_card(std::string_view id, Element strip) {
    return div(id)
        .bg(rgb(theme_panel_rgb()))
        .border(1, theme_border())
        .shadows(theme_popup_shadows())
        .relative()
        .child(std::move(strip));
}

}  // namespace tamvex::ui
