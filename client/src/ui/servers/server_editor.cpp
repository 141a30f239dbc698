// The server settings editor's layer.
#include "ui/servers/server_editor.h"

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
#include "ui/kit/cards.h"
#include "ui/kit/editor.h"
#include "ui/kit/list_states.h"
#include "ui/kit/looks.h"
#include "ui/kit/overlay.h"
#include "ui/kit/settings.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/menus/context_menu.h"
#include "ui/nav/nav.h"
#include "ui/nav/nav_menus.h"
#include "links/embed_links.h"
#include "ui/text/format.h"
#include "ui/text/isolate.h"
#include "ui/text/members.h"
#include "util/utf8.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace tamvex::ui {

using namespace tfw;

namespace {

using event_read::field;
using Page = ServerEditorState::Page;

constexpr std::array<const char*, 18> kPresets{
    "#1abc9c", "#2ecc71", "#3498db", "#9b59b6", "#e91e63", "#f1c40f", "#e67e22", "#e74c3c", "#95a5a6",
    "#11806a", "#1f8b4c", "#206694", "#71368a", "#ad1457", "#c27c0e", "#a84300", "#992d22", "#607d8b"};
constexpr std::array<const char*, 4> kTabs{"Обзор", "Роли", "Участники", "Приглашения"};

const std::string& me(const AppView& app) {
    return app.session.me.tid;
}

Permissions own_perms(const AppView& app, const Server& s) {
    return member_permissions(s, me(app), me(app));
}

std::string role_label(const Role& r) {
    return is_blank(r.icon) ? r.name : r.icon + " " + r.name;
}

Hsla role_color(const Role& r, Hsla fallback) {
    const auto c = parse_color(r.color);
    return c ? looks::rgb(*c) : fallback;
}

std::string member_label(const Member& m) {
    return std::string(is_blank(m.display.view()) ? m.login.view() : m.display.view());
}

Element page_column(float width) {
    return div().col().w(width).max_w(pct(100)).gap(12);
}

// A text field in its card's frame; the input itself takes the rest of the row.
Element field_box(TextInput& in, float text_size, bool enabled) {
    in.set_font(theme_text_family(), text_size);
    Element box = input_box(in.has_focus()).child(input(in).flex1().min_h(36));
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

// Navigation.

// A row of the navigation column: a tab or the danger row under them.
Element nav_row(std::string_view id) {
    Element row = div(id);
    row.row().items_center().w(pct(100)).h(39).padding(0, 12, 0, 16).gap(11).cursor_pointer();
    return row;
}

// The accent button over a list ("Добавить участников", "Пригласить людей"); only an enabled one
// takes the pointer.
Element accent_list_button(std::string_view id, std::string_view label, bool enabled) {
    const Palette& pal = palette();
    Element button = div(id);
    button.row()
        .items_center()
        .h(34)
        .padding(0, 14)
        .gap(8)
        .fixed()
        .bg(pal.accent)
        .border(1, pal.accent)
        .shadow(Shadow{pal.accent_dark, 0, 3, 0, 0})
        .text_size(13)
        .weight(600)
        .color(pal.white)
        .child(icon("user-plus", 15, pal.white))
        .child(text(label));
    if (enabled)
        button.cursor_pointer().hover(StyleRef().bg(pal.accent_light));
    else
        button.opacity(0.5f);
    return button;
}

// The red cross of a list row, shown while the row's group is hovered.
Element row_remove_button(std::string_view id, std::string_view group) {
    const Palette& pal = palette();
    return div(id)
        .size(26)
        .fixed()
        .row()
        .center()
        .cursor_pointer()
        .opacity(0)
        .group_hover(group, StyleRef().opacity(1))
        .hover(StyleRef().bg(with_alpha(pal.danger_fill, 0.25f)))
        .child(icon("close", 11, pal.danger_text));
}

// A hovered list row in its own group (the group shows the row's buttons).
Element hover_list_row(std::string_view id, std::string_view group, float gap, float pad_y, float pad_x) {
    const Palette& pal = palette();
    Element row = div(id);
    row.group(group).row().items_center().gap(gap).padding(pad_y, pad_x).hover(StyleRef().bg(pal.tint(0.05f)));
    return row;
}

Element tab_row(std::string_view id, std::string_view label, bool selected) {
    const Palette& pal = palette();
    Element row = nav_row(id);
    row.relative().border(1, kTransparent);
    if (selected) {
        row.bg(with_alpha(pal.accent, 0.14f))
            .border_color(with_alpha(pal.accent, 0.35f))
            .child(side_bar())
            .child(icon("diamond", 9, pal.accent))
            .child(mono_caps_text(label, 12, 0.96f, pal.white));
    } else {
        row.hover(StyleRef().bg(pal.tint(0.05f)))
            .child(icon("diamond", 9, pal.fg_dim).opacity(0.7f))
            .child(mono_caps_text(label, 12, 0.96f, pal.fg_secondary));
    }
    return row;
}

struct KindLook {
    std::string_view icon, caption, danger;
};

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
        const Server empty;
        const Server& server = s ? *s : empty;
        if (s && owns_server(app, *s)) danger = "Удалить сервер";
        header.child(div()
                         .row()
                         .gap(10)
                         .items_center()
                         .child(div()
                                    .size(30)
                                    .fixed()
                                    .overflow_hidden()
                                    .row()
                                    .center()
                                    .bg(with_alpha(pal.accent, 0.18f))
                                    .border(1, with_alpha(pal.accent, 0.5f))
                                    .child(render_server_icon(app, server.icon, server.name, 30)))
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
                              if (switch_editor_tab(app, t)) window.set_scroll("ed-content", 0);
                          }));
    } else {
        col.child(tab_row("ed-tab-0", "Обзор", true));
    }
    col.child(div().h(1).margin(10, 8, 10, 8).bg(pal.border_subtle))
        .child(
            nav_row("ed-danger")
                .group("ed-danger")
                .color(pal.danger_text)
                .hover(StyleRef().bg(with_alpha(pal.danger_fill, 0.22f)).color(pal.white))
                .on_click([&app, page = e.page, target = e.target_id](ClickEvent&) {
                    editor_danger_action(app, page, target);
                })
                .child(
                    icon("trash", 14, pal.danger_text).group_hover("ed-danger", StyleRef().color(pal.white)))
                .child(mono_caps_text(danger, 12, 0.96f, pal.danger_text)
                           .group_hover("ed-danger", StyleRef().color(pal.white))));
    return col;
}

