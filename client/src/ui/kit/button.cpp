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
    float tracking;  // between the letters of a Caps label
    bool lifted;     // the card's shadow under an outlined Caps button
    bool quiet;      // Subtle: a dim icon, and the hover changes the fill and the border only
};
using SizeTable = std::array<Metrics, 3>;  // Small, Medium, Large

constexpr SizeTable kSubtle = {{{30, 11, 6, 13, 14, 0, false, true},
                                {34, 14, 8, 13, 14, 0, false, false},
                                {34, 16, 8, 13, 14, 0, false, false}}};
constexpr SizeTable kOutline = {{{24, 9, 7, 12, 14, 0, false, false},
                                 {30, 12, 7, 12.5f, 14, 0, false, false},
                                 {32, 12, 7, 12.8f, 14, 0, false, false}}};
constexpr SizeTable kAccent = {{{24, 9, 7, 12, 14, 0, false, false},
                                {32, 12, 7, 12.8f, 14, 0, false, false},
                                {34, 16, 8, 13, 14, 0, false, false}}};
constexpr SizeTable kDanger = {{{24, 9, 7, 12, 14, 0, false, false},
                                {32, 12, 7, 12.8f, 14, 0, false, false},
                                {34, 16, 8, 13, 14, 0, false, false}}};

// Caps: small is a friends-page pill, medium a profile card's, large the sign-in screen's.
constexpr SizeTable kSubtleCaps = {{{32, 12, 6, 11, 14, 1.1f, false, false},
                                    {36, 12, 8, 11, 15, 1.1f, false, false},
                                    {36, 14, 8, 11, 15, 1.1f, true, false}}};
constexpr SizeTable kOutlineCaps = kSubtleCaps;
constexpr SizeTable kAccentCaps = {{{32, 12, 6, 11, 14, 1.1f, false, false},
                                    {36, 12, 8, 11.5f, 15, 1.1f, false, false},
                                    {40, 18, 8, 12, 15, 1.2f, false, false}}};
constexpr SizeTable kDangerCaps = {{{32, 12, 6, 11, 13, 1.1f, false, false},
                                    {36, 12, 8, 11, 13, 1.1f, false, false},
                                    {36, 14, 8, 11, 13, 1.1f, true, false}}};

const Metrics& metrics(Look look, Size size, Face face) {
    const auto i = static_cast<std::size_t>(size);
    const bool caps = face == Face::Caps;
    switch (look) {
        case Look::Subtle:
            return (caps ? kSubtleCaps : kSubtle)[i];
        case Look::Outline:
            return (caps ? kOutlineCaps : kOutline)[i];
        case Look::Accent:
            return (caps ? kAccentCaps : kAccent)[i];
        case Look::Danger:
            return (caps ? kDangerCaps : kDanger)[i];
    }
    return kOutline[i];
}

// Caps labels keep their ink on hover; only the fill and the border answer it, and the accent has
// no border of its own.
Element caps_button(const Button& b, const Metrics& m) {
    const Palette& pal = palette();
    Element e = div(b.id).row().center().h(m.height).padding(0, m.pad_x).cursor_pointer();
    Hsla ink = pal.fg_secondary;
    switch (b.look) {
        case Look::Subtle:
            e.bg(pal.tint(0.04f))
                .border(1, pal.border_subtle)
                .hover(StyleRef().bg(pal.tint(0.08f)).border_color(pal.border));
            break;
        case Look::Outline:
            e.bg(pal.tint(0.04f))
                .border(1, pal.border)
                .hover(
                    StyleRef().bg(with_alpha(pal.accent, 0.14f)).border_color(with_alpha(pal.accent, 0.6f)));
            break;
        case Look::Accent:
            e.bg(pal.accent)
                .shadow(Shadow{pal.accent_dark, 0, 3, 0, 0})
                .hover(StyleRef().bg(pal.accent_light));
            ink = pal.white;
            break;
        case Look::Danger:
            e.bg(pal.tint(0.04f))
                .border(1, pal.border)
                .hover(StyleRef().bg(pal.danger_fill).border_color(pal.danger_fill));
            break;
    }
    if (m.lifted) e.shadow(theme_card_shadow());
    if (!b.icon.empty() && !b.label.empty()) e.gap(m.gap);
    if (!b.icon.empty()) e.child(icon(b.icon, m.icon, ink));
    if (!b.label.empty()) e.child(mono_caps_text(b.label, m.text, m.tracking, ink));
    return e;
}

}  // namespace

Element button(const Button& b) {
    const Metrics& m = metrics(b.look, b.size, b.face);
    if (b.face == Face::Caps) return caps_button(b, m);
    const Palette& pal = palette();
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
            e.bg(pal.tint(0.04f)).border_color(pal.border_subtle).color(pal.fg_secondary);
            if (m.quiet) {
                e.hover(StyleRef().bg(pal.tint(0.08f)).border_color(pal.border));
                icon_ink = pal.fg_dim;
            } else {
                e.hover(StyleRef().bg(pal.tint(0.08f)).border_color(pal.border).color(pal.fg));
            }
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
