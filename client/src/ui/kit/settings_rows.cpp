/*
 * Turns rows held as plain data into elements. `settings_page` builds the column and hands each
 * row to `settings_row`, which visits the variant and reaches the `draw` overload for its type;
 * the composite rows call the overloads of their parts. Drawing consumes a row: its handlers are
 * moved or copied into the event callbacks of the new elements, so a row has to be built afresh
 * for the next drawing. Selection, open and capture flags are only read here, and a handler has to
 * change them at their source for the next drawing to differ.
 */
#include "ui/kit/settings_rows.h"

#include "theme/palette.h"
#include "theme/text_family.h"
#include "ui/kit/button.h"
#include "ui/kit/cards.h"
#include "ui/kit/fields.h"
#include "ui/kit/looks.h"
#include "ui/kit/widgets.h"
#include "util/utf8.h"

#include "tfw/input.h"

#include <string>
#include <utility>

namespace tamvex::ui::rows {

using namespace tfw;

namespace {

// The settings widgets the rows are drawn with; the `_indexed` forms differ only in the id,
// "<name>-<index>".
Element settings_toggle_row(std::string_view id, std::string_view title, std::string_view description,
                            bool on) {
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

// The zero basis with `flex1` makes chips in one row split its width evenly whatever their labels.
// Callers that want another width call `fixed` on the result and then set it, as the device list
// and the key capture do.
Element settings_chip(std::string_view id, std::string_view label, bool selected) {
    return kit::button({.id = id,
                        .look = kit::Look::Outline,
                        .size = kit::Size::Large,
                        .face = kit::Face::Chip,
                        .label = label,
                        .active = selected})
        .flex1()
        .basis(pct(0));
}

Element settings_chip_indexed(std::string_view name, std::uint64_t index, std::string_view label,
                              bool selected) {
    return settings_chip(indexed_id(name, index), label, selected);
}

Element settings_button(std::string_view id, std::string_view label) {
    return kit::button({.id = id, .look = kit::Look::Outline, .size = kit::Size::Medium, .label = label})
        .fixed();
}

Element settings_button_indexed(std::string_view name, std::uint64_t index, std::string_view label) {
    return settings_button(indexed_id(name, index), label);
}

Element settings_section_title(std::string_view title) {
    // The marker and caps caption of the shared section header, with the settings pages' margins.
    return section_header(title).margin(8, 2, 0, 2);
}

// The divider goes in as the first child, so the column's gap of 12 separates it from the text;
// without it the text is the only child and no gap shows.
Element settings_hint(std::string_view hint, bool divider) {
    const Palette& pal = palette();
    return div()
        .col()
        .gap(12)
        .when(divider, [&](Element& e) { e.child(div().h(1).bg(pal.border_subtle)); })
        .child(text(hint).text_size(13).line_height(19.5f).color(pal.fg_dim));
}

// An empty `fn` attaches no handler at all, so calling an empty std::function, which would throw,
// cannot happen at click time.
Element on_click_run(Element e, Action fn) {
    if (fn) e.on_click([fn = std::move(fn)](ClickEvent&) { fn(); });
    return e;
}

// A card with a caption when there is one, else the content alone.
Element captioned(std::string_view caption, Element content, float opacity) {
    // Without a card the opacity goes on the content itself; with one it goes on the card, so the
    // caption dims together with the content.
    if (caption.empty()) return content.opacity(opacity);
    return theme_card().opacity(opacity).child(section_caption(caption)).child(std::move(content));
}

Element draw(Title t) {
    return settings_section_title(t.text);
}

Element draw(Hint h) {
    return settings_hint(h.text, h.divider);
}

// The click captures `on` as it was drawn, so `flip` receives the old state and not the wanted
// one: a row drawn on calls flip(true), and the handler turns it off. A disabled row returns
// before the handler is attached, even when `flip` is set.
Element draw(Toggle t) {
    Element row = settings_toggle_row(t.id, t.title, t.description, t.on);
    if (!t.enabled) return row.opacity(0.5f);
    if (t.flip) row.on_click([flip = std::move(t.flip), shown = t.on](ClickEvent&) { flip(shown); });
    return row;
}

// The chip is drawn first and the click added last, to the whole chip, so a press on the dot
// counts as a press on the chip.
Element draw(Chip c) {
    Element chip = settings_chip(c.id, c.label, c.selected);
    if (c.dot) chip.child(div().size(8).fixed().margin(0, 0, 0, 8).bg(*c.dot));
    return on_click_run(std::move(chip), std::move(c.pick));
}

Element draw(Chips c) {
    Element row = div().row().gap(c.gap).when(c.wrap, [](Element& e) { e.wrap(); });
    for (Chip& chip : c.chips) row.child(draw(std::move(chip)));
    return captioned(c.caption, std::move(row), c.opacity);
}

Element draw(Slider s) {
    const Palette& pal = palette();
    // At least one step is assumed, since with 0 the unsigned `steps - 1` below would wrap to a
    // huge number.
    const std::size_t steps = std::max<std::size_t>(s.steps, 1);
    // An index past the end is pinned to the last step: 9 of 5 steps becomes 4.
    const std::size_t selected = std::min(s.selected, steps - 1);
    // The first step stands at 0 per cent and the last at 100, so step 2 of 5 gives 100 * 2 / 4 =
    // 50. A single step would divide by zero and stays at 0. The cells are equal fifths instead,
    // yet the knob's centre still falls on its own cell: step 1 stands at 25 per cent, within the
    // cell from 20 to 40.
    const float at = steps > 1 ? 100.f * float(selected) / float(steps - 1) : 0.f;
    // The children go from back to front: groove, fill, knob, then the cells, which lie over the
    // others to take the pointer across the whole bar.
    Element track =
        div()
            .relative()
            .flex1()
            .basis(pct(0))
            .h(18)
            .child(div().absolute().top(6).left(0).right(0).h(6).bg(pal.tint(0.07f)).border(1, pal.border))
            .child(div().absolute().top(6).left(0).h(6).w(pct(at)).bg(with_alpha(pal.accent, 0.45f)))
            .child(step_knob(at, 0, pal.accent)
                       .shadow(Shadow{pal.accent_dark, 0, 2, 0, 0})
                       .shadow(Shadow{with_alpha(pal.accent, 0.55f), 0, 0, 10, 0}))
            .child(step_cells(s.name, steps, selected, std::move(s.press), std::move(s.drag),
                              std::move(s.release)));
    // The value's box takes the index `steps`, one past the last cell, so its id differs from
    // every cell's: with 5 steps the cells end at 4 and this one is 5. Its fixed width keeps the
    // track from changing length with the text.
    Element bar = div()
                      .row()
                      .items_center()
                      .gap(10)
                      .child(std::move(track))
                      .child(div(indexed_id(s.name, steps))
                                 .w(44)
                                 .fixed()
                                 .row()
                                 .justify_end()
                                 .text_size(12)
                                 .color(pal.fg_secondary)
                                 .child(text(s.value_label)));
    return captioned(s.caption, std::move(bar), s.opacity);
}

Element draw(DeviceList d) {
    const Palette& pal = palette();
    const std::string name(d.name);
    Element card = theme_card().gap(8).child(section_caption(d.caption));
    card.child(
        div()
            .row()
            .items_center()
            .gap(10)
            .child(text(d.chosen_label).flex1().min_w(0).ellipsis().text_size(13).color(pal.fg))
            .child(on_click_run(settings_button(arena_text(name + "-select"), d.open ? "Скрыть" : "Выбрать"),
                                std::move(d.toggle))));
    if (d.open) {
        Element list = div().col().gap(5);
        // The default entry and each option need the same handler, so they share one copy that
        // lives as long as any of their callbacks. Those callbacks are never empty themselves,
        // which is why each one tests `*pick` before the call.
        auto pick = std::make_shared<std::function<void(std::optional<std::size_t>)>>(std::move(d.pick));
        list.child(
            on_click_run(settings_chip(arena_text(name + "-default"), d.default_label, d.default_selected)
                             .fixed()
                             .w_full(),
                         [pick] {
                             if (*pick) (*pick)(std::nullopt);
                         }));
        if (!d.missing.empty())
            list.child(
                text(d.missing).id(arena_text(name + "-missing")).text_size(13).color(pal.fg_secondary));
        // The ids are used only when there is exactly one per device; otherwise `device_ids[i]`
        // could read past the end, and the options fall back to their position.
        const bool named = d.device_ids.size() == d.devices.size();
        for (std::size_t i = 0; i < d.devices.size(); ++i) {
            Element option =
                settings_chip(indexed_id(arena_text(name + "-option"), i), d.devices[i], d.selected_device == i)
                    .fixed()
                    .w_full();
            Action run = [pick, i] {
                if (*pick) (*pick)(i);
            };
            // Here the outer box, named after the device, carries the click, and the chip inside
            // keeps its positional id without a handler. A device with an empty id has no name to
            // build on, so its chip takes the click itself.
            if (named && !d.device_ids[i].empty())
                list.child(on_click_run(div(arena_text(name + "-option-of-" + d.device_ids[i])).fixed().w_full(),
                                        std::move(run))
                               .child(std::move(option.focusable())));
            else
                list.child(on_click_run(std::move(option), std::move(run)));
        }
        card.child(std::move(list));
        card.child(div().row().child(on_click_run(
            settings_button(arena_text(name + "-refresh"), "Обновить список"), std::move(d.refresh))));
    }
    if (!d.hint.empty()) card.child(settings_hint(d.hint, false));
    return card;
}

Element draw(KeyCapture k) {
    const Palette& pal = palette();
    const bool bound = k.key.has_value();
    // Capturing wins over a bound key, so the prompt replaces the old key's text until the capture
    // ends.
    const std::string_view shown = k.capturing ? k.capturing_text
                                   : bound     ? std::string_view(*k.key)
                                               : k.unbound_text;
    // The colour of the key text follows `bound` alone, so the prompt is bright when a key is
    // already set and dim when none is. The chip's fixed width of 96 keeps the row steady when its
    // label changes.
    Element row = div()
                      .row()
                      .items_center()
                      .gap(10)
                      .child(div()
                                 .col()
                                 .flex1()
                                 .basis(pct(0))
                                 .min_w(0)
                                 .child(section_caption(k.title))
                                 .child(settings_hint(k.description, false)))
                      .child(div(indexed_id(arena_text(std::string(k.name) + "-key"), k.index))
                                 .min_w(120)
                                 .text_size(12)
                                 .weight(700)
                                 .color(bound ? pal.fg : pal.fg_dim)
                                 .child(text(shown)))
                      .child(on_click_run(settings_chip_indexed(
                                              k.name, k.index, k.capturing ? "Отмена" : "Задать", k.capturing)
                                              .fixed()
                                              .w(96),
                                          std::move(k.set)));
    if (bound)
        row.child(on_click_run(settings_button_indexed(k.clear_name, k.index, "✕"), std::move(k.clear)));
    return theme_card().child(std::move(row));
}

// The input belongs to the caller and is only referred to here; with a null one the card shows
// just its caption. The limit affects nothing but the counter: longer text is neither cut nor
// refused.
Element draw(TextField f) {
    Element card = theme_card().child(section_caption(f.caption));
    if (!f.input) return card;
    TextInput& in = *f.input;
    in.set_font(theme_text_family(), 14);
    Element box = input_box(in.has_focus());
    if (f.multiline) box.padding(9, 11).items_start();
    box.child(input(in).flex1().min_w(0));
    return card.child(settings_char_counter(utf8_count(in.value()), f.limit)).child(std::move(box));
}

Element draw(Button b) {
    Element e =
        b.look == ButtonLook::Primary ? settings_chip(b.id, b.label, true) : settings_button(b.id, b.label);
    // A chip stretches by default, so a primary button without `fill` is made fixed here and
    // padded to its label.
    if (b.look == ButtonLook::Primary && !b.fill) e.fixed().padding(0, 16);
    if (b.danger) e.color(palette().danger);
    // Opacity changes the look only. A non-empty `press` still runs on a dimmed button, so a
    // caller that wants it inert has to leave `press` empty.
    if (b.opacity < 1.f) e.opacity(b.opacity);
    return on_click_run(std::move(e), std::move(b.press));
}

Element draw(Buttons b) {
    Element row = div().row().gap(b.gap);
    if (b.centered) row.items_center();
    if (b.wrap) row.wrap();
    for (Button& button : b.buttons) row.child(draw(std::move(button)));
    return row;
}

Element draw(Custom c) {
    return std::move(c.element);
}

}  // namespace

// With no `chosen`, or one beyond the labels, no chip is selected. The labels are copied, but
// `caption` remains a view, so its text must outlive the returned row.
Chips select(std::string_view name, std::string_view caption, const std::vector<std::string_view>& labels,
             std::optional<std::size_t> chosen, std::function<void(std::size_t)> pick) {
    Chips out{.caption = caption};
    auto shared = std::make_shared<std::function<void(std::size_t)>>(std::move(pick));
    for (std::size_t i = 0; i < labels.size(); ++i)
        out.chips.push_back({.id = indexed_id(name, i),
                             .label = std::string(labels[i]),
                             .selected = chosen == i,
                             .pick = [shared, i] {
                                 if (*shared) (*shared)(i);
                             }});
    return out;
}

// Every alternative of `Row` needs its own `draw` overload; adding one without it stops this visit
// from compiling.
Element settings_row(Row row) {
    return std::visit([](auto&& r) { return draw(std::move(r)); }, std::move(row));
}

Element settings_page(std::vector<Row> rows, PageLook look) {
    // The cap of 100 per cent lets the default width of 620 shrink in a narrower pane.
    Element page = div().col().gap(look.gap).max_w(pct(100));
    if (look.width > 0)
        page.w(look.width);
    else
        page.w_full();
    if (look.max_width > 0) page.max_w(look.max_width);
    for (Row& r : rows) page.child(settings_row(std::move(r)));
    return page;
}

// Each cell's callbacks hold their own copies of the handlers, with the index and the selection of
// this drawing. Zero steps give an empty overlay.
Element step_cells(std::string_view name, std::size_t steps, std::size_t selected,
                   std::function<void(std::size_t)> press, std::function<void(std::size_t)> drag,
                   Action release) {
    Element cells = div().absolute().inset(0).row().holds_pointer();
    for (std::size_t i = 0; i < steps; ++i) {
        Element cell = div(indexed_id(name, i)).flex1().basis(pct(0)).h(pct(100)).cursor_pointer();
        if (press)
            cell.on_mouse_down([press, i](MouseEvent& e) {
                if (e.button != Qt::LeftButton) return;
                e.stop_propagation();
                press(i);
            });
        // `drag` is called on every move, including over the selected cell. When `press` stands in
        // for it, the selected cell is skipped: with 3 selected, moving over cell 3 does nothing
        // and over cell 4 calls press(4), again on each move until a drawing with 4 selected
        // replaces the cells.
        if (drag || press)
            cell.on_mouse_move([drag, press, i, selected](MouseEvent& e) {
                if (e.button != Qt::LeftButton) return;
                if (drag)
                    drag(i);
                else if (i != selected)
                    press(i);
            });
        if (release)
            cell.on_mouse_up([release](MouseEvent& e) {
                if (e.button == Qt::LeftButton) release();
            });
        cells.child(std::move(cell));
    }
    return cells;
}

// `left` places the knob's left edge, and the margin of -6, half its width, brings the centre to
// `at`. At 0 and 100 per cent it therefore overhangs the bar by 6 px.
Element step_knob(float at, float top, Hsla ground) {
    return div()
        .absolute()
        .top(top)
        .left(pct(at))
        .margin(0, 0, 0, -6)
        .w(12)
        .h(18)
        .bg(ground)
        .border(1, palette().tint(0.35f));
}

// Reaching the limit is still fine: 100/100 stays dim and 101/100 turns red.
Element settings_char_counter(std::size_t count, std::size_t limit) {
    const Palette& pal = palette();
    return text(std::to_string(count) + "/" + std::to_string(limit))
        .absolute()
        .top(12)
        .right(14)
        .font("Consolas")
        .text_size(10.5f)
        .color(count > limit ? pal.red : pal.fg_dim);
}

}  // namespace tamvex::ui::rows
