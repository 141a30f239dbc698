#pragma once

// Looks that a part of a row or button takes while the pointer is anywhere over the element marked
// with the group name (`Element::group`). Each replaces the element's group-hover look; the
// element's own hover look is laid over it.

#include "tfw/element.h"

#include <string_view>

namespace tamvex::ui {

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
