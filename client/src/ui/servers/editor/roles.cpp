// The roles tab: the list, the form of the selected role, its members and permissions.
#include "ui/kit/identity.h"
#include "ui/servers/editor/parts.h"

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
#include "ui/kit/cards.h"
#include "ui/kit/editor.h"
#include "ui/kit/fields.h"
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

#include <QDateTime>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace tamvex::ui::server_editor {

using namespace tfw;

namespace {

// Draws the role list on the left and, on the right, a pane for the selected role, or for
// @everyone when none is selected. render_roles works out the viewer's rights once and hands them
// to the row builder and to the permissions and members panes; the form gets just the resulting
// editable flag. Nothing is changed in place: handlers capture ids and call commands, and the next
// render shows the result. The list's rows are built later, during layout, so what they read is
// kept in the frame's arena and not in locals.
constexpr std::array<const char*, 18> kPresets{
    "#1abc9c", "#2ecc71", "#3498db", "#9b59b6", "#e91e63", "#f1c40f", "#e67e22", "#e74c3c", "#95a5a6",
    "#11806a", "#1f8b4c", "#206694", "#71368a", "#ad1457", "#c27c0e", "#a84300", "#992d22", "#607d8b"};

// The viewer's standing on the server, worked out once per render. It holds references, so it must
// not outlive the app or the server record it was made from.
struct RoleRights {
    const AppView& app;
    const Server& server;
    Permissions perms;
    bool owner = false;
    // A null role stands for @everyone; both render_roles and render_permissions ask about it that
    // way.
    bool editable(const Role* r) const { return role_editable(app, server, r); }
};

// Counts members and not role entries: the search stops at the first match, so an id listed twice
// for one member still counts once. Each call walks the whole member list, and it runs once for
// each list row built and once for the members tab's label.
std::size_t holders(const Server& s, std::int64_t role_id) {
    return static_cast<std::size_t>(std::ranges::count_if(
        s.members, [&](const Member& m) { return std::ranges::find(m.roles, role_id) != m.roles.end(); }));
}

// A missing colour draws the dashed "∅" swatch that stands for no colour. The editable flag
// affects only the cursor and the hover look; the click is attached by the caller, which passes
// the flag on to the command.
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
    // Both inputs are needed further down, the hex field only when the palette is open, so the
    // form stays empty until the two exist.
    if (!e.inputs.role_name || !e.inputs.role_color) return form;
    TextInput& name = *e.inputs.role_name;
    form.child(theme_card()
                   .relative()
                   .child(section_caption("Название роли"))
                   .child(char_counter_label(utf8_count(name.value()), 32))
                   .child(field_box(name, 14, editable)));
    // Presets are matched by exact text after trimming. A stored "#1abc9c" selects the first
    // preset, while "#1ABC9C" matches none and is shown as a custom colour.
    const std::string current(trim_ws(role.color));
    const bool custom =
        !current.empty() && std::ranges::none_of(kPresets, [&](const char* p) { return current == p; });
    Element swatches = div().row().wrap().gap(6);
    // Index 0 belongs to the no-colour swatch, which stores an empty string. The presets therefore
    // take indexes 1 to 18, which keeps the swatch ids distinct.
    swatches.child(color_swatch(0, std::nullopt, current.empty(), editable)
                       .on_click([&app, sid, rid = role.id, editable](ClickEvent&) {
                           set_role_color(app, sid, rid, "", editable);
                       }));
    // The parsed colour is used without a check, so an entry added to kPresets has to be one that
    // parse_color accepts.
    for (std::size_t k = 0; k < kPresets.size(); ++k)
        swatches.child(
            color_swatch(k + 1, looks::rgb(*parse_color(kPresets[k])), current == kPresets[k], editable)
                .on_click([&app, sid, rid = role.id, editable, k](ClickEvent&) {
                    set_role_color(app, sid, rid, kPresets[k], editable);
                }));
    // This swatch only toggles the custom colour entry. The hex row it leads to appears below when
    // the palette is open and the role is editable, so for a locked role no field is shown.
    Element own = div("sw-custom");
    own.size(30).fixed().row().center().tooltip_text("Свой цвет").on_click([&app](ClickEvent&) {
        toggle_role_custom_color(app);
    });
    if (custom) {
        // A stored colour that does not parse still counts as custom; it gets the dim fill instead
        // of a colour of its own.
        const auto c = parse_color(current);
        own.bg(c ? looks::rgb(*c) : pal.fg_dim).border(1, pal.fg).child(icon("palette", 15, pal.white));
    } else {
        own.bg(pal.tint(0.035f)).border(1, pal.border).child(icon("palette", 15, pal.fg_muted));
    }
    if (editable) own.cursor_pointer().hover(StyleRef().border_color(pal.accent));
    swatches.child(std::move(own));
    Element colour_card = theme_card().child(section_caption("Цвет ника")).child(std::move(swatches));
    // The button hands over neither the text nor the role, so apply_custom_role_color has to find
    // both through app.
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
    // An icon made only of blanks counts as none: the placeholder is drawn and the remove button
    // is left out.
    const bool has_icon = !is_blank(role.icon);
    Element icon_button = div("role-icon");
    icon_button.size(46).fixed().row().center().bg(pal.tint(0.035f)).border(1, pal.border);
    if (has_icon)
        icon_button.child(text(role.icon).text_size(24).font("Segoe UI Emoji"));
    else
        icon_button.child(icon("smile", 20, pal.fg_muted));
    // Inside the handler e is the click event and hides the editor state of the same name. A click
    // at (200, 300) gives a box whose corner is at (177, 277), half of 46 back on both axes.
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
    // The icon is cleared by sending an empty string under its key.
    if (editable && has_icon)
        icon_row.child(editor_small_button("role-icon-rm", "Убрать", false)
                           .on_click([&app, sid, rid = role.id](ClickEvent&) {
                               patch_role(app, sid, rid, Json{{"icon", ""}});
                           }));
    form.child(theme_card().child(section_caption("Значок роли")).child(std::move(icon_row)));
    // The outer lambda may capture by reference because it is called only within this function.
    // The inner handler runs later and so copies what it needs; key is copied as a bare pointer,
    // which holds because the callers pass string literals.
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

// Makes one toggle row for each permission in the table, for a role or, when role is null, for the
// server's base rights.
Element render_permissions(AppView& app, const Server& s, const Role* role, const RoleRights& rights) {
    const bool editable = rights.editable(role);
    // A server without stored base rights shows DEFAULT_BASE. The stored values are signed, so
    // they are cast to unsigned before single bits are tested.
    const std::uint64_t set = role ? static_cast<std::uint64_t>(role->perms)
                                   : static_cast<std::uint64_t>(s.base_perms.value_or(
                                         static_cast<std::int64_t>(Permissions::DEFAULT_BASE)));
    Element list = div("role-perms").col().gap(8);
    for (std::size_t k = 0; k < PERMISSION_TABLE.size(); ++k) {
        const PermissionDef& d = PERMISSION_TABLE[k];
        // Administrator is not offered for @everyone. The index k still follows the table, so the
        // other rows keep the same ids in both cases.
        if (!role && d.bit == Permissions::ADMINISTRATOR) continue;
        const bool on = (set & d.bit) != 0;
        const bool holds = rights.perms.has(d.bit);
        // An owner needs only an editable role. Anyone else must also hold the right themselves:
        // with an editable role but without the bit, the row is disabled and its description says
        // why. When the role itself is locked that note is left out, since the banner in
        // render_roles already explains it.
        const bool enabled = rights.owner ? editable : holds && editable;
        std::string description(d.description);
        if (!rights.owner && editable && !holds) description += ". Нельзя выдать право, которого нет у тебя.";
        // The row carries the state as it was drawn, and an empty role id for @everyone. The
        // handler ignores the value the toggle passes and sends this copy, so the command works
        // from the drawn state.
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
    // Being able to edit the role is not enough here; the button for adding members also asks for
    // MANAGE_ROLES.
    if (editable && rights.perms.has(Permissions::MANAGE_ROLES))
        block.child(div().row().child(accent_list_button("role-add-btn", "Добавить участников", true)
                                          .on_click([&app, sid = s.id, rid = role.id](ClickEvent&) {
                                              open_role_add_members_dialog(app, sid, rid);
                                          })));
    std::vector<const Member*> list;
    for (const Member& m : s.members)
        if (std::ranges::find(m.roles, role.id) != m.roles.end()) list.push_back(&m);
    // The keys are made once per member ahead of the sort, so the comparison does not rebuild
    // them. The pointers lead into s.members, which this function leaves unchanged.
    std::vector<std::pair<NameKey, const Member*>> keyed;
    for (const Member* m : list) keyed.emplace_back(name_sort_key(member_label(*m)), m);
    // A stable sort keeps members with equal keys in the server's order, so namesakes do not trade
    // places between renders.
    std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    Element rows = div().col().gap(2);
    if (keyed.empty())
        rows.child(text("Ни у кого нет этой роли").text_size(13).color(pal.fg_dim).padding(14, 0));
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        const Member& m = *keyed[i].second;
        // The row and its remove button get the same group name, which is how hovering the row
        // reveals the button.
        const std::string group = "rm-" + std::to_string(i);
        // The colour may be absent, or present but unreadable; both cases end in the theme's
        // normal text colour.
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
        row.child(render_avatar(app, m.avatar.view(), 30)).child(std::move(names));
        // The click is the box named after the member, not the × named by its row: a press on one
        // × released on the next one's, slid up as a removal's reply took a row above away, takes
        // the role from neither.
        if (editable && can_assign_roles(s, me(app), m.tid.view()))
            row.child(div(arena_text("rm-x-of-" + std::string(m.tid.view())))
                          .fixed()
                          .on_click([&app, sid = s.id, tid = std::string(m.tid.view()), rid = role.id](
                                        ClickEvent&) { put_member_roles(app, sid, tid, rid, false); })
                          .child(row_remove_button(indexed_id("rm-x", i), arena_text(group))
                                     .tooltip_text("Снять роль")
                                     .focusable()));
        rows.child(std::move(row));
    }
    return block.child(std::move(rows));
}

constexpr std::size_t kRoleRowsShown = 12;
// The sum of the 34 minimum height in role_row_look and the 4 of bottom padding added in
// render_roles. The list is laid out by this pitch, so the three numbers have to change together.
constexpr float kRoleRowPitch = 38;  // a row and the gap after it

// Shared by the role rows and the @everyone row. The unselected look keeps a transparent border of
// the same width, so selecting a row does not shift its contents.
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
    // Named by the role's id, while the row's own id below goes by its place in the list.
    const std::string group = "rrow-" + std::to_string(r.id);
    Element row = div(indexed_id("role-row", i));
    role_row_look(row, selected);
    row.group(arena_text(group))
        .focusable()
        .child(div().size(12).fixed().radius(6).bg(role_color(r, pal.fg_dim)))
        .child(text(role_label(r)).flex1().min_w(0).ellipsis().text_size(13.5f).weight(600).color(pal.fg));
    if (admin) {
        // The arrows are hidden by opacity and not left out, so they keep their space and the name
        // does not jump when the row is hovered.
        Element arrows = div().row().opacity(0).group_hover(arena_text(group), StyleRef().opacity(1));
        // The click is the box named after the role, not the arrow named by its place: the keys on
        // an arrow stay with its role as it moves, so a second Enter moves the same role again, and
        // a press released after another's change reordered the list moves neither role.
        auto arrow = [&](std::string_view name, std::string_view glyph, bool up) {
            return div(arena_text(std::string(name) + "-of-" + std::to_string(r.id)))
                .on_click([&app, sid, rid = r.id, up](ClickEvent& ev) {
                    // The arrow lies inside the box whose click selects the role. Without this,
                    // moving a role would open it as well.
                    ev.stop_propagation();
                    move_role(app, sid, rid, up);
                })
                .child(div(indexed_id(name, i))
                           .w(20)
                           .h(22)
                           .row()
                           .center()
                           .text_size(10)
                           .color(pal.fg_muted)
                           .cursor_pointer()
                           .focusable()
                           .hover(StyleRef().bg(pal.tint(0.05f)).color(pal.fg))
                           .child(text(glyph)));
        };
        // The top role gets no up arrow and the bottom one no down arrow. With four roles, index 0
        // has only down and index 3 only up; a single role has neither.
        if (i > 0) arrows.child(arrow("role-up", "▲", true));
        if (i + 1 < count) arrows.child(arrow("role-down", "▼", false));
        row.child(std::move(arrows));
    }
    if (!rights.editable(&r)) row.child(lock_icon(13, pal.fg_dim));
    row.child(text(std::to_string(holders(s, r.id))).font("Consolas").text_size(11).color(pal.fg_dim));
    // The click is the box named after the role, not the row named by its place: a press released
    // after another's change took a role above away opens neither role.
    return div(arena_text("role-row-of-" + std::to_string(r.id)))
        .col()
        .on_click([&app, rid = r.id](ClickEvent&) { select_role(app, rid); })
        .child(std::move(row));
}

}  // namespace

