#include "ui/kit/group_hover.h"

#include "theme/palette.h"

namespace tamvex::ui {

using namespace tfw;

Element group_hover_fg(Element e, std::string_view group) {
    e.group_hover(group, StyleRef().color(palette().fg));
    return e;
}

Element group_hover_border_fg(Element e, std::string_view group) {
    e.group_hover(group, StyleRef().border_color(palette().fg));
    return e;
}

Element group_hover_fg_secondary(Element e, std::string_view group) {
    e.group_hover(group, StyleRef().color(palette().fg_secondary));
    return e;
}

Element group_hover_bg_play_red(Element e, std::string_view group) {
    e.group_hover(group, StyleRef().bg(hsla_from_packed(0xFF0033)));
    return e;
}

Element group_hover_border_accent(Element e, std::string_view group) {
    e.group_hover(group, StyleRef().border_color(with_alpha(palette().accent, 0.7f)));
    return e;
}

Element group_hover_fg_white(Element e, std::string_view group) {
    e.group_hover(group, StyleRef().color(palette().white));
    return e;
}

}  // namespace tamvex::ui
