// The members tab: the virtual list of members with their roles and actions.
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
#include "ui/kit/animate.h"
#include "ui/kit/button.h"
#include "ui/kit/cards.h"
#include "ui/kit/editor.h"
#include "ui/kit/fields.h"
#include "ui/kit/list_states.h"
#include "ui/kit/looks.h"
#include "ui/kit/overlay.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/menus/context_menu.h"
#include "ui/nav/nav_menus.h"
#include "ui/text/format.h"
#include "ui/text/members.h"
#include "util/bidi.h"
#include "util/utf8.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace tamvex::ui::server_editor {

using namespace tfw;

namespace {

// What the user may do to the members, the same for every row.
struct MemberRights {
    std::vector<const Role*> assignable;
    Permissions perms;
    bool all_roles = false;
    std::int64_t my_rank = 0;
};

// The roles the user may give the member and it has not, with their labels, in rank order.
std::vector<std::pair<std::int64_t, std::string>> roles_to_add(const AppView& app, std::int64_t sid,
                                                               std::string_view tid) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    const Server* s = app.servers.find_server(sid);
    const Member* m = s ? find_member(*s, tid) : nullptr;
    if (!m) return out;
    for (const Role* r : assignable_roles(*s, me(app)))
        if (std::ranges::find(m->roles, r->id) == m->roles.end()) out.emplace_back(r->id, role_label(*r));
    return out;
}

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
    // Sorted once: the name's colour is the top one of these.
    const std::vector<const Role*> roles = member_roles_by_position(s, tid);
    std::optional<std::uint32_t> parsed;
    for (const Role* r : roles)
        if (!is_blank(r->color)) {
            parsed = parse_color(r->color);
            break;
        }
    const std::string group = "em-" + std::to_string(i);
    Element tags = div().row().wrap().gap(5).items_center();
    auto badge = [&](std::string_view label, bool crown) {
        Element chip =
            kit::button({.look = kit::Look::Subtle, .size = kit::Size::Small, .face = kit::Face::Chip})
                .child(div().size(9).radius(4.5f).bg(pal.gold));
        // In the emoji font the crown is drawn from a picture made once: shaped among the label's
        // letters, Qt read it from the font at each layout and at each first paint in a colour.
        // The two sit a space's width apart, as in one text.
        if (crown)
            chip.child(
                div().row().items_center().gap(3).child(text("👑").font("Segoe UI Emoji")).child(text(label)));
        else
            chip.child(text(label));
        tags.child(std::move(chip));
    };
    if (owner)
        badge("владелец", true);
    else if (admin)
        badge("админ", false);
    for (const Role* r : roles) {
        Element chip =
            kit::button({.look = kit::Look::Subtle, .size = kit::Size::Small, .face = kit::Face::Chip})
                .min_w(0)
                .child(div().size(9).radius(4.5f).fixed().bg(role_color(*r, pal.fg_dim)))
                // One line on the chip: a long name is cut, not wrapped below it.
                .child(text(role_label(*r)).min_w(0).nowrap().ellipsis());
        const bool removable =
            can_manage && (all_roles || (perms.has(Permissions::MANAGE_ROLES) && my_rank > r->position));
        // The click is the box named after the member, not the cross named by its row: a press on
        // one member's cross released on the next one's, slid up as a removal's reply moved the row
        // above down the ranks, takes the role from neither.
        if (removable)
            chip.child(div(arena_text("emx-of-" + tid + "-" + std::to_string(r->id)))
                           .on_click([&app, sid, tid, rid = r->id](ClickEvent&) {
                               put_member_roles(app, sid, tid, rid, false);
                           })
                           .child(div(arena_text("emx-" + std::to_string(i) + "-" + std::to_string(r->id)))
                                      .cursor_pointer()
                                      .focusable()
                                      .hover(StyleRef().opacity(0.7f))
                                      .child(icon("close", 9, pal.fg_dim))));
        tags.child(std::move(chip));
    }
    // The menu's labels are made when it opens: each row of every frame made and copied them all.
    const bool addable = std::ranges::any_of(
        rights.assignable, [&m](const Role* r) { return std::ranges::find(m.roles, r->id) == m.roles.end(); });
    // As the cross: the menu it opens belongs to the member the box is named after.
    if (can_manage && addable)
        tags.child(
            div(arena_text("em-add-of-" + tid))
                .on_click([&app, sid, tid, i](ClickEvent& ev) {
                    const std::vector<std::pair<std::int64_t, std::string>> addable = roles_to_add(app, sid, tid);
                    if (addable.empty()) return;
                    std::vector<CtxMenuItem> rows;
                    for (const RoleMenuEntry& entry : add_role_entries(addable))
                        rows.push_back(CtxMenuItem::row(
                            entry.icon, entry.label,
                            [weak = app.weak_from_this(), sid, tid, rid = entry.role_id, add = entry.add] {
                                if (auto v = weak.lock()) put_member_roles(*v, sid, tid, rid, add);
                            }));
                    open_menu_at(app, std::move(rows), float(ev.pos.x()), float(ev.pos.y()), "emadd",
                                 static_cast<std::int64_t>(i));
                    // A role deleted by another device meanwhile is offered no more: given, it
                    // went to the member under no name.
                    std::vector<std::int64_t> offered;
                    for (const auto& [role_id, label] : addable) offered.push_back(role_id);
                    if (auto& menu = context_menus(app.layers).context_menu; menu && menu->key == "emadd")
                        menu->still_offered = [sid, offered = std::move(offered)](const AppView& v) {
                            const Server* s = v.servers.find_server(sid);
                            return s && std::ranges::all_of(offered, [s](std::int64_t id) {
                                       return std::ranges::any_of(s->roles, [id](const Role& r) { return r.id == id; });
                                   });
                        };
                })
                .child(div(indexed_id("em-add", i))
                           .w(26)
                           .h(22)
                           .row()
                           .center()
                           .border(1, pal.border)
                           .color(pal.fg_dim)
                           .cursor_pointer()
                           .focusable()
                           .hover(StyleRef().border_color(pal.accent).color(pal.fg))
                           .child(icon("plus", 12, pal.fg_muted))));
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
        // The confirm names the member the box is named after, not the one whose row slid under the
        // pointer between the press and the release.
        row.child(div(arena_text("em-kick-of-" + tid))
                      .opacity(0)
                      .group_hover(arena_text(group), StyleRef().opacity(1))
                      .on_click([&app, sid, tid](ClickEvent&) { confirm_kick_member(app, sid, tid); })
                      .child(editor_small_button_indexed("em-kick", i, "выгнать", true).focusable()));
    return row;
}

