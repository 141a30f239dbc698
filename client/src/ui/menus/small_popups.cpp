// The image menu, the composer's formatting menu and autocomplete popup, and the own-status popup.
#include "ui/menus/popups.h"

#include "actions/autocomplete.h"
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/prompts.h"
#include "images/image_cache.h"
#include "records/permissions.h"
#include "records/read.h"
#include "theme/palette.h"
#include "ui/kit/animate.h"
#include "ui/kit/frame_boxes.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/looks.h"
#include "ui/kit/overlay.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"
#include "ui/menus/context_menu.h"

#include "tfw/window.h"

#include <QString>
#include <utility>

#include <array>
#include <memory>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Group numbers of the rows, apart from the message menu's, so hovering one menu's row never
// lights another open menu's icon.
constexpr std::uint64_t kImageRows = 200, kMarkdownRows = 300;

// Measured sizes, one slot per popup: 0 image menu, 1 formatting menu, 2 own-status popup, 3
// completion list. Sharing a slot would place one popup by another's size, so a new popup needs a
// new slot and a longer array; at() throws on a number past the end.
std::shared_ptr<Bounds>& cell(std::size_t which) {
    static std::array<std::shared_ptr<Bounds>, 4> cells{
        std::make_shared<Bounds>(), std::make_shared<Bounds>(), std::make_shared<Bounds>(),
        std::make_shared<Bounds>()};
    return cells.at(which);
}

// A panel with its top-left corner at a point, held 8 px inside the window.
Element at_point(Element panel, Window& window, std::size_t which, QSizeF guess, float x, float y,
                 std::string_view anim, std::uint64_t stamp) {
    const QSizeF view = window.logical_size();
    // The size comes from an earlier layout, or from `guess` before there is one. A poor guess
    // therefore shows as a popup that shifts after its first frame.
    const QSizeF real = known_size(cell(which), guess);
    const QPointF at(keep_in_margin(x, float(real.width()), float(view.width())),
                     keep_in_margin(y, float(real.height()), float(view.height())));
    // Measures the panel for later frames. It uses the same slot that was read above, which is
    // what closes the loop between layout and placement.
    panel = record_size(panel, cell(which), real, window);
    // An empty holder at the window's origin, so the point worked out above counts in window
    // coordinates and the popup takes no room in the layout around it.
    return div().absolute().top(0).left(0).size(0).child(menu_entry(panel, anim, stamp, at).layer(2));
}

// A picture of the user at `size` (the default one for a user without an own picture), or a quiet
// square while it loads.
Element avatar(AppView& app, std::string_view stored, float size) {
    if (app.images) {
        const std::string url = avatar_url(app.session.api.base_url(), stored);
        ImageLookup got = lookup_avatar(*app.images, url);
        if (got.ready()) return img_of(got).size(size).fixed();
    }
    // Same size and equally fixed as the picture, so the text beside it does not move when the
    // image arrives. Reached without an image cache as well.
    return div().size(size).fixed().bg(palette().tint(0.08f));
}

Element separator() {
    return div().h(1).w_full().margin(6, 0, 6, 0).bg(palette().border_subtle);
}

}  // namespace

// Both rows copy what they need out of the layer's menu record, because that record may be gone by
// the time a click runs. Each row has its own group number, so hovering one does not light the
// other's icon.
std::optional<Element> render_image_menu(AppView& app, Window& window, const Layer& layer) {
    const auto* menu = layer.get_if<ImageMenu>();
    if (!menu) return std::nullopt;
    Element copy = menu_item(kImageRows, "copy", "Копировать изображение", false).id("imenu-0");
    copy.on_click([&app, url = menu->url](ClickEvent&) { copy_image(app, url); });
    Element save = menu_item(kImageRows + 1, "download", "Сохранить в Загрузки", false).id("imenu-1");
    save.on_click(
        [&app, url = menu->url, name = menu->file_name](ClickEvent&) { save_image(app, url, name); });
    Element column = div().col().w(238).padding(4).child(copy).child(save);
    Element panel = popup_surface("imenu").col().padding(4).child(column).child(accent_corner_mark(false));
    // The guessed width follows the column: 238 plus 4 px of padding on each side is 246, just
    // under 248. Change the guess along with the column or the number of rows.
    return at_point(panel, window, 0, QSizeF(248, 82), menu->x, menu->y, "imenu-in-", layer.id);
}

