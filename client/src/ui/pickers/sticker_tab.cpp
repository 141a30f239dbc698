/*
 * Draws the sticker tab: a strip of pack buttons, the sections of stickers beside it and a preview
 * bar below. render_sticker_tab first turns the recents and the packs into one list of keys, whose
 * order numbers both the buttons and the "xp-stk-sec-" sections; that shared index leads from a
 * button to its section. Clicks and hovers leave their wishes in app.picker, and
 * picker_frame_steps does the scrolling before a later frame. The lit button is worked out from
 * the last frame's layout. A query replaces the sections with one flat list of results.
 */
#include "ui/pickers/pickers.h"

#include "app/app_view.h"
#include "app/picker/commands.h"
#include "app/picker/state.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "images/image_cache.h"
#include "prefs/prefs.h"
#include "theme/palette.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"

#include "tfw/input.h"
#include "tfw/window.h"
#include "util/bidi.h"

#include <QString>

#include <algorithm>
#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

Hsla bright() {
    return palette().picker_bright;
}

// True for an empty string too, so a missing display name and one of mere blanks both fall back to
// the login.
bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// A sticker's picture at `side` logical pixels, fitted into the square at the display's density.
ImageLookup sticker_picture(AppView& app, const Sticker& s, float side, float scale) {
    // Callers get an empty lookup to test like any other, so they need no check of their own for
    // the cache.
    if (!app.images) return {};
    return lookup_sticker(*app.images, app.session.api.file_url(s.file), side, scale);
}

// `section` goes into the subtitle's id and nowhere else, so the headers without a subtitle can
// pass 0 without taking that id from a pack's header.
Element section_header(std::string_view title, std::string_view subtitle, std::size_t section) {
    const Palette& pal = palette();
    Element h = div().row().h(38).padding(0, 4).gap(8).items_center().child(
        text(title).min_w(0).nowrap().ellipsis().text_size(12.5f).weight(700).color(bright()));
    if (!subtitle.empty())
        h.child(text(subtitle).id(idf("xp-stk-sub-", section)).fixed().text_size(11).color(pal.fg_dim));
    return h;
}

Element sticker_cell(AppView& app, std::string_view prefix, std::int64_t n, const Sticker& s, float scale) {
    const Palette& pal = palette();
    Element cell = div(idf(prefix, std::uint64_t(n)))
                       .fixed()
                       .size(88)
                       .padding(5)
                       .row()
                       .center()
                       .border(1, kTransparent)
                       .cursor_pointer()
                       .hover(StyleRef().bg(pal.tint(0.05f)));
    if (!s.emoji.empty()) cell.tooltip_text(s.emoji);
    // preview_bar asks for the same 80 px, so hovering a cell repeats this lookup instead of
    // requesting the picture at another size.
    const ImageLookup pic = sticker_picture(app, s, 80, scale);
    // The picture's number is the cell's plus a million, which tells the two apart under one
    // prefix: cell 7 holds picture 1000007. While the lookup is neither ready nor failed a faint
    // square fills the cell.
    if (pic.ready())
        cell.child(img_of(pic).id(idf(prefix, std::uint64_t(n) + 1000000)).size_full().fit(Fit::Contain));
    else if (pic.state == ImageLookup::State::Failed)
        cell.child(icon("sticker", 26, pal.fg_dim));
    else
        cell.child(div().size_full().bg(pal.tint(0.03f)));
    cell.on_hover([&app, id = s.id](HoverEvent& e) {
        // Leaving is ignored, so the preview keeps the last sticker while the pointer crosses the
        // gaps between cells, until another one is entered.
        if (!e.entered) return;
        app.picker.hover_sticker = id;
        app.notify();
    });
    return cell;
}