std::uint64_t orders_made = 0;  // UI thread only

// The members the search shows, in the list's order, kept while what orders them stays as it was:
// the labels, ranks and sort keys of a thousand members cost more than the rows in view. Each change
// of the members, their names and roles or the roles is counted where it is applied, so a frame that
// changed none of them looks at no member.
const std::vector<std::uint32_t>& shown_members(const AppView& app, const Server& s, const std::string& query) {
    struct Key {
        std::uint64_t changes = 0;
        std::int64_t server = -1;
        const Member* members = nullptr;
        std::size_t member_count = 0;
        const Role* roles = nullptr;
        std::size_t role_count = 0;
        std::string query, me, owner, role;
        bool operator==(const Key&) const = default;
    };
    struct Memo {
        Key key;
        std::weak_ptr<const AppView> view;  // held: no later view can take its place
        std::vector<std::uint32_t> order;
    };
    static Memo memo;  // UI thread only
    const std::string& me = server_editor::me(app);
    Key key{app.servers.member_list_changes, s.id, s.members.data(), s.members.size(), s.roles.data(),
            s.roles.size(), query, me, s.owner, s.role};
    if (memo.key == key && memo.view.lock().get() == &app) return memo.order;
    ++orders_made;
    struct Row {
        std::int64_t rank;
        NameKey key;
        std::uint32_t index;
    };
    std::vector<Row> rows;
    rows.reserve(s.members.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(s.members.size());
    for (std::size_t i = 0; i < s.members.size(); ++i) {
        const Member& m = s.members[i];
        // A repeated member ranks by its first record, as everywhere else.
        const bool first = seen.insert(m.tid.view()).second;
        const std::string label = member_label(m);
        if (!query.empty() && to_lower_unicode(label).find(query) == std::string::npos &&
            to_lower_unicode(m.login.view()).find(query) == std::string::npos)
            continue;
        const std::int64_t rank = first ? member_rank(s, m, me) : member_rank(s, m.tid.view(), me);
        rows.push_back({rank, name_sort_key(label), std::uint32_t(i)});
    }
    std::ranges::sort(rows, [](const Row& a, const Row& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        if (a.key != b.key) return a.key < b.key;
        return a.index < b.index;
    });
    memo.key = std::move(key);
    memo.view = app.weak_from_this();
    memo.order.clear();
    for (const Row& r : rows) memo.order.push_back(r.index);
    return memo.order;
}

std::string member_query(const ServerEditorState& e) {
    return to_lower_unicode(trim_ws(e.inputs.member_search->value()));
}

}  // namespace

void prepare_members_order(AppView& app, const ServerEditorState& e) {
    if (const Server* s = app.servers.find_server(e.target_id); s && e.inputs.member_search)
        (void)shown_members(app, *s, member_query(e));
}

std::uint64_t members_orders_made() {
    return orders_made;
}

Element render_members(AppView& app, Window& window, const ServerEditorState& e) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(e.target_id);
    if (!s || !e.inputs.member_search) return div();
    TextInput& search = *e.inputs.member_search;
    search.set_font(theme_text_family(), 14);
    const std::string query = member_query(e);
    struct Row {
        const Member* m;
    };
    // The rows are built during the layout, after this returns: what they read lives in the frame.
    auto& shown = *current_arena().make<std::vector<Row>>();
    const std::vector<std::uint32_t>& order = shown_members(app, *s, query);
    shown.reserve(order.size());
    for (const std::uint32_t i : order) shown.push_back({&s->members[i]});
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

}  // namespace tamvex::ui::server_editor