// The overview tab.

Element render_overview(AppView& app, const ServerEditorState& e) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(e.target_id);
    if (!s || !e.inputs.name) return div();
    const Permissions perms = own_perms(app, *s);
    const bool can_manage = perms.has(Permissions::MANAGE_SERVER);
    const bool owner = owns_server(app, *s);
    const std::int64_t sid = s->id;

    Element tile = div("ed-srv-ic");
    tile.group("ed-srv-ic")
        .relative()
        .size(56)
        .fixed()
        .overflow_hidden()
        .row()
        .center()
        .gradient(135, pal.accent, pal.accent_dark)
        .shadow(Shadow{with_alpha(pal.accent, 0.35f), 0, 0, 14, 0})
        .child(render_server_icon(app, s->icon, s->name, 56));
    if (can_manage)
        tile.cursor_pointer()
            .on_click([&app, sid](ClickEvent&) { upload_server_icon(app, sid); })
            .child(div()
                       .absolute()
                       .inset(0)
                       .row()
                       .center()
                       .bg(with_alpha(pal.black, 0.55f))
                       .opacity(0)
                       .group_hover("ed-srv-ic", StyleRef().opacity(1))
                       .child(icon("pencil", 18, pal.white)));

    const std::size_t members = s->members.size(), channels = s->channels.size();
    const std::string info = "ID " + std::to_string(sid) + " · " + std::to_string(members) + " " +
                             std::string(russian_plural(members, "участник", "участника", "участников")) +
                             " · " + std::to_string(channels) + " " +
                             std::string(russian_plural(channels, "канал", "канала", "каналов"));
    Element texts = div()
                        .col()
                        .flex1()
                        .min_w(0)
                        .gap(4)
                        .child(text(s->name).text_size(17.6f).ellipsis().weight(700).color(pal.fg))
                        .child(text(info).font("Consolas").text_size(11.5f).color(pal.fg_dim));
    if (can_manage) {
        Element row = div().row().wrap().gap(8).mt(6).items_center();
        row.child(editor_action_button("ed-ic-up", "image",
                                       e.icon_uploading ? "Загружаю…" : "Загрузить значок", false)
                      .on_click([&app, sid](ClickEvent&) { upload_server_icon(app, sid); }));
        if (!s->icon.empty())
            row.child(
                editor_action_button("ed-ic-rm", "trash", "Убрать", false).on_click([&app, sid](ClickEvent&) {
                    remove_server_icon(app, sid);
                }));
        row.child(text("Квадрат 256×256, PNG/JPG/WebP/GIF").text_size(12).color(pal.fg_dim));
        texts.child(std::move(row));
    }

    TextInput& name = *e.inputs.name;
    Element name_card = theme_card()
                            .relative()
                            .child(section_caption("Название сервера"))
                            .child(char_counter_label(utf8_count(name.value()), 64))
                            .child(field_box(name, 14, can_manage));
    if (!can_manage)
        name_card.child(text("Название и значок меняют владелец и роли с правом «Управлять сервером».")
                            .text_size(12)
                            .color(pal.fg_dim)
                            .mt(4));

    Element chips = div("ed-perms").row().wrap().gap(6);
    if (owner) chips.child(toggle_chip(true).child(text("👑").font("Segoe UI Emoji")).child(text("Владелец")));
    for (const PermissionDef& d : PERMISSION_TABLE)
        if (d.bit != Permissions::ADMINISTRATOR && perms.has(d.bit))
            chips.child(toggle_chip(true).child(text(d.name)));
    if (!owner && perms.has(Permissions::ADMINISTRATOR) && member_role(*s, me(app), me(app)) == "admin")
        chips.child(toggle_chip(true).child(text(PERMISSION_TABLE[0].name)));

    return page_column(620)
        .child(editor_page_title("Обзор сервера"))
        .child(div("ed-srv-card")
                   .row()
                   .items_center()
                   .padding(14, 16)
                   .gap(14)
                   .bg(pal.panel)
                   .border(1, pal.border_subtle)
                   .shadow(theme_card_shadow())
                   .child(std::move(tile))
                   .child(std::move(texts)))
        .child(std::move(name_card))
        .child(settings_section_title("Твои права здесь"))
        .child(theme_card().child(std::move(chips)));
}

// The channel and category page.

// What the category menu offers, copied: the click comes after the frame, the server list may be new by then.
std::vector<std::pair<std::int64_t, std::string>> category_choices(const std::vector<const Channel*>& cats) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const Channel* c : cats) out.emplace_back(c->id, c->name);
    return out;
}

