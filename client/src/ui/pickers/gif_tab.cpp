/*
 * Builds the picker's GIF tab and runs the pickers' work before a frame. render_gif_tab takes the
 * favourites or the feed as its list and draws a notice, the suggestions or a two-column grid;
 * gif_grid passes the tiles near the view to gif_tile, whose clicks end in picker commands. What a
 * handler changes is kept in app.picker and shows when the tab is next built. picker_frame_steps
 * carries out the scroll requests left there and asks for the next page, judging by the last
 * frame's layout. Both sides find the scroll area by its id "xp-gif-scroll", so the name must stay
 * the same in each.
 */
#include "ui/pickers/pickers.h"

#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/picker/commands.h"
#include "app/picker/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "images/image_cache.h"
#include "theme/palette.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/widgets.h"

#include "tfw/input.h"
#include "tfw/window.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Half of what the popup leaves for the tiles: its 436 px, less the scroll area's 8 px at either
// side and the 6 px gap, is 414, and half of that is 207. A tile is laid out at its column's full
// width; this number sets its height and the size its picture is asked for. A change of the
// padding or the gap therefore has to be carried over to it.
constexpr float kTileWidth = 207;
// How far beyond the scrolled view the grid still builds tiles (and fetches their pictures).
constexpr float kGifGridMargin = 400;
constexpr std::array<std::string_view, 12> kSuggestions{
    "привет", "спасибо", "ахаха", "да", "нет", "вау", "грустно", "танцы", "котики", "фейспалм", "ура", "жду"};

Hsla bright() {
    return palette().picker_bright;
}

// A typed query overrides the favourites view: results are shown even while gif_view_favs is set,
// and clearing the field brings the favourites back. The rendering and the paging both ask here,
// so they agree on which list is on screen.
bool favs_mode(AppView& app) {
    return app.picker.gif_view_favs && picker_query(app, PickerTab::Gif).empty();
}

// False for an empty title as well as for one of spaces, tabs and line breaks, so neither gives a
// tile a blank tooltip.
bool has_text(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
}

// `favs` is the view the button leads to, `selected` whether that view is the current one. The
// handler copies `favs` but refers to `app`, which has to outlive the element.
Element view_button(AppView& app, std::string_view id, std::string_view icon_name, std::string_view label,
                    bool selected, bool favs) {
    const Palette& pal = palette();
    Element b = div(id)
                    .flex1()
                    .h(30)
                    .padding(0, 10)
                    .row()
                    .center()
                    .gap(6)
                    .text_size(12.5f)
                    .weight(600)
                    .border(1, selected ? with_alpha(pal.accent, 0.45f) : pal.border_subtle)
                    .color(selected ? pal.fg : pal.fg_dim)
                    .cursor_pointer()
                    .hover(StyleRef().color(pal.fg).border_color(selected ? with_alpha(pal.accent, 0.45f)
                                                                          : pal.border))
                    .child(icon(icon_name, 15, selected ? pal.accent : pal.fg_dim))
                    .child(text(label));
    if (selected) b.bg(with_alpha(pal.accent, 0.14f));
    b.on_click([&app, favs](ClickEvent&) { set_gif_view(app, favs); });
    return b;
}

Element no_key_notice() {
    const Palette& pal = palette();
    return div("xp-gif-nokey")
        .col()
        .w(pct(100))
        .items_center()
        .gap(8)
        .padding(30, 22)
        .child(text("🎞️").text_size(34).font("Segoe UI Emoji"))
        .child(text("GIF ещё не подключены").text_size(14).weight(700).color(pal.fg))
        .child(text("Нужен ключ GIPHY API — его задаёт администратор сайта: в веб-клиенте или как "
                    "GIPHY_API_KEY в "
                    "файле .env сервера. Избранные GIF работают и без этого.")
                   .text_size(12.5f)
                   .color(pal.fg_dim)
                   .text_align(Align::Center));
}

// `rendition` is the last part of the path: "200w_s.gif" for the still picture, "200w.gif" for the
// moving one. Item X's moving picture is thus the host followed by "/media/X/200w.gif".
std::string media_address(const AppView& app, const GifItem& item, std::string_view rendition) {
    return app.chat.gif_media_host + "/media/" + item.id + "/" + std::string(rendition);
}

