/*
 * Builds the popup for picking GIFs, stickers and emoji, as an element tree made anew from AppView
 * state. render_expression_picker works out the box from the anchor, then stacks the tab bar, the
 * search row and the body of the current tab, with the skin tone popup added last. Handlers change
 * app.picker or call picker commands; where a handler changes state itself, it calls notify so
 * that the tree is built again. The emoji tab ties a virtual list, a category column and a preview
 * footer together through emoji_rows, emoji_categories and hover_emoji. The height and placement
 * helpers share one set of margins, so their numbers must change together.
 */
#include "ui/pickers/pickers.h"

#include "app/app_view.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/picker/pictures.h"
#include "app/picker/state.h"
#include "app/prefs/state.h"
#include "emoji/emoji_lookup.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/animate.h"
#include "ui/kit/frame_boxes.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"
#include "ui/menus/context_menu.h"

#include "tfw/input.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

constexpr std::string_view kEmojiFont = "Segoe UI Emoji";
// Indexed by the skin tone number, 0 to 5, where 0 is the untinted hand. tone_popup loops over the
// same six values, so the two must keep the same length.
constexpr std::array<std::string_view, 6> kToneNames{"Обычный", "Светлый",       "Средне-светлый",
                                                     "Средний", "Средне-тёмный", "Тёмный"};

Hsla popup_bg() {
    return palette().bg_mid;
}
Hsla tone_popup_bg() {
    return palette().bg_deep;
}

Hsla shade() {
    return with_alpha(palette().black, 0.12f);
}

// Looks the raised hand up in the emoji table and applies the tone to its entry. When the lookup
// finds nothing, the plain hand comes back for any tone, so the button and the popup still have
// something to draw.
std::string hand_with_tone(unsigned tone) {
    const auto hit = emoji_by_char("✋");
    return hit ? emoji_with_skin_tone(*hit->entry, tone) : std::string("✋");
}

bool shift_click(const ClickEvent& e) {
    return e.mods.testFlag(Qt::ShiftModifier);
}

// The bar has a 1 px bottom border, and its tabs are aligned to the bottom edge. Their -1 bottom
// margin lets the 2 px underline of the current tab overlap that border instead of sitting above
// it.
Element tab_bar(AppView& app) {
    const Palette& pal = palette();
    Element bar = div("xp-tabs")
                      .row()
                      .fixed()
                      .h(41)
                      .padding(0, 10)
                      .gap(4)
                      .items(Align::End)
                      .border_w(0, 0, 1, 0)
                      .border_color(pal.border_subtle);
    static constexpr std::array<std::pair<PickerTab, std::string_view>, 3> kTabs{
        {{PickerTab::Gif, "GIF"}, {PickerTab::Stickers, "Стикеры"}, {PickerTab::Emoji, "Эмодзи"}}};
    for (const auto& [tab, label] : kTabs) {
        const bool current = app.picker.tab == tab;
        // The underline is there for the other tabs too, only transparent, so switching tabs
        // changes colours and not the layout.
        Element t = div(indexed_id("xp-tab", std::uint64_t(tab)))
                        .padding(8, 12, 7, 12)
                        .margin(0, 0, -1, 0)
                        .border_w(0, 0, 2, 0)
                        .border_color(current ? pal.accent : kTransparent)
                        .text_size(13)
                        .weight(600)
                        .color(current ? pal.fg : pal.fg_dim)
                        .cursor_pointer()
                        .hover(StyleRef().color(pal.fg))
                        .child(text(label));
        t.on_click([&app, tab](ClickEvent&) { set_picker_tab(app, tab); });
        bar.child(t);
    }
    return bar;
}

