/*
 * Each look collects the properties that change under the pointer in one StyleRef and hands it to
 * a shared helper, which sets it as the element's hover style and returns the element. Colours
 * come from small helpers: some read the current theme, others give a fixed value that is the same
 * in every theme. A look names just the properties it changes, so a new combination needs a look
 * of its own rather than two calls in a row.
 */
#include "ui/kit/hover.h"

#include "theme/palette.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

using S = StyleRef;

// The looks end in a single call here with their whole style, because a second call would drop the
// first style instead of adding to it.
Element put(Element e, const S& s) {
    e.hover(s);
    return e;
}

// Fetched at each use, so no palette reference is kept from one frame to the next.
const Palette& pal() {
    return palette();
}
// Without an argument this serves solid fills and borders; low values such as 0.14 give a light
// wash that lets the background through.
Hsla accent(float a = 1.f) {
    return with_alpha(pal().accent, a);
}
// The colour is packed as 0xRRGGBB and the alpha is given apart, so 0xFFFFFF with 0.15 is a faint
// white.
Hsla fixed(std::uint32_t rgb, float a = 1.f) {
    return hsla_from_packed(rgb, a);
}
Hsla danger(float a = 1.f) {
    return fixed(kHoverDanger, a);
}
// Alpha has no default here, so each look states its strength, from 0.025 for the faintest
// background to 0.5 for a border.
Hsla tint(float a) {
    return pal().tint(a);
}

}  // namespace

Element hover_bg_tint05(Element e) { return put(e, S().bg(tint(0.05f))); }
Element hover_fg(Element e) { return put(e, S().color(pal().fg)); }
Element hover_bg_accent_light(Element e) { return put(e, S().bg(pal().accent_light)); }
Element hover_danger_outline(Element e) { return put(e, S().bg(danger()).border_color(danger())); }
Element hover_accent_outline(Element e) { return put(e, S().bg(accent(0.14f)).border_color(accent(0.6f))); }
Element hover_danger_fill_white(Element e) { return put(e, S().bg(danger()).color(pal().white)); }
// The inset shadow, moved 2 px right with no blur or spread, shows as a sharp stripe along the
// left edge. Unlike a real border it takes no room, so the row's content does not shift on hover.
Element hover_accent_stripe_fg(Element e) {
    return put(e, S().bg(accent(0.16f)).color(pal().fg).shadow(Shadow{accent(), 2, 0, 0, 0, true}));
}
Element hover_bg_accent_mix(Element e) {
    // Blended in floats, not rounded to bytes.
    const Rgbf f = hsla_to_rgbf(pal().panel), a = hsla_to_rgbf(pal().accent);
    // The weights add up to 1, so each channel stays between panel and accent: 0.1 in the panel
    // and 0.5 in the accent give 0.012 + 0.44 = 0.452. The result is used at alpha 1, so nothing
    // behind the element shows through.
    const Rgbf m{0.12f * f.r + 0.88f * a.r, 0.12f * f.g + 0.88f * a.g, 0.12f * f.b + 0.88f * a.b};
    return put(e, S().bg(rgbf_to_hsla(m, 1.f)));
}
Element hover_accent_outline_fg(Element e) {
    return put(e, S().bg(accent(0.14f)).border_color(accent(0.6f)).color(pal().fg));
}
Element hover_accent_outline_white(Element e) {
    return put(e, S().bg(accent(0.14f)).border_color(accent(0.6f)).color(pal().white));
}
Element hover_danger_outline_white(Element e) {
    return put(e, S().bg(danger()).border_color(danger()).color(pal().white));
}
Element hover_bg_tint07_border(Element e) { return put(e, S().bg(tint(0.07f)).border_color(pal().border)); }
Element hover_bg_tint05_border(Element e) { return put(e, S().border_color(pal().border).bg(tint(0.05f))); }
Element hover_opacity85(Element e) { return put(e, S().opacity(0.85f)); }
Element hover_bg_tint05_fg(Element e) { return put(e, S().color(pal().fg).bg(tint(0.05f))); }
Element hover_accent_outline50_fg(Element e) {
    return put(e, S().bg(accent(0.14f)).border_color(accent(0.5f)).color(pal().fg));
}
Element hover_bg_danger(Element e) { return put(e, S().bg(danger())); }
Element hover_bg_accent18(Element e) { return put(e, S().bg(accent(0.18f))); }
// The flag changes the border alone; the text turns to the main colour either way.
Element hover_fg_border_accent(Element e, bool highlighted) {
    return put(e, S().color(pal().fg).border_color(highlighted ? accent(0.45f) : pal().border));
}
Element hover_border_accent(Element e) { return put(e, S().border_color(accent(0.6f))); }
Element hover_accent_outline70(Element e) { return put(e, S().border_color(accent(0.7f)).bg(accent(0.1f))); }
Element hover_bg_tint08_border_fg(Element e) {
    return put(e, S().bg(tint(0.08f)).border_color(pal().border).color(pal().fg));
}
Element hover_accent_outline60(Element e) { return put(e, S().border_color(accent(0.6f)).bg(accent(0.1f))); }
// Bright stands for the palette's fg_secondary here, while hover_fg uses fg.
Element hover_fg_bright(Element e) { return put(e, S().color(pal().fg_secondary)); }
Element hover_bg_danger25(Element e) { return put(e, S().bg(danger(0.25f))); }