// `by_position` numbers the cells by place, otherwise by sticker id. One sticker can be among the
// recents and in its pack at the same time, so the two pass different prefixes to keep the ids
// apart.
Element grid(AppView& app, std::string_view prefix, const std::vector<Sticker>& list, bool by_position,
             float scale) {
    Element g = div().row().wrap().gap(4);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Sticker& s = list[i];
        // Copies the sticker: for the recents and the search results `list` is a local of the
        // render call and is gone by the time of a click.
        auto send = [&app, s](ClickEvent& e) { send_sticker(app, s, e.mods.testFlag(Qt::ShiftModifier)); };
        // Sticker 41 found in third place gets a cell numbered 2 inside the click box
        // "xp-sth-of-41". In a pack the cell itself is numbered 41 and takes the click.
        Element cell = sticker_cell(app, prefix, by_position ? std::int64_t(i) : s.id, s, scale);
        // A found sticker's cell is named by its place: its click is the box named after the sticker,
        // so a press released after a pack's change took a sticker before it away sends neither.
        if (by_position)
            g.child(div(arena_text(std::string(prefix) + "of-" + std::to_string(s.id)))
                        .fixed()
                        .on_click(std::move(send))
                        .child(std::move(cell.focusable())));
        else
            g.child(std::move(cell.on_click(std::move(send))));
    }
    return g;
}

// Keeps the order of the stored ids and drops those not found in the loaded packs, so the result
// may be shorter than the stored list, or empty. Before the packs have come it could find nothing,
// and render_sticker_tab does not call it then.
std::vector<Sticker> recent_stickers(const AppView& app) {
    std::vector<Sticker> out;
    for (std::int64_t id : recent_sticker_ids(app.prefs.prefs))
        if (auto s = find_sticker_by_id(app.picker.packs, id)) out.push_back(std::move(*s));
    return out;
}

std::string pack_subtitle(const StickerPack& pack) {
    if (pack.mine) return "мой набор";
    // The display name comes first, then the login, then a dash, so that the word before it is not
    // left hanging.
    std::string name = blank(pack.owner_display) ? pack.owner_login : pack.owner_display;
    if (name.empty()) name = "—";
    // The name is the user's own text; isolating it keeps a right-to-left one from reordering the
    // words around it.
    return "от " + isolated(name);
}

// Cuts by code points, not by bytes or UTF-16 units, so a letter of several bytes or an emoji
// outside the basic plane is not split: "котики" gives "КО". A shorter name gives what it has, an
// empty one nothing. Upper case comes after the cut and may lengthen it, as "ß" becomes "SS".
std::string first_two_upper(std::string_view name) {
    const QString q = QString::fromUtf8(name.data(), qsizetype(name.size()));
    const auto cps = q.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.data()),
                             std::min<qsizetype>(2, cps.size()))
        .toUpper()
        .toStdString();
}