// One row per entry of markdown_styles(), so a style added there appears here without further
// work; only the guessed height below then falls behind.
std::optional<Element> render_markdown_menu(AppView& app, Window& window, const Layer& layer) {
    const auto* menu = layer.get_if<MarkdownMenu>();
    if (!menu) return std::nullopt;
    Element column = div().col().w(190).padding(4);
    const std::vector<MarkdownStyle>& styles = markdown_styles();
    for (std::size_t i = 0; i < styles.size(); ++i) {
        const MarkdownStyle& s = styles[i];
        // Row numbers run upward from kMarkdownRows, clear of the image menu's at 200 and 201. The
        // label is copied into a string that the row owns.
        Element row = menu_item_owned(kMarkdownRows + i, "pencil", std::string(s.label), false).id(s.id);
        // The same marker is passed in both places, so this menu suits styles whose opening and
        // closing marks are equal. It is captured by itself, not through the style entry.
        row.on_click([&app, marker = s.marker](ClickEvent&) { apply_markdown_style(app, marker, marker); });
        column.child(row);
    }
    Element panel = popup_surface("mdmenu").col().padding(4).child(column).child(accent_corner_mark(false));
    return at_point(panel, window, 1, QSizeF(200, 178), menu->x, menu->y, "mdmenu-in-", layer.id);
}