Element render_channel_page(AppView& app, const ServerEditorState& e, const FoundChannel& found) {
    const Palette& pal = palette();
    const Channel& ch = found.channel;
    const bool category = ch.kind == "category", text_channel = ch.kind == "text";
    Element page = page_column(620).child(editor_page_title("Обзор"));
    if (!e.inputs.name || !e.inputs.topic) return page;
    TextInput& name = *e.inputs.name;
    page.child(theme_card()
                   .relative()
                   .child(section_caption(category ? "Название категории" : "Название канала"))
                   .child(char_counter_label(utf8_count(name.value()), 32))
                   .child(field_box(name, 14, true)));
    if (text_channel) {
        TextInput& topic = *e.inputs.topic;
        topic.set_font(theme_text_family(), 14);
        page.child(theme_card()
                       .relative()
                       .child(section_caption("Тема канала"))
                       .child(char_counter_label(utf8_count(topic.value()), 1024))
                       .child(input_box(topic.has_focus())
                                  .padding(9, 12, 9, 12)
                                  .items_start()
                                  .child(input(topic).flex1())));
    }
    if (!category) {
        const Server* s = app.servers.find_server(found.server_id);
        std::vector<const Channel*> cats;
        if (s)
            for (const Channel& c : s->categories) cats.push_back(&c);
        std::ranges::stable_sort(cats, [](const Channel* a, const Channel* b) {
            return a->position != b->position ? a->position < b->position : a->id < b->id;
        });
        std::string label = "Без категории";
        for (const Channel* c : cats)
            if (e.parent && c->id == *e.parent) label = c->name;
        const bool open = context_menus(app.layers).is_open("edsel", ch.id);
        Element select = div("ed-cat");
        select.relative()
            .row()
            .items_center()
            .gap(8)
            .w(pct(100))
            .h(38)
            .padding(0, 11)
            .bg(pal.tint(0.035f))
            .border(1, open ? pal.accent : pal.border_subtle)
            .hover(StyleRef().border_color(pal.accent))
            .cursor_pointer()
            .bounds(e.category_anchor)
            .child(text(label).flex1().min_w(0).ellipsis().text_size(14).color(pal.fg))
            .child(icon("chevron", 12, pal.fg_muted))
            .on_click(
                [&app, anchor = e.category_anchor, cats = category_choices(cats), cid = ch.id](ClickEvent&) {
                    auto& ed = app.servers.editor;
                    if (!ed) return;
                    auto item = [&app](std::string_view label, bool on, std::optional<std::int64_t> value) {
                        return CtxMenuItem::row(on ? "diamond" : "diamond-o", label,
                                                [&app, value] { set_editor_category_choice(app, value); });
                    };
                    std::vector<CtxMenuItem> rows;
                    rows.push_back(item("Без категории", !ed->parent, std::nullopt));
                    for (const auto& [id, name] : cats) rows.push_back(item(name, ed->parent == id, id));
                    MenuAnchor at;
                    at.kind = MenuAnchor::Element;
                    at.flags = 1;
                    const QRectF r = anchor ? anchor->rect : QRectF();
                    at.x = float(r.x());
                    at.y = float(r.y());
                    at.w = float(r.width());
                    at.h = float(r.height());
                    if (open_context_menu(app, std::move(rows), at, "edsel", cid)) {
                        if (auto& m = context_menus(app.layers).context_menu) m->width = float(r.width());
                        app.notify();
                    }
                });
        page.child(theme_card().child(section_caption("Категория")).child(std::move(select)));
    }
    if (text_channel)
        page.child(toggle_row("ed-ro", "Только чтение",
                              "Писать могут владелец, админы и роли с правом «Управлять сообщениями». "
                              "Остальные читают — подходит для новостей и патчноутов.",
                              e.readonly, true, [&app](bool) { toggle_editor_readonly(app); }));
    page.child(div().mt(6).child(settings_hint(
        category
            ? "Порядок категорий и каналов меняется перетаскиванием в списке слева. Свернуть категорию — "
              "клик по "
              "заголовку."
            : "ID канала: " + std::to_string(ch.id) + ". Порядок меняется перетаскиванием в списке каналов.",
        true)));
    return page;
}

// The roles tab.

struct RoleRights {
    const AppView& app;
    const Server& server;
    Permissions perms;
    bool owner = false;
    bool editable(const Role* r) const { return role_editable(app, server, r); }
};

std::size_t holders(const Server& s, std::int64_t role_id) {
    return static_cast<std::size_t>(std::ranges::count_if(
        s.members, [&](const Member& m) { return std::ranges::find(m.roles, role_id) != m.roles.end(); }));
}

Element color_swatch(std::size_t index, std::optional<Hsla> colour, bool selected, bool editable) {
    const Palette& pal = palette();
    Element sw = div(indexed_id("sw", index));
    sw.size(30).fixed().row().center();
    if (colour)
        sw.bg(*colour).border(2, selected ? pal.fg : kTransparent);
    else
        sw.border(1, selected ? pal.fg : pal.border)
            .dashed()
            .child(text("∅").text_size(13).color(pal.fg_dim));
    if (editable) sw.cursor_pointer().hover(StyleRef().opacity(0.85f));
    return sw;
}

Element render_role_form(AppView& app, const ServerEditorState& e, std::int64_t sid, const Role& role,
                         bool editable) {
    const Palette& pal = palette();
    Element form = div("role-form").col().gap(12);
    if (!e.inputs.role_name || !e.inputs.role_color) return form;
    TextInput& name = *e.inputs.role_name;
    form.child(theme_card()
                   .relative()
                   .child(section_caption("Название роли"))
                   .child(char_counter_label(utf8_count(name.value()), 32))
                   .child(field_box(name, 14, editable)));
    const std::string current(trim_ws(role.color));
    const bool custom =
        !current.empty() && std::ranges::none_of(kPresets, [&](const char* p) { return current == p; });
    Element swatches = div().row().wrap().gap(6);
    swatches.child(color_swatch(0, std::nullopt, current.empty(), editable)
                       .on_click([&app, sid, rid = role.id, editable](ClickEvent&) {
                           set_role_color(app, sid, rid, "", editable);
                       }));
    for (std::size_t k = 0; k < kPresets.size(); ++k)
        swatches.child(
            color_swatch(k + 1, looks::rgb(*parse_color(kPresets[k])), current == kPresets[k], editable)
                .on_click([&app, sid, rid = role.id, editable, k](ClickEvent&) {
                    set_role_color(app, sid, rid, kPresets[k], editable);
                }));
    Element own = div("sw-custom");
    own.size(30).fixed().row().center().tooltip_text("Свой цвет").on_click([&app](ClickEvent&) {
        toggle_role_custom_color(app);
    });
    if (custom) {
        const auto c = parse_color(current);
        own.bg(c ? looks::rgb(*c) : pal.fg_dim).border(1, pal.fg).child(icon("palette", 15, pal.white));
    } else {
        own.bg(pal.tint(0.035f)).border(1, pal.border).child(icon("palette", 15, pal.fg_muted));
    }
    if (editable) own.cursor_pointer().hover(StyleRef().border_color(pal.accent));
    swatches.child(std::move(own));
    Element colour_card = theme_card().child(section_caption("Цвет ника")).child(std::move(swatches));
    if (editable && e.palette_open) {
        TextInput& hex = *e.inputs.role_color;
        hex.set_font("Consolas", 13.5f);
        colour_card.child(
            div()
                .row()
                .items_center()
                .gap(8)
                .mt(6)
                .child(div().w(160).child(input_box(hex.has_focus()).child(input(hex).flex1().h(32))))
                .child(editor_small_button("hex-ok", "Применить", false).on_click([&app](ClickEvent&) {
                    apply_custom_role_color(app);
                })));
    }
    form.child(std::move(colour_card));
    const bool has_icon = !is_blank(role.icon);
    Element icon_button = div("role-icon");
    icon_button.size(46).fixed().row().center().bg(pal.tint(0.035f)).border(1, pal.border);
    if (has_icon)
        icon_button.child(text(role.icon).text_size(24).font("Segoe UI Emoji"));
    else
        icon_button.child(icon("smile", 20, pal.fg_muted));
    if (editable)
        icon_button.cursor_pointer()
            .hover(StyleRef().border_color(with_alpha(pal.accent, 0.6f)))
            .on_click([&app, sid, rid = role.id](ClickEvent& e) {
                // The picker stands beside a 46 px square centred on the click.
                toggle_expression_picker(app, PickerTab::Emoji, PickerAnchor::role_icon(sid, rid),
                                         AnchorBox{float(e.pos.x()) - 23, float(e.pos.y()) - 23, 46, 46});
            });
    Element icon_row =
        div()
            .row()
            .items_center()
            .gap(12)
            .child(std::move(icon_button))
            .child(
                text("Эмодзи рядом с ником в списке участников").flex1().text_size(12.5f).color(pal.fg_dim));
    if (editable && has_icon)
        icon_row.child(editor_small_button("role-icon-rm", "Убрать", false)
                           .on_click([&app, sid, rid = role.id](ClickEvent&) {
                               patch_role(app, sid, rid, Json{{"icon", ""}});
                           }));
    form.child(theme_card().child(section_caption("Значок роли")).child(std::move(icon_row)));
    auto toggle = [&](const char* id, const char* key, std::string_view title, std::string description,
                      bool on) {
        form.child(toggle_row(id, title, description, on, editable,
                              [&app, sid, rid = role.id, key, editable](bool shown) {
                                  toggle_role_flag(app, sid, rid, key, shown, editable);
                              }));
    };
    toggle("role-hoist", "hoist", "Показывать отдельно",
           "Участники с этой ролью — своей группой в списке справа", role.hoist);
    toggle("role-mention", "mentionable", "Разрешить упоминать роль",
           "Любой участник сможет написать @" + isolated(role.name) + " — уведомит всех с ролью",
           role.mentionable);
    if (editable)
        form.child(div().mt(6).row().child(
            editor_action_button("role-del", "trash", "Удалить роль", true)
                .on_click([&app, sid, rid = role.id](ClickEvent&) { confirm_delete_role(app, sid, rid); })));
    return form;
}