// `by_item`: the favourites, which a removal's reply takes tiles out of.
Element gif_tile(AppView& app, const GifItem& item, std::size_t i, float height, float scale, bool by_item) {
    const Palette& pal = palette();
    // `i` is the place in the whole list, not in a column, so the one number in gif_hovered
    // singles out a tile across both columns.
    const bool hovered = app.picker.gif_hovered == i;
    const bool fav = is_gif_favorite(app, item);
    Element tile = div(idf("xp-gif-", i))
                       .relative()
                       .w(pct(100))
                       .h(height)
                       .bg(pal.tint(0.045f))
                       .overflow_hidden()
                       .cursor_pointer();
    if (has_text(item.title)) tile.tooltip_text(item.title);
    const std::uint32_t w = device_px(kTileWidth, scale), h = device_px(height, scale);
    // Without an image cache the tile is a tinted box that still takes its clicks.
    if (app.images) {
        const std::string still =
            item.file.empty() ? media_address(app, item, "200w_s.gif") : app.session.api.file_url(item.file);
        ImageLookup pic = lookup_gif_tile(*app.images, still, w, h);
        // The still is looked up under the pointer too and stays on show until the moving picture
        // is ready, so the tile does not go blank while that loads. An item with a `file` has just
        // the one picture and keeps it.
        if (hovered && item.file.empty()) {
            ImageLookup moving = lookup_gif_tile(*app.images, media_address(app, item, "200w.gif"), w, h);
            if (moving.ready()) pic = std::move(moving);
        }
        // A lookup that is neither ready nor failed adds nothing: the tile's tint is the loading
        // state.
        if (pic.ready())
            tile.child(img_of(pic).id(idf("xp-gimg-", i)).absolute().top(0).left(0).size_full());
        else if (pic.state == ImageLookup::State::Failed)
            tile.child(div().absolute().top(0).left(0).size_full().row().center().child(
                icon("image", 20, pal.fg_dim)));
    }
    // An absolute child takes no room in the layout, so lighting a tile does not shift its
    // picture.
    if (hovered) tile.child(div().absolute().top(0).left(0).size_full().border(2, pal.accent));
    // The clicks are boxes named after the GIF, not the tile and star named by their place: a press
    // released after a removal took a tile before it away, or after a search's answer replaced the
    // feed, sends or stars neither GIF. The feed may hold one GIF twice: there its place names it too.
    const std::string key =
        by_item ? gif_favorite_key(item) : gif_favorite_key(item) + "-at-" + std::to_string(i);
    // For a GIF of key K at place 3 of the feed the star's box is "xp-gstar-of-K-at-3". Among the
    // favourites it is "xp-gstar-of-K", which stays the same when a tile before it goes.
    if (hovered || fav)
        tile.child(gif_favourite_star(app, idf("xp-gstar-", i), item, fav, arena_text("xp-gstar-of-" + key)));
    // Holds a copy of the item, as the reference points into a list that a reply may change before
    // the click comes. Shift asks for the picker to stay open, as the tab's footer tells the user.
    auto send = [&app, item](ClickEvent& e) {
        send_picked_gif(app, item, e.mods.testFlag(Qt::ShiftModifier));
    };
    if (by_item) tile.focusable();
    // The hover is the GIF's box too: one that a reply put under a still pointer, in place of
    // another, lights as the pointer's coming would.
    return div(arena_text("xp-gif-of-" + key))
        .w(pct(100))
        .on_click(std::move(send))
        .on_hover([&app, i](HoverEvent& e) {
            // Leaving clears the mark only while it is still this tile's: if the next tile's entry
            // was reported first, its place is already stored and has to stay.
            if (e.entered)
                app.picker.gif_hovered = i;
            else if (app.picker.gif_hovered == i)
                app.picker.gif_hovered.reset();
            app.notify();
        })
        .child(std::move(tile));
}

