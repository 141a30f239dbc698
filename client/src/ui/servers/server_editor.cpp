// The server settings editor's layer.
#include "ui/servers/server_editor.h"
#include "ui/kit/identity.h"
#include "ui/servers/editor/parts.h"

#include <QDateTime>
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>
#include "app/app_view.h"
#include "app/event_read.h"
#include "app/layers/layer.h"
#include "app/picker/commands.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "ctx_menu/menu_model.h"
#include "images/image_cache.h"
#include "links/embed_links.h"
#include "lists/name_key.h"
#include "records/permissions.h"
#include "records/read.h"
#include "srv/invites.h"
#include "tfw/input.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "theme/text_family.h"
#include "theme/theme_state.h"
#include "ui/kit/action_buttons.h"
#include "ui/kit/animate.h"
#include "ui/kit/button.h"
#include "ui/kit/cards.h"
#include "ui/kit/editor.h"
#include "ui/kit/fields.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/list_states.h"
#include "ui/kit/looks.h"
#include "ui/kit/overlay.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/menus/context_menu.h"
#include "ui/text/format.h"
#include "ui/text/members.h"
#include "util/bidi.h"
#include "util/utf8.h"

namespace tamvex::ui::server_editor {

using namespace tfw;

// Builds the editor for a server, a channel or a category as an element tree, from the state held
// in app.servers.editor. The entry is render_server_editor: it returns nothing when no editor is
// open or its target is gone, picks the page by target and tab, puts the navigation column beside
// it and floats the unsaved-changes bar on top while there are changes or a save is running. The
// helpers in the server_editor namespace supply shared labels, colours, rows and buttons. Click
// handlers keep app and copied values, never the state reference used during the build, and act
// through commands.
const std::string& me(const AppView& app) {
    return app.session.me.tid;
}

// The signed-in user's id goes in for both id arguments, so the result is about that user's own
// standing on this server.
Permissions own_perms(const AppView& app, const Server& s) {
    return member_permissions(s, me(app), me(app));
}

// An icon goes before the name with one space: "★" and "Mods" give "★ Mods". A blank icon leaves
// the name alone, with no leading space.
std::string role_label(const Role& r) {
    return is_blank(r.icon) ? r.name : r.icon + " " + r.name;
}

// A colour text that parse_color cannot read gives the fallback, so a caller has a usable colour
// for a role that has none set.
Hsla role_color(const Role& r, Hsla fallback) {
    const auto c = parse_color(r.color);
    return c ? looks::rgb(*c) : fallback;
}

// A blank display name falls back to the login. The text is copied into a string of its own, so
// the label does not depend on the member record after the call.
std::string member_label(const Member& m) {
    return std::string(is_blank(m.display.view()) ? m.login.view() : m.display.view());
}

// The width is the wanted one; the cap at 100 % lets the column shrink when the pane is narrower.
Element page_column(float width) {
    return div().col().w(width).max_w(pct(100)).gap(12);
}

// A text field in its card's frame; the input itself takes the rest of the row.
Element field_box(TextInput& in, float text_size, bool enabled) {
    // The font is set on each build, so a changed theme family also reaches an input that already
    // exists.
    in.set_font(theme_text_family(), text_size);
    Element box = input_box(in.has_focus()).child(input(in).flex1().min_h(36));
    // Only the look depends on `enabled` here; the input is put into the box the same way in both
    // cases.
    if (!enabled) box.opacity(0.6f);
    return box;
}

Element lock_icon(float size, Hsla colour) {
    return icon("lock", size, colour);
}

// A settings toggle row; one the user may not switch is dimmed and takes no click.
Element toggle_row(std::string_view id, std::string_view title, std::string_view description, bool on,
                   bool enabled, std::function<void(bool)> flip) {
    Element row = rows::settings_row(rows::Toggle{id, title, description, on, std::move(flip), enabled});
    if (!enabled) row.opacity(0.55f).cursor(Cursor::Default);
    return row;
}

// The glowing accent bar over the left edge of a selected row or of the bar.
Element side_bar() {
    // The offsets of -1 push the bar out over the parent's 1 px border. They count from the
    // parent's box, so the parent has to be positioned: tab_row calls relative() for this, and the
    // unsaved-changes bar is absolute already.
    const Palette& pal = palette();
    return div()
        .absolute()
        .top(-1)
        .bottom(-1)
        .left(-1)
        .w(3)
        .bg(pal.accent)
        .shadow(Shadow{with_alpha(pal.accent, 0.6f), 0, 0, 6, 0});
}

Element accent_list_button(std::string_view id, std::string_view label, bool enabled) {
    return kit::button({.id = id,
                        .look = kit::Look::Accent,
                        .size = kit::Size::Medium,
                        .icon = "user-plus",
                        .label = label,
                        .enabled = enabled})
        .fixed();
}

// The button is hidden by opacity and keeps its place in the layout, so the row does not shift
// when it appears. `group` must be the name passed to hover_list_row for the same row; with
// another name the hover never reaches the button.
Element row_remove_button(std::string_view id, std::string_view group) {
    return kit::button({.id = id,
                        .look = kit::Look::Danger,
                        .size = kit::Size::Small,
                        .face = kit::Face::Icon,
                        .icon = "close"})
        .opacity(0)
        .group_hover(group, StyleRef().opacity(1));
}

// A hovered list row in its own group (the group shows the row's buttons).
Element hover_list_row(std::string_view id, std::string_view group, float gap, float pad_y, float pad_x) {
    const Palette& pal = palette();
    Element row = div(id);
    row.group(group)
        .row()
        .items_center()
        .gap(gap)
        .padding(pad_y, pad_x)
        .hover(StyleRef().bg(pal.tint(0.05f)));
    return row;
}

}  // namespace tamvex::ui::server_editor