// The layer says only that the popup is open; name, picture, status and presence are read from the
// session at each draw, so a change there shows without reopening. Two tables supply the rows,
// actions first and presences after, followed by the log-out row.
std::optional<Element> render_status_popup(AppView& app, Window& window, const Layer& layer) {
    if (!layer.is<StatusPopup>()) return std::nullopt;
    const Palette& pal = palette();
    const UserBrief& me = app.session.me;
    const Hsla bright = pal.fg_secondary;

    Element lines = div().col().min_w(0);
    // Without a display name the login becomes the heading, and the "@login" line is left out so
    // that the login does not stand there twice.
    const bool named = !is_blank(me.display);
    lines.child(
        text(named ? me.display : me.login).text_size(15.2f).nowrap().ellipsis().weight(800).color(pal.fg));
    if (named)
        lines.child(
            text("@" + me.login).nowrap().ellipsis().font("Consolas").text_size(11.2f).color(pal.fg_dim));
    lines.child(text(me.tid).nowrap().font("Consolas").text_size(11.2f).color(pal.fg_dim));
    Element panel = div().col().min_w(250).padding(10);
    panel.child(div()
                    .row()
                    .items_center()
                    .gap(10)
                    .padding(4, 4, 10, 4)
                    .child(avatar(app, me.avatar, 44))
                    .child(lines));
    // Left out when blank, otherwise an empty bordered box would stand under the name.
    if (!is_blank(me.custom_status))
        panel.child(div()
                        .margin(-2, 4, 8, 4)
                        .padding(6, 10)
                        .bg(pal.tint(0.035f))
                        .border(1, pal.border_subtle)
                        .text_size(12.5f)
                        .color(bright)
                        .child(text(me.custom_status)));
    panel.child(separator());

    // A box 16 wide, like the icons of the other actions, so the labels of both kinds start at the
    // same place.
    auto glyph = [&](std::string_view g) {
        return div().w(16).fixed().row().justify_center().color(bright).child(text(g));
    };
    struct Action {
        std::string_view id;
        Element lead;
        std::string_view label;
    };
    // Built on each call, unlike the presence table below, because the icons and glyphs carry
    // colours of the current palette.
    const std::array<Action, 4> actions{{{"st-card", icon("user", 16, bright), "Мой профиль"},
                                         {"st-edit", icon("pencil", 16, bright), "Редактировать профиль"},
                                         {"st-status", glyph("✎"), "Задать статус"},
                                         {"st-id", glyph("⧉"), "Скопировать ID"}}};
    for (const Action& a : actions) {
        Element row = status_menu_row(a.id)
                          .hover(StyleRef().bg(with_alpha(pal.accent, 0.1f)).border_color(pal.border_subtle))
                          .child(a.lead)
                          .child(text(a.label).nowrap());
        // The ids in the table choose the action. The last branch takes whatever the others did
        // not name, today "st-status", so a new action needs its own branch or it will open the
        // status prompt.
        if (a.id == "st-id")
            row.on_click([&app](ClickEvent&) { copy_own_id(app); });
        else if (a.id == "st-card")
            row.on_click([&app](ClickEvent&) { open_own_profile_card(app); });
        else if (a.id == "st-edit")
            row.on_click([&app](ClickEvent&) { open_profile_settings(app); });
        else
            row.on_click([&app](ClickEvent&) { open_status_prompt(app); });
        panel.child(row);
    }
    panel.child(separator());

    struct Presence {
        std::string_view code, id, label;
    };
    // `code` is the value compared with the session and handed to choose_presence, `id` names the
    // row and `label` is what the user reads: "invisible" is shown as "Не в сети".
    static constexpr std::array<Presence, 4> kPresence{{{"online", "st-online", "В сети"},
                                                        {"idle", "st-idle", "Неактивен"},
                                                        {"dnd", "st-dnd", "Не беспокоить"},
                                                        {"invisible", "st-invisible", "Не в сети"}}};
    for (const Presence& p : kPresence) {
        const bool current = app.session.my_status == p.code;
        Element row = status_menu_row(p.id);
        row.child(div().size(10).fixed().bg(presence_color(p.code)))
            .child(div().grow(1).shrink(1).basis(0).child(text(p.label).nowrap()));
        // The current presence has a steady fill and a check mark in place of a hover colour. It
        // still takes clicks like the other rows.
        if (current)
            row.bg(with_alpha(pal.accent, 0.1f))
                .border_color(with_alpha(pal.accent, 0.25f))
                .child(text("✓").color(pal.accent));
        else
            row.hover(StyleRef().bg(with_alpha(pal.accent, 0.1f)).border_color(pal.border_subtle));
        // Capturing a view is enough: it points at a string literal, which lives as long as the
        // program. The string is made only on the click.
        row.on_click([&app, code = p.code](ClickEvent&) { choose_presence(app, std::string(code)); });
        panel.child(row);
    }
    panel.child(separator());
    Element out = status_menu_row("st-out")
                      .hover(StyleRef().bg(pal.alert_red).border_color(pal.alert_red))
                      .color(pal.white)
                      .weight(700)
                      .bg(pal.danger_fill)
                      .border_color(pal.danger_fill)
                      .child(text("⎋ Выйти из аккаунта").nowrap());
    out.on_click([&app](ClickEvent&) {
        // The popup draws the signed-in user, so it is taken down before the session ends.
        close_layer<StatusPopup>(app.layers);
        log_out(app);
    });
    panel.child(out);
    Element surface = div("status-pop")
                          .col()
                          .relative()
                          .bg(pal.panel)
                          .border(1, pal.border)
                          .shadows(theme_popup_shadows())
                          .child(panel);

    // Bottom-left corner 8 px above the own-user box: placed by the size it was laid out at.
    const AnchorBox& box = layer_memory(app.layers).me_box_bounds;
    const QSizeF guess(270, 420);
    // Reads the same slot with the same guess as at_point does, so both work from one height. With
    // the box at 700 and the guess of 420 the top is 272; once measured at 390 it becomes 302, and
    // the lower edge stays at 692.
    const float y = box.y - 8 - float(known_size(cell(2), guess).height());
    return at_point(surface, window, 2, guess, box.x, y, "st-in-", layer.id);
}