// A fixed green that stays the same when the user's accent changes.
Element hover_bg_mint(Element e) { return put(e, S().bg(fixed(0x3FE3A6))); }
Element hover_accent_outline_bg16(Element e) { return put(e, S().bg(accent(0.16f)).border_color(accent())); }
Element hover_accent_outline_bg25(Element e) { return put(e, S().bg(accent(0.25f)).border_color(accent(0.6f))); }
Element hover_accent_outline35_fg(Element e) {
    return put(e, S().bg(accent(0.12f)).border_color(accent(0.35f)).color(pal().fg));
}
Element hover_bg_tint08_border_subtle(Element e) {
    return put(e, S().bg(tint(0.08f)).border_color(pal().border_subtle));
}
Element hover_bg_accent10_border_subtle(Element e) {
    return put(e, S().bg(accent(0.1f)).border_color(pal().border_subtle));
}
// Fill and border share one red, so the edge merges into the fill. It is a different red from
// kHoverDanger, and hover_bg_alert_red repeats the value, so change both together.
Element hover_alert_red_outline(Element e) { return put(e, S().bg(fixed(0xE8394B)).border_color(fixed(0xE8394B))); }
Element hover_border_tint50(Element e) { return put(e, S().border_color(tint(0.5f))); }
Element hover_bg_accent16(Element e) { return put(e, S().bg(accent(0.16f))); }
Element hover_bg_tint025(Element e) { return put(e, S().bg(tint(0.025f))); }
Element hover_bg_tint09_border(Element e) { return put(e, S().bg(tint(0.09f)).border_color(pal().border)); }
Element hover_underline(Element e) { return put(e, S().underline()); }
Element hover_bg_accent12(Element e) { return put(e, S().bg(accent(0.12f))); }
// Undoes an invisible set in the element's base style; an element that is already visible does not
// change.
Element hover_visible(Element e) { return put(e, S().invisible(false)); }
Element hover_bg_tint05_fg_border_accent50(Element e) {
    return put(e, S().bg(tint(0.05f)).color(pal().fg).border_color(accent(0.5f)));
}
Element hover_bg_tint05_border_accent(Element e) { return put(e, S().bg(tint(0.05f)).border_color(accent(0.6f))); }
Element hover_border_accent50(Element e) { return put(e, S().border_color(accent(0.5f))); }
Element hover_bg_alert_red(Element e) { return put(e, S().bg(fixed(0xE8394B))); }
Element hover_border_tint22(Element e) { return put(e, S().border_color(tint(0.22f))); }
Element hover_bg_tint05_border_accent55(Element e) {
    return put(e, S().bg(tint(0.05f)).border_color(accent(0.55f)));
}
// The white looks use fixed white rather than the palette's tint, so they stay white in every
// theme.
Element hover_bg_white15(Element e) { return put(e, S().bg(fixed(0xFFFFFF, 0.15f))); }
Element hover_bg_white18(Element e) { return put(e, S().bg(fixed(0xFFFFFF, 0.18f))); }
Element hover_bg_white20(Element e) { return put(e, S().bg(fixed(0xFFFFFF, 0.2f))); }
Element hover_bg_danger85(Element e) { return put(e, S().bg(danger(0.85f))); }
// Opacity is added just for a dimmed row. For other rows the hover style leaves it out, so it does
// not make them fainter under the pointer.
Element hover_bg_tint05_opacity(Element e, bool dim) {
    S s;
    s.bg(tint(0.05f));
    if (dim) s.opacity(0.82f);
    return put(e, s);
}
// As hover_bg_tint05_opacity, with the text raised to the main colour too.
Element hover_bg_tint05_fg_opacity(Element e, bool dim) {
    S s;
    s.bg(tint(0.05f)).color(pal().fg);
    if (dim) s.opacity(0.82f);
    return put(e, s);
}
Element hover_bg_tint05_border_subtle(Element e) {
    return put(e, S().bg(tint(0.05f)).border_color(pal().border_subtle));
}
Element hover_green_outline(Element e) { return put(e, S().bg(fixed(0x34D399, 0.12f)).border_color(fixed(0x34D399))); }
Element hover_bg_tint06(Element e) { return put(e, S().bg(tint(0.06f))); }
// The stripe takes the darker accent because one in the plain accent would vanish in the accent
// fill.
Element hover_accent_fill_white_edge(Element e) {
    return put(e, S().bg(accent()).color(pal().white).shadow(Shadow{pal().accent_dark, 2, 0, 0, 0, true}));
}
Element hover_accent_outline35(Element e) { return put(e, S().bg(accent(0.08f)).border_color(accent(0.35f))); }
Element hover_bg_dark70(Element e) { return put(e, S().bg(fixed(0x000000, 0.7f))); }
Element hover_accent_outline_text(Element e) {
    return put(e, S().color(accent()).border_color(accent()).bg(accent(0.08f)));
}
// Sets the same properties as hover_bg_tint05_fg but is separate from it, so a change to one
// leaves the other as it was.
Element hover_bg_tint05_fg_profile(Element e) { return put(e, S().bg(tint(0.05f)).color(pal().fg)); }
Element hover_accent_outline50(Element e) { return put(e, S().border_color(accent(0.5f)).bg(accent(0.07f))); }
Element hover_border_accent_solid(Element e) { return put(e, S().border_color(accent())); }
Element hover_bg_dark75(Element e) { return put(e, S().bg(fixed(0x000000, 0.75f))); }
Element hover_accent_outline_fg12(Element e) {
    return put(e, S().color(pal().fg).border_color(accent()).bg(accent(0.12f)));
}
// Opacity is set to full without a flag, so an element built fainter comes up completely, where
// the dim rows stop at 0.82.
Element hover_bg_tint05_opacity_sticker(Element e) { return put(e, S().bg(tint(0.05f)).opacity(1.f)); }
Element hover_bg_tint07(Element e) { return put(e, S().bg(tint(0.07f))); }
Element hover_bg_tint08_border(Element e) { return put(e, S().bg(tint(0.08f)).border_color(pal().border)); }
// A third fixed red, distinct from both kHoverDanger and the alert red.
Element hover_bg_warn_red(Element e) { return put(e, S().bg(fixed(0xE5404F))); }
Element hover_bg_accent14(Element e) { return put(e, S().bg(accent(0.14f))); }
Element hover_accent_fill(Element e) { return put(e, S().bg(accent()).border_color(accent())); }
Element hover_fg_accent_text(Element e) { return put(e, S().color(pal().accent_text)); }
Element hover_border_accent_fg(Element e) { return put(e, S().border_color(accent(0.6f)).color(pal().fg)); }
Element hover_bg_danger22_white(Element e) { return put(e, S().bg(danger(0.22f)).color(pal().white)); }
Element hover_link_accent(Element e) { return put(e, S().color(accent()).underline()); }
// The close red comes from the palette, not from kHoverDanger, so changing the shared danger red
// does not affect this button.
Element hover_title_button(Element e, bool is_close) {
    return put(e, S().bg(is_close ? pal().close_red : accent(0.55f)));
}

}  // namespace tamvex::ui
