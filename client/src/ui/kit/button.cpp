#include "ui/kit/button.h"

#include "theme/palette.h"
#include "ui/kit/widgets.h"

#include <array>
#include <optional>
#include <string>

namespace tamvex::ui::kit {

using namespace tfw;

namespace {

struct Metrics {
    float height;
    float pad_x;
    float gap;  // between the icon and the label
    float text;
    float icon;
};
using SizeTable = std::array<Metrics, 3>;  // Small, Medium, Large

constexpr SizeTable kSubtle = {{{30, 11, 6, 13, 14}, {34, 14, 8, 13, 14}, {34, 16, 8, 13, 14}}};
constexpr SizeTable kOutline = {{{24, 9, 7, 12, 14}, {30, 12, 7, 12.5f, 14}, {32, 12, 7, 12.8f, 14}}};
constexpr SizeTable kAccent = {{{24, 9, 7, 12, 14}, {32, 12, 7, 12.8f, 14}, {34, 16, 8, 13, 14}}};
constexpr SizeTable kDanger = {{{24, 9, 7, 12, 14}, {32, 12, 7, 12.8f, 14}, {34, 16, 8, 13, 14}}};

const Metrics& metrics(Look look, Size size) {
    const auto i = static_cast<std::size_t>(size);
    switch (look) {
        case Look::Subtle:
            return kSubtle[i];
        case Look::Outline:
            return kOutline[i];
        case Look::Accent:
            return kAccent[i];
        case Look::Danger:
            return kDanger[i];
    }
    return kOutline[i];
}

}  // namespace

Element button(const Button& b) {
    const Palette& pal = palette();
    const Metrics& m = metrics(b.look, b.size);
    Element e = div(b.id)
                    .row()
                    .center()
                    .h(m.height)
                    .padding(0, m.pad_x)
                    .border_w(1)
                    .text_size(m.text)
                    .weight(600)
                    .cursor_pointer();
    Hsla icon_ink = pal.fg_muted;
    std::optional<Hsla> icon_lit;
    switch (b.look) {
        case Look::Subtle:
            e.bg(pal.tint(0.04f))
                .border_color(pal.border_subtle)
                .color(pal.fg_secondary)
                .hover(StyleRef().bg(pal.tint(0.08f)).border_color(pal.border).color(pal.fg));
            break;
        case Look::Outline:
            e.bg(pal.tint(0.04f))
                .border_color(pal.border)
                .color(pal.fg_secondary)
                .hover(StyleRef()
                           .bg(with_alpha(pal.accent, 0.14f))
                           .border_color(with_alpha(pal.accent, 0.6f))
                           .color(pal.fg));
            icon_lit = pal.fg;
            break;
        case Look::Accent:
            e.bg(pal.accent)
                .border_color(pal.accent)
                .color(pal.white)
                .shadow(Shadow{pal.accent_dark, 0, 3, 0, 0})
                .hover(StyleRef().bg(pal.accent_light));
            icon_ink = pal.white;
            break;
        case Look::Danger:
            if (b.size == Size::Large) {
                e.bg(pal.danger_fill)
                    .border_color(pal.danger_fill)
                    .color(pal.white)
                    .shadow(Shadow{pal.danger_shadow, 0, 3, 0, 0})
                    .hover(StyleRef().bg(pal.warn_red));
                icon_ink = pal.white;
            } else {
                e.border_color(with_alpha(pal.danger_text, 0.45f))
                    .color(pal.danger_text)
                    .hover(StyleRef().bg(pal.danger_fill).border_color(pal.danger_fill).color(pal.white));
                icon_ink = pal.danger_text;
                icon_lit = pal.white;
            }
            break;
    }
    if (!b.icon.empty()) {
        Element ic = icon(b.icon, m.icon, icon_ink);
        if (icon_lit) {
            std::string group = "edg-";
            group.append(b.id);
            e.group(group);
            ic.group_hover(group, StyleRef().color(*icon_lit));
        }
        e.gap(m.gap).child(std::move(ic));
    }
    return e.child(text(b.label));
}

}  // namespace tamvex::ui::kit