// Resolves the selection first, since the list's highlight, the tabs, the lock banner and the
// pane's content all depend on the role it yields.
Element render_roles(AppView& app, Window& window, const ServerEditorState& e) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(e.target_id);
    if (!s) return div();
    // The list's rows are built during the layout, after this returns: what they read lives in the frame.
    const RoleRights& rights =
        *current_arena().make<RoleRights>(RoleRights{app, *s, own_perms(app, *s), owns_server(app, *s)});
    // The vector holds pointers to the roles, not copies, so the server record must stay as it is
    // until the rows are built.
    const auto& ordered = *current_arena().make<std::vector<const Role*>>(roles_by_position(*s));
    // Stays null when nothing is selected or when the selected id is no longer among the roles.
    // Either way the page falls back to @everyone.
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
    // Runs during layout, so its references may point only at app and at objects in the arena; the
    // pointers and the flag are copied. The last row drops the 4 of bottom padding, which matches
    // the 4 taken off the height below.
    auto build = [&app, &ordered, &rights, s, shown, admin](std::size_t i) -> Element {
        return div()
            .col()
            .w(pct(100))
            .padding(0, 0, i + 1 == ordered.size() ? 0.f : 4.f, 0)
            .child(role_row(app, *s, rights, *ordered[i], i, ordered.size(), shown == ordered[i], admin));
    };
    // Three roles give 3 × 38 − 4 = 110, and twenty are capped at 12 × 38 − 4 = 452. No roles
    // would give −4, which is why the list is added only when there are some.
    const float height = float(std::min(ordered.size(), kRoleRowsShown)) * kRoleRowPitch - 4;
    if (!ordered.empty())
        list.child(virtual_list("role-rows", window_list(window, "role-rows", e.opened_key), ordered.size(),
                                key_of, build, kRoleRowPitch)
                       .w(pct(100))
                       .h(height)
                       .fixed());
    // Stands outside the scrolling list, so it stays in view however many roles there are. It
    // counts as selected when no role is shown.
    Element everyone = div("role-everyone");
    role_row_look(everyone, shown == nullptr);
    // Has to follow role_row_look, which sets the transparent border that this replaces.
    if (shown) everyone.border_color(pal.border).dashed();
    everyone.margin(6, 0, 0, 0)
        .on_click([&app](ClickEvent&) { select_everyone(app); })
        .child(div().size(12).fixed().radius(6).bg(pal.fg_dim))
        .child(text("@everyone").flex1().min_w(0).ellipsis().text_size(13.5f).weight(600).color(pal.fg))
        .child(text(std::to_string(s->members.size())).font("Consolas").text_size(11).color(pal.fg_dim));
    list.child(std::move(everyone));

    const bool editable = rights.editable(shown);
    // A stored tab of 0 or 2 is kept for a role, and anything else becomes 1, the permissions.
    // @everyone has only that tab; the stored value is not changed here, so it can apply again
    // once a role is shown.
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
    // Adds its button straight to tabs, so the calls must come before tabs is moved into the pane.
    // The inactive tab keeps a transparent underline of the same width, which holds the labels
    // level.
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
    // The form and the member list dereference the role, so both conditions also require one.
    // render_permissions accepts null and serves @everyone.
    Element content = tab == 0 && shown   ? render_role_form(app, e, sid, *shown, editable)
                      : tab == 2 && shown ? render_role_members(app, *s, *shown, rights)
                                          : render_permissions(app, *s, shown, rights);
    pane.child(
        animate_in(div().col().child(std::move(content)), "role-pane", e.role_pane_key, AnimKind::Content));

    return page_column(800)
        .child(editor_page_title("Роли"))
        .child(rows::settings_row(
            rows::Hint{"Роли раздают права и цвет ника. Права складываются; верхняя роль главнее — двигать и "
                       "выдавать можно только роли ниже своей."}))
        .child(div().row().items_start().gap(20).mt(6).child(std::move(list)).child(std::move(pane)));
}

}  // namespace tamvex::ui::server_editor