Element render_permissions(AppView& app, const Server& s, const Role* role, const RoleRights& rights) {
    const bool editable = rights.editable(role);
    const std::uint64_t set = role ? static_cast<std::uint64_t>(role->perms)
                                   : static_cast<std::uint64_t>(s.base_perms.value_or(
                                         static_cast<std::int64_t>(Permissions::DEFAULT_BASE)));
    Element list = div("role-perms").col().gap(8);
    for (std::size_t k = 0; k < PERMISSION_TABLE.size(); ++k) {
        const PermissionDef& d = PERMISSION_TABLE[k];
        if (!role && d.bit == Permissions::ADMINISTRATOR) continue;
        const bool on = (set & d.bit) != 0;
        const bool holds = rights.perms.has(d.bit);
        const bool enabled = rights.owner ? editable : holds && editable;
        std::string description(d.description);
        if (!rights.owner && editable && !holds) description += ". Нельзя выдать право, которого нет у тебя.";
        PermissionRow row{role ? std::optional<std::int64_t>(role->id) : std::nullopt, s.id, d.bit, enabled,
                          on};
        list.child(toggle_row(indexed_id("perm", k), d.name, description, on, enabled,
                              [&app, row](bool) { toggle_role_permission(app, row); }));
    }
    return list;
}

Element render_role_members(AppView& app, const Server& s, const Role& role, const RoleRights& rights) {
    const Palette& pal = palette();
    const bool editable = rights.editable(&role);
    Element block = div("role-members").col().gap(10);
    if (editable && rights.perms.has(Permissions::MANAGE_ROLES))
        block.child(div().row().child(accent_list_button("role-add-btn", "Добавить участников", true)
                                          .on_click([&app, sid = s.id, rid = role.id](ClickEvent&) {
                                              open_role_add_members_dialog(app, sid, rid);
                                          })));
    std::vector<const Member*> list;
    for (const Member& m : s.members)
        if (std::ranges::find(m.roles, role.id) != m.roles.end()) list.push_back(&m);
    std::vector<std::pair<NameKey, const Member*>> keyed;
    for (const Member* m : list) keyed.emplace_back(name_sort_key(member_label(*m)), m);
    std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    Element rows = div().col().gap(2);
    if (keyed.empty())
        rows.child(text("Ни у кого нет этой роли").text_size(13).color(pal.fg_dim).padding(14, 0));
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        const Member& m = *keyed[i].second;
        const std::string group = "rm-" + std::to_string(i);
        const auto colour = top_role_color(s, m.tid.view());
        const auto parsed = colour ? parse_color(*colour) : std::nullopt;
        Element names = div().row().flex1().min_w(0).gap(8).items_center().child(
            text(member_label(m))
                .ellipsis()
                .text_size(14)
                .weight(600)
                .color(parsed ? looks::rgb(*parsed) : pal.fg));
        if (!is_blank(m.display.view()))
            names.child(
                text("@" + std::string(m.login.view())).font("Consolas").text_size(11.5f).color(pal.fg_dim));
        Element row = hover_list_row(indexed_id("rmem", i), arena_text(group), 10, 5, 8);
        row.child(render_avatar(app, m.avatar.view(), 30))
            .child(std::move(names));
        if (editable && can_assign_roles(s, me(app), m.tid.view()))
            row.child(row_remove_button(indexed_id("rm-x", i), arena_text(group))
                          .tooltip_text("Снять роль")
                          .on_click([&app, sid = s.id, tid = std::string(m.tid.view()), rid = role.id](
                                        ClickEvent&) { put_member_roles(app, sid, tid, rid, false); }));
        rows.child(std::move(row));
    }
    return block.child(std::move(rows));
}

constexpr std::size_t kRoleRowsShown = 12;
constexpr float kRoleRowPitch = 38;  // a row and the gap after it

void role_row_look(Element& row, bool selected) {
    const Palette& pal = palette();
    row.row().items_center().gap(8).padding(0, 8).min_h(34).cursor_pointer().border(1, kTransparent);
    if (selected)
        row.bg(with_alpha(pal.accent, 0.14f)).border_color(with_alpha(pal.accent, 0.32f));
    else
        row.hover(StyleRef().bg(pal.tint(0.05f)));
}

