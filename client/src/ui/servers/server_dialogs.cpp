// The server dialog layer: one modal frame around the content of the open dialog's kind.
#include "ui/servers/server_dialogs.h"
#include "ui/kit/identity.h"

#include "actions/message_send.h"
#include "app/app_view.h"
#include "app/event_read.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "ctx_menu/menu_model.h"
#include "links/embed_links.h"
#include "lists/collectors.h"
#include "records/permissions.h"
#include "records/read.h"
#include "srv/invites.h"
#include "srv/sidebar_prefs.h"
#include "tfw/input.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "ui/chat/rich_text_view.h"
#include "ui/kit/button.h"
#include "ui/kit/fields.h"
#include "ui/kit/looks.h"
#include "ui/kit/member_entries.h"
#include "ui/kit/modal_frame.h"
#include "ui/kit/overlay.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"
#include "ui/menus/context_menu.h"
#include "ui/servers/blocks.h"
#include "ui/text/format.h"
#include "ui/text/rich_text.h"
#include "util/bidi.h"

#include <QString>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

namespace tamvex::ui {

using namespace tfw;

namespace {

using event_read::field;

using namespace std::chrono_literals;

// Invite lifetimes in seconds, in the order the menu lists them: 1800 is 30 minutes, 604800 is 7 *
// 86400, and 0 stands for no expiry. The same table feeds the menu rows and the text in the closed
// select, so a row added here appears in both.
constexpr std::array<std::pair<std::int64_t, const char*>, 8> kAgeChoices{{{1800, "30 минут"},
                                                                           {3600, "1 час"},
                                                                           {21600, "6 часов"},
                                                                           {43200, "12 часов"},
                                                                           {86400, "1 день"},
                                                                           {604800, "7 дней"},
                                                                           {2592000, "30 дней"},
                                                                           {0, "Бессрочно"}}};
// How many joins a link allows, where 0 means no limit. As with the lifetimes, the value goes to
// the pick handler as it stands and the text is only for display.
constexpr std::array<std::pair<std::int64_t, const char*>, 7> kUsesChoices{{{0, "Без ограничений"},
                                                                            {1, "1 раз"},
                                                                            {5, "5 раз"},
                                                                            {10, "10 раз"},
                                                                            {25, "25 раз"},
                                                                            {50, "50 раз"},
                                                                            {100, "100 раз"}}};

// What the builder of one dialog kind hands to render_server_dialog, which puts it into the shared
// frame. The footer stays empty for dialogs that have no buttons or that lay out their own inside
// the body. Builders that depend on a server, channel, member or role return an optional of this,
// and nullopt there means the record was not found.
struct Content {
    std::string title;
    float width = 460;
    Element body;
    std::optional<Element> footer;
};

// The font is set in both branches on every build, because dialog_input(app) is drawn in mono by
// the join dialog and in the plain font by the others. Setting it only for mono could leave that
// font behind in the next dialog. The input must outlive the element, as it is passed on by
// reference.
Element input_field(TextInput& in, std::optional<std::string_view> icon_name, bool mono) {
    const Palette& pal = palette();
    if (mono)
        in.set_font("Consolas", 13);
    else
        in.set_font("Segoe UI", 14);
    return input_box(in.has_focus())
        .gap(8)
        .when(icon_name.has_value(), [&](Element& e) { e.child(icon(*icon_name, 16, pal.fg_dim)); })
        .child(input(in).flex1().h(36));
}

// The back flag sets two things on the cancel button: its label and the argument of
// toggle_add_server_dialog. The OK handler names no dialog kind, so submit_server_dialog has to
// work out from the app state what is being submitted.
Element dialog_footer(AppView& app, std::string_view ok_label, bool enabled, bool busy, bool back) {
    Element cancel = dialog_button("dlg-cancel", back ? "Назад" : "Отмена", DialogButtonKind::Neutral)
                         .on_click([&app, back](ClickEvent&) { toggle_add_server_dialog(app, back); });
    if (busy) cancel.opacity(0.6f);
    Element ok = dialog_button("dlg-ok", ok_label, DialogButtonKind::Accent);
    // There is no disabled state on the button: it is off because it gets no click handler, and
    // the fade and the default cursor only show that. Busy has the same effect as not enabled, so
    // a second click cannot submit while a request runs.
    if (!enabled || busy)
        ok.opacity(0.5f).cursor(Cursor::Default);
    else
        ok.on_click([&app](ClickEvent&) { submit_server_dialog(app); });
    return div().row().gap(10).child(std::move(cancel)).child(std::move(ok));
}

// A choice with no footer: each option opens its own dialog. The join option passes nullopt
// because no link has been given at this point.
Content add_server(AppView& app) {
    Element body = div().col().gap(10);
    body.child(render_add_server_option("so-create", "plus", "Создать свой сервер",
                                        "Каналы, голос и стримы для своей компании")
                   .on_click([&app](ClickEvent&) { open_create_server_dialog(app); }))
        .child(render_add_server_option("so-join", "user-plus", "Присоединиться по приглашению",
                                        "Есть ссылка или код от друга")
                   .on_click([&app](ClickEvent&) { parse_invite_link(app, std::nullopt); }));
    return {"Добавить сервер", 460, std::move(body), std::nullopt};
}

// The footer gets true for enabled, so here only busy holds the OK button back; the name is not
// looked at while drawing. It gets true for back as well, which turns the cancel button into a way
// back to the choice of create or join.
Content create_server(AppView& app, const ServerDialog& d) {
    Element body = div().col();
    body.child(srv_dialog_hint("Сразу появятся категории «Текстовые каналы» и «Голосовые каналы». Название "
                               "можно сменить потом."))
        .child(srv_labeled_field("Название сервера", input_field(dialog_input(app), std::nullopt, false)));
    return {"Создать сервер", 460, std::move(body), dialog_footer(app, "Создать", true, d.busy, true)};
}

// Both preview cards use this tile, so the preview keeps its 48-pixel square when the result
// changes. Only the hue and the strength differ: a failed tile is red at 0.12 fill and 0.4 border,
// a good one is accent at 0.18 and 0.5.
Element preview_tile(bool failed, Element inner) {
    const Palette& pal = palette();
    const Hsla base = failed ? pal.red : pal.accent;
    return div()
        .size(48)
        .no_shrink()
        .row()
        .center()
        .bg(with_alpha(base, failed ? 0.12f : 0.18f))
        .border(1, with_alpha(base, failed ? 0.4f : 0.5f))
        .child(std::move(inner));
}

// Despite its name, render_chevron gives the outer element of the card here: the tile and the text
// column are added as its children. Its flag matches the one given to preview_tile, so both have
// to be changed together.
Element invalid_card(std::string line) {
    const Palette& pal = palette();
    return render_chevron(true)
        .child(preview_tile(true, icon("close", 18, pal.red)))
        .child(div()
                   .col()
                   .flex1()
                   .min_w(0)
                   .gap(3)
                   .child(text("Приглашение недействительно").text_size(15).weight(700).color(pal.fg))
                   .child(text(line).text_size(12.5f).color(pal.fg_dim)));
}

// Expects an invite whose "server" is an object, which join_server checks before the call. The
// other values may be missing or of another type: the name then becomes empty and the counts
// become 0, so the card is still drawn.
Element valid_card(const AppView& app, const Json& invite) {
    const Palette& pal = palette();
    const Json& srv = field(invite, "server");
    const Json& name_v = field(srv, "name");
    const std::string name = name_v.is_string() ? name_v.get<std::string>() : std::string();
    const std::int64_t online = json_i64(field(srv, "online")).value_or(0);
    const std::int64_t members = json_i64(field(srv, "members")).value_or(0);
    Element col = div().col().flex1().min_w(0).gap(3);
    col.child(text(name).text_size(15).weight(700).color(pal.fg))
        .child(div()
                   .row()
                   .gap(6)
                   .items_center()
                   .text_size(12.5f)
                   .color(pal.fg_dim)
                   .child(div().size(7).bg(pal.green))
                   .child(text(std::to_string(online) + " в сети"))
                   .child(div().size(7).ml(6).bg(pal.fg_dim))
                   .child(text(std::to_string(members) + " " +
                               std::string(plural_ru(members, "участник", "участника", "участников")))));
    // The inviter line is optional. An inviter object that user_brief_from_json cannot read still
    // gives a line, labelled from an empty UserBrief. The time left is part of this line, so it
    // appears only together with an inviter.
    if (const Json& inviter = field(invite, "inviter"); inviter.is_object()) {
        auto brief = user_brief_from_json(inviter);
        std::string line =
            "Приглашает " + isolated(user_label(app.social.friend_aliases, brief ? *brief : UserBrief{}));
        // expires_at is a point in time in milliseconds, and zero or less counts as no expiry.
        // With expires_at at 90000 and the clock at 30000, format_time_left gets 60000.
        if (auto exp = json_i64(field(invite, "expires_at")); exp && *exp > 0)
            line += " · ещё " + format_time_left(*exp - system_now_ms());
        col.child(text(line).text_size(12).color(pal.fg_dim));
    }
    return render_chevron(false)
        .child(preview_tile(
            false,
            text(links::name_initials(name))
                .font("Consolas")
                .text_size(15)
                .weight(700)
                .color(pal.on_accent_tint())))
        .child(std::move(col));
}

// The preview goes through stages: nothing while the code is empty, a skeleton until the lookup
// has started and while it loads, then a valid or an invalid card. The OK button follows the same
// path, as it is enabled only in the branch that draws the valid card.
Content join_server(AppView& app, const ServerDialog& d, const dialog::JoinServer& join) {
    const Palette& pal = palette();
    // A long reason under an unknown code scrolls inside the panel instead of pushing it past the
    // window; the padding keeps the focused input's glow clear of the clip.
    Element body = div("join-body").col().min_h(0).scroll_y().padding(3).margin(-3);
    body.child(srv_dialog_hint("Вставь ссылку-приглашение или код — превью сервера появится сразу."))
        .child(srv_labeled_field("Ссылка-приглашение", input_field(dialog_input(app), std::nullopt, true)))
        .child(div()
                   .row()
                   .mt(8)
                   .gap(5)
                   .text_size(12)
                   .color(pal.fg_dim)
                   .child(text("Подойдут:"))
                   .child(srv_mono_example("Rvbqgon"))
                   .child(text("·"))
                   .child(srv_mono_example("…/vendrimoor/invite/Rvbqgon")));
    // Both flags start as false and are raised only by a confirmed answer, so an empty code, a
    // running lookup and an error all leave the OK button off.
    bool valid = false, member = false;
    if (!join.code.empty()) {
        std::optional<Element> area;
        // Until lookup_started is set, fetch_invite_preview is not called at all. The skeleton
        // fills the gap, so the user sees that the code was taken in before a request is made for
        // it.
        if (!join.lookup_started) {
            area = invite_preview_skeleton();
        } else {
            // This runs on each build and gives the state as it is now, not a finished answer: no
            // invite with loading set means the answer is still awaited. An invite that is present
            // wins over loading and error, since those are looked at only without one or as a
            // source for the reason text.
            InvitePreview p = fetch_invite_preview(app, join.code, false);
            const std::string fallback = "Проверь ссылку или попроси новую";
            if (!p.invite) {
                area = p.loading ? invite_preview_skeleton() : invalid_card(p.error.value_or(fallback));
            } else {
                const Json& v = field(*p.invite, "valid");
                // The type is checked before the value is read, so a "valid" that is absent or not
                // a boolean counts as not valid instead of failing in get. The server must be an
                // object too, because valid_card reads its fields without checking that.
                if (v.is_boolean() && v.get<bool>() && field(*p.invite, "server").is_object()) {
                    valid = true;
                    const Json& m = field(*p.invite, "member");
                    // Membership does not block the dialog. It only changes the OK label from
                    // joining to going to the server, and anything but a boolean true counts as
                    // not a member.
                    member = m.is_boolean() && m.get<bool>();
                    area = valid_card(app, *p.invite);
                } else {
                    const Json& reason = field(*p.invite, "reason");
                    // The text is picked in order: the reason from the answer, then the lookup's
                    // error, then the general hint. A reason of spaces only is trimmed to nothing
                    // for the test and skipped, so the card never shows a blank line because of
                    // it. A reason that passes is shown untrimmed.
                    std::string line =
                        reason.is_string() && !trim_unicode_space(reason.get<std::string>()).empty()
                            ? reason.get<std::string>()
                            : p.error.value_or(fallback);
                    area = invalid_card(std::move(line));
                }
            }
        }
        // Each branch above has filled area, which is what allows the dereference. A new branch
        // has to fill it as well.
        body.child(div("join-preview").col().mt(14).child(std::move(*area)));
    }
    return {"Присоединиться к серверу", 460, std::move(body),
            dialog_footer(app, member ? "Перейти на сервер" : "Присоединиться", valid, d.busy, false)};
}

// Reads the chosen kind and parent from the dialog state and the name from the shared input, so
// the form can be rebuilt at any time without losing what was entered. Returns nullopt once the
// server can no longer be found.
std::optional<Content> create_channel(AppView& app, const ServerDialog& d, const dialog::CreateChannel& cc) {
    const Server* s = app.servers.find_server(cc.server_id);
    if (!s) return std::nullopt;
    const Channel* cat = nullptr;
    // The parent is looked up again on every build rather than kept as a pointer, as the category
    // list may change while the dialog is open. With no match, cat stays null and the hint and the
    // select both read as no category.
    if (cc.parent)
        for (const Channel& c : s->categories)
            if (c.id == *cc.parent) cat = &c;
    TextInput& name = dialog_input(app);
    Element body = div().col().gap(16);
    // The bottom margin of -16 cancels the column's gap of 16, so the hint sits right above the
    // first field while the other fields stay 16 apart. Change the two numbers together.
    body.child(div()
                   .margin(0, 0, -16, 0)
                   .child(srv_dialog_body(cat ? "в категории «" + isolated(cat->name) + "»"
                                              : "вне категорий — над списком")))
        .child(srv_labeled_field(
            "Тип канала",
            div()
                .col()
                .gap(8)
                .child(render_channel_kind_option(cc.kind, app, "text", "hash", "Текстовый",
                                                  "Сообщения, картинки, файлы, реакции и ответы"))
                .child(render_channel_kind_option(cc.kind, app, "voice", "speaker", "Голосовой",
                                                  "Голос, демонстрация экрана и звук системы"))))
        .child(srv_labeled_field("Название канала",
                                 input_field(name, cc.kind == "voice" ? "speaker" : "hash", false)))
        .child(srv_labeled_field("Категория",
                                 dialog_select(app, "dlg-cat", 0, cat ? cat->name : "Без категории")));
    // The test is on the trimmed name, so a name made only of spaces keeps the OK button off just
    // as an empty one does.
    const bool filled = !trim_unicode_space(name.value()).empty();
    return Content{"Создать канал", 460, std::move(body),
                   dialog_footer(app, "Создать канал", filled, d.busy, false)};
}

// The server is looked up only to learn whether it still exists; nothing from it is drawn. Without
// this check the dialog would stay open for a server that is gone.
std::optional<Content> create_category(AppView& app, const ServerDialog& d,
                                       const dialog::CreateCategory& cat) {
    if (!app.servers.find_server(cat.server_id)) return std::nullopt;
    TextInput& name = dialog_input(app);
    Element body = div().col();
    body.child(srv_dialog_hint(
                   "Категория собирает каналы в сворачиваемую группу. Порядок меняется перетаскиванием."))
        .child(srv_labeled_field("Название категории", input_field(name, std::nullopt, false)));
    const bool filled = !trim_unicode_space(name.value()).empty();
    return Content{"Создать категорию", 460, std::move(body),
                   dialog_footer(app, "Создать категорию", filled, d.busy, false)};
}

// The topic dialog gives way to the settings editor on its channel.
void edit_channel_topic(AppView& app, std::int64_t channel_id) {
    // The id is taken by value, so it stays usable after the dialog that held it has been dropped.
    drop_dialog(app);
    open_channel_editor(app, channel_id);
    app.notify();
}

// The topic is read from the live channel on each build, so a change made elsewhere shows up while
// the dialog is open. Only the id is kept in the dialog state.
std::optional<Content> channel_topic(AppView& app, const dialog::ChannelTopic& t) {
    const Palette& pal = palette();
    const ServerChannel found = app.servers.find_channel(t.channel_id);
    // Only the channel is tested, yet the server is dereferenced on the next line. This relies on
    // find_channel setting both or neither.
    if (!found.channel) return std::nullopt;
    const auto perms = member_permissions(*found.server, app.session.me.tid, app.session.me.tid);
    Element body = div().col().gap(16).min_w(340);
    body.child(div("topic-text")
                   .col()
                   .max_h(420)
                   .scroll_y()
                   .color(pal.fg)
                   .child(render_rich_text(app, -1, 0, rich_link_spans(found.channel->topic), false)));
    // The edit row, with its dividing line, exists only for users who may manage channels; the
    // others see the text alone.
    if (perms.has(Permissions::MANAGE_CHANNELS))
        body.child(div()
                       .row()
                       .justify_end()
                       .padding(12, 0, 0, 0)
                       .border_w(1, 0, 0, 0)
                       .border_color(pal.border_subtle)
                       .child(kit::button({.id = "topic-edit",
                                           .look = kit::Look::Subtle,
                                           .size = kit::Size::Medium,
                                           .icon = "pencil",
                                           .label = "Изменить тему"})
                                  .on_click([weak = app.weak_from_this(), id = t.channel_id](ClickEvent&) {
                                      // The click can come later than this build, so it holds a
                                      // weak pointer to the app and its own copy of the id, not a
                                      // reference into the dialog state. If the app view is gone,
                                      // nothing happens.
                                      if (auto v = weak.lock()) edit_channel_topic(*v, id);
                                  })));
    return Content{"#" + isolated(found.channel->name), 520, std::move(body), std::nullopt};
}

// Lists all roles of the server for one member, with a switch per role. Both the server and the
// member are looked up anew on each build, and the dialog ends with nullopt if either has gone,
// for example when the member leaves.
std::optional<Content> member_roles(AppView& app, const dialog::MemberRoles& mr) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(mr.server_id);
    if (!s) return std::nullopt;
    auto m = std::ranges::find_if(s->members, [&](const Member& x) { return x.tid.view() == mr.member; });
    if (m == s->members.end()) return std::nullopt;
    const std::string& me = app.session.me.tid;
    // user_label works on a UserBrief, so one is put together from the member record. This lets a
    // friend alias apply in the title in the same way as in the invite list.
    const UserBrief who{
        .tid = m->tid.str(), .login = m->login.str(), .avatar = m->avatar.str(), .display = m->display.str()};
    const std::string title = "Роли — " + isolated(user_label(app.social.friend_aliases, who));
    Element body = div().col().min_w(340);
    // With no roles there would be only an empty bordered box, so a hint replaces the list and the
    // function ends here.
    if (s->roles.empty()) {
        body.child(rows::settings_row(
            rows::Hint{"На сервере пока нет ролей. Создай их в «Настройки сервера → Роли»."}));
        return Content{title, 440, std::move(body), std::nullopt};
    }
    // A switch works for a member whose roles the user may change, and only for the roles the user may give.
    const bool assignable = can_assign_roles(*s, me, mr.member);
    const std::vector<const Role*> givable = assignable_roles(*s, me);
    Element list = div("mroles").col().max_h(420).scroll_y().border(1, pal.border_subtle);
    std::size_t i = 0;
    for (const Role* r : roles_by_position(*s)) {
        const bool held = std::ranges::find(m->roles, r->id) != m->roles.end();
        // The search compares addresses, not ids. It works only as long as assignable_roles and
        // roles_by_position both point at the role records of this same server; if one of them
        // returned copies, no switch would ever be active.
        const bool active = assignable && std::ranges::find(givable, r) != givable.end();
        const std::optional<std::uint32_t> colour = parse_color(r->color);
        // A blank icon is left out together with its space: a role "Admin" without an icon shows
        // as "Admin", not with a leading gap.
        Element label = div().col().flex1().min_w(0).child(
            text(trim_unicode_space(r->icon).empty() ? r->name : r->icon + " " + r->name)
                .text_size(14.4f)
                .color(pal.fg));
        // A role that cannot be switched stays in the list with a note, so that the user still
        // sees whether the member holds it.
        if (!active)
            label.child(
                text("Эта роль выше твоей — выдать или снять нельзя").text_size(11.7f).color(pal.fg_dim));
        Element toggle = render_toggle_switch(held);
        if (!active) toggle.opacity(0.45f);
        Element row =
            div(indexed_id("mrole", i))
                .row()
                .items_center()
                .padding(11, 14)
                .gap(12)
                .bg(with_alpha(theme_field_bg(false), 0.88f))
                .child(div().size(11).no_shrink().radius(6).bg(colour ? looks::rgb(*colour) : pal.fg_dim))
                .child(std::move(label))
                .child(std::move(toggle));
        // The list's own border already closes the top, so a dividing line is drawn only from the
        // second row on.
        if (i > 0) row.border_w(1, 0, 0, 0).border_color(pal.border_subtle);
        // The click is the box named after the role, not the row named by its place: a press
        // released after another's change took a role above away switches neither role.
        Element named = div(arena_text("mrole-of-" + std::to_string(r->id))).col();
        // Pointer, focus, hover and click are added together, so a row that cannot be switched
        // does not react at all.
        if (active) {
            row.cursor_pointer().focusable().hover(StyleRef().bg(pal.tint(0.05f)));
            // Ids are captured instead of s and r, because those pointers are good only for this
            // build. The value of held is captured as well: the click asks for the opposite of
            // what was drawn, so a switch shown on sends false even if the role has changed in the
            // meantime.
            named.on_click(
                [weak = app.weak_from_this(), sid = s->id, tid = mr.member, rid = r->id, held](ClickEvent&) {
                    if (auto v = weak.lock()) tamvex::put_member_roles(*v, sid, tid, rid, !held);
                });
        }
        list.child(std::move(named.child(std::move(row))));
        ++i;
    }
    body.child(std::move(list));
    return Content{title, 440, std::move(body), std::nullopt};
}

// Candidates come from collect_role_candidates, already narrowed by the search text. Ticks are
// kept in the dialog state and not in the rows, so they last across rebuilds. The dialog lays out
// its own buttons in the body and returns no footer.
std::optional<Content> add_role_members(AppView& app, const ServerDialog& d,
                                        const dialog::AddRoleMembers& add) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(add.server_id);
    if (!s) return std::nullopt;
    auto role = std::ranges::find_if(s->roles, [&](const Role& r) { return r.id == add.role_id; });
    if (role == s->roles.end()) return std::nullopt;
    TextInput& search = dialog_search_input(app);
    std::vector<Member> found = collect_role_candidates(*s, add.role_id, search.value(), app.session.me.tid);
    if (found.size() > 1) {
        // Sorts by name without regard to case. Each lowered name is computed once and paired with
        // the member's index, instead of being computed again in every comparison. For "Боб" and
        // "анна" the keys are ("боб", 0) and ("анна", 1); sorted, the indexes read 1, 0, so "анна"
        // comes first. Without lowering, the capital letter would win.
        std::vector<std::pair<std::string, std::size_t>> keys;
        for (std::size_t k = 0; k < found.size(); ++k)
            keys.emplace_back(to_lower_unicode(person_name(found[k])), k);
        // Only the name is compared, and the sort is stable, so members with equal names keep the
        // order in which they were collected.
        std::ranges::stable_sort(keys, {}, &std::pair<std::string, std::size_t>::first);
        std::vector<Member> sorted;
        // Each index occurs once in keys, so every member is moved out exactly once. After this
        // loop found holds moved-from records and must be replaced before it is read.
        for (const auto& key : keys) sorted.push_back(std::move(found[key.second]));
        found = std::move(sorted);
    }
    Element list = div("role-add").col().max_h(360).scroll_y().border(1, pal.border_subtle);
    std::size_t i = 0;
    for (const Member& m : found) {
        // The tick is looked up by member id, so it stays with the person when the search or the
        // sort moves the row.
        const bool picked = std::ranges::find(add.selected, m.tid.view()) != add.selected.end();
        Element row =
            div(indexed_id("ra", i))
                .row()
                .items_center()
                .gap(10)
                .padding(7, 12)
                .cursor_pointer()
                .focusable()
                .hover(StyleRef().bg(pal.tint(0.05f)))
                .child(srv_checkbox(picked))
                .child(render_avatar(app, m.avatar.view(), 26))
                .child(
                    div()
                        .col()
                        .flex1()
                        .min_w(0)
                        .child(text(person_name(m)).text_size(14).weight(600).color(pal.fg))
                        .child(text("@" + m.login.str()).font("Consolas").text_size(12).color(pal.fg_dim)));
        if (i > 0) row.border_w(1, 0, 0, 0).border_color(pal.border_subtle);
        // The click is the box named after the member: a press released after a change on the server
        // took a member above away ticks neither them nor the one whose row slid under the pointer.
        list.child(div(arena_text("ra-of-" + m.tid.str()))
                       .col()
                       .on_click([weak = app.weak_from_this(), tid = m.tid.str()](ClickEvent&) {
                           if (auto v = weak.lock()) toggle_role_add_selection(*v, tid);
                       })
                       .child(std::move(row)));
        ++i;
    }
    // Covers both cases with one text: nobody is left to add, or the search matches nobody.
    if (i == 0)
        list.child(
            text("Некого добавить").text_align(Align::Center).text_size(13).color(pal.fg_dim).padding(18, 0));
    Element ok = dialog_button("ra-ok", "Добавить", DialogButtonKind::Accent);
    // Only add.selected counts here, not the visible rows. A member ticked earlier and then hidden
    // by the search still keeps the button on.
    if (add.selected.empty() || d.busy)
        ok.opacity(0.5f).cursor(Cursor::Default);
    else
        ok.on_click([&app](ClickEvent&) { add_members_to_role(app); });
    Element body = div().col().gap(10);
    body.child(input_field(search, "search", false))
        .child(std::move(list))
        .child(div()
                   .mt(4)
                   .row()
                   .justify_end()
                   .gap(10)
                   .child(std::move(ok))
                   .child(dialog_button("ra-cancel", "Отмена", DialogButtonKind::Neutral)
                              .on_click([&app](ClickEvent&) { close_dialog(app); })));
    return Content{"Добавить в роль «" + isolated(role->name) + "»", 520, std::move(body), std::nullopt};
}

}  // namespace