// Draws nothing without a completion state, and nothing until the composer has a width, since both
// the place and the width of the list come from the composer's box.
std::optional<Element> render_autocomplete_popup(AppView& app, Window& window) {
    const std::optional<AutocompleteState>& ac = app.chat.autocomplete;
    const AnchorBox& composer = layer_memory(app.layers).composer_bounds;
    if (!ac || composer.w <= 0) return std::nullopt;
    const Palette& pal = palette();
    Element list = div("ac").col().padding(6).gap(1);
    list.child(div().padding(4, 8, 7, 8).child(mono_caps_text(ac->title, 11, 0.9f, pal.fg_dim)));
    for (std::size_t i = 0; i < ac->items.size(); ++i) {
        const AutocompleteItem& item = ac->items[i];
        // keep_completion_in_view scrolls to a row by this id, so the prefix and the numbering
        // must match there.
        Element row =
            div(idf("ac-it-", i)).row().items_center().min_h(36).padding(5, 9).gap(10).cursor_pointer();
        if (i == ac->selected)
            row.bg(with_alpha(pal.accent, 0.16f)).shadow(Shadow{pal.accent, 2, 0, 0, 0, true});
        else
            row.hover(StyleRef().bg(pal.tint(0.05f)));
        // Three kinds of lead, picture, emoji or sign, each 26 wide so that the labels line up. An
        // item's own avatar wins over the list being an emoji list.
        if (item.avatar)
            row.child(avatar(app, *item.avatar, 26));
        else if (ac->is_emoji)
            row.child(div().w(26).fixed().row().justify_center().child(
                text(item.glyph).font("Segoe UI Emoji").text_size(21).line_height(26)));
        else
            row.child(div()
                          .size(26)
                          .fixed()
                          .center()
                          .bg(pal.tint(0.08f))
                          .child(text(item.glyph).text_size(14).weight(800).color(pal.fg_secondary)));
        row.child(div().col().grow(1).shrink(1).min_w(0).child(
            text(item.label).nowrap().ellipsis().text_size(14).weight(600).color(pal.fg)));
        // The detail keeps its width up to 46 % of the row, and the label before it gives way with
        // an ellipsis, so a long detail cannot crowd the label out.
        row.child(div()
                      .padding(0, 0, 0, 10)
                      .max_w(pct(46))
                      .fixed()
                      .overflow_hidden()
                      .child(text(item.detail).nowrap().ellipsis().text_size(12).color(pal.fg_dim)));
        // The press itself accepts, so the composer keeps its focus.
        row.on_mouse_down([&app, i](MouseEvent& e) {
            // Other buttons pass on untouched, and their press can still reach what lies beneath.
            if (e.button != Qt::LeftButton) return;
            e.stop_propagation();
            accept_autocomplete(app, i);
        });
        list.child(row);
    }
    // This box is the one that scrolls, not the list inside it. Its id is looked up after layout
    // to tell whether the list is on screen and to set its scroll position.
    Element popup = div("ac-pop")
                        .col()
                        .relative()
                        .w(composer.w)
                        .max_h(340)
                        .scroll_y()
                        .bg(pal.bg_mid)
                        .border(1, pal.border)
                        .shadows(theme_popup_shadows())
                        .child(list);
    // Bottom edge 8 px above the composer, placed by that edge so that no height guess can lay it
    // over the composer's input (a covered input loses the keyboard); flipped below the composer
    // once its laid-out height shows there is no room above.
    const QSizeF real = known_size(cell(3), QSizeF(composer.w, 0));
    // The guessed height was 0, so an unmeasured list opens above the composer unless the composer
    // itself is within 8 px of the window's top.
    popup = record_size(popup, cell(3), real, window);
    popup.absolute().left(composer.x);
    // With the composer at 700 and a list 340 high the top would be 352, so it stays above; at 300
    // it would be -48, so it goes below. The bottom offset is measured from the zero-height holder
    // at the window's top, hence negative: 8 - 700 = -692 puts the lower edge at 692.
    if (composer.y - 8 - float(real.height()) < 0)
        popup.top(composer.y + composer.h + 8);
    else
        popup.bottom(8 - composer.y);
    // The same rule against the composer's box of this very frame, with the list's own height: a
    // new line that makes the composer taller moves the list in the same frame.
    popup.anchored(
        frame_box_cell(FrameBox::Composer), QRectF(composer.x, composer.y, composer.w, composer.h),
        [](const QRectF& a, QSizeF own) {
            // Gives the top edge where the branch above set the bottom one: composer at 700 and
            // list 200 high make 492. The flip test must stay equal to that branch and to
            // completion_rise, or the three would disagree on the side.
            const double above = a.y() - 8 - own.height();
            return QPointF(a.x(), above < 0 ? a.y() + a.height() + 8 : above);
        },
        true);
    // One layer lower than the menus, which at_point puts on layer 2.
    return div().absolute().top(0).left(0).size(0).child(popup.layer(1));
}

