// The invites tab: the table of the server's invites, their revoke and copy, and a new invite.
#include "ui/kit/identity.h"
#include "ui/servers/editor/parts.h"

#include "app/app_view.h"
#include "app/clipboard_export.h"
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

using event_read::field;

// The header and the data rows both go through here, so their columns line up. Widths start from
// percentages of the row, not from content, and spare room is split equally; min_w(0) lets a long
// name be cut instead of widening its column. Callers that override the padding must keep the 12
// px at the sides, or their columns drift from the others.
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

}  // namespace

// The table is rebuilt from the editor's invite list on each render: a header, then either one
// message or one row per invite. A server that can no longer be found gives an empty box.
Element render_invites(AppView& app, const ServerEditorState& e) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(e.target_id);
    if (!s) return div();
    // Handlers capture this id instead of the server pointer, which may not outlast the frame.
    const std::int64_t sid = s->id;
    // Without the right the button is still drawn, but it gets no click handler.
    const bool can_create = own_perms(app, *s).has(Permissions::CREATE_INVITES);
    const InviteListState& inv = e.invite_list;
    // Chooses the explanation above the table. Until the list has loaded, the text for the user's
    // own links is shown.
    const bool all = inv.phase == InviteListState::Phase::Loaded && inv.all;
    Element button = accent_list_button("ed-inv-new", "Пригласить людей", can_create);
    if (can_create) button.on_click([&app, sid](ClickEvent&) { open_invite_dialog(app, sid); });
    auto caption = [&](std::string_view t) { return mono_caps_text(t, 10, 1.2f, pal.fg_dim); };
    Element table = div("ed-inv-table").col().bg(pal.panel).border(1, pal.border_subtle);
    // The empty fifth cell holds the place of the remove button's column.
    table.child(
        invite_row(caption("Пригласил"), caption("Код"), caption("Входов"), caption("Истекает"), div())
            .padding(9, 12)
            .border_w(0, 0, 1, 0)
            .border_color(pal.border_subtle));
    // The order matters: a failed list shows its error before its emptiness is looked at, and an
    // empty list still being loaded says so instead of claiming there are no invites.
    if (inv.phase == InviteListState::Phase::NotLoaded)
        table.child(invite_message("Загрузка…"));
    else if (inv.phase == InviteListState::Phase::Failed)
        table.child(invite_message(inv.error));
    else if (inv.invites.empty())
        table.child(invite_message(e.invites_loading ? "Загрузка…" : "Активных приглашений нет"));
    // In milliseconds, the unit in which expires_at is compared below; a clock set before 1970
    // counts as 0.
    const std::int64_t now = std::max<std::int64_t>(0, QDateTime::currentMSecsSinceEpoch());
    // The phase is part of the loop condition, so entries left in the list are not drawn under a
    // loading or error message.
    for (std::size_t i = 0; inv.phase == InviteListState::Phase::Loaded && i < inv.invites.size(); ++i) {
        const Json& j = inv.invites[i];
        // The fields are read from JSON without trusting their types: a code that is not a string
        // becomes empty text.
        const Json& code_j = field(j, "code");
        const std::string code = code_j.is_string() ? code_j.get<std::string>() : std::string();
        // Only an explicit false marks an invite invalid; a missing or non-boolean field counts as
        // valid.
        const Json& valid_j = field(j, "valid");
        const bool valid = !valid_j.is_boolean() || valid_j.get<bool>();
        // An unreadable inviter becomes an empty brief, so the row is still drawn and its tid
        // stays empty for the ownership test below.
        UserBrief inviter = user_brief_from_json(field(j, "inviter")).value_or(UserBrief{});
        const std::int64_t uses = json_i64(field(j, "uses")).value_or(0);
        const std::int64_t max_uses = json_i64(field(j, "max_uses")).value_or(0);
        const std::optional<std::int64_t> expires = json_i64(field(j, "expires_at"));
        std::string expiry;
        // An invalid invite shows the reason it came with, or a general word when that is missing
        // or empty, in place of a time.
        if (!valid) {
            const Json& reason = field(j, "reason");
            expiry = reason.is_string() && !reason.get<std::string>().empty() ? reason.get<std::string>()
                                                                              : "недействительно";
        } else {
            // A missing expiry, or one below 1, means no end. Otherwise the time left is the
            // difference: expires_at 90000 at now 30000 gives 60000 ms to format.
            expiry = expires && *expires >= 1 ? format_time_left(*expires - now) : "∞";
        }
        // With 3 uses, a limit of 10 reads "3 / 10", while a limit of 0 or none reads "3".
        const std::string uses_text =
            max_uses > 0 ? std::to_string(uses) + " / " + std::to_string(max_uses) : std::to_string(uses);
        // The empty check keeps an unreadable inviter from matching a user whose own id is empty.
        const bool mine = !inviter.tid.empty() && inviter.tid == me(app);
        // The row and its remove button must get the same group name, and the index keeps it
        // distinct from the other rows'.
        const std::string group = "inv-row-" + std::to_string(i);
        const std::string link = invite_link_of(app, code);
        Element who =
            div()
                .row()
                .gap(8)
                .items_center()
                .child(render_avatar(app, inviter.avatar, 24))
                .child(text(nav_user_label(app, inviter)).min_w(0).ellipsis().text_size(13.5f).color(pal.fg));
        // As the ×: the link copied is the one of the invite the box is named after, not the one
        // whose row slid under the pointer between the press and the release.
        Element code_cell =
            div(arena_text("inv-code-of-" + code))
                .min_w(0)
                .on_click([&app, link](ClickEvent&) { copy_and_report(app, link, "Ссылка скопирована"); })
                .child(div(indexed_id("inv-code", i))
                           .cursor_pointer()
                           .focusable()
                           .hover(StyleRef().color(pal.accent_text))
                           .font("Consolas")
                           .text_size(13)
                           .color(pal.fg_secondary)
                           .child(text(code).ellipsis()));
        // Stays an empty box when the invite is neither the user's own nor part of a full list, so
        // the row keeps its five columns.
        Element x = div();
        // The click is the box named after the invite's code, not the × named by its row: a press
        // on one × released on the next one's, slid up as a revoke's reply took a row above away,
        // revokes neither.
        if (mine || inv.all)
            x = div(arena_text("inv-x-of-" + code))
                    .on_click([&app, code, sid](ClickEvent& e) {
                        // The second click of a double click: the first revoked the row that stood
                        // here and the next row's × slid under the pointer, or it repeats this one.
                        if (e.click_count > 1) return;
                        revoke_invite(app, code, sid);
                    })
                    .child(row_remove_button(indexed_id("inv-x", i), arena_text(group)).focusable());
        // The cells must follow the header's order: inviter, code, uses, expiry, remove.
        Element row = invite_row(std::move(who), std::move(code_cell),
                                 text(uses_text).font("Consolas").text_size(12.5f).color(pal.fg_secondary),
                                 text(expiry).text_size(12.5f).color(valid ? pal.fg_secondary : pal.fg_dim),
                                 std::move(x));
        // Replaces the padding set by invite_row, with the sides kept at 12 px to match the
        // header.
        row.id(indexed_id("inv-row", i))
            .group(arena_text(group))
            .padding(8, 12)
            .border_w(1, 0, 0, 0)
            .border_color(pal.border_subtle)
            .hover(StyleRef().bg(pal.tint(0.05f)));
        // An invalid invite is dimmed but keeps its place and its click handlers.
        if (!valid) row.opacity(0.5f);
        table.child(std::move(row));
    }
    // Assembled last, because the button and the table are moved into the page and must not be
    // used afterwards.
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

}  // namespace tamvex::ui::server_editor