namespace {

// Builds the rows of a fixed choice menu, with a filled diamond on the row whose value equals
// current. If current is not in the table, no row is marked. The array size is a template
// parameter because the two tables differ in length.
template <std::size_t N>
std::vector<CtxMenuItem> choice_rows(AppView& app,
                                     const std::array<std::pair<std::int64_t, const char*>, N>& table,
                                     std::int64_t current, void (*pick)(AppView&, std::int64_t)) {
    std::vector<CtxMenuItem> rows;
    for (const auto& [value, label] : table)
        rows.push_back(CtxMenuItem::row(value == current ? "diamond" : "diamond-o", label,
                                        [weak = app.weak_from_this(), pick, v = value] {
                                            if (auto app = weak.lock()) pick(*app, v);
                                        }));
    return rows;
}

// Begins with the row for no category, which is there even if the server cannot be found, so the
// menu is never empty. The categories follow, sorted for display.
std::vector<CtxMenuItem> category_rows(AppView& app, const dialog::CreateChannel& cc) {
    // A function that makes handlers: called with a category, it returns the click handler for
    // that row. nullopt stands for no category. The weak pointer is copied into each handler, as
    // the menu may outlive this call.
    auto pick = [weak = app.weak_from_this()](std::optional<std::int64_t> category) {
        return [weak, category] {
            if (auto app = weak.lock()) pick_dialog_category(*app, category);
        };
    };
    std::vector<CtxMenuItem> rows;
    rows.push_back(
        CtxMenuItem::row(cc.parent ? "diamond-o" : "diamond", "Без категории", pick(std::nullopt)));
    const Server* s = app.servers.find_server(cc.server_id);
    if (!s) return rows;
    std::vector<const Channel*> cats;
    for (const Channel& c : s->categories) cats.push_back(&c);
    // Categories with the same position are ordered by id, so the result does not depend on how
    // they are stored. As (position, id), the input (1, 7), (0, 9), (1, 3) gives ids 9, 3, 7. Only
    // the pointers are sorted; the server's own list stays as it is.
    std::ranges::sort(cats, [](const Channel* a, const Channel* b) {
        return std::pair(a->position, a->id) < std::pair(b->position, b->id);
    });
    // An empty parent compares unequal to any id, so with no category chosen only the first row
    // carries the filled diamond.
    for (const Channel* c : cats)
        rows.push_back(CtxMenuItem::row(cc.parent == c->id ? "diamond" : "diamond-o", c->name, pick(c->id)));
    return rows;
}

}  // namespace