// Draws the field bound to the input that picker_input returns, and on the emoji tab adds the skin
// tone button beside it. The 33 px left padding clears the icon: it starts at 10 and is 16 wide,
// so it ends at 26 and leaves 7 px before the text. The inner height of 32 is the field's 34 less
// its two 1 px borders.
Element search_row(AppView& app) {
    const Palette& pal = palette();
    TextInput& in = picker_input(app);
    const bool focused = in.has_focus();
    Element field = div("xp-field")
                        .relative()
                        .flex1()
                        .basis(0)
                        .min_w(0)
                        .h(34)
                        .bg(pal.tint(0.035f))
                        .border(1, focused ? pal.accent : pal.border)
                        // The icon and the padding around the input are the field too.
                        .on_click([&app](ClickEvent&) { picker_input(app).focus(); })
                        .child(div().absolute().top(0).bottom(0).left(10).row().items_center().child(
                            icon("search", 16, pal.fg_dim)))
                        .child(div()
                                   .flex1()
                                   .min_w(0)
                                   .h(32)
                                   .padding(0, 10, 0, 33)
                                   .row()
                                   .items_center()
                                   .child(input(in).id("xp-search").w(pct(100)).text_size(13.5f)));
    if (focused) field.shadow(Shadow{with_alpha(pal.accent, 0.14f), 0, 0, 0, 3});
    Element row = div("xp-search-row").row().fixed().margin(10, 10, 8, 10).gap(6).items_center().child(field);
    if (app.picker.tab == PickerTab::Emoji) {
        const bool open = app.picker.tone_menu_open;
        Element skin = div("xp-skin")
                           .size(34)
                           .fixed()
                           .center()
                           .bg(pal.tint(0.035f))
                           .border(1, open ? pal.accent : pal.border_subtle)
                           .hover(StyleRef().border_color(pal.accent))
                           .cursor_pointer()
                           .tooltip_text("Тон кожи")
                           .child(text(hand_with_tone(picker_skin_tone(app.prefs.prefs)))
                                      .font(kEmojiFont)
                                      .text_size(19)
                                      .line_height(22));
        // Only flips the flag and asks for a new frame; render_expression_picker reads the flag
        // and adds the popup. That code also checks for the emoji tab, so a flag left set draws
        // nothing on the other tabs.
        skin.on_click([&app](ClickEvent&) {
            app.picker.tone_menu_open = !app.picker.tone_menu_open;
            app.notify();
        });
        row.child(skin);
    }
    return row;
}

// Hangs under the skin tone button, placed from the top of the picker frame. Without tabs the top
// is the row's margin of 10, plus the button's 34, plus a gap of 4, which is 48. With tabs the 41
// px bar comes first, giving 89. A change to the bar or row height has to be carried over here.
Element tone_popup(AppView& app, bool tabs) {
    const Palette& pal = palette();
    const unsigned current = picker_skin_tone(app.prefs.prefs);
    Element pop = div("xp-skin-pop")
                      .absolute()
                      .right(10)
                      .top(tabs ? 89 : 48)
                      .row()
                      .gap(2)
                      .padding(4)
                      .bg(tone_popup_bg())
                      .border(1, pal.border)
                      .shadows(theme_popup_shadows());
    for (unsigned t = 0; t < 6; ++t) {
        Element b = div(indexed_id("xp-tone", t))
                        .size(34)
                        .center()
                        .border(1, t == current ? pal.accent : kTransparent)
                        .cursor_pointer()
                        .hover(StyleRef().bg(pal.tint(0.05f)))
                        .tooltip_text(kToneNames[t])
                        .child(text(hand_with_tone(t)).font(kEmojiFont).text_size(20).line_height(22));
        if (t == current) b.bg(with_alpha(pal.accent, 0.14f));
        b.on_click([&app, t](ClickEvent&) { choose_skin_tone(app, t); });
        pop.child(b);
    }
    return animate_in(pop, "xp-skin-in", AnimKind::Menu);
}

// Renders row i of emoji_rows for the virtual list: a 29 px header or a line of cells. An index
// past the end gives an empty element, as does a row of another kind.
Element emoji_row(AppView& app, std::size_t i) {
    const Palette& pal = palette();
    const std::vector<EmojiRow>& rows = app.picker.emoji_rows;
    if (i >= rows.size()) return div();
    const EmojiRow& row = rows[i];
    if (row.kind == EmojiRow::Kind::Header)
        return div()
            .h(29)
            .padding(9, 4, 0, 4)
            .text_size(11)
            .line_height(14)
            .weight(700)
            .color(pal.fg_dim)
            .child(text(row.header));
    if (row.kind != EmojiRow::Kind::Cells) return div();
    Element r = div().row().w(pct(100));
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
        const EmojiCell& cell = row.cells[c];
        // The id packs row and column into one number: row 2, column 3 gives 2 * 16 + 3 = 35. It
        // stays unique as long as a row holds no more than 16 cells; the width of a ninth of the
        // row is laid out for nine.
        Element e = div(idf("xp-e-", i * 16 + c))
                        .w(pct(100.f / 9.f))
                        .h(41.5f)
                        .fixed()
                        .center()
                        .cursor_pointer()
                        .hover(StyleRef().bg(pal.tint(0.05f)))
                        .child(text(cell.text).font(kEmojiFont).text_size(kPickerEmojiPx).line_height(30));
        // The cell is captured by value, so the handler keeps no reference into emoji_rows, which
        // may have been rebuilt by the time it runs.
        e.on_hover([&app, cell, i, c](HoverEvent& h) {
            // Leaving a cell is ignored, so the preview keeps the last hovered emoji while the
            // pointer crosses gaps or moves off the list.
            if (!h.entered) return;
            app.picker.hover_emoji = PickerHoverEmoji{cell.text, cell.entry};
            // The wheel brings the cells of this column under a still pointer: the preview's
            // picture of each is made by the frame that shows it.
            if (h.window) prepare_preview_pictures(app, i, c, h.window->scale_factor());
            app.notify();
        });
        e.on_click([&app, text = cell.text](ClickEvent& ev) { pick_emoji(app, text, shift_click(ev)); });
        r.child(e);
    }
    return r;
}

