/*
 * Draws the controls of settings pages: switch rows, choice chips, buttons, captions and field
 * boxes. Each is drawn purely from its arguments: a switch or chip doesn't flip itself, so the
 * caller attaches the handler, changes the setting and renders again with the new value. The
 * indexed variants only build an id from a name and a number, then call the plain ones.
 */
#include "ui/kit/settings.h"

#include "theme/palette.h"
#include "ui/kit/looks.h"
#include "ui/kit/widgets.h"

#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

}  // namespace

// Draws the switch alone, with no id or handler, since the row around it is what gets pressed.
Element render_toggle_switch(bool on) {
    const Palette& pal = palette();
    // The knob is anchored to the side it rests on. Its 14 px and 3 px above and below fill the 20
    // px left inside the 22 px box by its borders, so these numbers must change together.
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

// The id, pointer cursor and hover belong to the whole row, making it one target. The text column
// starts from zero width and takes what the fixed switch leaves, so a long description can't push
// the switch out.
Element settings_toggle_row(std::string_view id, std::string_view title, std::string_view description, bool on) {
    const Palette& pal = palette();
    return div(id)
        .row()
        .items_center()
        .padding(11, 14)
        .gap(14)
        .bg(with_alpha(pal.panel, 0.88f))
        .border(1, pal.border_subtle)
        .shadow(theme_card_shadow())
        .cursor_pointer()
        .hover(StyleRef().bg(mix_colors(pal.accent, pal.panel, 0.88f)))
        .child(div()
                   .col()
                   .flex1()
                   .basis(pct(0))
                   .min_w(0)
                   .child(text(title).text_size(14.4f).color(pal.fg))
                   .child(text(description).text_size(11.7f).color(pal.fg_dim)))
        .child(render_toggle_switch(on));
}

// For rows made in a loop: the index must differ between rows that share a name, or their ids
// would be the same.
Element settings_toggle_row_indexed(std::string_view name, std::uint64_t index, std::string_view title,
                                    std::string_view description, bool on) {
    return settings_toggle_row(indexed_id(name, index), title, description, on);
}

// Growing from a zero basis gives chips in one row equal widths whatever their labels: three chips
// in 300 px without gaps get 100 px each.
Element settings_chip(std::string_view id, std::string_view label, bool selected) {
    const Palette& pal = palette();
    Element chip = div(id).flex1().basis(pct(0)).h(35).row().center().border_w(1).text_size(12).weight(600).cursor_pointer();
    // The selected chip has no hover look. Its label is white on dark themes and the dark accent
    // on light ones, to stay readable over the pale accent fill.
    if (selected)
        chip.bg(with_alpha(pal.accent, 0.2f)).border_color(pal.accent).color(pal.dark ? pal.white : pal.accent_dark);
    else
        chip.bg(pal.tint(0.043f))
            .border_color(pal.border_subtle)
            .color(pal.fg)
            .hover(StyleRef().bg(pal.tint(0.07f)).border_color(pal.border));
    return chip.child(text(label));
}

Element settings_chip_indexed(std::string_view name, std::uint64_t index, std::string_view label, bool selected) {
    return settings_chip(indexed_id(name, index), label, selected);
}

// Fixed, so it keeps its size beside a long text; its width comes from the label and 12 px on each
// side.
Element settings_button(std::string_view id, std::string_view label) {
    const Palette& pal = palette();
    return div(id)
        .h(30)
        .padding(0, 12)
        .row()
        .center()
        .fixed()
        .bg(pal.tint(0.04f))
        .border(1, pal.border)
        .text_size(12.5f)
        .weight(600)
        .color(pal.fg_secondary)
        .cursor_pointer()
        .hover(StyleRef()
                   .bg(with_alpha(pal.accent, 0.14f))
                   .border_color(with_alpha(pal.accent, 0.6f))
                   .color(pal.fg))
        .child(text(label));
}

Element settings_button_indexed(std::string_view name, std::uint64_t index, std::string_view label) {
    return settings_button(indexed_id(name, index), label);
}

Element settings_section_title(std::string_view title) {
    // The marker and caps caption of the shared section header, with the settings pages' margins.
    return section_header(title).margin(8, 2, 0, 2);
}

// With `divider` a 1 px line comes first, and the column's gap sets it 12 px off the text; without
// it there is a single child and no gap.
Element settings_hint(std::string_view hint, bool divider) {
    const Palette& pal = palette();
    return div()
        .col()
        .gap(12)
        .when(divider, [&](Element& e) { e.child(div().h(1).bg(pal.border_subtle)); })
        .child(text(hint).text_size(13).line_height(19.5f).color(pal.fg_dim));
}

// Only the frame around a field: the caller adds the input and passes the focus state. The height
// is a minimum, so taller content makes the box grow.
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
                  // Focus shows as a colour and a 3 px unblurred ring drawn as a shadow. The
                  // border stays 1 px wide in both states, so nothing moves when focus changes.
                  e.border_color(pal.accent).shadow(Shadow{with_alpha(pal.accent, 0.14f), 0, 0, 0, 3});
              })
        .when(!focused, [&](Element& e) { e.border_color(pal.border_subtle); });
}

}  // namespace tamvex::ui
