#include "ui/kit/looks.h"

#include "theme/palette.h"

namespace tamvex::ui::looks {

using namespace tfw;

Hsla rgb(std::uint32_t packed, float alpha) {
    return hsla_from_packed(packed, alpha);
}

StyleRef danger_outline_white() {
    return StyleRef().bg(rgb(kDangerFill)).border_color(rgb(kDangerFill)).color(palette().white);
}

StyleRef danger_fill_white() {
    return StyleRef().bg(rgb(kDangerFill)).color(palette().white);
}

StyleRef accent_outline_fg(float border_alpha) {
    const Palette& pal = palette();
    return StyleRef()
        .bg(with_alpha(pal.accent, 0.14f))
        .border_color(with_alpha(pal.accent, border_alpha))
        .color(pal.fg);
}

StyleRef accent_glow_fg() {
    const Palette& pal = palette();
    return StyleRef()
        .bg(with_alpha(pal.accent, 0.16f))
        .color(pal.fg)
        .shadow(Shadow{with_alpha(pal.accent, 0.35f), 0, 0, 10, 0});
}

StyleRef accent_fill_white_glow() {
    const Palette& pal = palette();
    return StyleRef().bg(pal.accent).color(pal.white).shadow(Shadow{pal.accent_dark, 0, 0, 10, 0});
}

StyleRef bg_tint08_border_fg() {
    const Palette& pal = palette();
    return StyleRef().bg(pal.tint(0.08f)).border_color(pal.border).color(pal.fg);
}

StyleRef bg_tint07_border() {
    const Palette& pal = palette();
    return StyleRef().bg(pal.tint(0.07f)).border_color(pal.border);
}

StyleRef bg_accent_light() {
    return StyleRef().bg(palette().accent_light);
}

StyleRef bg_warn_red() {
    return StyleRef().bg(rgb(kWarnRed));
}

StyleRef bg_accent_mix() {
    const Palette& pal = palette();
    return StyleRef().bg(mix_colors(pal.accent, pal.panel, 0.88f));
}

}  // namespace tamvex::ui::looks