Element nav_strip(AppView& app, const std::vector<std::int64_t>& keys, std::optional<std::int64_t> active,
                  bool searching, float scale) {
    const Palette& pal = palette();
    Element nav = div("xp-stk-nav")
                      .col()
                      .fixed()
                      .w(52)
                      .h(pct(100))
                      .items_center()
                      .gap(2)
                      .padding(4, 0)
                      .bg(with_alpha(pal.black, 0.12f))
                      .border_w(0, 1, 0, 0)
                      .border_color(pal.border_subtle)
                      .scroll_y();
    if (searching) nav.opacity(0.35f);
    Element manager =
        rows::settings_row(rows::Button{"xp-stk-manager", "✎"}).tooltip_text("Редактор стикеров");
    manager.on_click([&app](ClickEvent&) {
        // The picker is closed before the settings open, so the two are not up together.
        close_expression_picker(app, false);
        open_settings(app, SettingsSection::Stickers);
    });
    nav.child(manager);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::int64_t key = keys[i];
        // An empty `active`, as during a search, equals no key, so no button is lit then.
        const bool on = active == key;
        Element b = div(idf("xp-pk-", i))
                        .fixed()
                        .w(40)
                        .h(34)
                        .row()
                        .center()
                        .border(1, on ? with_alpha(pal.accent, 0.3f) : kTransparent)
                        .cursor_pointer()
                        .hover(StyleRef().bg(pal.tint(0.05f)).opacity(1.f));
        if (on) b.bg(with_alpha(pal.accent, 0.14f));
        if (!on && key != 0) b.opacity(0.8f);
        if (key == 0) {
            b.tooltip_text("Недавние").child(icon("clock", 18, on ? pal.accent : pal.fg_dim));
        } else {
            // The key has to belong to a loaded pack, as the result is read without a test for the
            // end. It does, because render_sticker_tab takes the nonzero keys from this same list
            // in the same call.
            const auto pack = std::find_if(app.picker.packs.begin(), app.picker.packs.end(),
                                           [key](const StickerPack& p) { return p.id == key; });
            b.tooltip_text(pack->name);
            if (!pack->stickers.empty()) {
                const ImageLookup pic = sticker_picture(app, pack->stickers.front(), 32, scale);
                if (pic.ready())
                    b.child(img_of(pic).size(30).fit(Fit::Contain));
                else
                    b.child(div().size(30).bg(pal.tint(0.04f)));
            } else {
                b.child(text(first_two_upper(pack->name)).text_size(11).weight(800).color(pal.fg_dim));
            }
        }
        b.on_click([&app, i](ClickEvent&) {
            // The sections are laid out only without a query, so a search is cleared first. The
            // index then waits in sticker_scroll_to for picker_frame_steps.
            if (!picker_query(app, PickerTab::Stickers).empty()) picker_input(app).set_value("");
            app.picker.sticker_scroll_to = i;
            app.notify();
        });
        nav.child(b);
    }
    return nav;
}

Element preview_bar(AppView& app, float scale) {
    const Palette& pal = palette();
    Element bar = picker_footer("xp-stk-preview");
    // The bare strip is returned, not nothing, so the sticker area keeps its height whether or not
    // there is a sticker to preview.
    if (!app.picker.hover_sticker) return bar;
    const std::optional<Sticker> s = find_sticker_by_id(app.picker.packs, *app.picker.hover_sticker);
    // hover_sticker is just an id and may outlast its sticker when the packs change; the strip is
    // then left bare.
    if (!s) return bar;
    const ImageLookup pic = sticker_picture(app, *s, 80, scale);
    bar.child(pic.ready() ? img_of(pic).size(38).fixed().fit(Fit::Contain) : div().size(38).fixed());
    std::string pack_name;
    for (const StickerPack& p : app.picker.packs)
        if (p.id == s->pack) pack_name = p.name;
    return bar.child(div()
                         .col()
                         .min_w(0)
                         .gap(2)
                         .child(text(s->emoji.empty() ? std::string("Стикер") : s->emoji)
                                    .id("xp-stk-preview-title")
                                    .nowrap()
                                    .ellipsis()
                                    .text_size(13.5f)
                                    .weight(700)
                                    .color(pal.fg))
                         .child(text(pack_name).nowrap().ellipsis().text_size(11.5f).color(pal.fg_dim)));
}

}  // namespace