// Slots tie a select to its menu: 0 is the category in the channel dialog, 1 and 2 are the
// lifetime and the uses in the invite dialog. The numbers must match those passed to
// dialog_select.
void open_dialog_select_menu(AppView& app, std::size_t slot) {
    ServerDialog* d = open_server_dialog(app);
    // A click may arrive when the dialog has already closed, so a missing dialog is a normal case
    // and does nothing. The slot is checked here because the indexing further down does not check
    // it.
    if (!d || slot >= app.servers.select_bounds.size()) return;
    std::vector<CtxMenuItem> rows;
    // The kind of the open dialog decides what the menu offers. Kinds without selects fall through
    // to the return, and no menu opens.
    if (const auto* cc = std::get_if<dialog::CreateChannel>(&d->kind))
        rows = category_rows(app, *cc);
    else if (const auto* inv = std::get_if<dialog::InvitePeople>(&d->kind))
        rows = slot == 1 ? choice_rows(app, kAgeChoices, inv->state.settings.max_age, pick_invite_lifetime)
                         : choice_rows(app, kUsesChoices, inv->state.settings.max_uses, pick_invite_uses);
    else
        return;
    const tfw::Bounds& at = *app.servers.select_bounds[slot];
    MenuAnchor anchor;
    anchor.kind = MenuAnchor::Element;
    set_anchor_rect(anchor, at.rect);
    anchor.box = app.servers.select_bounds[slot];
    // The menu takes the width of the select once a layout has measured it. Before that the
    // rectangle has no usable width, and the default is used instead. anchor.w has to be set by
    // set_anchor_rect first, so the order of these steps matters.
    const float width = at.valid && at.rect.width() > 0 ? anchor.w : kDefaultMenuWidth;
    // The slot goes along as the menu's key. dialog_select asks for the same pair of kind and slot
    // to learn whether its own menu is open.
    open_context_menu(app, std::move(rows), anchor, kDialogSelectMenu, static_cast<std::int64_t>(slot),
                      width);
    app.notify();
}