// The grid's two columns, each tile going to the shorter one. Only the tiles within the scrolled view
// and a margin above and below it are built (and so only their pictures fetched); spacers stand in for
// the rest, so the scroll extent is the whole list's.
Element gif_grid(AppView& app, Window& window, const std::vector<GifItem>& list, float scale, bool favs) {
    // Used both in the layout and in the sums below. If the two differed, the spacers would drift
    // from the places of the tiles they stand for.
    constexpr float kGap = 6;
    // These come from the last laid-out frame; before there is one, 600 px stands in for the
    // view's height. With an offset of 1000 and a view of 400, tiles between 600 and 1800 are
    // built.
    const Node* scroller = window.find("xp-gif-scroll");
    const float top = std::abs(window.scroll_offset("xp-gif-scroll"));
    const float view_h = scroller && scroller->h > 0 ? scroller->h : 600.f;
    const float from = top - kGifGridMargin, to = top + view_h + kGifGridMargin;
    struct Column {
        Element el = div().flex1().basis(0).min_w(0).col().gap(kGap);
        float end = 0;    // where the next tile starts
        float built = 0;  // where the built part (or its leading spacer) ends
        // Whether the column has a child yet, be it a tile or a spacer: the layout puts a gap
        // before the next child only then.
        bool any = false;
    } left, right;
    // A spacer from where the column's next child would start; `then_gap`: a child follows it.
    auto spacer = [](Column& c, float up_to, bool then_gap) {
        // The layout adds the gaps between children itself, so the spacer leaves out the one
        // before it and the one after. With 100 px tiles at 0, 106 and 212 and the first two
        // skipped, the third gets a spacer of 212 - 0 - 6 = 206, and the gap brings it to 212. For
        // a tile right after a built one the sum is -6 and nothing is added.
        const float h = up_to - (c.any ? c.built + kGap : 0) - (then_gap ? kGap : 0);
        if (h <= 0) return;
        c.el.child(div().h(h).fixed());
        c.built = up_to - (then_gap ? kGap : 0);
        c.any = true;
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        const float h = gif_tile_height(list[i]);
        // A tie goes left, so the first tile opens the left column. Skipped tiles count in `end`
        // too: a tile's column must not depend on the scrolling, or tiles would change sides as
        // the view moves.
        Column& c = right.end < left.end ? right : left;
        const float y = c.end;
        c.end += h + kGap;
        // Down a column both the starts and the ends rise, so the built tiles form one unbroken
        // run, and a spacer before it and one after it are enough.
        if (y + h < from || y > to) continue;
        spacer(c, y, true);
        c.el.child(gif_tile(app, list[i], i, h, scale, favs));
        c.built = y + h;
        c.any = true;
    }
    // `end` includes a gap after the last tile that the layout does not draw, so it is taken off.
    // Four 100 px tiles give 424, for a real end of 418; if the third, ending at 312, was the last
    // one built, the spacer is 418 - 318 = 100.
    for (Column* c : {&left, &right})
        if (c->end > 0) spacer(*c, c->end - kGap, false);
    return div("xp-gif-grid")
        .col()
        .w(pct(100))
        .child(div()
                   .row()
                   .w(pct(100))
                   .items_start()
                   .gap(kGap)
                   .child(std::move(left.el))
                   .child(std::move(right.el)));
}

}  // namespace

Element gif_favourite_star(AppView& app, std::string_view id, const GifItem& item, bool fav,
                           std::string_view click_box) {
    const Palette& pal = palette();
    Element star = div(id)
                       .size(28)
                       .row()
                       .center()
                       .bg(with_alpha(pal.black, 0.55f))
                       .hover(StyleRef().bg(with_alpha(pal.black, 0.75f)))
                       .tooltip_text(fav ? "Убрать из избранного" : "В избранное")
                       .child(fav ? icon("star-fill", 16, pal.gold) : icon("star", 16, pal.white));
    auto toggle = [&app, item](ClickEvent& e) {
        // In the picker the star lies inside the tile's click box, so without this a click on it
        // would send the GIF as well.
        e.stop_propagation();
        toggle_gif_favorite(app, item);
    };
    // With a box, the corner position and the click move to the box, while the star keeps its id,
    // look and hover. Just one of the two gets the handler, so a click toggles once.
    if (click_box.empty()) return std::move(star.absolute().top(6).right(6).on_click(std::move(toggle)));
    return div(click_box).absolute().top(6).right(6).on_click(std::move(toggle)).child(std::move(star));
}