// The category of the list's row `first`: the column lights the one of the top row.
std::size_t category_at(const AppView& app, std::size_t first) {
    std::size_t current = 0;
    // The last mark at or above the row wins, which relies on the marks being sorted by row. With
    // marks at rows 0, 4 and 12, a first row of 6 gives the category marked at row 4. With no mark
    // at or above the row, the result is category 0.
    for (const EmojiCategoryMark& m : app.picker.emoji_categories)
        if (m.row <= first) current = m.category;
    return current;
}
std::size_t current_category(const AppView& app) {
    return category_at(app, app.picker.emoji_list.first_visible());
}

// Category 0 is the frequently used list, and category c above 0 is table.groups[c - 1], so
// category 3 takes its name and icon from groups[2]. During a search the column is dimmed and
// nothing in it is lit, but its buttons still respond to clicks.
Element category_column(AppView& app, bool searching) {
    const Palette& pal = palette();
    const EmojiTable& table = emoji_table();
    std::vector<std::size_t> shown;
    if (searching) {
        // The bound is inclusive because of the extra category 0: with nine groups this gives 0 to
        // 9. All the groups are listed here without regard to the marks.
        for (std::size_t c = 0; c <= table.groups.size(); ++c) shown.push_back(c);
    } else {
        // Category 0 is put in by hand and skipped in the loop, so it appears once whether or not
        // it has a mark. The other buttons are limited to categories that have a mark to scroll
        // to.
        shown.push_back(0);
        for (const EmojiCategoryMark& m : app.picker.emoji_categories)
            if (m.category != 0) shown.push_back(m.category);
    }
    const std::size_t current = current_category(app);
    Element col = div("xp-cats")
                      .col()
                      .fixed()
                      .w(46)
                      .h(pct(100))
                      .items_center()
                      .gap(2)
                      // None under the last button: with it the ten overflow the full-height column
                      // by a pixel, which would give it a scrollbar.
                      .padding(4, 0, 0, 0)
                      .bg(shade())
                      .border_w(0, 1, 0, 0)
                      .border_color(pal.border_subtle)
                      // A picker shortened over a tall draft has room for fewer buttons than it has
                      // categories: the wheel brings up the rest.
                      .scroll_y();
    if (searching) col.opacity(0.35f);
    for (std::size_t c : shown) {
        // The highlight follows the list's top row, not the last button clicked, so a click lights
        // its button only once the list has moved there.
        const bool lit = !searching && c == current;
        Element b =
            div(indexed_id("xp-cat", c))
                .w(34)
                .h(29)
                .fixed()
                .center()
                .border(1, lit ? pal.accent : kTransparent)
                .cursor_pointer()
                .hover(StyleRef().bg(pal.tint(0.05f)))
                .tooltip_text(c == 0 ? std::string_view("Часто используемые") : table.groups[c - 1].name);
        if (lit) b.bg(with_alpha(pal.accent, 0.14f));
        if (c == 0)
            b.child(icon("clock", 18, lit ? pal.accent : pal.fg_dim));
        else
            b.child(text(table.groups[c - 1].icon)
                        .font(kEmojiFont)
                        .text_size(kPickerGroupPx)
                        .line_height(20)
                        .opacity(lit ? 1.f : 0.55f));
        b.on_click([&app, c](ClickEvent&) { jump_to_emoji_category(app, c); });
        col.child(b);
    }
    return col;
}

