/*
 * Attaches to an element the style it takes on while the named group is hovered, and returns the
 * element so that calls can be nested. Looks that only recolour text go through one helper, and
 * the rest set opacity, background or border directly. Palette colours are read at the call, so an
 * element has to be built again to follow a theme change.
 */
#include "ui/kit/group_hover.h"

#include "theme/palette.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

Element colour_on_group(Element e, std::string_view group, Hsla colour) {
    e.group_hover(group, StyleRef().color(colour));
    return e;
}

}  // namespace

Element group_hover_text(Element e, std::string_view group) {
    return colour_on_group(e, group, palette().fg);
}

Element group_hover_text_secondary(Element e, std::string_view group) {
    return colour_on_group(e, group, palette().fg_secondary);
}

Element group_hover_accent(Element e, std::string_view group) {
    return colour_on_group(e, group, palette().accent);
}

Element group_hover_white(Element e, std::string_view group) {
    return colour_on_group(e, group, palette().white);
}

// The flag is read when the element is built, not when the pointer arrives.
Element group_hover_text_or_white(Element e, std::string_view group, bool white) {
    return colour_on_group(e, group, white ? palette().white : palette().fg);
}

Element group_hover_text_color(Element e, std::string_view group, Hsla colour) {
    return colour_on_group(e, group, colour);
}

// Meant for an element built with a lower opacity; one already at full opacity looks the same.
Element group_hover_show(Element e, std::string_view group) {
    e.group_hover(group, StyleRef().opacity(1.f));
    return e;
}

Element group_hover_fg(Element e, std::string_view group) {
    return colour_on_group(e, group, palette().fg);
}

Element group_hover_border_fg(Element e, std::string_view group) {
    e.group_hover(group, StyleRef().border_color(palette().fg));
    return e;
}

Element group_hover_fg_secondary(Element e, std::string_view group) {
    return colour_on_group(e, group, palette().fg_secondary);
}

// The red is a fixed value, so it does not follow the theme or the accent.
Element group_hover_bg_play_red(Element e, std::string_view group) {
    e.group_hover(group, StyleRef().bg(hsla_from_packed(0xFF0033)));
    return e;
}

Element group_hover_border_accent(Element e, std::string_view group) {
    e.group_hover(group, StyleRef().border_color(with_alpha(palette().accent, 0.7f)));
    return e;
}

Element group_hover_fg_white(Element e, std::string_view group) {
    return colour_on_group(e, group, palette().white);
}

}  // namespace tamvex::ui