// One role of the editor's list; the arrows move it (for administrators).
Element role_row(AppView& app, const Server& s, const RoleRights& rights, const Role& r, std::size_t i,
                 std::size_t count, bool selected, bool admin) {
    const Palette& pal = palette();
    const std::int64_t sid = s.id;
    const std::string group = "rrow-" + std::to_string(r.id);
    Element row = div(indexed_id("role-row", i));
    role_row_look(row, selected);
    row.group(arena_text(group))
        .on_click([&app, rid = r.id](ClickEvent&) { select_role(app, rid); })
        .child(div().size(12).fixed().radius(6).bg(role_color(r, pal.fg_dim)))
        .child(text(role_label(r)).flex1().min_w(0).ellipsis().text_size(13.5f).weight(600).color(pal.fg));
    if (admin) {
        Element arrows = div().row().opacity(0).group_hover(arena_text(group), StyleRef().opacity(1));
        auto arrow = [&](std::string_view name, std::string_view glyph, bool up) {
            return div(indexed_id(name, i))
                .w(20)
                .h(22)
                .row()
                .center()
                .text_size(10)
                .color(pal.fg_muted)
                .cursor_pointer()
                .hover(StyleRef().bg(pal.tint(0.05f)).color(pal.fg))
                .on_click([&app, sid, rid = r.id, up](ClickEvent& ev) {
                    ev.stop_propagation();
                    move_role(app, sid, rid, up);
                })
                .child(text(glyph));
        };
        if (i > 0) arrows.child(arrow("role-up", "▲", true));
        if (i + 1 < count) arrows.child(arrow("role-down", "▼", false));
        row.child(std::move(arrows));
    }
    if (!rights.editable(&r)) row.child(lock_icon(13, pal.fg_dim));
    row.child(text(std::to_string(holders(s, r.id))).font("Consolas").text_size(11).color(pal.fg_dim));
    return row;
}

Element render_roles(AppView& app, Window& window, const ServerEditorState& e) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(e.target_id);
    if (!s) return div();
    // The list's rows are built during the layout, after this returns: what they read lives in the frame.
    const RoleRights& rights =
        *current_arena().make<RoleRights>(RoleRights{app, *s, own_perms(app, *s), owns_server(app, *s)});
    const auto& ordered = *current_arena().make<std::vector<const Role*>>(roles_by_position(*s));
    const Role* shown = nullptr;
    for (const Role* r : ordered)
        if (e.selected_role == r->id) shown = r;
    const bool admin = rights.perms.has(Permissions::ADMINISTRATOR);
    const std::int64_t sid = s->id;

    Element list = div("role-list").col().w(230).no_shrink().gap(4);
    if (rights.perms.has(Permissions::MANAGE_ROLES))
        list.child(dialog_button("role-new", "Создать роль", DialogButtonKind::Accent)
                       .margin(0, 0, 6, 0)
                       .on_click([&app, sid](ClickEvent&) { create_role(app, sid); }));
    // As tall as its rows up to kRoleRowsShown of them; it scrolls past that.
    auto key_of = [&ordered](std::size_t i) -> std::uint64_t { return std::uint64_t(ordered[i]->id); };
    auto build = [&app, &ordered, &rights, s, shown, admin](std::size_t i) -> Element {
        return div()
            .col()
            .w(pct(100))
            .padding(0, 0, i + 1 == ordered.size() ? 0.f : 4.f, 0)
            .child(role_row(app, *s, rights, *ordered[i], i, ordered.size(), shown == ordered[i], admin));
    };
    const float height = float(std::min(ordered.size(), kRoleRowsShown)) * kRoleRowPitch - 4;
    if (!ordered.empty())
        list.child(virtual_list("role-rows", window_list(window, "role-rows", e.opened_key), ordered.size(),
                                key_of, build, kRoleRowPitch)
                       .w(pct(100))
                       .h(height)
                       .fixed());
    Element everyone = div("role-everyone");
    role_row_look(everyone, shown == nullptr);
    if (shown) everyone.border_color(pal.border).dashed();
    everyone.margin(6, 0, 0, 0)
        .on_click([&app](ClickEvent&) { select_everyone(app); })
        .child(div().size(12).fixed().radius(6).bg(pal.fg_dim))
        .child(text("@everyone").flex1().min_w(0).ellipsis().text_size(13.5f).weight(600).color(pal.fg))
        .child(text(std::to_string(s->members.size())).font("Consolas").text_size(11).color(pal.fg_dim));
    list.child(std::move(everyone));

    const bool editable = rights.editable(shown);
    std::uint8_t tab = shown ? (e.role_tab == 0 || e.role_tab == 2 ? e.role_tab : 1) : 1;
    Element pane = div("role-pane-col").col().flex1().min_w(0);
    pane.child(text(shown ? role_label(*shown) : "@everyone")
                   .text_size(17)
                   .ellipsis()
                   .weight(800)
                   .color(shown ? role_color(*shown, pal.fg) : pal.fg)
                   .margin(0, 0, 10, 0));
    Element tabs =
        div().row().gap(18).border_w(0, 0, 1, 0).border_color(pal.border_subtle).margin(0, 0, 14, 0);
    auto tab_button = [&](std::uint8_t t, std::string label) {
        Element b = div(indexed_id("role-tab", t));
        b.text_size(13).weight(600).padding(0, 0, 8, 0).border_w(0, 0, 2, 0).cursor_pointer();
        if (t == tab)
            b.border_color(pal.accent).color(pal.fg);
        else
            b.border_color(kTransparent).color(pal.fg_dim).hover(StyleRef().color(pal.fg));
        b.on_click([&app, t](ClickEvent&) { select_role_tab(app, t); }).child(text(label));
        tabs.child(std::move(b));
    };
    if (shown) {
        tab_button(0, "Вид");
        tab_button(1, "Права");
        tab_button(2, "Участники · " + std::to_string(holders(*s, shown->id)));
    } else {
        tab_button(1, "Права");
    }
    pane.child(std::move(tabs));
    if (!editable)
        pane.child(div("role-lock")
                       .row()
                       .items_center()
                       .gap(9)
                       .padding(9, 12)
                       .margin(0, 0, 12, 0)
                       .bg(with_alpha(pal.amber, 0.08f))
                       .border(1, with_alpha(pal.amber, 0.35f))
                       .text_size(12.8f)
                       .color(pal.amber)
                       .child(lock_icon(14, pal.amber))
                       .child(text(shown ? "Эта роль на одном уровне с твоей или выше — изменить её нельзя."
                                         : "Права @everyone меняют роли с правом «Управлять ролями».")
                                  .flex1()));
    Element content = tab == 0 && shown   ? render_role_form(app, e, sid, *shown, editable)
                      : tab == 2 && shown ? render_role_members(app, *s, *shown, rights)
                                          : render_permissions(app, *s, shown, rights);
    pane.child(
        animate_in(div().col().child(std::move(content)), "role-pane", e.role_pane_key, AnimKind::Content));

    return page_column(800)
        .child(editor_page_title("Роли"))
        .child(settings_hint(
            "Роли раздают права и цвет ника. Права складываются; верхняя роль главнее — двигать и "
            "выдавать можно только роли ниже своей.",
            false))
        .child(div().row().items_start().gap(20).mt(6).child(std::move(list)).child(std::move(pane)));
}

