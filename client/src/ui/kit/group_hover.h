#pragma once

// Group-hover looks: an icon or caption inside a row lights up while the pointer is anywhere over
// the row that declared the group. Each sets one property; the last one set on an element wins.
// Our group names are plain texts either way, so the `_by_id` forms take the same name.

#include "tfw/element.h"

#include <string_view>

namespace tamvex::ui {

// Text colour while the group is hovered: main text, bright text, accent, white.
tfw::Element group_hover_text(tfw::Element e, std::string_view group);
tfw::Element group_hover_text_secondary(tfw::Element e, std::string_view group);
tfw::Element group_hover_accent(tfw::Element e, std::string_view group);
tfw::Element group_hover_white(tfw::Element e, std::string_view group);
// White when `white`, else main text.
tfw::Element group_hover_text_or_white(tfw::Element e, std::string_view group, bool white);
// The caller's colour, its alpha kept.
tfw::Element group_hover_text_color(tfw::Element e, std::string_view group, tfw::Hsla colour);
// Opacity 1; nothing else changes.
tfw::Element group_hover_show(tfw::Element e, std::string_view group);

inline tfw::Element group_hover_text_by_id(tfw::Element e, std::string_view group) {
    return group_hover_text(e, group);
}
inline tfw::Element group_hover_text_secondary_by_id(tfw::Element e, std::string_view group) {
    return group_hover_text_secondary(e, group);
}
inline tfw::Element group_hover_accent_by_id(tfw::Element e, std::string_view group) {
    return group_hover_accent(e, group);
}
inline tfw::Element group_hover_white_by_name(tfw::Element e, std::string_view group) {
    return group_hover_white(e, group);
}
// The bright text colour, as the secondary one.
inline tfw::Element group_hover_fg_bright(tfw::Element e, std::string_view group) {
    return group_hover_text_secondary(e, group);
}

}  // namespace tamvex::ui
