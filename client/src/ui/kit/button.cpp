#include "ui/kit/button.h"

#include "theme/palette.h"
#include "ui/kit/widgets.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace tamvex::ui::kit {

using namespace tfw;

namespace {

// XLarge is a row of its own only in the caps accent table.
std::size_t row_of(Size size) {
    return std::min<std::size_t>(static_cast<std::size_t>(size), 2);
}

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
// Medium: the accent button over a list of the server editor (invites, a role's members).
constexpr SizeTable kAccent = {{{24, 9, 7, 12, 14, 0, false, false},
                                {34, 14, 8, 13, 15, 0, false, false},
                                {34, 16, 8, 13, 14, 0, false, false}}};
constexpr SizeTable kDanger = {{{24, 9, 7, 12, 14, 0, false, false},
                                {32, 12, 7, 12.8f, 14, 0, false, false},
                                {34, 16, 8, 13, 14, 0, false, false}}};

// Caps: small is a friends-page pill, medium a profile card's, large the settings page's picture
// button, and the accent's extra large the sign-in screen's and the friends page's add button.
constexpr SizeTable kSubtleCaps = {{{32, 12, 6, 11, 14, 1.1f, false, false},
                                    {36, 12, 8, 11, 15, 1.1f, false, false},
                                    {36, 14, 8, 11, 15, 1.1f, true, false}}};
constexpr SizeTable kOutlineCaps = kSubtleCaps;
constexpr SizeTable kAccentCaps = {{{32, 12, 6, 11, 14, 1.1f, false, false},
                                    {36, 12, 8, 11.5f, 15, 1.1f, false, false},
                                    {38, 16, 8, 12, 15, 1.2f, false, false}}};
constexpr Metrics kAccentCapsXLarge = {40, 18, 8, 12, 15, 1.2f, false, false};
constexpr SizeTable kDangerCaps = {{{32, 12, 6, 11, 13, 1.1f, false, false},
                                    {36, 12, 8, 11, 13, 1.1f, false, false},
                                    {36, 14, 8, 11, 13, 1.1f, true, false}}};

const Metrics& metrics(Look look, Size size, Face face) {
    const std::size_t i = row_of(size);
    const bool caps = face == Face::Caps;
    switch (look) {
        case Look::Subtle:
            return (caps ? kSubtleCaps : kSubtle)[i];
        case Look::Outline:
        case Look::Media:
            return (caps ? kOutlineCaps : kOutline)[i];
        case Look::Accent:
            if (caps && size == Size::XLarge) return kAccentCapsXLarge;
            return (caps ? kAccentCaps : kAccent)[i];
        case Look::Danger:
            return (caps ? kDangerCaps : kDanger)[i];
    }
    return kOutline[i];
}

struct IconMetrics {
    float width;   // 0: the picture inside and the side padding
    float height;  // 0: the whole height of the bar it stands in
    float pad_x;
    float icon;
    bool fixed;  // neither grows nor shrinks in its row
};
using IconTable = std::array<IconMetrics, 3>;  // Small, Medium, Large

// Subtle: the tool buttons of the panes' headers and bars; large, the voice stage's controls.
constexpr IconTable kSubtleIcon = {{{24, 24, 0, 12, true}, {32, 32, 0, 20, true}, {52, 52, 0, 22, true}}};
// Outline and Danger: up to medium, a message's hover bar; large, the title bar's window buttons.
// Danger's small is a list row's cross, lit by a quarter of the fill.
constexpr IconTable kOutlineIcon = {{{32, 30, 0, 18, false}, {32, 30, 0, 18, false}, {44, 0, 0, 13, true}}};
constexpr IconTable kDangerIcon = {{{26, 26, 0, 11, true}, {32, 30, 0, 18, false}, {44, 0, 0, 13, true}}};
// Accent: the composer's picker buttons, in the accent while their picker is open. One size.
constexpr IconTable kAccentIcon = {{{0, 32, 5, 21, true}, {0, 32, 5, 21, true}, {0, 32, 5, 21, true}}};
// Media: up to medium, a stream tile's bare buttons; large, the lightbox's framed ones.
constexpr IconTable kMediaIcon = {{{28, 28, 0, 16, false}, {28, 28, 0, 16, false}, {32, 32, 0, 16, false}}};

const IconMetrics& icon_metrics(Look look, Size size) {
    const std::size_t i = row_of(size);
    switch (look) {
        case Look::Subtle:
            return kSubtleIcon[i];
        case Look::Outline:
            return kOutlineIcon[i];
        case Look::Accent:
            return kAccentIcon[i];
        case Look::Danger:
            return kDangerIcon[i];
        case Look::Media:
            return kMediaIcon[i];
    }
    return kOutlineIcon[i];
}

struct ChipMetrics {
    float height;
    float pad_x;
    float gap;  // between the children
    float text;
    float icon;
    float weight;  // 0: the face's own
    bool border;
};
using ChipTable = std::array<ChipMetrics, 3>;  // Small, Medium, Large

// Subtle and Accent: the tags of the server editor, small a member's roles, medium the own rights.
constexpr ChipTable kSubtleChip = {
    {{22, 9, 6, 12.5f, 14, 0, true}, {24, 9, 6, 12.5f, 14, 0, true}, {24, 9, 6, 12.5f, 14, 0, true}}};
// Outline and Danger: the actions of a selection bar; Outline's large is a choice of a settings
// row instead, centred in the share of the row its caller gives it.
constexpr ChipTable kDangerChip = {
    {{32, 12, 7, 13, 15, 600, true}, {32, 12, 7, 13, 15, 600, true}, {32, 12, 7, 13, 15, 600, true}}};
constexpr ChipTable kOutlineChip = {{kDangerChip[0], kDangerChip[1], {35, 0, 0, 12, 15, 600, true}}};
// Media: a stream tile's quality choice. One size.
constexpr ChipTable kMediaChip = {
    {{28, 8, 0, 11, 14, 0, false}, {28, 8, 0, 11, 14, 0, false}, {28, 8, 0, 11, 14, 0, false}}};

const ChipMetrics& chip_metrics(Look look, Size size) {
    const std::size_t i = row_of(size);
    switch (look) {
        case Look::Subtle:
        case Look::Accent:
            return kSubtleChip[i];
        case Look::Outline:
            return kOutlineChip[i];
        case Look::Danger:
            return kDangerChip[i];
        case Look::Media:
            return kMediaChip[i];
    }
    return kOutlineChip[i];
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
        case Look::Media:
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

// The icon answers the hover of its group: the button itself unless the caller names another.
Element icon_button(const Button& b) {
    const IconMetrics& m = icon_metrics(b.look, b.size);
    const Palette& pal = palette();
    const bool window_control = b.size >= Size::Large && (b.look == Look::Outline || b.look == Look::Danger);
    const std::string_view group = b.group.empty() ? b.id : b.group;
    Element e = div(b.id);
    if (b.look != Look::Media) e.group(group);
    if (m.width > 0)
        e.w(m.width);
    else
        e.padding(0, m.pad_x);
    if (m.height > 0)
        e.h(m.height);
    else
        e.h(pct(100));
    if (m.fixed) e.fixed();
    e.row().center();
    // The title bar's window buttons keep the arrow, as the system's own do.
    if (!window_control) e.cursor_pointer();
    Hsla ink = pal.fg_muted;
    std::optional<Hsla> lit = pal.fg;
    switch (b.look) {
        case Look::Subtle:
            e.hover(StyleRef().bg(pal.tint(0.05f)));
            if (b.active) ink = pal.fg;
            break;
        case Look::Outline:
            if (window_control) {
                e.hover(StyleRef().bg(with_alpha(pal.accent, 0.55f)));
                ink = pal.fg_secondary;
                lit = pal.white;
            } else {
                e.hover(StyleRef().bg(with_alpha(pal.accent, 0.18f)));
            }
            break;
        case Look::Danger:
            if (b.size == Size::Small) {
                e.hover(StyleRef().bg(with_alpha(pal.danger_fill, 0.25f)));
                ink = pal.danger_text;
                lit.reset();
                break;
            }
            e.hover(StyleRef().bg(window_control ? pal.close_red : pal.danger_fill));
            if (window_control) ink = pal.fg_secondary;
            lit = pal.white;
            break;
        case Look::Accent:
            e.hover(StyleRef().bg(pal.tint(0.05f)));
            if (b.active) {
                e.bg(with_alpha(pal.accent, 0.12f));
                ink = pal.accent;
            }
            break;
        case Look::Media:
            if (b.size >= Size::Large)
                e.bg(with_alpha(pal.black, 0.55f))
                    .border(1, pal.tint(0.14f))
                    .hover(StyleRef().bg(with_alpha(pal.black, 0.75f)));
            else
                e.hover(StyleRef().bg(with_alpha(pal.white, 0.18f)));
            ink = pal.white;
            lit.reset();
            break;
    }
    if (!b.icon.empty()) {
        Element ic = icon(b.icon, b.icon_size > 0 ? b.icon_size : m.icon, ink);
        if (lit) ic.group_hover(group, StyleRef().color(*lit));
        e.child(std::move(ic));
    }
    return e;
}

// Subtle chips are tags: no hover and no pointer; the accent one (or an active subtle one) is a
// right that is held.
Element chip(const Button& b) {
    const ChipMetrics& m = chip_metrics(b.look, b.size);
    const Palette& pal = palette();
    Element e = div(b.id).row().items_center().h(m.height).padding(0, m.pad_x);
    if (m.gap > 0) e.gap(m.gap);
    if (m.border) e.border_w(1);
    e.text_size(m.text);
    if (m.weight > 0) e.weight(m.weight);
    std::optional<Element> ic;
    if (!b.icon.empty()) ic = icon(b.icon, b.icon_size > 0 ? b.icon_size : m.icon, pal.fg_dim);
    switch (b.look) {
        case Look::Subtle:
        case Look::Accent:
            if (b.active || b.look == Look::Accent)
                e.border_color(with_alpha(pal.accent, 0.45f)).bg(with_alpha(pal.accent, 0.1f)).color(pal.fg);
            else
                e.border_color(pal.border_subtle).bg(pal.tint(0.06f)).color(pal.fg_secondary);
            break;
        case Look::Outline:
            if (b.size >= Size::Large) {
                e.center().cursor_pointer();
                if (b.active)
                    e.bg(with_alpha(pal.accent, 0.2f))
                        .border_color(pal.accent)
                        .color(pal.dark ? pal.white : pal.accent_dark);
                else
                    e.bg(pal.tint(0.043f))
                        .border_color(pal.border_subtle)
                        .color(pal.fg)
                        .hover(StyleRef().bg(pal.tint(0.07f)).border_color(pal.border));
                break;
            }
            [[fallthrough]];
        case Look::Danger: {
            const bool danger = b.look == Look::Danger;
            e.group(b.id)
                .border_color(pal.border_subtle)
                .bg(pal.tint(0.04f))
                .color(danger ? pal.danger_text : pal.fg_secondary)
                .cursor_pointer()
                .hover(danger ? StyleRef().bg(pal.danger_fill).border_color(pal.danger_fill).color(pal.white)
                              : StyleRef()
                                    .bg(with_alpha(pal.accent, 0.14f))
                                    .border_color(with_alpha(pal.accent, 0.5f))
                                    .color(pal.fg));
            if (ic)
                ic->color(danger ? pal.danger_text : pal.fg_dim)
                    .group_hover(b.id, StyleRef().color(danger ? pal.white : pal.fg));
            break;
        }
        case Look::Media:
            e.cursor_pointer()
                .bg(b.active ? with_alpha(pal.accent, 0.28f) : kTransparent)
                .color(pal.white)
                .hover(StyleRef().bg(with_alpha(pal.white, 0.15f)));
            break;
    }
    if (ic) e.child(std::move(*ic));
    if (!b.label.empty()) e.child(text(b.label));
    return e;
}

// The look, size and face alone; `button` adds the off state.
Element face(const Button& b) {
    if (b.face == Face::Icon) return icon_button(b);
    if (b.face == Face::Chip) return chip(b);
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
        case Look::Media:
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
            if (b.size >= Size::Large) {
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

}  // namespace

Element button(const Button& b) {
    Element e = face(b);
    if (!b.enabled) e.cursor(Cursor::Default).hover(StyleRef()).opacity(0.5f);
    return e;
}

}  // namespace tamvex::ui::kit
