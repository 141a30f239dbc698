/*
 * Builds two form controls as plain elements from the current palette. They keep no state and
 * attach no handlers, so the caller passes on or focused at each build and wires up the clicks
 * itself.
 */
#include "ui/kit/fields.h"

#include "theme/palette.h"

namespace tamvex::ui {

using namespace tfw;

// Heights add up as 1 + 3 + 14 + 3 + 1 = 22, counting both borders, which centres the knob.
Element render_toggle_switch(bool on) {
    const Palette& pal = palette();
    Element knob = div().absolute().top(3).size(14);
    if (on)
        knob.right(3).bg(pal.accent).shadow(Shadow{with_alpha(pal.accent, 0.6f), 0, 0, 6, 0});
    else
        knob.left(3).bg(pal.fg_dim);
    return div()
        .w(40)
        .h(22)
        .fixed()
        .relative()
        .border_w(1)
        .bg(on ? with_alpha(pal.accent, 0.22f) : pal.tint(0.05f))
        .border_color(on ? pal.accent : pal.border)
        .child(knob);
}

Element input_box(bool focused) {
    const Palette& pal = palette();
    return div()
        .w(pct(100))
        .min_h(38)
        .padding(0, 11)
        .row()
        .items_center()
        .bg(theme_field_bg(focused))
        .border_w(1)
        .when(focused,
              [&](Element& e) {
                  // With no offset and no blur, the final 3 spreads the shadow into an even ring.
                  e.border_color(pal.accent).shadow(Shadow{with_alpha(pal.accent, 0.14f), 0, 0, 0, 3});
              })
        .when(!focused, [&](Element& e) { e.border_color(pal.border_subtle); });
}

}  // namespace tamvex::ui