float completion_rise(const AppView& app) {
    const AnchorBox& composer = layer_memory(app.layers).composer_bounds;
    // The measured cell keeps its last value after the list closes, so the state has to be checked
    // as well. Before the first layout the cell is not valid and the rise counts as 0.
    if (!app.chat.autocomplete || composer.w <= 0 || !cell(3)->valid) return 0;
    // A list 200 high above the composer reaches 208 over it, the 8 px gap included.
    const float h = float(cell(3)->rect.height());
    // Flipped below the composer, it leaves the space over it free.
    return composer.y - 8 - h < 0 ? 0 : 8 + h;
}

void keep_completion_in_view(AppView& app, Window& window) {
    LayerMemory& mem = layer_memory(app.layers);
    // The list belongs to the composer it stands on: a composer gone from under it (the channel
    // made read-only by another member, a selection bar in its place) takes the list with it. The
    // tree is searched only while a list is up (it opens from a composer in view), not every frame.
    const bool composer = app.chat.autocomplete && window.find("composer-box") != nullptr;
    // exchange() stores this frame's answer and returns the last one, so the list is dropped only
    // in the step from present to absent. A list whose composer has not been found yet is left
    // alone. The frame just laid out still holds the list, hence the notify.
    if (std::exchange(mem.composer_laid_out, composer) && !composer && app.chat.autocomplete) {
        app.chat.autocomplete.reset();
        app.notify();
    }
    LayerMemory::CompletionShown& shown = mem.completion_shown;
    const std::optional<AutocompleteState>& ac = app.chat.autocomplete;
    // With no list on screen the memory is cleared, so the next one is compared with an empty
    // record and not with a list long gone.
    if (!ac || !window.find("ac-pop")) {
        shown = {};
        return;
    }
    const LayerMemory::CompletionShown now{ac->start, ac->end, ac->selected};
    // Nothing moved since the last frame, so the scroll is left alone. Without this return the
    // user's wheel scrolling would be undone at every frame.
    if (now == shown) return;
    // The wheel may have moved the last list: another token's list opens at its caption, with its
    // first row lit.
    // The first row, reached again past the last, shows with its caption.
    if (now.start != shown.start || now.end != shown.end || now.selected == 0) {
        if (window.scroll_offset("ac-pop") != 0) window.set_scroll("ac-pop", 0);
    } else {
        // Scrolls only when the lit row is out of view, so stepping through visible rows does not
        // shift the list.
        window.scroll_to("ac-pop", idf("ac-it-", ac->selected), tfw::ScrollAlign::IfNeeded);
    }
    // Stored last, because the tests above need the former record to tell a new token from a moved
    // selection.
    shown = now;
}

// The pointer's position goes into the menu's state and comes back as the x and y that
// render_markdown_menu places by. The press is stopped so that nothing around the composer answers
// it too. The composer is returned for further chaining.
Element& markdown_menu_press(Element& composer, AppView& app) {
    return composer.on_right_press([&app](MouseEvent& e) {
        e.stop_propagation();
        open_markdown_menu(app, float(e.pos.x()), float(e.pos.y()));
    });
}

// Ties each layer kind to its render function. The completion list is absent, being drawn from the
// chat state instead of a layer. For the image and formatting menus the element id must equal the
// name their surface is built with.
void register_small_popups_layers() {
    register_layer_kind<ImageMenu>({.element_id = "imenu",
                                    .group = LayerGroup::Modal,
                                    .draw_order = 8,
                                    .escape_rank = 15,
                                    .outside = OutsidePress::Closes,
                                    .view = &render_image_menu});
    register_layer_kind<MarkdownMenu>({.element_id = "mdmenu",
                                       .group = LayerGroup::Popup,
                                       .draw_order = 12,
                                       .escape_rank = 16,
                                       .outside = OutsidePress::Closes,
                                       .view = &render_markdown_menu});
    register_layer_kind<StatusPopup>({.element_id = kOwnStatusLayer,
                                      .group = LayerGroup::Popup,
                                      .draw_order = 7,
                                      .escape_rank = 11,
                                      .outside = OutsidePress::ClosesGuarded,
                                      .view = &render_status_popup});
}

}  // namespace tamvex::ui