// Asks about the emoji query whichever tab is open, so callers that care about the current tab
// must check it themselves.
bool searching_emoji(AppView& app) {
    return !picker_query(app, PickerTab::Emoji).empty();
}

// Shows the hovered emoji with its name and first shortcode. Before anything has been hovered, it
// shows the first cell of the first non-empty row of cells instead. That fallback stays in a local
// copy and is not written to hover_emoji, so it follows the rows as they change.
Element preview_footer(AppView& app) {
    const Palette& pal = palette();
    Element footer = picker_footer("xp-preview");
    std::optional<PickerHoverEmoji> shown = app.picker.hover_emoji;
    if (!shown)
        for (const EmojiRow& row : app.picker.emoji_rows)
            if (row.kind == EmojiRow::Kind::Cells && !row.cells.empty()) {
                shown = PickerHoverEmoji{row.cells.front().text, row.cells.front().entry};
                break;
            }
    // With no cell to show, as when a search finds nothing, the empty footer is still returned, so
    // its 50 px stay taken and the area above does not jump.
    if (!shown) return footer;
    const EmojiTable& table = emoji_table();
    const EmojiEntry* entry = nullptr;
    // An index of 0 or more is used directly if it lies within the table. Exactly -1 means the
    // entry has to be looked up by the emoji's text. For other values, or a failed lookup, entry
    // stays null and the name and code are drawn as empty text.
    if (shown->entry >= 0 && std::size_t(shown->entry) < table.entries.size())
        entry = &table.entries[std::size_t(shown->entry)];
    else if (shown->entry == -1)
        if (const auto hit = emoji_by_char(shown->text)) entry = hit->entry;
    std::string code;
    // The first shortcode is wrapped in colons, so wave is shown as :wave:. An entry without
    // shortcodes leaves the code empty.
    if (entry && !entry->shortcodes.empty()) code = ":" + std::string(entry->shortcodes.front()) + ":";
    return footer
        .child(text(shown->text)
                   .id("xp-preview-emoji")
                   .font(kEmojiFont)
                   .text_size(kPickerPreviewPx)
                   .line_height(34)
                   .fixed())
        .child(div()
                   .col()
                   .min_w(0)
                   .gap(2)
                   .child(text(entry ? entry->name : std::string_view())
                              .id("xp-preview-name")
                              .text_size(13.5f)
                              .weight(700)
                              .color(pal.fg)
                              .nowrap()
                              .ellipsis())
                   .child(text(code)
                              .id("xp-preview-code")
                              .font("Consolas")
                              .text_size(11.5f)
                              .color(pal.fg_dim)
                              .nowrap()
                              .ellipsis()));
}

Element emoji_tab(AppView& app) {
    PickerState& p = app.picker;
    const bool searching = searching_emoji(app);
    Element area = div("xp-emoji-area").flex1().basis(0).min_w(0).h(pct(100)).padding(0, 6, 8, 8);
    // An empty search result arrives as a single NothingFound row, not as an empty vector, so the
    // notice depends on that exact shape. An empty vector would go on to the list with zero rows.
    if (p.emoji_rows.size() == 1 && p.emoji_rows[0].kind == EmojiRow::Kind::NothingFound) {
        area.child(picker_notice("🔍", "Ничего не нашлось"));
    } else {
        // Rows are keyed by their index. The 41.5 passed here equals the cell height in emoji_row,
        // so a change to one needs the same change in the other; header rows are 29 px high.
        Element list = virtual_list(
            "xp-emoji-list", p.emoji_list, p.emoji_rows.size(),
            [](std::size_t i) { return std::uint64_t(i); },
            [&app](std::size_t i) { return emoji_row(app, i); }, 41.5f);
        // The category column follows the top row: a frame again only when its lit category
        // changes, since a second frame before the first is painted delays every scroll step.
        if (!searching)
            on_first_visible(list, [&app, lit = current_category(app)](std::size_t first) {
                // lit is the category at the time this list was built. Scrolling between two rows
                // of the same category compares equal and asks for nothing; crossing into the next
                // one requests a frame, which builds a new callback with the new value.
                if (category_at(app, first) != lit) app.notify();
            });
        area.child(div().relative().size_full().child(list.size_full()));
    }
    return div("xp-emoji")
        .col()
        .flex1()
        .basis(0)
        .min_h(0)
        .child(div().row().flex1().basis(0).min_h(0).child(category_column(app, searching)).child(area))
        .child(preview_footer(app));
}

}  // namespace