// The members tab: only the rows in view are built.

// What the user may do to the members, the same for every row.
struct MemberRights {
    std::vector<const Role*> assignable;
    Permissions perms;
    bool all_roles = false;
    std::int64_t my_rank = 0;
};

Element member_row(AppView& app, Window& window, const Server& s, const MemberRights& rights, const Member& m,
                   std::size_t i) {
    const Palette& pal = palette();
    const std::int64_t sid = s.id;
    const Permissions perms = rights.perms;
    const bool all_roles = rights.all_roles;
    const std::int64_t my_rank = rights.my_rank;
    const std::string tid(m.tid.view());
    const bool owner = m.role.view() == "owner" || tid == s.owner;
    const bool admin = m.role.view() == "admin";
    const bool can_manage = can_assign_roles(s, me(app), tid);
    const bool can_kick = can_kick_member(s, me(app), tid);
    const auto colour = top_role_color(s, tid);
    const auto parsed = colour ? parse_color(*colour) : std::nullopt;
    const std::string group = "em-" + std::to_string(i);
    Element tags = div().row().wrap().gap(5).items_center();
    auto badge = [&](std::string_view label) {
        tags.child(
            toggle_chip(false).h(22).child(div().size(9).radius(4.5f).bg(pal.gold)).child(text(label)));
    };
    if (owner)
        badge("👑 владелец");
    else if (admin)
        badge("админ");
    for (const Role* r : member_roles_by_position(s, tid)) {
        Element chip = toggle_chip(false)
                           .h(22)
                           .child(div().size(9).radius(4.5f).bg(role_color(*r, pal.fg_dim)))
                           .child(text(role_label(*r)));
        const bool removable =
            can_manage && (all_roles || (perms.has(Permissions::MANAGE_ROLES) && my_rank > r->position));
        if (removable)
            chip.child(div(arena_text("emx-" + std::to_string(i) + "-" + std::to_string(r->id)))
                           .cursor_pointer()
                           .hover(StyleRef().opacity(0.7f))
                           .on_click([&app, sid, tid, rid = r->id](ClickEvent&) {
                               put_member_roles(app, sid, tid, rid, false);
                           })
                           .child(icon("close", 9, pal.fg_dim)));
        tags.child(std::move(chip));
    }
    std::vector<std::pair<std::int64_t, std::string>> addable;
    for (const Role* r : rights.assignable)
        if (std::ranges::find(m.roles, r->id) == m.roles.end()) addable.emplace_back(r->id, role_label(*r));
    if (can_manage && !addable.empty())
        tags.child(div(indexed_id("em-add", i))
                       .w(26)
                       .h(22)
                       .row()
                       .center()
                       .border(1, pal.border)
                       .color(pal.fg_dim)
                       .cursor_pointer()
                       .hover(StyleRef().border_color(pal.accent).color(pal.fg))
                       .on_click([&app, sid, tid, addable, i](ClickEvent& ev) {
                           std::vector<CtxMenuItem> rows;
                           for (const RoleMenuEntry& entry : add_role_entries(addable))
                               rows.push_back(CtxMenuItem::row(entry.icon, entry.label,
                                                               [weak = app.weak_from_this(), sid, tid,
                                                                rid = entry.role_id, add = entry.add] {
                                                                   if (auto v = weak.lock())
                                                                       put_member_roles(*v, sid, tid, rid, add);
                                                               }));
                           open_menu_at(app, std::move(rows), float(ev.pos.x()), float(ev.pos.y()), "emadd",
                                        static_cast<std::int64_t>(i));
                       })
                       .child(icon("plus", 12, pal.fg_muted)));
    Element name_line =
        div()
            .row()
            .gap(8)
            .items_center()
            .child(text(member_label(m))
                       .text_size(14.5f)
                       .weight(600)
                       .color(parsed ? looks::rgb(*parsed) : pal.fg))
            .child(
                text("@" + std::string(m.login.view())).font("Consolas").text_size(11.5f).color(pal.fg_dim));
    UserBrief brief{tid, std::string(m.login.view()), std::string(m.avatar.view()),
                    std::string(m.display.view()), std::string(m.custom_status.view())};
    Element row = hover_list_row(indexed_id("emrow", i), arena_text(group), 12, 7, 10);
    row.on_right_press([&app, &window, sid, brief](MouseEvent& ev) {
           open_member_menu(app, sid, brief, float(ev.pos.x()), float(ev.pos.y()), &window);
       })
        .child(render_avatar_with_status(app, m.avatar.view(), 30, user_presence(app, tid, sid), 10,
                                         pal.content_bg))
        .child(div().col().flex1().min_w(0).gap(4).child(std::move(name_line)).child(std::move(tags)));
    if (can_kick)
        row.child(
            div()
                .opacity(0)
                .group_hover(arena_text(group), StyleRef().opacity(1))
                .child(editor_small_button_indexed("em-kick", i, "выгнать", true)
                           .on_click([&app, sid, tid](ClickEvent&) { confirm_kick_member(app, sid, tid); })));
    return row;
}

