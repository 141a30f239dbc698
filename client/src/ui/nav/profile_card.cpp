// The profile card: what it shows of a user and what its buttons and menu rows do.
#include "ui/nav/profile_card.h"
#include "ui/kit/frame_boxes.h"

#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/layers/dialogs.h"
#include "app/layers/state.h"
#include "app/nav/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "lists/collectors.h"
#include "records/permissions.h"
#include "records/profile.h"
#include "records/read.h"
#include "theme/palette.h"
#include "tfw/input.h"
#include "tfw/window.h"
#include "ui/kit/action_buttons.h"
#include "ui/kit/overlay.h"
#include "ui/kit/widgets.h"
#include "ui/nav/nav.h"
#include "ui/nav/nav_dialogs.h"
#include "ui/nav/nav_menus.h"

#include <algorithm>
#include <functional>

namespace tamvex::ui {

using namespace tfw;

namespace {

constexpr float kCardWidth = 340;

// The card a handler was built for, or none when it closed or now shows another opening.
ProfileCard* same_card(AppView& app, std::uint64_t serial) {
    auto& c = app.social.profile_card;
    return c && c->serial == serial ? &*c : nullptr;
}

// Handlers act between frames on the card they were drawn with; a card closed meanwhile is left.
template <class F>
auto on_card(AppView& app, std::uint64_t serial, F f) {
    return [&app, serial, f = std::move(f)](ClickEvent& e) {
        e.stop_propagation();
        if (!same_card(app, serial)) return;
        f(app);
        app.notify();
    };
}

void close_card(AppView& app) { app.social.profile_card.reset(); }

void close_menu(AppView& app) {
    if (auto& c = app.social.profile_card) c->menu_open = false;
}

const Member* member_of(const Server* server, std::string_view tid) {
    if (!server) return nullptr;
    for (const Member& m : server->members)
        if (m.tid.view() == tid) return &m;
    return nullptr;
}

void open_roles_for(AppView& app, std::optional<std::int64_t> server_id, const std::string& user_id) {
    close_card(app);
    if (!server_id) return;
    if (member_of(app.servers.find_server(*server_id), user_id)) open_member_roles_dialog(app, *server_id, user_id);
}

Element menu_separator() {
    return div().h(1).margin(4, 6, 4, 6).fixed().bg(theme_border_subtle());
}

}  // namespace

Element profile_card_caption(std::string text) {
    return div().col().margin(14, 0, 0, 0).child(
        div().margin(0, 0, 6, 0).child(mono_caps_text(text, 10, 1.2f, palette().fg_dim)));
}

UserBrief user_brief_from_member(const Member& m) {
    return UserBrief{m.tid.str(), m.login.str(), m.avatar.str(), m.display.str(), m.custom_status.str()};
}

void insert_into_composer(AppView& app, std::string_view text) {
    TextInput& in = composer_input(app);
    in.replace_selection(text);
    in.focus();
}

void close_profile_card_outside(AppView& app, QPointF pos) {
    const auto& card = app.social.profile_card;
    if (!card) return;
    const AnchorBox& b = app.layers.profile_card_bounds;
    if (b.w > 0 && pos.x() >= b.x && pos.x() < b.x + b.w && pos.y() >= b.y && pos.y() < b.y + b.h) return;
    app.social.profile_card.reset();
    app.notify();
}

std::optional<Element> render_profile_card(AppView& app, Window& window) {
    const auto& state = app.social.profile_card;
    if (!state) return std::nullopt;
    const ProfileCard& card = *state;
    const Palette& pal = palette();
    const std::uint64_t serial = card.serial;
    const std::string& me = app.session.me.tid;
    const bool own = card.user_id == me;
    const bool loaded = card.profile.has_value();

    // What the card shows: the loaded profile, or the brief it was opened with.
    Profile shown;
    if (loaded) shown = *card.profile;
    else {
        shown.tid = card.user_id;
        shown.login = card.brief.login;
        shown.display = card.brief.display;
        shown.avatar = card.brief.avatar;
        shown.custom_status = card.brief.custom_status;
    }
    if (own) {
        shown.login = app.session.me.login;
        shown.display = app.session.me.display;
        shown.avatar = app.session.me.avatar;
        shown.custom_status = app.session.me.custom_status;
    }
    const Server* server = card.server ? app.servers.find_server(*card.server) : nullptr;
    const Member* member = member_of(server, card.user_id);
    const std::string public_name = is_blank(shown.display) ? shown.login : shown.display;
    std::string name = public_name;
    if (!own)
        if (auto n = app.social.friend_aliases.find(card.user_id);
            n != app.social.friend_aliases.end() && !is_blank(n->second))
            name = n->second;
    std::string presence = own ? app.session.my_status : user_presence(app, card.user_id, card.server);
    if (!own && presence == "offline" && !shown.presence.empty()) presence = shown.presence;
    const bool owner = server && (is_owner(*server, card.user_id, me) || (member && member->role.view() == "owner"));
    const std::string& relation = shown.friend_;
    const float banner_h = 76;

    Element body = div().col().padding(54, 16, 16, 16);
    body.child(
        div()
            .row()
            .gap(6)
            .items_center()
            .child(text(name).min_w(0).text_size(20).line_height(24).weight(800).color(pal.fg))
            .when(owner, [&](Element& e) {
                e.child(
                    div("uprof-crown").tooltip_text("Владелец сервера").child(icon("crown", 17, pal.gold)));
            }));
    body.child(div().row().margin(3, 0, 0, 0).gap(6).items_center().child(
        text("@" + shown.login).font("Consolas").text_size(13).color(pal.fg_secondary)));
    if (const std::string_view status = trim_ws(shown.custom_status); !status.empty())
        body.child(div()
                       .margin(10, 0, 0, 0)
                       .padding(7, 10)
                       .bg(theme_tint(0.035f))
                       .border(1, theme_border_subtle())
                       .child(text(status).text_size(13).line_height(17.5f).color(pal.fg)));
    if (!shown.mutual_servers.empty()) {
        Element rows = div().col().gap(1).margin(0, -6, 0, -6);
        for (std::size_t i = 0; i < shown.mutual_servers.size(); ++i) {
            const MutualServer& ms = shown.mutual_servers[i];
            rows.child(div("uprof-ms" + std::to_string(i))
                           .row()
                           .w(pct(100))
                           .padding(5, 6)
                           .gap(10)
                           .items_center()
                           .text_size(13)
                           .weight(600)
                           .color(pal.fg_secondary)
                           .cursor_pointer()
                           .hover(StyleRef().bg(pal.tint(0.05f)).color(pal.fg))
                           .child(text(ms.name).min_w(0).nowrap().ellipsis())
                           .on_click(on_card(app, serial, [sid = ms.id](AppView& v) {
                               close_card(v);
                               if (v.servers.find_server(sid)) open_server_view(v, sid);
                           })));
        }
        body.child(profile_card_caption("Общие серверы — " + std::to_string(shown.mutual_servers.size())))
            .child(std::move(rows));
    }

    // The action buttons.
    Element actions = div("uprof-actions").row().margin(16, 0, 0, 0).gap(8);
    if (card.friend_busy) actions.opacity(0.6f);
    const std::string uid = card.user_id;
    if (own) {
        actions.child(profile_action_button("uprof-edit", "pencil", "Редактировать профиль", true)
                          .on_click(on_card(app, serial, [](AppView& v) {
                              close_card(v);
                              v.layers.open(SettingsWindow{0});
                          })));
    } else {
        if (relation == "friend" || !shown.mutual_servers.empty() || server)
            actions.child(profile_action_button("uprof-dm", "send", "Написать", true)
                              .on_click(on_card(app, serial, [uid](AppView& v) {
                                  close_card(v);
                                  open_dm(v, uid);
                              })));
        auto friend_button = [&](std::string_view id, std::string_view icon_name, std::string_view label, bool accent,
                                 std::string word) {
            actions.child(profile_action_button(id, icon_name, label, accent)
                              .on_click(on_card(app, serial, [word](AppView& v) { profile_friend_action(v, word); })));
        };
        if (loaded && relation.empty()) friend_button("uprof-add", "user-plus", "В друзья", false, "add");
        if (loaded && relation == "incoming") {
            friend_button("uprof-acc", "check", "Принять заявку", true, "accept");
            friend_button("uprof-dec", "", "Отклонить", false, "decline");
        }
        if (loaded && relation == "outgoing") friend_button("uprof-cancel", "", "Отменить заявку", false, "cancel");
    }
    body.child(actions);

    Element panel = div("uprof");
    panel.col()
        .relative()
        .w(kCardWidth)
        .max_h(std::max(float(window.logical_size().height()) - 20, 200.f))
        .scroll_y()
        .bg(pal.panel)
        .border(1, theme_border())
        .shadows(theme_popup_shadows())
        .child(div().w(pct(100)).h(banner_h).fixed().gradient(135, with_alpha(pal.accent, 0.55f),
                                                               with_alpha(pal.accent, 0.12f)))
        .child(body)
        .child(div("uprof-av")
                   .absolute()
                   .left(14)
                   .top(banner_h - 46)
                   .size(92)
                   .padding(5)
                   .bg(pal.panel)
                   .tooltip_text(presence_label(presence))
                   .child(render_avatar(app, shown.avatar, 82))
                   .child(div().absolute().right(3).bottom(3).size(20).border(4, pal.panel).bg(presence_color(presence))))
        .child(div("uprof-more")
                   .absolute()
                   .right(14)
                   .top(banner_h - 38)
                   .size(30)
                   .row()
                   .center()
                   .cursor_pointer()
                   .bg(with_alpha(pal.black, card.menu_open ? 0.7f : 0.45f))
                   .hover(StyleRef().bg(with_alpha(pal.black, 0.7f)))
                   .tooltip_text("Ещё")
                   .child(icon("more", 16, pal.white))
                   .on_click(on_card(app, serial, [](AppView& v) {
                       auto& c = v.social.profile_card;
                       c->menu_open = !c->menu_open;
                   })));

    if (card.menu_open) {
        Element menu = div("uprof-menu");
        menu.col()
            .absolute()
            .right(14)
            .top(banner_h - 4)
            .min_w(230)
            .padding(4)
            .bg(pal.panel)
            .border(1, theme_border())
            .shadows(theme_popup_shadows());
        std::uint64_t next = 900;
        auto add_row = [&](std::string_view icon_name, std::string label, bool danger, auto action) {
            menu.child(menu_item_owned(next++, icon_name, std::move(label), danger)
                           .on_click(on_card(app, serial, std::move(action))));
        };
        const std::string login = shown.login;
        if (!own && member && mention_allowed(app)) {
            add_row("at", "Упомянуть", false, [login](AppView& v) {
                close_card(v);
                insert_into_composer(v, "@" + login + " ");
            });
            menu.child(menu_separator());
        }
        if (server && member && can_assign_roles(*server, me, uid) && !assignable_roles(*server, me).empty())
            add_row("shield", "Роли…", false, [sid = card.server, uid](AppView& v) { open_roles_for(v, sid, uid); });
        if (!own) {
            for (CtxMenuItem& item : friend_nick_menu_items(app, UserBrief{uid, shown.login, "", shown.display, ""}))
                add_row(item.icon.empty() ? "pencil" : item.icon, item.label, false, [action = item.action](AppView& v) {
                    close_menu(v);
                    if (action && *action) (*action)();
                });
            if (relation == "friend")
                add_row("trash", "Удалить из друзей", true,
                        [brief = UserBrief{uid, shown.login, "", shown.display, ""}](AppView& v) {
                            close_menu(v);
                            confirm_remove_friend(v, brief);
                        });
            if (server && member && can_kick_member(*server, me, uid))
                add_row("exit", "Исключить с сервера", true, [sid = *card.server, uid](AppView& v) {
                    close_card(v);
                    confirm_kick_member(v, sid, uid);
                });
            menu.child(menu_separator());
        }
        add_row("at", "Копировать имя пользователя", false, [login](AppView& v) {
            close_menu(v);
            copy_text_with_status(v, "@" + login, "Скопировано");
        });
        add_row("tag", "Копировать ID", false, [uid](AppView& v) {
            close_menu(v);
            copy_text_with_status(v, uid, "ID " + uid + " скопирован");
        });
        panel.child(menu);
    }
    record_box(panel, FrameBox::ProfileCard);

    // Beside the anchor, to its left when the right side has no room, inside the window by 10 px.
    const QSizeF size = window.logical_size();
    const float vw = float(size.width()), vh = float(size.height());
    float x = card.x + card.w + 12;
    const float y = std::clamp(std::max(card.y - 20, 46.f), 10.f, std::max(10.f, vh - 210.f));
    if (x + kCardWidth > vw - 10) x = card.x - 12 - kCardWidth;
    x = std::clamp(x, 10.f, std::max(10.f, vw - 10 - kCardWidth));
    return div("uprof-place").absolute().left(x).top(y).layer(2).child(std::move(panel));
}

}  // namespace tamvex::ui
