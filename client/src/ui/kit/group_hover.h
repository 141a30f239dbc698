#pragma once

// Group-hover looks: an icon or caption inside a row lights up while the pointer is anywhere over
// the row that declared the group. Each sets one property; the last one set on an element wins.
// Named looks of rows and buttons follow. Our group names are plain texts either way, so the `_by_id` forms take the same name.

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

// Text in the main text colour: a member row's name ("mem-<id>"), a category title ("cat-<id>"),
// the composer's "GIF" text ("xp-gif").
tfw::Element group_hover_fg(tfw::Element e, std::string_view group);
// Border in the main text colour: the frame around the composer's "GIF" text.
tfw::Element group_hover_border_fg(tfw::Element e, std::string_view group);
// Text in the secondary text colour: the muted detail of a context-menu row ("ctx-<n>").
tfw::Element group_hover_fg_secondary(tfw::Element e, std::string_view group);
// The play button of a video card turns red ("yt-<n>").
tfw::Element group_hover_bg_play_red(tfw::Element e, std::string_view group);
// The selection box of an unselected message ("msg"): accent border at 0.7.
tfw::Element group_hover_border_accent(tfw::Element e, std::string_view group);
// White text: the danger-zone label of the server editor's navigation ("ed-danger").
tfw::Element group_hover_fg_white(tfw::Element e, std::string_view group);

}  // namespace tamvex::ui