// Draws only the closed field; the rows are built by open_dialog_select_menu on click. Whether it
// is open is asked from the menu layer and not stored here, so the accent border and the turned
// chevron go away however the menu was closed.
Element dialog_select(AppView& app, std::string_view id, std::size_t slot, std::string_view label) {
    const Palette& pal = palette();
    const bool open = context_menus(app.layers).is_open(kDialogSelectMenu, static_cast<std::int64_t>(slot));
    Element chevron = icon("chevron", 12, pal.fg_muted);
    if (open) chevron.rotate(180);
    // Recording the bounds under the slot is what lets open_dialog_select_menu place and size the
    // menu. Two selects in one dialog therefore need different slots, or they would share one
    // record.
    return div(id)
        .bounds(app.servers.select_bounds.at(slot))
        .row()
        .items_center()
        .w(pct(100))
        .h(40)
        .padding(0, 11)
        .gap(8)
        .bg(pal.tint(0.035f))
        .border(1, open ? pal.accent : pal.border)
        .cursor_pointer()
        .hover(StyleRef().border_color(with_alpha(pal.accent, 0.6f)))
        .on_click([weak = app.weak_from_this(), slot](ClickEvent&) {
            if (auto app = weak.lock()) open_dialog_select_menu(*app, slot);
        })
        .child(text(label).flex1().min_w(0).ellipsis().text_size(14).color(pal.fg))
        .child(std::move(chevron));
}