float gif_tile_height(const GifItem& item) {
    // Each missing side is replaced on its own; with neither known the height is 207 * 150 / 200 =
    // 155.25. A 480 x 270 GIF gets about 116, a 100 x 400 one would get 828 and is cut to 420, a
    // 1000 x 100 one would get 20.7 and is raised to 60. gif_grid reckons places with this height
    // and gives the same to the tile.
    const float w = item.w > 0 ? float(item.w) : 200.f, h = item.h > 0 ? float(item.h) : 150.f;
    return std::clamp(kTileWidth * h / w, 60.f, 420.f);
}

Element render_gif_tab(AppView& app, Window& window) {
    const Palette& pal = palette();
    PickerState& p = app.picker;
    const std::string query = picker_query(app, PickerTab::Gif);
    const bool favs = favs_mode(app);
    const std::vector<GifItem>& list = favs ? p.gif_favorites : p.gif_items;
    Element body;
    // The order of the tests counts. Only the feed needs the key, so the favourites pass that
    // notice by. An error takes over the body just when there is nothing to show; with tiles
    // already there the grid stays.
    if (!favs && p.gif_no_key) {
        body = no_key_notice();
    } else if (p.gif_error && list.empty()) {
        Element retry = div("xp-gif-retry")
                            .h(30)
                            .padding(0, 14)
                            .row()
                            .items_center()
                            .border(1, pal.border)
                            .text_size(12.5f)
                            .color(bright())
                            .cursor_pointer()
                            .hover(StyleRef().border_color(pal.accent))
                            .child(text("Повторить"));
        retry.on_click([&app](ClickEvent&) { load_gifs(app, true); });
        body = div()
                   .col()
                   .w(pct(100))
                   .items_center()
                   .gap(10)
                   .child(picker_notice("⚠️", *p.gif_error))
                   .child(retry);
    } else if (!list.empty()) {
        body = div().col().w(pct(100)).child(gif_grid(app, window, list, float(window.scale_factor()), favs));
        if (p.gif_loading)
            body.child(div("xp-gif-more")
                           .padding(10, 0)
                           .row()
                           .justify(Justify::Center)
                           .child(mono_caps_text("Загрузка…", 10, 1.2f, pal.fg_dim)));
    } else if (p.gif_loading) {
        body = picker_loading_notice("Загрузка…");
    } else if (favs) {
        // An empty list means that nothing is starred only once the favourites have arrived; until
        // then it counts as loading.
        body = p.gif_favorites_loaded
                   ? picker_notice("⭐", "Пока пусто. Нажми звёздочку на любой GIF — он появится здесь.")
                   : picker_loading_notice("Загрузка…");
    } else if (query.empty()) {
        Element chips = div("xp-sugs").row().wrap().justify(Justify::Center).gap(6).padding(0, 12, 12, 12);
        for (std::size_t i = 0; i < kSuggestions.size(); ++i) {
            Element chip =
                div(idf("xp-sug-", i))
                    .h(28)
                    .padding(0, 11)
                    .row()
                    .items_center()
                    .text_size(12.5f)
                    .color(bright())
                    .bg(pal.tint(0.035f))
                    .border(1, pal.border_subtle)
                    .cursor_pointer()
                    .hover(
                        StyleRef().color(pal.fg).border_color(pal.accent).bg(with_alpha(pal.accent, 0.12f)))
                    .child(text(kSuggestions[i]));
            // `word` views a string literal, so the handler's copy stays valid. input_quiet is up
            // just while the field is set from code, and the search is then started here directly.
            chip.on_click([&app, word = kSuggestions[i]](ClickEvent&) {
                app.picker.input_quiet = true;
                picker_input(app).set_value(word);
                app.picker.input_quiet = false;
                load_gifs(app, true);
            });
            chips.child(chip);
        }
        body = div().col().w(pct(100)).child(picker_notice("🔍", "Пусто")).child(chips);
    } else {
        body = picker_notice("🔍", "Ничего не нашлось");
    }
    Element root = div("xp-gif-tab").col().flex1().basis(0).min_h(0);
    // The switch is left out during a search, whose results belong to neither view. With an empty
    // query gif_view_favs and `favs` are equal, so the buttons can go by the former.
    if (query.empty())
        root.child(div("xp-gif-views")
                       .row()
                       .fixed()
                       .margin(0, 10, 8, 10)
                       .gap(6)
                       .child(view_button(app, "xp-trend", "flame", "В тренде", !p.gif_view_favs, false))
                       .child([&] {
                           Element b =
                               view_button(app, "xp-favs", "star", "Избранное", p.gif_view_favs, true);
                           if (!p.gif_favorites.empty())
                               b.child(text(std::to_string(p.gif_favorites.size()))
                                           .id("xp-favs-count")
                                           .font("Consolas")
                                           .text_size(11)
                                           .weight(700)
                                           .opacity(0.75f));
                           return b;
                       }()));
    root.child(div("xp-gif-scroll").flex1().basis(0).min_h(0).scroll_y().padding(0, 8, 8, 8).child(body));
    root.child(div("xp-gif-footer")
                   .row()
                   .fixed()
                   .justify(Justify::End)
                   .padding(5, 12)
                   .border_w(1, 0, 0, 0)
                   .border_color(pal.border_subtle)
                   .text_size(11)
                   .color(pal.fg_dim)
                   .child(text("Поиск — "))
                   .child(text("GIPHY").weight(700).color(bright()))
                   .child(text(" · Shift+клик — не закрывать")));
    return root;
}