// Scrolls the category column so that the lit button is visible. It needs the column to be present
// in the window already, because it looks it up by id and scrolls that element.
void keep_lit_category_in_view(AppView& app, Window& window) {
    std::optional<std::size_t>& shown = app.picker.category_in_view;
    // A column not drawn last frame, or one that lights nothing, has nothing to follow.
    if (!open_picker(app) || app.picker.tab != PickerTab::Emoji || searching_emoji(app) ||
        !window.find("xp-cats")) {
        // Forgetting the last category makes the next appearance of the column scroll again, even
        // if the same category is lit then.
        shown.reset();
        return;
    }
    const std::size_t lit = current_category(app);
    // Acts only when the lit category changes. Scrolling on repeated calls with the same category
    // would pull the column back whenever the user wheels it away from the lit button.
    if (shown == lit) return;
    shown = lit;
    window.scroll_to("xp-cats", indexed_id("xp-cat", lit), tfw::ScrollAlign::IfNeeded);
}

// The full height is 460 with tabs and 420 without, cut to leave 24 px of the viewport and then
// raised to at least 260. With tabs, a viewport of 400 gives 376 and one of 250 gives 260, so the
// floor can exceed a very small window. A NaN viewport height gives the full height.
float picker_height(bool tabs, float viewport_h) {
    const float base = tabs ? 460.f : 420.f;
    if (std::isnan(viewport_h)) return base;
    return std::max(std::min(base, viewport_h - 24.f), 260.f);
}

// The 16 is the 8 px gap above the anchor plus the 8 px window margin used by
// place_expression_picker. For a height of 460, an anchor top at 400 gives 384, and one at 150
// gives the floor of 200. The floor is itself capped by height, so the result never exceeds what
// was passed in.
float picker_height_above(float height, float anchor_top) {
    // Its bars and a row of the grid at the least.
    return std::max(std::min(height, anchor_top - 16.f), std::min(height, 200.f));
}

// Lines the picker's right edge up with the anchor's and puts it 8 px above. If that would leave
// less than 8 px at the top, it goes 8 px below, unless above_only is set. With height 420, an
// anchor at y 500 gives top 72; an anchor at y 300 and 40 high would give -128, so the top becomes
// 348. Both coordinates then pass through keep_in_margin.
QPointF place_expression_picker(const AnchorBox& a, float height, float vw, float vh, bool above_only) {
    const float left = a.x + a.w - kPickerWidth;
    const float top = above_only || a.y - height - 8 >= 8 ? a.y - 8 - height : a.y + a.h + 8;
    return {keep_in_margin(left, kPickerWidth, vw), keep_in_margin(top, height, vh)};
}

Element picker_footer(std::string_view id) {
    return div(id)
        .row()
        .fixed()
        .h(50)
        .padding(0, 12)
        .gap(10)
        .items_center()
        .bg(with_alpha(palette().black, 0.12f))
        .border_w(1, 0, 0, 0)
        .border_color(palette().border_subtle)
        .overflow_hidden();
}

Element picker_loading_notice(std::string_view caption) {
    const Palette& pal = palette();
    Element square = div("xp-spin-dot").size(8).bg(pal.accent);
    // The opacity rises and falls in a triangle: 0.35 at t = 0, 1.0 at t = 0.5 and back to 0.35 at
    // t = 1. Equal ends mean that a repeat has no visible jump.
    square.animate("xp-spin", Animation{900, nullptr, true},
                   [](Element& e, float t) { e.opacity(0.35f + 0.65f * (1.f - std::abs(2.f * t - 1.f))); });
    return div("xp-loading")
        .col()
        .w(pct(100))
        .items_center()
        .justify(Justify::Center)
        .gap(10)
        .padding(44, 0)
        .child(square)
        .child(text(caption).text_size(13).color(pal.fg_dim));
}

Element picker_notice(std::string_view icon_text, std::string_view caption) {
    const Palette& pal = palette();
    return div("xp-notice")
        .col()
        .w(pct(100))
        .items_center()
        .justify(Justify::Center)
        .gap(8)
        .padding(44, 18)
        .child(text(icon_text).font(kEmojiFont).text_size(34).line_height(38))
        .child(text(caption).id("xp-notice-text").text_size(13).color(pal.fg_dim).text_align(Align::Center));
}