// Builds the body from top to bottom: friends to invite, the link, its status and the settings.
// The title goes out through the parameter, since it needs the server found here. If the server is
// gone, the result is nullopt and the title is left untouched.
std::optional<Element> render_invite_dialog_content(AppView& app, const InviteDialogState& st,
                                                    std::string& title) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(st.server_id);
    if (!s) return std::nullopt;
    title = "Пригласить друзей на «" + isolated(s->name) + "»";
    TextInput& search = dialog_search_input(app);
    // Query and names are both lowered through QString, which also handles letters outside ASCII
    // such as Cyrillic. Outer spaces are cut, so a search of spaces only shows everyone.
    const QString query = QString::fromStdString(trim_unicode_space(search.value())).toLower();
    // Friends who are not yet members. The pointers refer to app.social.friends and are used only
    // within this build. If the list is empty, the search box is left out with it; that differs
    // from a search without matches, which keeps the box and shows a note.
    std::vector<const UserBrief*> offer;
    for (const UserBrief& f : app.social.friends)
        if (std::ranges::none_of(s->members, [&](const Member& m) { return m.tid.view() == f.tid; }))
            offer.push_back(&f);
    Element body = div().col().gap(10);
    if (!offer.empty()) {
        body.child(input_field(search, "search", false));
        Element list = div("inv-friends").col().gap(2).max_h(236).scroll_y();
        int rows = 0;
        for (const UserBrief* f : offer) {
            const std::string label = user_label(app.social.friend_aliases, *f);
            // Label and login are searched as one text, so either may match. For the label "Аня"
            // with the login "anna_k", the query "ANN" becomes "ann" and is found in the login
            // part.
            if (!query.isEmpty() && !QString::fromStdString(label + " " + f->login).toLower().contains(query))
                continue;
            // At most 30 rows are drawn. The counter grows only for friends who pass the filter,
            // so a search can reach anyone beyond the first 30. On the 31st match it reads 30 and
            // the loop ends; it is above zero then, so the note for no matches stays away.
            if (rows++ == 30) break;
            const bool sent = st.sent.contains(f->tid), sending = st.sending.contains(f->tid);
            // The counter called rows does not hide the namespace of that name: before "::" the
            // compiler ignores variables.
            Element action =
                rows::settings_row(rows::Button{"", sent ? "Отправлено" : "Пригласить"}).no_shrink();
            // Sent is tested before sending, so a friend found in both sets shows as done. The
            // empty StyleRef takes the hover effect off, as the button has nothing more to offer.
            if (sent) {
                action.color(pal.green)
                    .border_color(with_alpha(pal.green, 0.45f))
                    .bg(with_alpha(pal.green, 0.1f))
                    .cursor(Cursor::Default)
                    .hover(StyleRef());
            } else if (sending) {
                action.opacity(0.6f).hover(StyleRef());
            }
            // The handler is attached in every state, and only the looks differ. What a click on a
            // sent or sending row does is up to invite_friend.
            action.on_click(
                [&app, tid = f->tid, sid = st.server_id](ClickEvent&) { invite_friend(app, tid, sid); });
            Element names = div().row().gap(8).flex1().min_w(0).items_baseline().child(
                text(label).text_size(14).weight(600).color(pal.fg).ellipsis());
            if (!trim_unicode_space(f->display).empty())
                names.child(text("@" + f->login).font("Consolas").text_size(12).color(pal.fg_dim));
            // The row is named by the friend's id and not by its place, so it stays the same
            // element while typing in the search shortens the list.
            list.child(div(std::string("inv-fr-") + f->tid)
                           .row()
                           .items_center()
                           .padding(5, 8)
                           .gap(10)
                           .hover(StyleRef().bg(pal.tint(0.05f)))
                           .child(render_avatar(app, f->avatar, 30))
                           .child(std::move(names))
                           .child(std::move(action)));
        }
        if (rows == 0)
            list.child(text("Никого не нашли")
                           .text_align(Align::Center)
                           .text_size(13)
                           .color(pal.fg_dim)
                           .padding(16, 0));
        body.child(std::move(list));
    }
    // The pointer leads into st.invite and is null without an invite. A code that is not a string
    // is treated like a missing link.
    const Json* code = st.invite ? &field(*st.invite, "code") : nullptr;
    const bool has_link = code && code->is_string();
    // Three texts share this place: the link, the failure, or the notice that the link is being
    // made. A link that exists is shown even if link_failed is set.
    Element link_text =
        has_link ? text(invite_link_of(app, code->get<std::string>())).color(pal.fg)
                 : text(st.link_failed ? "Не удалось создать ссылку" : "Создаём ссылку…").color(pal.fg_dim);
    // The button confirms a copy for 1600 ms. After a copy at 10.0 s it still reads as copied at
    // 11.5 s, but no longer at 11.6 s. This is worked out anew on each build, so the label changes
    // back with the first build after that time.
    const bool copied = st.copied_at && app.now() - *st.copied_at < 1600ms;
    Element copy = dialog_button("inv-copy", copied ? "Скопировано" : "Копировать", DialogButtonKind::Accent)
                       .h(40)
                       .min_w(124);
    if (copied) copy.bg(pal.green).border_color(pal.green).shadow(Shadow{pal.copied_shadow, 0, 3, 0, 0});
    if (!has_link) copy.opacity(0.5f);
    copy.on_click([&app](ClickEvent&) { copy_invite_link(app); });
    Element link_row = div()
                           .row()
                           .items_center()
                           .gap(8)
                           .child(div("inv-link")
                                      .row()
                                      .items_center()
                                      .flex1()
                                      .min_w(0)
                                      .h(40)
                                      .padding(0, 11)
                                      .bg(pal.tint(0.035f))
                                      .border(1, pal.border)
                                      .font("Consolas")
                                      .text_size(13)
                                      .child(link_text.ellipsis()))
                           .child(std::move(copy));
    // From here on, field names this element and hides event_read::field, so JSON has to be read
    // above this line.
    Element field = srv_labeled_field(
        offer.empty() ? "Отправь другу ссылку-приглашение" : "Или отправь ссылку-приглашение",
        std::move(link_row));
    if (!offer.empty()) field.mt(6);
    body.child(std::move(field));
    // The status text needs an invite to describe, so the line and its settings button wait for
    // one. The settings panel below is tested on its own and stays visible if the invite is
    // missing while it is open.
    if (st.invite)
        body.child(
            div()
                .row()
                .items_center()
                .gap(4)
                .text_size(12.2f)
                .color(pal.fg_dim)
                .child(text("Ссылка " + invite_status_text(*st.invite) + "."))
                .child(srv_pill_button("inv-edit", st.settings_open ? "Скрыть настройки" : "Изменить ссылку")
                           .on_click([&app](ClickEvent&) { toggle_invite_settings(app); })));
    if (st.settings_open) {
        // Takes the table as auto because the two arrays have different types. 86400 gives "1
        // день"; a value outside the table, such as 7200, gives the fallback text passed by the
        // caller.
        auto label_of = [](const auto& table, std::int64_t v, const char* fallback) {
            for (const auto& [value, label] : table)
                if (value == v) return std::string(label);
            return std::string(fallback);
        };
        const std::int64_t age = st.settings.max_age, uses = st.settings.max_uses;
        Element make = dialog_button("inv-make", "Создать новую ссылку", DialogButtonKind::Accent)
                           .on_click([&app](ClickEvent&) { create_invite_link(app); });
        if (st.busy) make.opacity(0.6f);
        body.child(
            div()
                .col()
                .padding(12)
                .gap(10)
                .bg(pal.tint(0.035f))
                .border(1, pal.border_subtle)
                .child(div()
                           .row()
                           .gap(10)
                           .child(srv_labeled_field(
                                      "Срок действия",
                                      dialog_select(app, "inv-age", 1, label_of(kAgeChoices, age, "7 дней")))
                                      .flex1()
                                      .min_w(0))
                           .child(srv_labeled_field(
                                      "Число входов",
                                      dialog_select(app, "inv-uses", 2,
                                                    label_of(kUsesChoices, uses, "Без ограничений")))
                                      .flex1()
                                      .min_w(0)))
                .child(div().row().child(std::move(make))));
    }
    return body;
}

