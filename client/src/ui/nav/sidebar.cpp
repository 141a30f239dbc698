// The left sidebar: its head, the home view's friends entry and direct messages (or a server's
// channel list), the load chip, the voice connection block and the own user bar.
#include "ui/kit/frame_boxes.h"
#include "ui/kit/identity.h"
#include "ui/menus/popups.h"
#include "ui/nav/nav.h"

#include "app/app_view.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/nav/commands.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/window.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/streams/commands.h"
#include "app/streams/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "records/read.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/button.h"
#include "ui/kit/decorations.h"
#include "ui/kit/looks.h"
#include "ui/kit/tooltips.h"
#include "ui/kit/widgets.h"
#include "ui/menus/context_menu.h"
#include "ui/nav/nav_menus.h"
#include "ui/nav/nav_style.h"
#include "ui/streams/media_hooks.h"
#include "util/bidi.h"

#include <cmath>

namespace tamvex::ui {

using namespace tfw;

namespace {


// Builds the left column afresh from the app's state on each render: a head, a body that takes the
// spare height, and blocks stacked at the bottom. The current server decides the body: the direct
// message list when there is none, otherwise that server's channel list. The load chip and the
// voice block appear only under their own conditions, and the user bar always comes last. No state
// is kept here; clicks go to app commands, and open menus and popups are looked up in the app's
// layers to tint the control they belong to.
void toggle_server_menu(AppView& app, std::int64_t server_id, const Node* head) {
    // Without the clicked node there is no box to place the menu by, so nothing opens.
    if (!head) return;
    MenuAnchor anchor;
    // The anchor is the head's box drawn in by 8 px on each side and 4 px at the bottom. A head
    // 240 wide at x 0 gives a menu 224 wide starting at x 8.
    anchor.kind = MenuAnchor::Element;
    anchor.x = head->x + 8;
    anchor.y = head->y;
    anchor.w = head->w - 16;
    anchor.h = head->h - 4;
    open_context_menu(app, server_context_menu(app, server_id, true), anchor, "srvdd", server_id, head->w - 16);
    // The head works out its open look while rendering, so it needs a redraw after the menu
    // changes.
    app.notify();
}

// Shows the server's name, or the home title when no server is selected or the selected id is not
// found. In both of those cases the head is a plain label that cannot be clicked.
Element render_head(AppView& app) {
    const Palette& pal = palette();
    const auto& sel = app.servers.current_server;
    const Server* server = sel ? app.servers.find_server(*sel) : nullptr;
    Element head = div("side-head");
    // The group spans the whole head, so the chevron brightens wherever the pointer is over it.
    // The title may shrink below its natural width and ends in an ellipsis, which keeps a long
    // name from pushing the chevron out.
    head.group("side-head")
        .row()
        .h(48)
        .fixed()
        .relative()
        .padding(0, 8, 0, 16)
        .gap(8)
        .items_center()
        .bg(with_alpha(pal.black, 0.14f))
        .border_w(0, 0, 1, 0)
        .border_color(pal.border_subtle)
        .child(text(server ? std::string_view(server->name) : std::string_view("Личное"))
                   .flex1()
                   .min_w(0)
                   .ellipsis()
                   .nowrap()
                   .text_size(15)
                   .weight(700)
                   .color(pal.fg));
    if (server) {
        // Copied out because the click handler runs later, when the server pointer may no longer
        // be valid.
        const std::int64_t id = server->id;
        // Must use the same name and id that toggle_server_menu opens the menu with, or the head
        // would not notice that it is open.
        const bool open = context_menus(app.layers).is_open("srvdd", id);
        head.cursor_pointer();
        // The same tint as the hover, so the head does not change when the pointer leaves it for
        // the open menu.
        if (open) head.bg(pal.tint(0.05f));
        head.hover(StyleRef().bg(pal.tint(0.05f)));
        Element chevron =
            icon("chevron", 18, pal.fg_muted).group_hover("side-head", StyleRef().color(pal.fg));
        if (open) chevron.rotate(180);
        // The handler belongs to the head, not to the small chevron box, so a click anywhere on
        // the head opens the menu and e.current is the head's node, whose box becomes the anchor.
        head.child(div("side-menu-btn").size(28).fixed().row().center().tooltip_text("Меню сервера").child(chevron))
            .on_click([&app, id](ClickEvent& e) {
                const Node* n = e.current;
                toggle_server_menu(app, id, n);
            });
    }
    return head.child(accent_rule());
}

// Used when no server is selected: the friends entry on top, then one row per conversation in the
// order of dm_list.
Element render_dm_body(AppView& app) {
    const Palette& pal = palette();
    // The friends entry is the active one as long as no conversation is open.
    const bool home_active = !app.servers.current_channel;
    const std::size_t requests = app.social.incoming_requests.size();
    Element friends = nav_row("nav-friends", "nav-friends", home_active, false, false, 38);
    Element friends_icon = icon("friends", 20, home_active ? pal.accent : pal.fg_muted);
    // The hover colour is added only to the inactive icon; on the active one it would replace the
    // accent. A click passes no server, which returns to the home view just as the rail's home
    // tile does.
    friends
        .child(home_active
                   ? friends_icon
                   : std::move(friends_icon).group_hover("nav-friends", StyleRef().color(pal.fg_secondary)))
        .child(text("Друзья").flex1().min_w(0).ellipsis().nowrap())
        .when(requests > 0, [&](Element& e) { e.child(count_badge(std::int64_t(requests), true)); })
        .on_click([&app](ClickEvent&) { open_server_view(app, std::nullopt); });
    // No id of its own: a menu opened on a conversation stands by the row under the scroll box,
    // and closes when a message puts another conversation on top and moves the row.
    Element body = div();
    body.col()
        .w(pct(100))
        .padding(8)
        .gap(2)
        .child(friends)
        .child(div().padding(14, 2, 6, 8).child(section_header("Личные сообщения")));
    // The hint takes the place of the rows, so the caption never stands over an empty space.
    if (app.social.dm_list.empty())
        body.child(div().padding(6, 8).child(text("Пока пусто — напиши другу").text_size(12).color(pal.fg_dim)));
    for (const Dm& dm : app.social.dm_list) {
        const std::int64_t c = dm.id;
        // A conversation without an entry has nothing unread. The lookup uses find because
        // indexing would add an entry to the shared map for each row drawn.
        auto it = app.servers.unread.find(c);
        const std::int64_t n = it == app.servers.unread.end() ? 0 : it->second;
        const bool active = app.servers.current_channel == c;
        // The count badge is left out for the open conversation, but nav_row is still told that it
        // has unread messages. With 3 unread, a closed conversation shows the badge and an open
        // one does not.
        Element row = nav_row(indexed_id("dm", std::uint64_t(c)), "dm-" + std::to_string(c), active, n > 0, false, 36);
        row
            .child(render_avatar_with_status(
                app, dm.user.avatar, 22, user_presence(app, dm.user.tid, std::nullopt), 8, palette().bg_high))
            .child(div().flex1().min_w(0).child(text(nav_user_label(app, dm.user)).ellipsis().nowrap()))
            .when(n >= 1 && !active, [&](Element& e) { e.child(count_badge(n, false)); })
            .on_click([&app, c](ClickEvent& e) { open_channel_from_row(app, c, e); })
            .on_right_press([&app, user = dm.user](MouseEvent& e) {
                // The handler owns a copy of the user, since the list may have changed by the time
                // of the press.
                open_user_menu(app, user, float(e.pos.x()), float(e.pos.y()), false);
            });
        body.child(row);
    }
    return div("dms-scroll").w(pct(100)).h(pct(100)).scroll_y().child(body);
}

// Shown for the channel the user is in or still joining. One status colour, chosen below, is
// shared by the signal icon, the status word and the strip on the left edge.
Element render_voice_block(AppView& app, std::int64_t channel_id) {
    const Palette& pal = palette();
    // The channel can be set before the session exists; until the session arrives the block reads
    // as connecting.
    const bool confirmed = app.voice.voice_session.has_value();
    const bool online = app.session.connected;
    const auto rtt = app.session.last_rtt_ms;
    std::string_view word = "Голос подключён";
    Hsla status = pal.green;
    // The order matters: a lost connection outranks a pending join, and both outrank the ping,
    // which may be left from before. A ping of 350 ms is red with its own wording, 160 to 349 is
    // amber with the normal wording, and a lower or unknown one stays green.
    if (!online) {
        word = "Нет связи", status = pal.red;
    } else if (!confirmed) {
        word = "Подключение…", status = pal.amber;
    } else if (rtt && *rtt >= 350) {
        word = "Плохая связь", status = pal.red;
    } else if (rtt && *rtt >= 160) {
        status = pal.amber;
    }
    // Stays as the general wording if the channel cannot be found in the loaded servers.
    std::string place = "Голосовой канал";
    // A server without a name leaves just the channel. Otherwise each name is isolated for text
    // direction, so a right-to-left name cannot pull the slash or the other name out of order.
    if (const ServerChannel f = app.servers.find_channel(channel_id); f.channel)
        place = f.server->name.empty() ? f.channel->name
                                       : isolated(f.channel->name) + " / " + isolated(f.server->name);
    // A dash stands for a ping not measured yet, so it is not mistaken for 0 ms.
    const std::string ping = rtt ? std::to_string(*rtt) + " мс" : std::string("— мс");

    Element info = div("voice-connection-info");
    info.col()
        .flex1()
        .min_w(0)
        .padding(0, 0, 0, 4)
        .gap(1)
        .cursor_pointer()
        .tooltip_text("Соединение — нажми для подробностей")
        .child(div()
                   .row()
                   .gap(6)
                   .items_center()
                   .child(icon("signal", 14, status))
                   .child(mono_caps_text(word, 12.5f, 1, status)))
        .child(div()
                   .row()
                   .gap(4)
                   .items_center()
                   .min_w(0)
                   .when_some(
                       voice_elapsed_label(app, channel_id),
                       [&](Element& e, const std::string& t) {
                           // Runs only if there is an elapsed time. Without one the separating dot
                           // goes too, and the line starts with the place.
                           e.child(
                               text(t + " ·").id(kVoiceBlockTimeId).font("Consolas").text_size(10).weight(700).color(pal.green));
                       })
                   .child(text(place)
                              .flex1()
                              .min_w(0)
                              .ellipsis()
                              .nowrap()
                              .font("Consolas")
                              .text_size(10)
                              .color(pal.fg_dim))
                   .child(text(ping).fixed().font("Consolas").text_size(10).color(pal.fg_dim)))
        .on_click([&app](ClickEvent& e) { toggle_voice_info_popup(app, e.pos); });
    // Offered in every state of the block, so the user can also leave while still connecting or
    // offline.
    Element leave = kit::button({.id = "voice-leave",
                                 .look = kit::Look::Subtle,
                                 .size = kit::Size::Medium,
                                 .face = kit::Face::Icon,
                                 .icon = "phone-off",
                                 .group = "voice-leave-g"})
                        .focusable();
    leave.border(1, pal.border_subtle).tooltip_text("Покинуть голос").on_click([&app](ClickEvent&) {
        leave_voice(app, true);
    });
    // The connection popup opens from the block's left edge, above its top.
    Element block = div("voice-block");
    // Has to be recorded on the outer block, not on the clickable info part, which is inset by the
    // block's 8 px padding.
    record_box(block, FrameBox::VoiceInfo);
    block.col()
        .padding(8)
        .gap(8)
        .relative()
        .bg(palette().bg_sidebar)
        .border_w(1, 0, 0, 0)
        .border_color(pal.border_subtle)
        .child(div().absolute().top(0).bottom(0).left(0).w(2).bg(status).shadow(
            Shadow{with_alpha(status, 0.6f), 0, 0, 10, 0}))
        .child(div().row().gap(8).items_center().child(info).child(leave));
    // Screen sharing is offered only once the voice session exists.
    if (confirmed) {
        // Decides only how the button looks and reads. The click handler does not capture it, so a
        // sharing state that changed since the last render is not acted on from an old copy.
        const bool sharing = app.streams.screen_session != nullptr;
        Element share = div("voice-side-screen-share");
        share.w(pct(100))
            .h(32)
            .row()
            .center()
            .gap(8)
            .bg(sharing ? with_alpha(pal.red, 0.14f) : pal.tint(0.035f))
            .border(1, pal.border)
            .cursor_pointer()
            .tooltip_text(side_screen_share_tip(sharing, app.streams.stop_key_label))
            .child(icon("screen", 16, pal.fg))
            .child(mono_caps_text(sharing ? "Остановить показ" : "Демонстрация экрана", 12.5f, 0.6f, pal.fg))
            .on_click([&app](ClickEvent&) { side_screen_share_click(app, stream_media_hooks(app)); });
        block.child(share);
    }
    return block;
}

// The user's own avatar, name and status, then the microphone and sound buttons during a voice
// session, then the settings button.
Element render_user_bar(AppView& app) {
    const Palette& pal = palette();
    const UserBrief& me = app.session.me;
    // A display name made only of spaces counts as missing and gives way to the login. The second
    // line does the same with the custom status and falls back to tid.
    const std::string& name = is_blank(me.display) ? me.login : me.display;
    const std::string& second = is_blank(me.custom_status) ? me.tid : me.custom_status;
    const Hsla bar_bg = palette().bg_sidebar;
    Element avatar = render_avatar_with_status(app, me.avatar, 32, app.session.my_status, 11, bar_bg);
    Element me_box = div("me-box");
    // The click below passes no position, unlike the one on the voice block, so the box is
    // recorded here for placing things by it.
    record_box(me_box, FrameBox::MeBox);
    // Takes all the width the buttons leave, and both text lines end in an ellipsis if too long. A
    // layer id of 0 means the status popup is closed; while it is open the box keeps its hover
    // tint.
    me_box.row()
        .flex1()
        .min_w(0)
        .h(42)
        .padding(0, 0, 0, 2)
        .gap(12)
        .items_center()
        .cursor_pointer()
        .when(layer_id<StatusPopup>(app.layers) != 0, [&](Element& e) { e.bg(pal.tint(0.05f)); })
        .child(avatar)
        .child(
            div()
                .col()
                .flex1()
                .min_w(0)
                .child(text(name).ellipsis().nowrap().text_size(14).weight(700).color(pal.fg).line_height(18))
                .child(text(second)
                           .ellipsis()
                           .nowrap()
                           .font("Consolas")
                           .text_size(11)
                           .color(pal.fg_dim)
                           .line_height(14)))
        .on_click([&app](ClickEvent&) { toggle_own_status_popup(app); });
    Element bar = div("user-bar");
    bar.row()
        .h(52)
        .fixed()
        .padding(0, 8)
        .gap(2)
        .items_center()
        .bg(bar_bg)
        .border_w(1, 0, 0, 0)
        .border_color(pal.border_subtle)
        .child(std::move(me_box).hover(StyleRef().bg(pal.tint(0.05f))));
    // Tests the session, not the channel, so the two buttons are absent while a join is still
    // pending.
    if (app.voice.voice_session) {
        const bool muted = app.voice.self_muted;
        const bool deaf = app.voice.self_deafened;
        // Marks a button whose device is switched off: on is true for muted or deafened, the
        // reverse of the button's own active flag.
        auto marked = [&](Element e, bool on) {
            if (on) e.bg(with_alpha(pal.accent, 0.16f)).border(1, with_alpha(pal.red, 0.65f));
            return e;
        };
        // The icon shows the present state, while the tooltip names what a click will do: when
        // muted, a crossed microphone and the offer to turn it on.
        bar.child(marked(kit::button({.id = "profile-voice-mute",
                                      .look = kit::Look::Subtle,
                                      .size = kit::Size::Medium,
                                      .face = kit::Face::Icon,
                                      .icon = muted ? "mic-off" : "mic",
                                      .group = "profile-voice-mute-g",
                                      .icon_size = 18,
                                      .active = !muted})
                             .focusable(),
                         muted)
                      .tooltip_text(muted ? "Включить микрофон" : "Выключить микрофон")
                      .on_click([&app](ClickEvent&) { toggle_mute(app); }));
        // The icon is the same in both states, so the mark, the active flag and the tooltip have
        // to tell them apart.
        bar.child(marked(kit::button({.id = "profile-deaf",
                                      .look = kit::Look::Subtle,
                                      .size = kit::Size::Medium,
                                      .face = kit::Face::Icon,
                                      .icon = "headphones",
                                      .group = "profile-deaf-g",
                                      .icon_size = 18,
                                      .active = !deaf})
                             .focusable(),
                         deaf)
                      .tooltip_text(deaf ? "Включить звук" : "Выключить звук")
                      .on_click([&app](ClickEvent&) { toggle_deafen(app); }));
    }
    // Looked up in the layers at each render, so the button also goes back to normal when the
    // window is closed by other means.
    const bool settings_open = find_layer<SettingsWindow>(app.layers) != nullptr;
    // Not "settings": that is the window's own layer.
    bar.child(kit::button({.id = "u-gear",
                           .look = kit::Look::Subtle,
                           .size = kit::Size::Medium,
                           .face = kit::Face::Icon,
                           .icon = "gear",
                           .active = settings_open})
                  .focusable()
                  .tooltip_text("Настройки")
                  .on_click([&app](ClickEvent&) { toggle_settings(app); }));
    return bar;
}

}  // namespace

// Before the first sample both values are 0: the processor reads 0% and the memory meter shows a
// dash.
Element render_load_chip(AppView& app) {
    const std::optional<CpuSample>& sample = app.status.cpu_sample;
    const double cpu = sample ? sample->cpu_percent : 0;
    const double mem = sample ? sample->private_ws_mb : 0;
    // NaN is caught first because converting it to an integer is undefined. Halves round away from
    // zero, so 12.5 becomes 13.
    auto whole = [](double v) { return std::isnan(v) ? 0ll : static_cast<long long>(std::round(v)); };
    const Hsla muted = palette().fg_dim;
    // The meters take a fraction of a full bar. For memory 550 MB is full, so 275 MB gives 0.5;
    // for the processor 100% is full. The memory label needs a value above zero, which also turns
    // NaN into the dash.
    return div("load-chip")
        .col()
        .fixed()
        .gap(4)
        .padding(10, 12)
        .border(1, palette().border_subtle)
        .bg(with_alpha(palette().bg_deep, 0.55f))
        .child(div().padding(0, 0, 2, 0).child(mono_caps_text("Нагрузка", 10, 1.4f, muted)))
        .child(level_meter("ЦП", cpu / 100, std::to_string(whole(cpu)) + "%"))
        .child(level_meter("ОЗУ", mem / 550, mem > 0 ? std::to_string(whole(mem)) + " МБ" : std::string("—")))
        .child(div().row().justify_end().child(
            text("весим " + std::to_string(whole(mem)) + " МБ")
                .font("Consolas")
                .text_size(10)
                .color(muted)
                .opacity(0.65f)));
}

// Children stack from top to bottom in the order they are added, so the order of the calls is the
// layout.
Element render_sidebar(AppView& app, Window& window) {
    const auto& sel = app.servers.current_server;
    Element side = div("sidebar");
    // The body's zero minimum height lets it shrink and scroll inside itself. Without it a long
    // list could push the blocks below out of the window.
    panel_background(side).col()
        .w(240)
        .h(pct(100))
        .fixed()
        .border_w(0, 1, 0, 0)
        .border_color(palette().border_subtle)
        .child(render_head(app))
        .child(div().flex1().min_h(0).child(sel ? render_channel_list(app, *sel, window) : render_dm_body(app)));
    // The chip can have another place, so it is drawn here only when the sidebar is the chosen
    // one.
    if (load_chip_place(app) == LoadChipPlace::Sidebar)
        side.child(div().fixed().col().padding(6, 8, 8, 8).child(render_load_chip(app)));
    // Needs only a channel, not a session, so the block is already there while connecting.
    if (app.voice.voice_channel) side.child(render_voice_block(app, *app.voice.voice_channel));
    return side.child(render_user_bar(app));
}

// Changes the given element and returns that same element, so a caller can go on chaining calls on
// it.
Element& panel_background(Element& e) {
    const Background b = panel_gradient();
    return e.gradient(b.angle, b.a, b.b);
}

}  // namespace tamvex::ui