Element render_members(AppView& app, Window& window, const ServerEditorState& e) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(e.target_id);
    if (!s || !e.inputs.member_search) return div();
    TextInput& search = *e.inputs.member_search;
    search.set_font(theme_text_family(), 14);
    const std::string query = to_lower_unicode(trim_ws(search.value()));
    struct Row {
        std::int64_t rank;
        NameKey key;
        std::size_t index;
        const Member* m;
    };
    // The rows are built during the layout, after this returns: what they read lives in the frame.
    auto& shown = *current_arena().make<std::vector<Row>>();
    shown.reserve(s->members.size());
    for (std::size_t i = 0; i < s->members.size(); ++i) {
        const Member& m = s->members[i];
        const std::string label = member_label(m);
        if (!query.empty() && to_lower_unicode(label).find(query) == std::string::npos &&
            to_lower_unicode(m.login.view()).find(query) == std::string::npos)
            continue;
        shown.push_back({member_rank(*s, m.tid.view(), me(app)), name_sort_key(label), i, &m});
    }
    std::ranges::sort(shown, [](const Row& a, const Row& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        if (a.key != b.key) return a.key < b.key;
        return a.index < b.index;
    });
    auto& rights = *current_arena().make<MemberRights>(MemberRights{
        assignable_roles(*s, me(app)), own_perms(app, *s),
        s->role == "owner" || (!me(app).empty() && s->owner == me(app)), member_rank(*s, me(app), me(app))});

    // The title and the search stay; the rows scroll under them, across the pane's whole width.
    Element head =
        div()
            .padding(34, 44, 12, 44)
            .fixed()
            .child(page_column(760)
                       .child(editor_page_title("Участники — " + std::to_string(s->members.size())))
                       .child(input_box(search.has_focus())
                                  .gap(8)
                                  .child(icon("search", 15, pal.fg_dim))
                                  .child(input(search).flex1().h(36))));
    Element list = div("em-list");
    list.col().flex1().min_h(0);
    if (shown.empty()) {
        list.child(div().padding(0, 44).child(
            text("Никого не нашли").text_size(13).color(pal.fg_dim).padding(14, 0)));
    } else {
        auto key_of = [&shown](std::size_t i) -> std::uint64_t {
            return std::hash<std::string_view>{}(shown[i].m->tid.view());
        };
        auto build = [&app, &window, &shown, &rights, s](std::size_t i) -> Element {
            // 2 px between rows; room for the unsaved-changes bar below the last.
            return div()
                .padding(0, 44, i + 1 == shown.size() ? 120.f : 2.f, 44)
                .child(div().col().w(760).max_w(pct(100)).child(
                    member_row(app, window, *s, rights, *shown[i].m, i)));
        };
        // Another search, or the tab opened anew, starts at the top.
        const std::uint64_t epoch = e.tab_key * 0x9E3779B97F4A7C15ull ^ std::hash<std::string>{}(query);
        list.child(
            virtual_list("em-rows", window_list(window, "em-rows", epoch), shown.size(), key_of, build, 56)
                .flex1()
                .min_h(0)
                .w(pct(100)));
    }
    return div().col().flex1().min_h(0).child(std::move(head)).child(std::move(list));
}

// The invites tab.

Element invite_row(Element a, Element b, Element c, Element d, Element x) {
    return div()
        .row()
        .w(pct(100))
        .padding(0, 12)
        .gap(10)
        .items_center()
        .child(div().grow(1).basis(pct(32)).min_w(0).child(std::move(a)))
        .child(div().grow(1).basis(pct(24)).min_w(0).child(std::move(b)))
        .child(div().grow(1).basis(pct(14)).min_w(0).child(std::move(c)))
        .child(div().grow(1).basis(pct(20)).min_w(0).child(std::move(d)))
        .child(div().w(34).fixed().child(std::move(x)));
}

Element invite_message(std::string_view t) {
    return text(t).padding(16, 12).text_size(13).color(palette().fg_dim);
}

Element render_invites(AppView& app, const ServerEditorState& e) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(e.target_id);
    if (!s) return div();
    const std::int64_t sid = s->id;
    const bool can_create = own_perms(app, *s).has(Permissions::CREATE_INVITES);
    const InviteListState& inv = e.invite_list;
    const bool all = inv.phase == InviteListState::Phase::Loaded && inv.all;
    Element button = accent_list_button("ed-inv-new", "Пригласить людей", can_create);
    if (can_create) button.on_click([&app, sid](ClickEvent&) { open_invite_dialog(app, sid); });
    auto caption = [&](std::string_view t) { return mono_caps_text(t, 10, 1.2f, pal.fg_dim); };
    Element table = div("ed-inv-table").col().bg(pal.panel).border(1, pal.border_subtle);
    table.child(
        invite_row(caption("Пригласил"), caption("Код"), caption("Входов"), caption("Истекает"), div())
            .padding(9, 12)
            .border_w(0, 0, 1, 0)
            .border_color(pal.border_subtle));
    if (inv.phase == InviteListState::Phase::NotLoaded)
        table.child(invite_message("Загрузка…"));
    else if (inv.phase == InviteListState::Phase::Failed)
        table.child(invite_message(inv.error));
    else if (inv.invites.empty())
        table.child(invite_message(e.invites_loading ? "Загрузка…" : "Активных приглашений нет"));
    const std::int64_t now = std::max<std::int64_t>(0, QDateTime::currentMSecsSinceEpoch());
    for (std::size_t i = 0; inv.phase == InviteListState::Phase::Loaded && i < inv.invites.size(); ++i) {
        const Json& j = inv.invites[i];
        const Json& code_j = field(j, "code");
        const std::string code = code_j.is_string() ? code_j.get<std::string>() : std::string();
        const Json& valid_j = field(j, "valid");
        const bool valid = !valid_j.is_boolean() || valid_j.get<bool>();
        UserBrief inviter = user_brief_from_json(field(j, "inviter")).value_or(UserBrief{});
        const std::int64_t uses = json_i64(field(j, "uses")).value_or(0);
        const std::int64_t max_uses = json_i64(field(j, "max_uses")).value_or(0);
        const std::optional<std::int64_t> expires = json_i64(field(j, "expires_at"));
        std::string expiry;
        if (!valid) {
            const Json& reason = field(j, "reason");
            expiry = reason.is_string() && !reason.get<std::string>().empty() ? reason.get<std::string>()
                                                                              : "недействительно";
        } else {
            expiry = expires && *expires >= 1 ? format_time_left(*expires - now) : "∞";
        }
        const std::string uses_text =
            max_uses > 0 ? std::to_string(uses) + " / " + std::to_string(max_uses) : std::to_string(uses);
        const bool mine = !inviter.tid.empty() && inviter.tid == me(app);
        const std::string group = "inv-row-" + std::to_string(i);
        const std::string link = invite_link_of(app, code);
        Element who =
            div()
                .row()
                .gap(8)
                .items_center()
                .child(render_avatar(app, inviter.avatar, 24))
                .child(text(nav_user_label(app, inviter)).min_w(0).ellipsis().text_size(13.5f).color(pal.fg));
        Element code_cell = div(indexed_id("inv-code", i))
                                .cursor_pointer()
                                .hover(StyleRef().color(pal.accent_text))
                                .font("Consolas")
                                .text_size(13)
                                .color(pal.fg_secondary)
                                .on_click([&app, link](ClickEvent&) {
                                    copy_text_with_status(app, link, "Ссылка скопирована");
                                })
                                .child(text(code).ellipsis());
        Element x = div();
        if (mine || inv.all)
            x = row_remove_button(indexed_id("inv-x", i), arena_text(group))
                    .on_click([&app, code, sid](ClickEvent&) { revoke_invite(app, code, sid); });
        Element row = invite_row(std::move(who), std::move(code_cell),
                                 text(uses_text).font("Consolas").text_size(12.5f).color(pal.fg_secondary),
                                 text(expiry).text_size(12.5f).color(valid ? pal.fg_secondary : pal.fg_dim),
                                 std::move(x));
        row.id(indexed_id("inv-row", i))
            .group(arena_text(group))
            .padding(8, 12)
            .border_w(1, 0, 0, 0)
            .border_color(pal.border_subtle)
            .hover(StyleRef().bg(pal.tint(0.05f)));
        if (!valid) row.opacity(0.5f);
        table.child(std::move(row));
    }
    return page_column(760)
        .child(editor_page_title("Приглашения"))
        .child(
            div()
                .row()
                .gap(14)
                .items_center()
                .child(
                    text(all ? "Все действующие ссылки сервера. Отозванная ссылка перестаёт работать сразу."
                             : "Твои ссылки-приглашения. Все ссылки сервера видят роли с правом «Управлять "
                               "сервером».")
                        .flex1()
                        .text_size(13)
                        .line_height(19)
                        .color(pal.fg_dim))
                .child(std::move(button)))
        .child(std::move(table));
}