// The view function of this layer kind. It picks the builder for the open dialog's kind, and the
// builder's result goes into the one modal frame. Nothing is kept between calls: each build starts
// again from the app state.
std::optional<Element> render_server_dialog(AppView& app, Window&, const Layer& layer) {
    ServerDialog* d = find_layer<ServerDialog>(app.layers);
    // The lookup is by type, so the id must be compared as well. A layer that is not the one found
    // draws nothing, instead of showing another dialog's content.
    if (!d || layer_id<ServerDialog>(app.layers) != layer.id) return std::nullopt;
    // Each kind in the variant needs its own branch. The branches are chosen at compile time, and
    // a kind without one would run off the end of the lambda without returning a value.
    std::optional<Content> content = std::visit(
        [&](auto& kind) -> std::optional<Content> {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, dialog::AddServer>) return add_server(app);
            if constexpr (std::is_same_v<K, dialog::CreateServer>) return create_server(app, *d);
            if constexpr (std::is_same_v<K, dialog::JoinServer>) return join_server(app, *d, kind);
            if constexpr (std::is_same_v<K, dialog::CreateChannel>) return create_channel(app, *d, kind);
            if constexpr (std::is_same_v<K, dialog::CreateCategory>) return create_category(app, *d, kind);
            if constexpr (std::is_same_v<K, dialog::ChannelTopic>) return channel_topic(app, kind);
            if constexpr (std::is_same_v<K, dialog::MemberRoles>) return member_roles(app, kind);
            if constexpr (std::is_same_v<K, dialog::AddRoleMembers>) return add_role_members(app, *d, kind);
            if constexpr (std::is_same_v<K, dialog::InvitePeople>) {
                // The call fills the title, so it may be moved into the Content only after the
                // body has been built.
                std::string title;
                auto body = render_invite_dialog_content(app, kind.state, title);
                if (!body) return std::nullopt;
                return Content{std::move(title), 460, std::move(*body), std::nullopt};
            }
        },
        d->kind);
    // Its server, channel, member or role is gone: the frame's first step closes it.
    if (!content) return std::nullopt;
    // The id "dlg" is the same string that close_modal gets and that the layer kind is registered
    // with; keep all three equal. The layer id serves as the serial, which tells one opened dialog
    // from the next although the element id stays the same.
    return render_modal_frame({.id = "dlg",
                               .serial = layer.id,
                               .width = content->width,
                               .title = content->title,
                               .body = std::move(content->body),
                               .footer = std::move(content->footer),
                               .close = [&app] { close_modal(app, "dlg"); }});
}

// Ties ServerDialog to its view and to its handling of Escape. It has to run before the first
// dialog is opened, as the layer system knows this view only through the entry made here.
void register_server_dialogs_layers() {
    register_layer_kind<ServerDialog>({.element_id = "dlg",
                                       .group = LayerGroup::Modal,
                                       .draw_order = 1,
                                       .escape_rank = 5,
                                       .view = &render_server_dialog,
                                       // A dialog whose request is under way stays; Escape is still taken.
                                       .escape = [](LayerStack& stack, Layer& layer) {
                                           // get_if is dereferenced without a test because this
                                           // callback is registered for ServerDialog layers, so
                                           // the layer holds one.
                                           if (!layer.get_if<ServerDialog>()->busy)
                                               close_layer_id(stack, layer.id);
                                       }});
}

}  // namespace tamvex::ui