// A picker opened from the composer has tabs, stays above its anchor and shrinks to fit there. One
// with another kind of anchor keeps its full height and may flip below. For the composer at y 740
// in a view 800 high, the height is 460 and the top is 740 - 8 - 460 = 272.
QRectF expression_picker_box(const ExpressionPicker& picker, QSizeF view) {
    const bool tabs = picker.anchor.kind == PickerAnchor::Kind::Composer;
    const float full = picker_height(tabs, float(view.height()));
    const float height = tabs ? picker_height_above(full, picker.bounds.y) : full;
    const QPointF at =
        place_expression_picker(picker.bounds, height, float(view.width()), float(view.height()), tabs);
    return {at, QSizeF(kPickerWidth, height)};
}

// Returns nothing when the layer holds something other than an ExpressionPicker. The box computed
// here places the frame from the stored bounds; for the composer, the anchored callbacks below
// repeat the same calculation with the composer's current box.
std::optional<Element> render_expression_picker(AppView& app, Window& window, const Layer& layer) {
    const auto* picker = layer.get_if<ExpressionPicker>();
    if (!picker) return std::nullopt;
    const bool tabs = picker->anchor.kind == PickerAnchor::Kind::Composer;
    const QSizeF view = window.logical_size();
    const float full = picker_height(tabs, float(view.height()));
    const QRectF box = expression_picker_box(*picker, view);
    const float height = float(box.height());
    const QPointF at = box.topLeft();
    Element frame = div("xp")
                        .col()
                        .w(kPickerWidth)
                        .h(height)
                        .relative()
                        .bg(popup_bg())
                        .border(1, palette().border)
                        .shadows(theme_popup_shadows())
                        .overflow_hidden();
    if (tabs) frame.child(tab_bar(app));
    frame.child(search_row(app));
    switch (app.picker.tab) {
        case PickerTab::Stickers:
            frame.child(render_sticker_tab(app, window));
            break;
        case PickerTab::Emoji:
            frame.child(emoji_tab(app));
            break;
        default:
            frame.child(render_gif_tab(app, window));
            break;
    }
    // Added after the tab body so that it is drawn over the search row and the grid. It is a child
    // of the frame, which is what its offsets are measured from.
    if (app.picker.tab == PickerTab::Emoji && app.picker.tone_menu_open) frame.child(tone_popup(app, tabs));
    frame.absolute().left(float(at.x())).top(float(at.y()));
    // Opened from the composer, it stands by the composer's box of this very frame: a new line
    // that makes the box taller moves it, and shortens it where it must, in the same frame.
    if (tabs) {
        const AnchorBox& b = picker->bounds;
        // The height callback starts from full, not from the already shortened height. Otherwise
        // the picker could only shrink: with full at 460 and a stored height of 384, a composer
        // that moves down to y 450 now allows 434. The placement callback uses the element's own
        // height, so the bottom edge stays 8 px above the composer.
        frame.anchored(
            frame_box_cell(FrameBox::Composer), QRectF(b.x, b.y, b.w, b.h),
            [view](const QRectF& a, QSizeF own) {
                return place_expression_picker(
                    AnchorBox{float(a.x()), float(a.y()), float(a.width()), float(a.height())},
                    float(own.height()), float(view.width()), float(view.height()), true);
            },
            false, [full](const QRectF& a) { return picker_height_above(full, float(a.y())); });
    }
    // The wrapper has zero size and is positioned absolutely, so it takes no room in the layout
    // while the frame inside it carries the real position.
    return div().absolute().top(0).left(0).size(0).child(
        animate_in(frame, "xp-in", layer.id, AnimKind::Menu).layer(3));
}

void register_expression_picker_layers() {
    // Its own close records the re-open guard; the composer's picker buttons switch its tab or close
    // it themselves.
    register_layer_kind<ExpressionPicker>({.element_id = "xp",
                                           .group = LayerGroup::Popup,
                                           .draw_order = 8,
                                           .escape_rank = 10,
                                           .view = &render_expression_picker,
                                           .outside_press = [](AppView& app, const MouseEvent& e) {
                                               // Walks up from the pressed node, so a press on an
                                               // icon or label inside one of these buttons counts
                                               // as a press on the button. A press with no target
                                               // node falls through and closes the picker.
                                               for (const Node* n = e.target; n; n = n->parent)
                                                   if (n->id == "xp-gif" || n->id == "xp-stk" ||
                                                       n->id == "xp-emo")
                                                       return;
                                               close_expression_picker(app, false);
                                           }});
}

}  // namespace tamvex::ui