namespace tamvex::ui {

using namespace tfw;
using namespace server_editor;

namespace {

using event_read::field;
using Page = ServerEditorState::Page;

// The index is the tab number stored in the editor state. The order must match the switch in
// render_server_editor, where 1 is roles, 2 members, 3 invites and the rest the overview; moving a
// caption alone would open the wrong page under it.
constexpr std::array<const char*, 4> kTabs{"Обзор", "Роли", "Участники", "Приглашения"};
// Must stay the index of the members caption in kTabs. render_server_editor tests the same tab
// with a literal 2, so both places change together.
constexpr std::uint8_t kMembersTab = 2;

// Navigation.

// A row of the navigation column: a tab or the danger row under them.
Element nav_row(std::string_view id) {
    Element row = div(id);
    row.row().items_center().w(pct(100)).h(39).padding(0, 12, 0, 16).gap(11).cursor_pointer();
    return row;
}

Element tab_row(std::string_view id, std::string_view label, bool selected) {
    const Palette& pal = palette();
    Element row = nav_row(id);
    // Both states have a 1 px border, transparent when not selected, so the label does not move by
    // a pixel when the selection changes. The click is left to the caller.
    row.relative().border(1, kTransparent);
    if (selected) {
        row.bg(with_alpha(pal.accent, 0.14f))
            .border_color(with_alpha(pal.accent, 0.35f))
            .child(side_bar())
            .child(icon("diamond", 9, pal.accent))
            .child(mono_caps_text(label, 12, 0.96f, pal.on_accent_tint()));
    } else {
        row.hover(StyleRef().bg(pal.tint(0.05f)))
            .child(icon("diamond", 9, pal.fg_dim).opacity(0.7f))
            .child(mono_caps_text(label, 12, 0.96f, pal.fg_secondary));
    }
    return row;
}

// The views point at string literals from kind_look, so the struct can be copied and kept without
// owning any text.
struct KindLook {
    std::string_view icon, caption, danger;
};

// An unknown or empty kind gets the text channel's look. render_nav relies on this when the
// channel is not found and passes an empty kind.
KindLook kind_look(std::string_view kind) {
    if (kind == "voice") return {"speaker", "Голосовой канал", "Удалить канал"};
    if (kind == "category") return {"folder", "Категория", "Удалить категорию"};
    return {"hash", "Текстовый канал", "Удалить канал"};
}

Element render_nav(AppView& app, Window& window, const ServerEditorState& e) {
    const Palette& pal = palette();
    std::string_view caption = "Сервер", danger = "Покинуть сервер";
    Element header = div()
                         .col()
                         .margin(0, 6, 12, 6)
                         .padding(0, 8, 14, 8)
                         .border_w(0, 0, 1, 0)
                         .border_color(pal.border_subtle);
    if (e.page == Page::Server) {
        const Server* s = app.servers.find_server(e.target_id);
        // An empty server stands in for a missing one, so the badge and the name below can be
        // built without a null check at each use.
        const Server empty;
        const Server& server = s ? *s : empty;
        // The same row leaves or deletes; only the owner sees the delete caption. The label is
        // chosen here, while the click goes to editor_danger_action in both cases.
        if (s && owns_server(app, *s)) danger = "Удалить сервер";
        header.child(div()
                         .row()
                         .gap(10)
                         .items_center()
                         .child(div("ed-srv-badge")
                                    .size(30)
                                    .fixed()
                                    .overflow_hidden()
                                    .row()
                                    .center()
                                    .bg(with_alpha(pal.accent, 0.18f))
                                    .border(1, with_alpha(pal.accent, 0.5f))
                                    .child(render_server_icon(app, server.icon, server.name, 30)
                                               .color(pal.on_accent_tint())))
                         .child(text(server.name)
                                    .flex1()
                                    .min_w(0)
                                    .ellipsis()
                                    .text_size(14.7f)
                                    .weight(600)
                                    .color(pal.fg)));
    } else {
        const std::optional<FoundChannel> found = lookup_channel(app.servers.servers, e.target_id);
        const KindLook look = kind_look(found ? std::string_view(found->channel.kind) : std::string_view());
        caption = look.caption;
        danger = look.danger;
        std::string category;
        // The category's name is found by the parent id among the categories of the channel's
        // server. With no parent, no such server or no match it stays empty, and the second line
        // under the channel's name is left out.
        if (found && found->channel.parent_id)
            if (const Server* s = app.servers.find_server(found->server_id))
                for (const Channel& c : s->categories)
                    if (c.id == *found->channel.parent_id) category = c.name;
        Element names = div().col().flex1().min_w(0).child(text(found ? found->channel.name : std::string())
                                                               .ellipsis()
                                                               .text_size(14.7f)
                                                               .weight(600)
                                                               .color(pal.fg));
        if (!category.empty()) names.child(mono_caps_text(category, 10, 1, pal.fg_dim));
        header.child(
            div().row().gap(9).items_center().child(icon(look.icon, 18, pal.fg_dim)).child(std::move(names)));
    }
    Element col = div("ed-nav");
    col.col()
        .w(250)
        .fixed()
        .h(pct(100))
        .padding(16, 10, 20, 10)
        .gap(2)
        .gradient(180, pal.bg_high, pal.bg_low)
        .border_w(0, 1, 0, 0)
        .border_color(pal.border_subtle)
        .child(full_page_nav_head(caption, "ed-close", 12, [&app] { close_server_editor(app); }))
        .child(std::move(header));
    if (e.page == Page::Server) {
        for (std::uint8_t t = 0; t < kTabs.size(); ++t)
            col.child(tab_row(indexed_id("ed-tab", t), kTabs[t], e.tab == t)
                          .on_click([&app, &window, t](ClickEvent&) {
                              // The page returns to its top only when the switch took place. On
                              // false the scroll is left alone, so the user does not lose their
                              // place.
                              if (switch_editor_tab(app, t)) window.set_scroll("ed-content", 0);
                          })
                          .when(t == kMembersTab, [&app](Element& tab) {
                              // The members' order is the most of the tab's first frame.
                              tab.on_hover([&app](HoverEvent& h) {
                                  // The state is read again when the hover happens, since the
                                  // editor may have been closed since this row was built. Nothing
                                  // is prepared when the members tab is already the current one.
                                  const auto& slot = app.servers.editor;
                                  if (h.entered && slot && slot->tab != kMembersTab)
                                      server_editor::prepare_members_order(app, *slot);
                              });
                          }));
    } else {
        // A channel or category has a single page, so its one tab is drawn selected and has no
        // click.
        col.child(tab_row("ed-tab-0", "Обзор", true));
    }
    col.child(div().h(1).margin(10, 8, 10, 8).bg(pal.border_subtle))
        .child(
            nav_row("ed-danger")
                .group("ed-danger")
                .color(pal.danger_text)
                .hover(StyleRef().bg(with_alpha(pal.danger_fill, 0.22f)).color(pal.white))
                .on_click([&app, page = e.page, target = e.target_id](ClickEvent&) {
                    // Page and target were copied when the row was built, so the click acts on the
                    // thing the row was drawn for, not on whatever the editor state holds by then.
                    editor_danger_action(app, page, target);
                })
                .child(
                    icon("trash", 14, pal.danger_text).group_hover("ed-danger", StyleRef().color(pal.white)))
                .child(mono_caps_text(danger, 12, 0.96f, pal.danger_text)
                           .group_hover("ed-danger", StyleRef().color(pal.white))));
    return col;
}

// The unsaved-changes bar.

Element render_bar(AppView& app, const ServerEditorState& e) {
    const Palette& pal = palette();
    Element save = dialog_button("ub-save", "Сохранить изменения", DialogButtonKind::Accent)
                       .on_click([&app](ClickEvent&) { save_server_editor(app); });
    if (e.saving) save.opacity(0.6f);
    // The left offset of 284 is the navigation column's 250 px plus 34, the same gap as on the
    // right. A new column width has to be carried over here and into the shake below, which sets
    // the offset again.
    Element bar = div("ub");
    // It floats over the page: a field grown under it is cut there, not drawn over its buttons.
    bar.over_inputs()
        .absolute()
        .left(284)
        .right(34)
        .bottom(22)
        .max_w(700)
        .row()
        .items_center()
        .gap(10)
        .padding(10, 12, 10, 18)
        .border(1, pal.border)
        .shadows(theme_popup_shadows())
        .bg(pal.panel)
        .child(side_bar())
        .child(text(e.saving ? "Сохраняю…" : "Осторожно — есть несохранённые изменения!")
                   .flex1()
                   .min_w(0)
                   .text_size(14)
                   .weight(600)
                   .color(pal.fg))
        .child(dialog_button("ub-reset", "Сбросить", DialogButtonKind::Neutral).on_click([&app](ClickEvent&) {
            reset_server_editor(app);
        }))
        .child(std::move(save));
    // A shake_key of 0 means no close was refused. The relaxed load is enough because only the
    // flag's own value matters and no other data is read on the strength of it. With animations
    // off, the bar takes the ordinary path below.
    if (e.shake_key != 0 && theme_state().animations_on.load(std::memory_order_relaxed)) {
        // A refused close shakes the bar in red; it rests at its place afterwards.
        const float ms = float(anim_duration(500).count()) / 1e6f;
        // The key is part of the animation's name, so a further refusal with a new key starts a
        // new shake instead of continuing the finished one.
        return bar.animate(
            arena_text("ub-shake-" + std::to_string(e.shake_key)), Animation{.duration_ms = ms},
            [pal](Element& el, float p) {
                // Pairs of progress and sideways offset in px. Progress must rise strictly, since
                // the difference of neighbours is the divisor below, and must end at 1 so that
                // each p from 0 to 1 falls into a segment. The zero at both ends starts and leaves
                // the bar at its place.
                static constexpr std::array<std::pair<float, float>, 7> kFrames{
                    {{0, 0}, {0.15f, -9}, {0.30f, 8}, {0.45f, -6}, {0.60f, 4}, {0.75f, -2}, {1, 0}}};
                float dx = 0;
                // Takes the first segment that ends at or after p and interpolates in it. For p =
                // 0.225 that is the one from 0.15 to 0.30: -9 + 17 * 0.075 / 0.15 = -0.5 px.
                for (std::size_t k = 1; k < kFrames.size(); ++k)
                    if (p <= kFrames[k].first) {
                        const auto [p0, x0] = kFrames[k - 1];
                        const auto [p1, x1] = kFrames[k];
                        dx = x0 + (x1 - x0) * (p - p0) / (p1 - p0);
                        break;
                    }
                el.left(284 + dx);
                // The red holds for the first 80 % of the shake; after that the callback leaves
                // the bar's normal background and border as they were built.
                if (p < 0.8f) el.bg(palette().shake_red).border_color(palette().danger_fill);
            });
    }
    return animate_in(std::move(bar), "ub-in", e.opened_key, AnimKind::Bar);
}

}  // namespace

// Returns one of the three given views, so the caller's texts must outlive the result. 1 and 21
// give `one`, 22 gives `few`, 0, 5 and 12 give `many`.
std::string_view russian_plural(std::uint64_t n, std::string_view one, std::string_view few,
                                std::string_view many) {
    const std::uint64_t tens = n % 100, units = n % 10;
    // Must come before the tests on the last digit: 11 ends in 1 and 112 in 2, yet both take
    // `many`.
    if (tens >= 11 && tens <= 14) return many;
    if (units == 1) return one;
    if (units >= 2 && units <= 4) return few;
    return many;
}

Element char_counter_label(std::uint64_t len, std::uint64_t max) {
    const Palette& pal = palette();
    // Whole-number form of the 90 % test, with no rounding. For a max of 100, 89 is dim (890 <
    // 900), 90 to 100 are amber and 101 is red. The overflow test comes first because a length
    // above the max would pass the amber test too.
    const Hsla colour = len > max ? pal.red : len * 10 >= max * 9 ? pal.amber : pal.fg_dim;
    return div()
        .absolute()
        .top(12)
        .right(14)
        .font("Consolas")
        .text_size(10.5f)
        .color(colour)
        .child(text(std::to_string(len) + "/" + std::to_string(max)));
}

Element render_server_icon(AppView& app, std::string_view icon_text, std::string_view name, float size) {
    // A blank icon or an absent image cache goes straight to the initials.
    if (!is_blank(icon_text) && app.images) {
        const std::string url = app.session.api.file_url(icon_text);
        // The box is 128 x 128 whatever size is drawn, so a picture has the same cache key in
        // every place that shows it through this function.
        const ImageSize box = ImageSize::cover(128, 128);
        ImageLookup found = image_cache_get(*app.images, image_cache_key(url, box), url, box, false);
        // Until the picture is ready the initials below stand in for it; a later build that finds
        // it ready returns the image.
        if (found.ready()) return img_of(found).size(size).fixed();
    }
    // The letters scale with the box: a size of 30 gives 9 px text. White is only the starting
    // colour, and render_nav sets its own on the returned element.
    return div()
        .text_size(0.3f * size)
        .font("Consolas")
        .weight(700)
        .color(palette().white)
        .child(text(links::name_initials(name)));
}

std::optional<Element> render_server_editor(AppView& app, Window& window) {
    auto& slot = app.servers.editor;
    if (!slot) return std::nullopt;
    const ServerEditorState& e = *slot;
    const Palette& pal = palette();
    Element page;
    if (e.page == Page::Server) {
        // When the server has gone, nothing is drawn, but the editor state is not cleared here.
        if (!app.servers.find_server(e.target_id)) return std::nullopt;
        // The overview is the default case, so tab 0 and any number without a page of its own both
        // land on it.
        switch (e.tab) {
            case 1:
                page = render_roles(app, window, e);
                break;
            case 2:
                page = render_members(app, window, e);
                break;
            case 3:
                page = render_invites(app, e);
                break;
            default:
                page = render_overview(app, e);
        }
    } else {
        const std::optional<FoundChannel> found = lookup_channel(app.servers.servers, e.target_id);
        // The same rule as for a server: a channel or category that is no longer found leaves
        // nothing to draw. After this check the page can take the found channel by reference.
        if (!found) return std::nullopt;
        page = render_channel_page(app, e, *found);
    }
    const bool dirty = editor_has_unsaved_changes(app);
    // The scrolled pages get 120 px of bottom padding, so their last fields can be scrolled clear
    // of the floating bar. The members page gets a bounded column instead (flex1 with a minimum
    // height of 0), which its own list needs in order to scroll inside it.
    Element content = div("ed-content");
    content.flex1().min_w(0).h(pct(100));
    if (e.page == Page::Server && e.tab == 2)
        // The members tab scrolls its own list.
        content.col().child(animate_in(div().relative().col().flex1().min_h(0).child(std::move(page)),
                                       "ed-page", e.tab_key, AnimKind::Page));
    else
        // As wide as the pane, so that a page narrows to it on a narrow window instead of running
        // past its right edge.
        content.scroll_y().child(div()
                                     .flex1()
                                     .min_w(0)
                                     .col()
                                     .padding(34, 44, 120, 44)
                                     .child(animate_in(div().relative().child(std::move(page)), "ed-page",
                                                       e.tab_key, AnimKind::Page)));
    Element pane = div().relative().flex1().min_w(0).h(pct(100));
    // The accent tint is added first and the content second, so the page is drawn over the tint.
    // The content is pinned to all four edges of the pane and takes its size from it.
    pane.child(div().absolute().top(0).left(0).right(0).h(pct(45)).gradient(
                   180, with_alpha(pal.accent, 0.06f), with_alpha(pal.accent, 0)))
        .child(div().absolute().inset(0).row().child(std::move(content)));
    Element layer = div("editor");
    // A layer of its own, so it covers the chat's text inputs under it.
    layer.layer(0)
        .absolute()
        .top(36)
        .left(0)
        .right(0)
        .bottom(0)
        .bg(with_alpha(pal.content_bg, 1.f))
        .child(div().row().w(pct(100)).h(pct(100)).child(render_nav(app, window, e)).child(std::move(pane)));
    // The bar also stays while a save runs, even if no difference is left by then, so its progress
    // text remains visible.
    if (dirty || e.saving) layer.child(render_bar(app, e));
    return animate_in(std::move(layer), "ed-in", e.opened_key, AnimKind::Content);
}

}  // namespace tamvex::ui