// The order matters: the favourites are asked for before the test for an open picker, because
// messages show stars with the picker closed too. The steps after that test serve the open picker
// alone.
void picker_frame_steps(AppView& app, Window& window) {
    PickerState& p = app.picker;
    // The stars on the open channel's GIFs need the favourites: asked for once from here.
    if (app.session.phase == ClientPhase::Main && !p.gif_favorites_loaded && !p.gif_favorites_requested &&
        app.servers.current_channel)
        if (const auto h = app.chat.histories.find(*app.servers.current_channel);
            h != app.chat.histories.end())
            for (const Message& m : h->second.messages)
                if (message_preview_media(m)) {
                    // Raised before the call, so that frames drawn while the answer is on its way
                    // do not ask again.
                    p.gif_favorites_requested = true;
                    load_gif_favorites(app);
                    break;
                }
    keep_lit_category_in_view(app, window);
    if (!open_picker(app)) return;
    // A request is cleared as it is carried out, so it moves the view once and leaves later
    // scrolling to the user.
    if (p.gif_scroll_reset) {
        p.gif_scroll_reset = false;
        window.set_scroll("xp-gif-scroll", 0);
    }
    if (p.sticker_scroll_reset) {
        p.sticker_scroll_reset = false;
        window.set_scroll("xp-stk-scroll", 0);
    }
    if (p.sticker_scroll_to) {
        // Copied out first, since the reset empties the optional. The index is the sticker tab's
        // own numbering of its sections, the recents first when there are any.
        const std::size_t i = *p.sticker_scroll_to;
        p.sticker_scroll_to.reset();
        window.scroll_to("xp-stk-scroll", idf("xp-stk-sec-", i));
    }
    // The next page once the grid is scrolled to within 300 px of its end.
    if (p.tab != PickerTab::Gif || favs_mode(app) || !p.gif_more || p.gif_loading) return;
    // The steps read the last frame's layout: after a page came, its end is judged on the grid
    // laid out with that page, one frame later.
    if (std::exchange(p.gif_items_seen, p.gif_items.size()) != p.gif_items.size()) {
        // When a page takes the list from 25 to 50, the exchange stores 50 and returns 25, and
        // this frame stops here. The notify asks for another frame, which finds 50 on both sides
        // and goes on to the scroll test.
        window.notify();
        return;
    }
    const Node* scroll = window.find("xp-gif-scroll");
    if (!scroll || scroll->max_scroll_y == 0) return;
    // With a max_scroll_y of 1000 the page is asked for once the offset passes 700.
    if (std::abs(window.scroll_offset("xp-gif-scroll")) > std::abs(scroll->max_scroll_y - 300))
        load_gifs(app, false);
}

}  // namespace tamvex::ui