Element render_sticker_tab(AppView& app, Window& window) {
    const Palette& pal = palette();
    PickerState& p = app.picker;
    const float scale = float(window.scale_factor());
    const std::string query = picker_query(app, PickerTab::Stickers);
    const bool searching = !query.empty();
    const std::vector<Sticker> recent = p.packs_loaded ? recent_stickers(app) : std::vector<Sticker>{};
    std::vector<std::int64_t> keys;
    if (p.packs_loaded) {
        // Key 0 stands for the recents, the others are pack ids. With recents and packs 5 and 9
        // the keys are 0, 5, 9 and the sections 0, 1, 2, so a click on the last button stores 2
        // and scrolls to "xp-stk-sec-2". Without recents pack 5 moves up to section 0.
        if (!recent.empty()) keys.push_back(0);
        for (const StickerPack& pack : p.packs) keys.push_back(pack.id);
    }
    // The section at the top of the scroll area, from the last frame's layout.
    std::optional<std::int64_t> active;
    if (!searching && !keys.empty()) {
        // The last section that starts at or above the area's top wins, with half a pixel allowed
        // for rounding. With the area's top at 100 and sections at -60, 100.3 and 400 that is
        // index 1. Before the first layout no node is found and the first key is lit.
        std::size_t top = 0;
        if (const Node* scroll = window.find("xp-stk-scroll"))
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (const Node* sec = window.find(idf("xp-stk-sec-", i));
                    sec && sec->rect().top() <= scroll->rect().top() + 0.5f)
                    top = i;
        if (top < keys.size()) active = keys[top];
    }
    Element area =
        div("xp-stk-scroll").col().flex1().basis(0).min_w(0).h(pct(100)).scroll_y().padding(0, 8, 8, 8);
    // The order counts: loading and errors come before the search, which has nothing to look
    // through until the packs are there, and a search comes before the note on having no packs, so
    // with a query typed an empty list reads as nothing found.
    if (!p.packs_loaded && p.packs_error) {
        area.child(picker_notice("⚠️", *p.packs_error));
    } else if (!p.packs_loaded) {
        area.child(picker_loading_notice("Загрузка стикеров…"));
    } else if (searching) {
        const std::vector<Sticker> found = filter_picker_stickers(p.packs, query);
        if (found.empty())
            area.child(picker_notice("🔍", "Ничего не нашлось"));
        else
            area.child(div()
                           .col()
                           .child(section_header("Результаты", "", 0))
                           .child(grid(app, "xp-sth-", found, true, scale)));
    } else if (p.packs.empty()) {
        area.child(div("xp-stk-empty")
                       .col()
                       .w(pct(100))
                       .items_center()
                       .gap(8)
                       .padding(40, 18)
                       .child(text("🗂️").text_size(34).font("Segoe UI Emoji"))
                       .child(text("Стикеров пока нет").text_size(14).weight(700).color(pal.fg))
                       .child(text("Наборы пока создаются в веб-версии — они сразу появятся здесь.")
                                  .text_size(12.5f)
                                  .color(pal.fg_dim)
                                  .text_align(Align::Center)));
    } else {
        // Has to advance just as `keys` was filled, one step for the recents if there are any and
        // one for each pack, or the buttons would scroll to the wrong sections.
        std::size_t i = 0;
        if (!recent.empty())
            area.child(div(idf("xp-stk-sec-", i++))
                           .col()
                           .padding(0, 0, 4, 0)
                           .child(section_header("Недавние", "", 0))
                           .child(grid(app, "xp-str-", recent, false, scale)));
        for (const StickerPack& pack : p.packs) {
            const std::size_t at = i++;
            Element sec = div(idf("xp-stk-sec-", at))
                              .col()
                              .padding(0, 0, 4, 0)
                              .child(section_header(pack.name, pack_subtitle(pack), at));
            // An empty pack keeps its section, with a note in it, because it has a button in the
            // strip that needs somewhere to lead.
            if (pack.stickers.empty())
                sec.child(text("Набор пуст")
                              .id(idf("xp-stk-empty-", at))
                              .text_size(12.5f)
                              .color(pal.fg_dim)
                              .padding(10, 4));
            else
                sec.child(grid(app, "xp-st-", pack.stickers, false, scale));
            area.child(sec);
        }
    }
    // The strip and the preview bar stay in place whatever the area shows. The zero minimum
    // heights let the middle row shrink to the room left, so that the stickers scroll inside it
    // and do not push the preview out of the popup.
    return div("xp-stk-tab")
        .col()
        .flex1()
        .basis(0)
        .min_h(0)
        .child(div()
                   .row()
                   .flex1()
                   .basis(0)
                   .min_h(0)
                   .child(nav_strip(app, keys, active, searching, scale))
                   .child(area))
        .child(preview_bar(app, scale));
}

}  // namespace tamvex::ui