// The unsaved-changes bar.

Element render_bar(AppView& app, const ServerEditorState& e) {
    const Palette& pal = palette();
    Element save = dialog_button("ub-save", "Сохранить изменения", DialogButtonKind::Accent)
                       .on_click([&app](ClickEvent&) { save_server_editor(app); });
    if (e.saving) save.opacity(0.6f);
    Element bar = div("ub");
    bar.absolute()
        .left(284)
        .right(34)
        .bottom(22)
        .max_w(700)
        .row()
        .items_center()
        .gap(10)
        .padding(10, 12, 10, 18)
        .border(1, theme_border())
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
    if (e.shake_key != 0 && theme_state().animations_on.load(std::memory_order_relaxed)) {
        // A refused close shakes the bar in red; it rests at its place afterwards.
        const float ms = float(anim_duration(500).count()) / 1e6f;
        return bar.animate(
            arena_text("ub-shake-" + std::to_string(e.shake_key)), Animation{.duration_ms = ms},
            [pal](Element& el, float p) {
                static constexpr std::array<std::pair<float, float>, 7> kFrames{
                    {{0, 0}, {0.15f, -9}, {0.30f, 8}, {0.45f, -6}, {0.60f, 4}, {0.75f, -2}, {1, 0}}};
                float dx = 0;
                for (std::size_t k = 1; k < kFrames.size(); ++k)
                    if (p <= kFrames[k].first) {
                        const auto [p0, x0] = kFrames[k - 1];
                        const auto [p1, x1] = kFrames[k];
                        dx = x0 + (x1 - x0) * (p - p0) / (p1 - p0);
                        break;
                    }
                el.left(284 + dx);
                if (p < 0.8f) el.bg(palette().shake_red).border_color(palette().danger_fill);
            });
    }
    return animate_in(std::move(bar), "ub-in", e.opened_key, AnimKind::Bar);
}

}  // namespace

std::string_view russian_plural(std::uint64_t n, std::string_view one, std::string_view few,
                                std::string_view many) {
    const std::uint64_t tens = n % 100, units = n % 10;
    if (tens >= 11 && tens <= 14) return many;
    if (units == 1) return one;
    if (units >= 2 && units <= 4) return few;
    return many;
}

Element char_counter_label(std::uint64_t len, std::uint64_t max) {
    const Palette& pal = palette();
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
    if (!is_blank(icon_text) && app.images) {
        const std::string url = app.session.api.file_url(icon_text);
        const ImageSize box = ImageSize::cover(128, 128);
        ImageLookup found = image_cache_get(*app.images, image_cache_key(url, box), url, box, false);
        if (found.ready()) return img(found.image).size(size).fixed();
    }
    return div()
        .text_size(0.3f * size)
        .font("Consolas")
        .weight(700)
        .color(palette().white)
        .child(text(name_initials(name)));
}

std::optional<Element> render_server_editor(AppView& app, Window& window) {
    auto& slot = app.servers.editor;
    if (!slot) return std::nullopt;
    const ServerEditorState& e = *slot;
    const Palette& pal = palette();
    Element page;
    if (e.page == Page::Server) {
        if (!app.servers.find_server(e.target_id)) return std::nullopt;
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
        if (!found) return std::nullopt;
        page = render_channel_page(app, e, *found);
    }
    const bool dirty = editor_has_unsaved_changes(app);
    Element content = div("ed-content");
    content.flex1().min_w(0).h(pct(100));
    if (e.page == Page::Server && e.tab == 2)
        // The members tab scrolls its own list.
        content.col().child(animate_in(div().relative().col().flex1().min_h(0).child(std::move(page)),
                                       "ed-page", e.tab_key, AnimKind::Content));
    else
        content.scroll_y().child(div()
                                     .padding(34, 44, 120, 44)
                                     .child(animate_in(div().relative().child(std::move(page)), "ed-page",
                                                       e.tab_key, AnimKind::Content)));
    Element pane = div().relative().flex1().min_w(0).h(pct(100));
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
    if (dirty || e.saving) layer.child(render_bar(app, e));
    return animate_in(std::move(layer), "ed-in", e.opened_key, AnimKind::Content);
}

}  // namespace tamvex::ui
