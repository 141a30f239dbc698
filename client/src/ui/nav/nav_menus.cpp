/*
 * Builds the rows of the navigation's context menus from the state at the moment of opening, and
 * shows them at a point on screen. The server, channel and category builders look their record up
 * first and return no rows when it is gone; permissions decide which rows are added. Row actions
 * carry copied ids and reach the view through a weak reference, so none of them keeps a pointer
 * into the server records. The user and member menus share the friend name rows, and their openers
 * go through one function. Separate from the menus, the code also decides when opening a
 * conversation moves focus to the composer.
 */
#include "ui/nav/nav_menus.h"
#include "ui/nav/profile_card.h"

#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/clipboard_export.h"
#include "app/nav/commands.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/friend_nick.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "records/permissions.h"
#include "records/read.h"
#include "srv/mutes.h"
#include "srv/sidebar_prefs.h"
#include "tfw/input.h"
#include "tfw/window.h"
#include "ui/chat/chat_view.h"
#include "ui/menus/context_menu.h"
#include "ui/text/members.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

namespace tamvex::ui {

namespace {

using Row = CtxMenuItem;

// Rows act later, between frames, with the view that is alive then.
template <class F>
std::function<void()> later(AppView& app, F f) {
    // The view must be owned by a shared_ptr for this to work: the action holds only a weak
    // reference and does nothing once the view is gone. Since std::function copies its target,
    // whatever f captures has to be copyable.
    return [weak = app.weak_from_this(), f = std::move(f)]() mutable {
        if (auto view = weak.lock()) f(*view);
    };
}

Row row(std::string_view icon, std::string_view label, std::function<void()> action) {
    return Row::row(icon, label, std::move(action));
}

bool can_manage_channels(const AppView& app, const Server& server) {
    return member_permissions(server, app.session.me.tid, app.session.me.tid)
        .has(Permissions::MANAGE_CHANNELS);
}

bool unread(const AppView& app, std::int64_t channel_id) {
    // A channel without an entry counts as read, the same as one whose count is 0. Looking it up
    // with find leaves the map unchanged.
    auto it = app.servers.unread.find(channel_id);
    return it != app.servers.unread.end() && it->second > 0;
}

// With nothing unread the row is still added, only disabled, so the menu keeps its shape. The ids
// are copied into the action and are the ones gathered when the menu was built.
Row read_row(AppView& app, std::vector<std::int64_t> ids, bool any_unread) {
    Row r = row("read", "Отметить как прочитанное",
                later(app, [ids](AppView& v) { mark_channels_read(v, ids); }));
    r.disabled = !any_unread;
    return r;
}

// The id is written out in decimal both for the clipboard and for the report: 42 copies "42" and
// reports "ID 42 скопирован".
Row copy_id_row(AppView& app, std::string_view label, std::int64_t id) {
    return row("tag", label, later(app, [id](AppView& v) {
                   copy_and_report(v, std::to_string(id), "ID " + std::to_string(id) + " скопирован");
               }));
}

// "Создать канал" (in the category the dialog picks) and "Создать категорию".
void add_create_rows(AppView& app, std::int64_t server_id, std::vector<Row>& rows) {
    // The new channel is a text one unless the caller of the dialog says otherwise; the empty last
    // argument leaves the category open.
    rows.push_back(row("plus", "Создать канал", later(app, [server_id](AppView& v) {
                           open_create_channel_dialog(v, server_id, "text", std::nullopt);
                       })));
    rows.push_back(row("folder", "Создать категорию",
                       later(app, [server_id](AppView& v) { open_create_category_dialog(v, server_id); })));
}

Row accent(Row r) {
    r.accent = true;
    return r;
}
Row danger(Row r) {
    r.danger = true;
    return r;
}

}  // namespace

// The key names what is muted. Callers here put a letter before the id, "s12" for a server, "c12"
// for a channel and "k12" for a category, so equal numbers of different sorts do not share a mute.
CtxMenuItem mute_menu_item(AppView& app, std::string key, std::string_view word) {
    const Json* stored_mutes = read(app.prefs.prefs, pref::kMutes);
    // Without stored mutes the lookup runs on a null value, so both cases take the same path
    // below.
    const Json& mutes = stored_mutes ? *stored_mutes : kNullJson;
    // Read once, so the test for a running mute and the label of its end are worked out from the
    // same moment.
    const std::int64_t now = system_now_ms();
    if (mute_deadline(mutes, key, now).muted) {
        // Zero as the duration ends the mute. While one is running this single row replaces the
        // list of durations, so changing the length means lifting the mute first.
        Row r = row("bell", "Включить " + std::string(word), later(app, [key](AppView& v) {
                        set_mute_for(v, key, 0);
                        v.set_status_text("Уведомления снова включены");
                    }));
        r.detail = "Заглушено " + mute_until_label(app.prefs.prefs, key, now);
        return r;
    }
    // Durations are in milliseconds: 900000 is 15 × 60 × 1000. The negative entry is the mute
    // without an end, and the action below tests for the sign.
    static constexpr std::array<std::pair<std::int64_t, std::string_view>, 5> kDurations{{
        {900000, "На 15 минут"},
        {3600000, "На 1 час"},
        {28800000, "На 8 часов"},
        {86400000, "На 24 часа"},
        {-1, "Пока я не включу снова"},
    }};
    Row r = row("bell-off", "Заглушить " + std::string(word), {});
    // The parent row has nothing to do itself; the choice is made in its children.
    r.action = nullptr;
    for (const auto& [duration, label] : kDurations)
        r.children.push_back(row(
            "", label, later(app, [key, duration](AppView& v) {
                // The mute is set before the status is composed, because the label is read back
                // from the preferences this call changes. The clock is read again here, as the
                // menu may have stood open for a while. A negative duration has no end to name and
                // gets a fixed text.
                set_mute_for(v, key, duration);
                v.set_status_string(duration < 0 ? std::string("Заглушено, пока не включишь")
                                                 : "Заглушено " +
                                                       mute_until_label(v.prefs.prefs, key, system_now_ms()));
            })));
    return r;
}

// read_last only moves the "read" row: false puts it first with a separator after it, true puts it
// right after the mute row.
std::vector<CtxMenuItem> server_context_menu(AppView& app, std::int64_t server_id, bool read_last) {
    const Server* server = app.servers.find_server(server_id);
    if (!server) return {};
    std::vector<std::int64_t> text_ids;
    bool any_unread = false;
    for (const Channel& ch : server->channels)
        if (ch.kind == "text") {
            // Only text channels are gathered, so the "read" row neither lights up for nor touches
            // channels of another kind.
            text_ids.push_back(ch.id);
            any_unread = any_unread || unread(app, ch.id);
        }
    std::vector<Row> rows;
    if (!read_last) {
        rows.push_back(read_row(app, text_ids, any_unread));
        rows.push_back(Row::separator_row());
    }
    rows.push_back(accent(row("user-plus", "Пригласить людей",
                              later(app, [server_id](AppView& v) { open_invite_dialog(v, server_id); }))));
    rows.push_back(row("gear", "Настройки сервера",
                       later(app, [server_id](AppView& v) { open_server_editor(v, server_id, 0); })));
    // The create rows depend on the right to manage channels, while the invite and settings rows
    // above are offered to everyone.
    if (can_manage_channels(app, *server)) add_create_rows(app, server_id, rows);
    rows.push_back(Row::separator_row());
    rows.push_back(mute_menu_item(app, "s" + std::to_string(server_id), "сервер"));
    if (read_last) rows.push_back(read_row(app, text_ids, any_unread));
    // The owner is the one the server names or the one whose role word says so, as everywhere.
    if (!is_owner(*server, app.session.me.tid, app.session.me.tid)) {
        rows.push_back(Row::separator_row());
        // Leaving goes through a confirmation, so a click on the row does not leave the server by
        // itself.
        rows.push_back(danger(row("exit", "Покинуть сервер", later(app, [server_id](AppView& v) {
                                      confirm_leave_server(v, server_id);
                                  }))));
    }
    rows.push_back(Row::separator_row());
    rows.push_back(copy_id_row(app, "Копировать ID сервера", server_id));
    return rows;
}

std::vector<CtxMenuItem> channel_context_menu(AppView& app, std::int64_t channel_id) {
    // The result points into the server records and is used only while the rows are built. The
    // actions take ids and plain values instead, because the records may have changed by the time
    // a row is clicked.
    const ServerChannel found = app.servers.find_channel(channel_id);
    if (!found.channel) return {};
    const Server& server = *found.server;
    const Channel& ch = *found.channel;
    const std::int64_t server_id = server.id;
    // Every kind other than "voice" is treated as text in this menu: it gets the read, link and
    // mute rows, and a new channel made from it is a text one.
    const bool voice = ch.kind == "voice";
    std::vector<Row> rows;
    // A voice channel offers joining in the place where the others offer marking as read; here the
    // "read" row covers just this one channel.
    if (voice)
        rows.push_back(row("speaker", "Присоединиться",
                           later(app, [channel_id](AppView& v) { open_channel(v, channel_id); })));
    else
        rows.push_back(read_row(app, {channel_id}, unread(app, channel_id)));
    rows.push_back(Row::separator_row());
    rows.push_back(accent(row("user-plus", "Пригласить на сервер",
                              later(app, [server_id](AppView& v) { open_invite_dialog(v, server_id); }))));
    if (!voice)
        rows.push_back(row(
            "link", "Копировать ссылку", later(app, [channel_id](AppView& v) {
                // The base address is taken from the session at the moment of the click, and the
                // link ends in the channel id, such as "#c/57" for channel 57.
                copy_and_report(v, v.session.api.base_url() + "/vendrimoor/#c/" + std::to_string(channel_id),
                                "Ссылка на канал скопирована");
            })));
    rows.push_back(Row::separator_row());
    if (!voice) rows.push_back(mute_menu_item(app, "c" + std::to_string(channel_id), "канал"));
    if (can_manage_channels(app, server)) {
        const std::string kind = voice ? "voice" : "text";
        // Copied out of the channel, so the action below does not hold a reference into the
        // records.
        const std::optional<std::int64_t> parent = ch.parent_id;
        rows.push_back(Row::separator_row());
        rows.push_back(row("pencil", "Редактировать канал",
                           later(app, [channel_id](AppView& v) { open_channel_editor(v, channel_id); })));
        rows.push_back(row("plus", "Создать канал", later(app, [server_id, kind, parent](AppView& v) {
                               // The outer optional is set even when the channel has no parent.
                               // That passes "no category" on as a definite choice, so a channel
                               // created from one outside the categories is not left to the
                               // dialog's own pick.
                               open_create_channel_dialog(v, server_id, kind, std::optional<std::optional<std::int64_t>>(parent));
                           })));
        rows.push_back(danger(row("trash", "Удалить канал", later(app, [channel_id](AppView& v) {
                                      confirm_delete_channel(v, channel_id);
                                  }))));
    }
    rows.push_back(Row::separator_row());
    rows.push_back(copy_id_row(app, "Копировать ID канала", channel_id));
    return rows;
}

std::vector<CtxMenuItem> category_context_menu(AppView& app, std::int64_t server_id,
                                               std::int64_t category_id) {
    const Server* server = app.servers.find_server(server_id);
    if (!server) return {};
    std::vector<std::int64_t> child_ids;
    bool any_unread = false;
    for (const Channel& ch : server->channels)
        if (ch.parent_id == category_id) {
            child_ids.push_back(ch.id);
            // All the category's channels are handed to the "read" action, but only the text ones
            // decide whether the row is enabled.
            if (ch.kind == "text") any_unread = any_unread || unread(app, ch.id);
        }
    const bool collapsed = is_category_collapsed(app.prefs.prefs, category_id);
    // One expanded category is enough to turn this false: with two of three collapsed the row
    // offers collapsing all. It offers expanding only when there is nothing left to collapse.
    bool all_collapsed = true;
    for (const Channel& cat : server->categories)
        all_collapsed = all_collapsed && is_category_collapsed(app.prefs.prefs, cat.id);
    std::vector<Row> rows;
    rows.push_back(read_row(app, child_ids, any_unread));
    rows.push_back(Row::separator_row());
    // The state read above only picks the label; the action makes the same call in both cases.
    rows.push_back(row("chevron", collapsed ? "Развернуть категорию" : "Свернуть категорию",
                       later(app, [category_id](AppView& v) { set_collapsed(v, category_id, 2); })));
    // The direction is fixed when the menu is built, so a click does what the label said even if a
    // category was folded in the meantime.
    rows.push_back(row("chevron", all_collapsed ? "Развернуть все категории" : "Свернуть все категории",
                       later(app, [server_id, collapse = !all_collapsed](AppView& v) {
                           if (const Server* s = v.servers.find_server(server_id))
                               set_all_categories_collapsed(v.prefs.prefs, *s, collapse);
                           // The line above changes the preferences in place, so saving them and
                           // asking for a redraw have to follow here by hand.
                           queue_pref_save(v, pref::kCollapsed);
                           v.notify();
                       })));
    rows.push_back(Row::separator_row());
    rows.push_back(mute_menu_item(app, "k" + std::to_string(category_id), "категорию"));
    if (can_manage_channels(app, *server)) {
        rows.push_back(Row::separator_row());
        // Categories go through the same editor and the same delete confirmation as channels, with
        // the category id in place of a channel id.
        rows.push_back(row("pencil", "Редактировать категорию",
                           later(app, [category_id](AppView& v) { open_channel_editor(v, category_id); })));
        rows.push_back(row("plus", "Создать канал", later(app, [server_id, category_id](AppView& v) {
                               // The clicked category is passed explicitly, so the channel lands
                               // in it and not in one the dialog picks.
                               open_create_channel_dialog(v, server_id, "text",
                                                          std::optional<std::int64_t>(category_id));
                           })));
        rows.push_back(danger(row("trash", "Удалить категорию", later(app, [category_id](AppView& v) {
                                      confirm_delete_channel(v, category_id);
                                  }))));
    }
    rows.push_back(Row::separator_row());
    rows.push_back(copy_id_row(app, "Копировать ID категории", category_id));
    return rows;
}

std::vector<CtxMenuItem> server_plus_menu(AppView& app, std::int64_t server_id) {
    const Server* server = app.servers.find_server(server_id);
    if (!server) return {};
    std::vector<Row> rows;
    if (can_manage_channels(app, *server)) {
        add_create_rows(app, server_id, rows);
        // The separator belongs to the create rows; without the right to manage channels the menu
        // is the invite row alone.
        rows.push_back(Row::separator_row());
    }
    rows.push_back(accent(row("user-plus", "Пригласить людей",
                              later(app, [server_id](AppView& v) { open_invite_dialog(v, server_id); }))));
    return rows;
}

std::vector<CtxMenuItem> friend_nick_menu_items(AppView& app, const UserBrief& user) {
    const std::string& tid = user.tid;
    // An empty result for a missing id, the own user or someone who is not a friend lets callers
    // append the rows without a check of their own.
    if (tid.empty() || tid == app.session.me.tid) return {};
    const auto& friends = app.social.friends;
    auto f = std::find_if(friends.begin(), friends.end(), [&](const UserBrief& u) { return u.tid == tid; });
    if (f == friends.end()) return {};
    // The prompt's label comes from the friend record and not from the user passed in. A blank
    // display name falls back to the login, and an empty login to the id.
    const std::string label = !is_blank(f->display) ? f->display : !f->login.empty() ? f->login : tid;
    std::vector<Row> rows;
    rows.push_back(row("pencil", "Изменить имя",
                       later(app, [tid, label](AppView& v) { open_friend_nick_prompt(v, tid, label); })));
    // An alias stored as an empty string counts as none. Resetting saves an empty name, which is
    // why both cases must hide this row.
    auto nick = app.social.friend_aliases.find(tid);
    if (nick != app.social.friend_aliases.end() && !nick->second.empty())
        rows.push_back(
            row("refresh", "Сбросить имя", later(app, [tid](AppView& v) { save_friend_nick(v, tid, ""); })));
    return rows;
}

std::vector<CtxMenuItem> user_menu_rows(AppView& app, const UserBrief& user, float x, float y,
                                        bool with_message) {
    std::vector<Row> rows;
    // The card is anchored to a 16 by 16 box centred on the click: a click at 200, 100 gives a box
    // from 192, 92. The whole user record is copied, so the card can open with it even if the list
    // has changed.
    rows.push_back(row("eye", "Профиль", later(app, [user, x, y](AppView& v) {
                           open_profile_card(v, user, x - 8, y - 8, 16, 16);
                       })));
    const std::string tid = user.tid;
    if (with_message)
        rows.push_back(row("send", "Написать сообщение", later(app, [tid](AppView& v) { open_dm(v, tid); })));
    // The rows are moved out of the returned list, which lives until the loop ends. For someone
    // who is not a friend it is empty and adds nothing.
    for (Row& r : friend_nick_menu_items(app, user)) rows.push_back(std::move(r));
    rows.push_back(Row::separator_row());
    rows.push_back(row("tag", "Копировать ID", later(app, [tid](AppView& v) {
                           copy_and_report(v, tid, "ID " + tid + " скопирован");
                       })));
    return rows;
}

void open_channel_from_row(AppView& app, std::int64_t channel_id, const tfw::MouseEvent& e) {
    // Must be read before the opening below, which changes the current channel; otherwise a newly
    // opened row would look like one already open.
    const std::optional<std::int64_t> was = app.servers.current_channel;
    open_channel(app, channel_id);
    // The row of the conversation already open leaves the keys where they are (its search input).
    if (was == channel_id || app.servers.current_channel != channel_id) return;
    // A shown focus ring means the row was reached by keyboard, and the focus stays on it.
    if (e.window && e.window->focus_ring_shown()) return;
    // A voice channel shows its stage and a read-only one a note: no composer would take the keys,
    // and a focus asked of a composer not shown would be given by whichever frame shows it next.
    if (channel_id < kFirstDmChannel) {
        // Ids from kFirstDmChannel up are direct messages and have no server channel to look up,
        // so only smaller ones are tested for their kind.
        const ServerChannel sc = app.servers.find_channel(channel_id);
        if (!sc.channel || sc.channel->kind != "text") return;
    }
    if (!channel_allows_posting(app, channel_id)) return;
    composer_input(app).focus();
}

bool mention_allowed(const AppView& app) {
    const auto& open = app.servers.current_channel;
    if (!open) return false;
    // A direct message passes at once, since it belongs to no server whose channel could be
    // read-only.
    if (*open >= kFirstDmChannel) return true;
    const ServerChannel found = app.servers.find_channel(*open);
    if (!found.channel) return false;
    // In a read-only channel the right to manage messages is what still allows writing.
    return !found.channel->readonly || can_manage_messages(*found.server, app.session.me.tid);
}

std::vector<CtxMenuItem> member_menu_rows(AppView& app, std::int64_t server_id, const UserBrief& user,
                                          float x, float y, tfw::Window* window) {
    (void)x;
    const std::string tid = user.tid;
    const bool self = tid == app.session.me.tid;
    std::vector<Row> rows;
    rows.push_back(row("eye", "Профиль", later(app, [user, y, window](AppView& v) {
                           // The width is read at the click, so a resize while the menu is open is
                           // respected; 1280 stands in when there is no window. The window is held
                           // as a plain pointer and must outlive the menu. At 1280 the anchor
                           // starts at 1040 and is 232 wide, which leaves no room to its right, so
                           // the card goes to its left.
                           const float vw = window ? float(window->logical_size().width()) : 1280.f;
                           open_profile_card(v, user, vw - 240, y - 21, 232, 42);
                       })));
    if (!self && mention_allowed(app))
        rows.push_back(row("at", "Упомянуть", later(app, [login = user.login](AppView& v) {
                               // The space after the login lets typing go on straight after the
                               // mention, as in "@anna ".
                               insert_into_composer(v, "@" + login + " ");
                               v.notify();
                           })));
    if (!self)
        rows.push_back(row("send", "Написать сообщение", later(app, [tid](AppView& v) { open_dm(v, tid); })));
    for (Row& r : friend_nick_menu_items(app, user)) rows.push_back(std::move(r));
    const Server* server = app.servers.find_server(server_id);
    if (server) {
        const std::string& me = app.session.me.tid;
        const auto roles = assignable_roles(*server, me);
        // Both conditions are needed: the right over this member, and at least one role to give.
        // Otherwise the submenu would hold no role to toggle.
        if (can_assign_roles(*server, me, tid) && !roles.empty()) {
            const Member* member = nullptr;
            for (const Member& m : server->members)
                if (m.tid.view() == tid) member = &m;
            Row roles_row = row("shield", "Роли", {});
            roles_row.action = nullptr;
            // A user not found among the members is shown as holding no roles. The span only views
            // the member's list, so it is used up while the rows are built and does not enter an
            // action.
            const std::span<const std::int64_t> held =
                member ? std::span<const std::int64_t>(member->roles.begin(), member->roles.end())
                       : std::span<const std::int64_t>{};
            for (const RoleMenuEntry& e : role_toggle_entries(roles, held))
                roles_row.children.push_back(
                    row(e.icon, e.label,
                        later(app, [server_id, tid, role_id = e.role_id, add = e.add](AppView& v) {
                            // Whether the role is added or taken away was settled when the entry
                            // was built from the held roles, so the click follows the icon and
                            // label shown.
                            put_member_roles(v, server_id, tid, role_id, add);
                        })));
            roles_row.children.push_back(Row::separator_row());
            roles_row.children.push_back(row("gear", "Все роли…", later(app, [server_id, tid](AppView& v) {
                                                 // Looked up again at the click: if the server or the
                                                 // member has gone since the menu opened, no dialog
                                                 // appears.
                                                 const Server* s = v.servers.find_server(server_id);
                                                 if (!s) return;
                                                 for (const Member& m : s->members)
                                                     if (m.tid.view() == tid) {
                                                         open_member_roles_dialog(v, server_id, tid);
                                                         return;
                                                     }
                                             })));
            rows.push_back(Row::separator_row());
            rows.push_back(std::move(roles_row));
        }
        // Asked separately from the role rights, so a member may be offered for removal even when
        // there are no roles to assign.
        if (can_kick_member(*server, me, tid)) {
            rows.push_back(Row::separator_row());
            rows.push_back(danger(row("exit", "Исключить с сервера", later(app, [server_id, tid](AppView& v) {
                                          confirm_kick_member(v, server_id, tid);
                                      }))));
        }
    }
    rows.push_back(Row::separator_row());
    rows.push_back(row("tag", "Копировать ID", later(app, [tid](AppView& v) {
                           copy_and_report(v, tid, "ID " + tid + " скопирован");
                       })));
    return rows;
}

void open_menu_at(AppView& app, std::vector<CtxMenuItem> rows, float x, float y, std::string_view key,
                  std::int64_t id) {
    MenuAnchor anchor;
    anchor.kind = MenuAnchor::Point;
    anchor.x = x;
    anchor.y = y;
    // A redraw is asked for only when the call reports that a menu was opened.
    if (open_context_menu(app, std::move(rows), anchor, key, id)) app.notify();
}

OpenContextMenu context_menu_opener(AppView& app) {
    // Unlike the row actions, this handler holds the view by plain reference, so it must not be
    // kept longer than the view lives.
    return [&app](std::string_view key, std::int64_t id, std::vector<CtxMenuItem> items, MenuAnchor at) {
        if (open_context_menu(app, std::move(items), at, key, id)) app.notify();
    };
}

void open_user_menu(AppView& app, UserBrief user, float x, float y, bool with_message) {
    // The rows are built here, at the moment of opening, with the same point that anchors the
    // menu; the profile row later opens the card around it.
    open_menu_at(app, user_menu_rows(app, user, x, y, with_message), x, y, "uctx", 0);
}

void open_member_menu(AppView& app, std::int64_t server_id, UserBrief user, float x, float y,
                      tfw::Window* window) {
    open_menu_at(app, member_menu_rows(app, server_id, user, x, y, window), x, y, "mctx", 0);
}

}  // namespace tamvex::ui
