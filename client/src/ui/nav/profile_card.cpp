// The profile card: what it shows of a user and what its buttons and menu rows do.
#include "ui/nav/profile_card.h"
#include "ui/kit/frame_boxes.h"
#include "ui/kit/identity.h"
#include "ui/kit/looks.h"

#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/clipboard_export.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/sfx/commands.h"
#include "app/social/activity.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "images/image_cache.h"
#include "links/embed_links.h"
#include "lists/collectors.h"
#include "records/permissions.h"
#include "records/profile.h"
#include "records/read.h"
#include "tfw/input.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/action_buttons.h"
#include "ui/kit/animate.h"
#include "ui/kit/button.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/member_entries.h"
#include "ui/kit/overlay.h"
#include "ui/kit/widgets.h"
#include "ui/nav/nav.h"
#include "ui/nav/nav_menus.h"
#include "ui/text/dates.h"
#include "ui/text/format.h"
#include "util/bidi.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Both the panel's width and the placing beside the anchor use this value, so the room tested for
// is the room the card takes.
constexpr float kCardWidth = 340;

// The width a menu row needs to show `label` whole: its text (14 px, weight 500), the 16 px icon,
// the 10 px gap and 10 px of padding on each side, and a pixel against rounding.
float menu_row_width(std::string_view label) {
    // A label measuring 200 px needs 247: the fixed parts add up to 47.
    return text_line_width(label, 14, 500) + 16 + 10 + 20 + 1;
}

// The card a handler was built for, or none when it closed or now shows another opening.
ProfileCard* same_card(AppView& app, std::uint64_t serial) {
    // The serial tells openings apart even when the same user is shown again. The pointer leads
    // into the stored card and is valid only until that card is closed or replaced.
    auto& c = app.social.profile_card;
    return c && c->serial == serial ? &*c : nullptr;
}

// Handlers act between frames on the card they were drawn with; a card closed meanwhile is left.
template <class F>
auto on_card(AppView& app, std::uint64_t serial, F f) {
    // The click is stopped before the card is checked, so even a click meant for a closed card
    // does not pass on to what lies underneath. A redraw is asked for after each action that ran,
    // so the actions need not do it themselves.
    return [&app, serial, f = std::move(f)](ClickEvent& e) {
        e.stop_propagation();
        if (!same_card(app, serial)) return;
        f(app);
        app.notify();
    };
}

const Member* member_of(const Server* server, std::string_view tid) {
    // A null server is accepted, so the result of a server lookup can be passed straight in. The
    // returned pointer leads into the member list and is meant for use within the same call or
    // frame.
    if (!server) return nullptr;
    for (const Member& m : server->members)
        if (m.tid.view() == tid) return &m;
    return nullptr;
}

void open_roles_for(AppView& app, std::optional<std::int64_t> server_id, const std::string& user_id) {
    // The card is closed first, so user_id must not refer to the card's own copy; the handlers
    // pass the string they captured.
    close_profile_card(app);
    if (!server_id) return;
    // Membership is checked again at the click, as the user may have left the server since the
    // card was drawn. Then the card just closes.
    if (member_of(app.servers.find_server(*server_id), user_id))
        open_member_roles_dialog(app, *server_id, user_id);
}

Element menu_separator() {
    return div().h(1).margin(4, 6, 4, 6).fixed().bg(palette().border_subtle);
}

}  // namespace

Element profile_section(std::string title) {
    // Only the heading is inside; the caller adds the section's content as further children below
    // it.
    return div()
        .col()
        .margin(14, 0, 0, 0)
        .child(div().margin(0, 0, 6, 0).child(mono_caps_text(title, 10, 1.2f, palette().fg_dim)));
}

CardLooks card_looks() {
    // Taken from the current palette at each call and not stored, so a change of theme shows with
    // the next frame.
    const Palette& pal = palette();
    return CardLooks{.card = pal.bg_mid,
                     .panel = pal.panel,
                     .bright = pal.fg_secondary,
                     .fg = pal.fg,
                     .dim = pal.fg_dim,
                     .accent = pal.accent};
}

Element profile_server_icon(AppView& app, std::string_view name, std::string_view icon_path, float size) {
    const CardLooks looks = card_looks();
    Element box = div().size(size).fixed().overflow_hidden().row().center();
    // The picture is used only when the cache already has it ready. Until then, and with no path
    // or no cache, the box falls through to the initials.
    if (!is_blank(icon_path) && app.images) {
        ImageLookup got = lookup_avatar(*app.images, app.session.api.file_url(icon_path));
        if (got.ready()) return box.child(img_of(got).w(pct(100)).h(pct(100)));
    }
    // The letters scale with the box but stay at 8 px or more: a 20 px icon would give 7.6 and
    // gets 8, a 26 px one gets 9.88.
    return box.gradient(135, with_alpha(looks.accent, 0.5f), with_alpha(looks.accent, 0.15f))
        .child(text(links::name_initials(name))
                   .font("Consolas")
                   .text_size(std::max(0.38f * size, 8.f))
                   .weight(700)
                   .color(looks.fg));
}

void insert_into_composer(AppView& app, std::string_view text) {
    TextInput& in = composer_input(app);
    // Text selected in the composer is replaced by the inserted text. Focus follows, so the user
    // can type on from there.
    in.replace_selection(text);
    in.focus();
}

void close_profile_card_outside(AppView& app, QPointF pos) {
    if (!app.social.profile_card) return;
    // These are the bounds recorded when the card was last rendered, not ones worked out for this
    // press.
    const AnchorBox& b = layer_memory(app.layers).profile_card_bounds;
    // The left and top edges count as inside, the right and bottom ones as outside: with x 688 and
    // width 340, a press at 1028 closes the card. A width of 0 means nothing has been recorded
    // yet, and then a press anywhere closes it.
    if (b.w > 0 && pos.x() >= b.x && pos.x() < b.x + b.w && pos.y() >= b.y && pos.y() < b.y + b.h) return;
    close_profile_card_by_press(app);
}

namespace {

// One activity's box, or none for a type or title the card cannot show.
std::optional<Element> activity_box(const Json& a, const CardLooks& looks) {
    if (!a.is_object()) return std::nullopt;
    // Returns null for a key that is absent or holds something other than a string, so odd data
    // hides a line and does not throw. The pointer leads into the activity itself.
    auto str = [&](const char* key) -> const std::string* {
        auto it = a.find(key);
        return it != a.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* type = str("type");
    if (!type) return std::nullopt;
    const bool game = *type == "game";
    std::string_view label, sign;
    if (game)
        label = "Играет в", sign = "🎮";
    else if (*type == "music")
        label = "Слушает", sign = "♫";
    else if (*type == "watch")
        label = "Смотрит", sign = "▶";
    else
        return std::nullopt;
    // A game is titled by its name. Music and video are titled by their details, with the name as
    // a fallback, and the name is shown again below as the program: details "Song" and name
    // "Player" give "Song" with "Player" in the last line.
    const std::string* title = game ? str("name") : (str("details") ? str("details") : str("name"));
    if (!title || title->empty()) return std::nullopt;
    const std::string* state = str("state");
    const std::string* app_name = game ? nullptr : str("name");
    Element box =
        div()
            .col()
            .gap(3)
            .padding(9, 11)
            .bg(with_alpha(looks.panel, 0.88f))
            .border(1, palette().border_subtle)
            .child(text(std::string(sign) + " " + std::string(label)).text_size(13).color(looks.dim))
            .child(text(*title).text_size(13.5f).weight(600).color(looks.fg));
    if (state && !state->empty()) box.child(text(*state).text_size(12).color(looks.bright));
    if (app_name && !app_name->empty()) box.child(text(*app_name).text_size(11).color(looks.dim));
    return box;
}

// The roles the member holds in the card's server, highest first, and the "+" when the viewer may add.
std::optional<Element> roles_section(AppView& app, const Server& server, const Member* member,
                                     const Profile& shown, const std::string& uid, const CardLooks& looks,
                                     std::uint64_t serial) {
    std::vector<const Role*> roles;
    // Generic because the member record and the loaded profile may keep their ids in different
    // containers. An id with no matching role in the server is dropped without a trace.
    auto take = [&](auto&& ids) {
        for (std::int64_t id : ids)
            for (const Role& r : server.roles)
                if (r.id == id) {
                    roles.push_back(&r);
                    break;
                }
    };
    // The member record in the server list takes precedence; the roles that came with the profile
    // are used only when the user is not found there.
    if (member)
        take(member->roles);
    else if (shown.member)
        take(shown.member->roles);
    // Roles with equal positions stay in the order of the id list, so the chips do not swap places
    // between frames.
    std::stable_sort(roles.begin(), roles.end(),
                     [](const Role* a, const Role* b) { return a->position > b->position; });
    const std::string& me = app.session.me.tid;
    // The "+" needs the member record itself, not just the profile's role list, besides the right
    // over the user and a role to give.
    const bool can_add = member && can_assign_roles(server, me, uid) && !assignable_roles(server, me).empty();
    // The section is left out entirely here. An empty list gets past this point only with the "+",
    // which is what the "Нет ролей" heading below goes with.
    if (roles.empty() && !can_add) return std::nullopt;
    Element chips = div().row().gap(4).wrap().items_center();
    for (const Role* r : roles) {
        // A colour that cannot be parsed leaves the dot in the dim text colour.
        const auto colour = parse_color(r->color);
        Element chip = div()
                           .row()
                           .h(24)
                           .min_w(0)
                           .padding(0, 8)
                           .gap(6)
                           .items_center()
                           .bg(palette().tint(0.035f))
                           .border(1, palette().border_subtle)
                           .text_size(12)
                           .weight(600)
                           .color(looks.bright)
                           .child(div().size(8).fixed().bg(colour ? looks::rgb(*colour) : looks.dim));
        if (!is_blank(r->icon)) chip.child(text(r->icon).font("Segoe UI Emoji").text_size(12));
        // One line on the chip's 24 px: a long name is cut, not wrapped below the chip.
        chips.child(chip.child(text(r->name).min_w(0).nowrap().ellipsis()));
    }
    // The action copies the server and user ids, because the references this function received are
    // not kept after the frame.
    if (can_add)
        chips.child(div("uprof-role-add")
                        .h(24)
                        .padding(0, 8)
                        .row()
                        .center()
                        .border(1, palette().border)
                        .dashed()
                        .text_size(14)
                        .color(looks.dim)
                        .cursor_pointer()
                        .hover(StyleRef().border_color(looks.accent).color(looks.accent))
                        .tooltip_text("Роли")
                        .child(text("+"))
                        .on_click(on_card(app, serial, [sid = server.id, uid](AppView& v) {
                            open_roles_for(v, sid, uid);
                        })));
    return profile_section(roles.empty() ? "Нет ролей" : "Роли").child(std::move(chips));
}

// What the card shows, worked out once a frame: the loaded profile or the brief it was opened
// with, the names, the presence and the colours.
struct CardView {
    // Refers to the card stored in the app, so a view must not outlive the frame it was made for.
    // Handlers take copies of the values they need.
    const ProfileCard& card;
    CardLooks looks;
    std::uint64_t serial = 0;
    bool own = false;
    bool loaded = false;
    // A copy and not a reference, because for the own user some of its fields are overwritten with
    // the session's.
    Profile shown;
    const Server* server = nullptr;
    const Member* member = nullptr;
    // The name everybody sees; `name` below may be the viewer's private alias for the user, and
    // nick_shown says that it is.
    std::string public_name;
    std::string name;
    bool nick_shown = false;
    std::string presence;
    bool owner = false;
    std::optional<Hsla> profile_colour;
    // The colour round the avatar and its presence dot, close to the panel's own so that both look
    // cut out of the banner.
    Hsla ring;
    bool has_banner = false;
    float banner_h = 76;
};

CardView card_view(AppView& app, const ProfileCard& card) {
    CardView c{.card = card, .looks = card_looks(), .serial = card.serial};
    const std::string& me = app.session.me.tid;
    c.own = card.user_id == me;
    // Until the profile has arrived only the brief's fields are filled. The relation, the shared
    // servers and the join date are then empty because they are unknown, not because there are
    // none.
    c.loaded = card.profile.has_value();
    Profile& shown = c.shown;
    if (c.loaded)
        shown = *card.profile;
    else {
        shown.tid = card.user_id;
        shown.login = card.brief.login;
        shown.display = card.brief.display;
        shown.avatar = card.brief.avatar;
        shown.custom_status = card.brief.custom_status;
    }
    // For the own user the session's values win even over a loaded profile, so the card agrees
    // with the rest of the interface after an edit.
    if (c.own) {
        shown.login = app.session.me.login;
        shown.display = app.session.me.display;
        shown.avatar = app.session.me.avatar;
        shown.custom_status = app.session.me.custom_status;
    }
    // May be null although the card names a server, for example after it was left. The sections
    // and menu rows that need a server test this pointer and not the card's id.
    c.server = card.server ? app.servers.find_server(*card.server) : nullptr;
    c.member = member_of(c.server, card.user_id);
    // A blank display name falls back to the login.
    c.public_name = is_blank(shown.display) ? shown.login : shown.display;
    c.name = c.public_name;
    // The own card never takes an alias, and a blank alias counts as none, so nick_shown is set
    // only together with a name that really replaces the public one.
    if (!c.own)
        if (auto n = app.social.friend_aliases.find(card.user_id);
            n != app.social.friend_aliases.end() && !is_blank(n->second))
            c.name = n->second, c.nick_shown = true;
    c.presence = c.own ? app.session.my_status : user_presence(app, card.user_id, card.server);
    // The presence that came with the profile is used only when the locally known one says
    // offline. Any other local state is kept.
    if (!c.own && c.presence == "offline" && !shown.presence.empty()) c.presence = shown.presence;
    // The owner is recognised by the server's owner id or by the member's role word. An empty
    // owner id is excluded first, so it cannot match an empty user id.
    c.owner = c.server && ((!c.server->owner.empty() && c.server->owner == card.user_id) ||
                           (c.member && c.member->role.view() == "owner"));
    // The accent comes first and the banner colour is the fallback. When neither can be parsed,
    // the panel and its border take the theme's colours.
    if (auto accent = parse_color(shown.accent))
        c.profile_colour = looks::rgb(*accent);
    else if (auto b = parse_color(shown.banner_color))
        c.profile_colour = looks::rgb(*b);
    c.ring = c.profile_colour ? mix_colors(*c.profile_colour, c.looks.card, 0.13f) : c.looks.card;
    c.has_banner = !is_blank(shown.banner);
    // The avatar, the "more" button and the menu are all placed from this height. With a picture
    // the avatar starts at 135 − 46 = 89, without one at 76 − 46 = 30.
    c.banner_h = c.has_banner ? 135 : 76;
    return c;
}

Element card_banner(AppView& app, Window& window, const CardView& c) {
    const Profile& shown = c.shown;
    const Hsla grad_from = with_alpha(c.looks.accent, 0.55f), grad_to = with_alpha(c.looks.accent, 0.12f);
    Element banner = div().w(pct(100)).h(c.banner_h).fixed().overflow_hidden();
    if (c.has_banner) {
        // The scale asked for stays between 1 and 2: 1.25 is passed as it is, 3 becomes 2.
        const float s = std::clamp(float(window.scale_factor()), 1.f, 2.f);
        ImageLookup got;
        // Without an image cache the lookup stays empty and the gradient is drawn, as while the
        // picture is loading. The picture is 338 wide, the card's 340 less the border of 1 px on
        // each side.
        if (app.images) got = lookup_card_banner(*app.images, app.session.api.file_url(shown.banner), s);
        if (got.ready())
            banner.child(img_of(got).w(338).h(135));
        else
            banner.gradient(135, grad_from, grad_to);
    } else if (auto rgb = parse_color(shown.banner_color)) {
        // The plain colour applies only to a profile without a banner picture; one whose picture
        // is not ready gets the gradient even if it has a colour.
        banner.bg(looks::rgb(*rgb));
    } else {
        banner.gradient(135, grad_from, grad_to);
    }
    return banner;
}

// The name with the crown, the login with the own name for the user, and the custom status.
void add_card_identity(Element& body, const CardView& c) {
    const Palette& pal = palette();
    const CardLooks& looks = c.looks;
    // The name may shrink below its natural width, so a long one does not push the crown out of
    // the row.
    body.child(
        div()
            .row()
            .gap(6)
            .items_center()
            .child(text(c.name).min_w(0).text_size(20).line_height(24).weight(800).color(looks.fg))
            .when(c.owner, [&](Element& e) {
                e.child(
                    div("uprof-crown").tooltip_text("Владелец сервера").child(icon("crown", 17, pal.gold)));
            }));
    Element login_row = div()
                            .row()
                            .margin(3, 0, 0, 0)
                            .gap(6)
                            .wrap()
                            .items_center()
                            .text_size(13)
                            .color(looks.bright)
                            .child(text("@" + c.shown.login).font("Consolas"));
    // Shown only when the heading is the viewer's alias, so that the public name stays visible.
    // The name is isolated because one written right to left could otherwise reorder the words
    // before it.
    if (c.nick_shown)
        login_row.child(div("uprof-real")
                            .row()
                            .gap(4)
                            .items_center()
                            .color(looks.dim)
                            .tooltip_text("Своё имя видишь только ты")
                            .child(text("•"))
                            .child(icon("pencil", 12, looks.dim))
                            .child(text("у всех — " + isolated(c.public_name))));
    body.child(std::move(login_row));
    // Trimmed first, so a status made of spaces draws no empty box.
    if (const std::string_view status = trim_ws(c.shown.custom_status); !status.empty())
        body.child(div("uprof-status")
                       .margin(10, 0, 0, 0)
                       .padding(7, 10)
                       .bg(pal.tint(0.035f))
                       .border(1, pal.border_subtle)
                       .child(text(status).text_size(13).line_height(17.5f).color(looks.fg)));
}

// The avatar over the banner's edge, with the presence dot.
Element card_avatar(AppView& app, const CardView& c) {
    // Half of the 92 px lies over the banner and half below it, as the top is 46 above the
    // banner's edge. The padding of 5 on each side leaves 82 for the picture, and that padding is
    // what shows as the ring.
    return div("uprof-av")
        .absolute()
        .left(14)
        .top(c.banner_h - 46)
        .size(92)
        .padding(5)
        .bg(c.ring)
        .tooltip_text(presence_label(c.presence))
        .child(render_avatar(app, c.shown.avatar, 82))
        .child(div("uprof-dot")
                   .absolute()
                   .right(3)
                   .bottom(3)
                   .size(20)
                   .border(4, c.ring)
                   .bg(presence_color(c.presence)));
}

// The activities, the text about the user, the server's join date and the roles.
void add_card_about(AppView& app, Element& body, const CardView& c) {
    const Profile& shown = c.shown;
    const CardLooks& looks = c.looks;
    // An offline user shows no activity, even if some are still stored. The presence tested is the
    // final one, after the profile's fallback.
    if (c.presence != "offline") {
        const Json acts = activities_of_user(app, c.card.user_id);
        // Each activity gets a section of its own, and those without a usable type or title are
        // skipped together with their heading.
        for (const Json& a : acts)
            if (auto box = activity_box(a, looks))
                body.child(profile_section("Активность").child(std::move(*box)));
    }
    if (!is_blank(shown.bio))
        body.child(profile_section("О себе").child(
            text(trim_ws(shown.bio)).text_size(13.5f).line_height(19.5f).color(looks.bright)));
    // The date comes with the loaded profile, the name and icon from the server list, so both must
    // be there. A join time below 1 counts as unknown and is not shown as a date.
    if (c.server && shown.member && shown.member->joined_at >= 1)
        body.child(profile_section("Участник сервера с")
                       .child(div("uprof-joined")
                                  .row()
                                  .gap(8)
                                  .items_center()
                                  .child(profile_server_icon(app, c.server->name, c.server->icon, 20))
                                  .child(text(format_date_full(shown.member->joined_at))
                                             .text_size(13)
                                             .color(looks.bright))));
    if (c.server)
        if (auto roles = roles_section(app, *c.server, c.member, shown, c.card.user_id, looks, c.serial))
            body.child(std::move(*roles));
}

// The servers and friends the viewer shares with the user.
void add_card_mutuals(AppView& app, Element& body, const CardView& c) {
    const Palette& pal = palette();
    const Profile& shown = c.shown;
    const CardLooks& looks = c.looks;
    if (!shown.mutual_servers.empty()) {
        // The negative side margins cancel the rows' 6 px of padding: icons line up with the
        // heading, while the hover background reaches a little past it.
        Element rows = div().col().gap(1).margin(0, -6, 0, -6);
        for (std::size_t i = 0; i < shown.mutual_servers.size(); ++i) {
            const MutualServer& ms = shown.mutual_servers[i];
            // The position in the list makes the id unique within the card; two shared servers may
            // have the same name.
            rows.child(div("uprof-ms" + std::to_string(i))
                           .row()
                           .w(pct(100))
                           .padding(5, 6)
                           .gap(10)
                           .items_center()
                           .text_size(13)
                           .weight(600)
                           .color(looks.bright)
                           .cursor_pointer()
                           .hover(StyleRef().bg(pal.tint(0.05f)).color(looks.fg))
                           .child(profile_server_icon(app, ms.name, ms.icon, 26))
                           .child(text(ms.name).min_w(0).nowrap().ellipsis())
                           .on_click(on_card(app, c.serial, [sid = ms.id](AppView& v) {
                               // The card closes in any case, and the server is opened only if it
                               // is still in the list. Its id was copied, as closing the card
                               // discards the profile it came from.
                               close_profile_card(v);
                               if (v.servers.find_server(sid)) open_server_view(v, sid);
                           })));
        }
        body.child(profile_section("Общие серверы — " + std::to_string(shown.mutual_servers.size()))
                       .child(std::move(rows)));
    }
    if (!shown.mutual_friends.empty()) {
        Element row = div().row().gap(4).wrap();
        for (std::size_t i = 0; i < shown.mutual_friends.size(); ++i) {
            const UserBrief& f = shown.mutual_friends[i];
            // These avatars have no click action. The tooltip label is worked out with the
            // viewer's own aliases for friends.
            row.child(div("uprof-mf" + std::to_string(i))
                          .tooltip_text(user_label(app.social.friend_aliases, f))
                          .child(render_avatar(app, f.avatar, 28)));
        }
        body.child(profile_section("Общие друзья — " + std::to_string(shown.mutual_friends.size()))
                       .child(std::move(row)));
    }
}

// The action buttons.
// Three buttons (a request to answer beside "Написать") do not fit one line: the row wraps and
// each button is at least as wide as its label; the room left is shared equally.
Element card_actions(AppView& app, const CardView& c) {
    const ProfileCard& card = c.card;
    const std::uint64_t serial = c.serial;
    const std::string& relation = c.shown.friend_;
    Element actions = div("uprof-actions").row().wrap().margin(16, 0, 0, 0).gap(8);
    const auto action_button = [](std::string_view id, std::string_view icon_name, std::string_view label,
                                  bool accent) {
        return kit::button({.id = id,
                            .look = accent ? kit::Look::Accent : kit::Look::Outline,
                            .size = kit::Size::Medium,
                            .face = kit::Face::Caps,
                            .icon = icon_name,
                            .label = label})
            .flex1()
            .basis(kAuto);
    };
    // Only the look changes while a friend request is under way; the buttons keep their handlers.
    if (card.friend_busy) actions.opacity(0.6f);
    const std::string uid = card.user_id;
    // The own card has the edit button alone, since writing to oneself and friend requests make no
    // sense there.
    if (c.own) {
        actions.child(action_button("uprof-edit", "pencil", "Редактировать профиль", true)
                          .on_click(on_card(app, serial, [](AppView& v) {
                              close_profile_card(v);
                              open_settings(v, SettingsSection::Profile);
                          })));
    } else {
        // Writing is offered when there is some link to the user: friendship, a shared server, or
        // a server the card was opened from. The last one also works before the profile has
        // loaded.
        if (relation == "friend" || !c.shown.mutual_servers.empty() || c.server)
            actions.child(action_button("uprof-dm", "send", "Написать", true)
                              .on_click(on_card(app, serial, [uid](AppView& v) {
                                  close_profile_card(v);
                                  open_dm(v, uid);
                              })));
        // The word names the action to carry out and is copied into the handler. The card stays
        // open, so the buttons can change with the relation.
        auto friend_button = [&](std::string_view id, std::string_view icon_name, std::string_view label,
                                 bool accent, std::string word) {
            actions.child(
                action_button(id, icon_name, label, accent).on_click(on_card(app, serial, [word](AppView& v) {
                    profile_friend_action(v, word);
                })));
        };
        // Without the loaded test a friend would briefly be offered "В друзья", because the
        // relation is also empty while only the brief is known.
        if (c.loaded && relation.empty()) friend_button("uprof-add", "user-plus", "В друзья", false, "add");
        // An incoming request gets two answers, of which accepting is the highlighted one. For an
        // existing friend none of these branches applies; removal is in the menu.
        if (c.loaded && relation == "incoming") {
            friend_button("uprof-acc", "check", "Принять заявку", true, "accept");
            friend_button("uprof-dec", "", "Отклонить", false, "decline");
        }
        if (c.loaded && relation == "outgoing")
            friend_button("uprof-cancel", "", "Отменить заявку", false, "cancel");
    }
    return actions;
}

// The "more" button over the banner that opens the menu.
Element card_menu_button(AppView& app, const CardView& c) {
    const Palette& pal = palette();
    // At 30 px high and starting 38 above the banner's edge, the button ends 8 px above it. While
    // the menu is open it keeps the darker background it otherwise has only under the pointer.
    return div("uprof-more")
        .absolute()
        .right(14)
        .top(c.banner_h - 38)
        .size(30)
        .row()
        .center()
        .cursor_pointer()
        .bg(with_alpha(pal.black, c.card.menu_open ? 0.7f : 0.45f))
        .hover(StyleRef().bg(with_alpha(pal.black, 0.7f)))
        .tooltip_text("Ещё")
        .child(icon("more", 16, pal.white))
        .on_click(on_card(app, c.serial, [](AppView& v) { toggle_profile_card_menu(v); }));
}

Element card_menu(AppView& app, const CardView& c) {
    const ProfileCard& card = c.card;
    const std::uint64_t serial = c.serial;
    const std::string& me = app.session.me.tid;
    const std::string& relation = c.shown.friend_;
    const std::string uid = card.user_id;
    const std::string& public_name = c.public_name;
    const Server* server = c.server;
    const Member* member = c.member;
    Element menu = div("uprof-menu");
    // The menu starts 4 px above the banner's edge, which is 4 px below the button, and shares the
    // button's right edge.
    menu.col()
        .absolute()
        .right(14)
        .top(c.banner_h - 4)
        .min_w(230)
        .padding(4)
        .bg(c.looks.panel)
        .border(1, palette().border)
        .shadows(theme_popup_shadows());
    // Row ids count up in the order the rows are added, so the same row can have a different id
    // when others above it appear or vanish.
    std::uint64_t next = 900;
    float widest = 0;
    auto add_row = [&](std::string_view icon_name, std::string label, bool danger, auto action,
                       std::string_view tip = {}) {
        // Measured before the next line moves the label away. The widest row then sets the menu's
        // width: 247 for a row gives 257, the extra 10 being the menu's padding of 4 and border of
        // 1 on both sides.
        widest = std::max(widest, menu_row_width(label));
        Element row = menu_item_owned(next++, icon_name, std::move(label), danger);
        if (!tip.empty()) row.tooltip_text(tip);
        menu.child(std::move(row).on_click(on_card(app, serial, std::move(action))));
    };
    const std::string login = c.shown.login;
    // Being a member is judged by the card's server, but whether a mention can be written depends
    // on the conversation that is open.
    if (!c.own && member && mention_allowed(app)) {
        add_row("at", "Упомянуть", false, [login](AppView& v) {
            // The card is closed first, so the composer that takes the text and the focus is not
            // left behind an open card.
            close_profile_card(v);
            insert_into_composer(v, "@" + login + " ");
        });
        menu.child(menu_separator());
    }
    // Reading *card.server in the action is allowed because the server pointer is set only when
    // the card names a server. The row stands outside the test for the own card, so the role
    // rights alone decide.
    if (server && member && can_assign_roles(*server, me, uid) && !assignable_roles(*server, me).empty())
        add_row("shield", "Роли…", false,
                [sid = *card.server, uid](AppView& v) { open_roles_for(v, sid, uid); });
    if (!c.own) {
        // The same rows as in the user menu, rebuilt in the card's style. Nothing is added for
        // someone who is not a friend.
        for (CtxMenuItem& item :
             friend_nick_menu_items(app, UserBrief{uid, c.shown.login, "", c.shown.display, ""}))
            add_row(item.icon.empty() ? "pencil" : item.icon, item.label, false,
                    [action = item.action](AppView& v) {
                        // The menu is closed before the item's own action runs. That action finds
                        // the view by itself, so it is only checked for being there and being
                        // callable.
                        close_profile_card_menu(v);
                        if (action && *action) (*action)();
                    });
        // The row names the opposite of the current state, and the action passes that new state on
        // explicitly. The public name is copied, as the view it comes from is gone by the time of
        // the click.
        if (is_dnd_bypassed(app, uid)) {
            add_row("bell-off", "Не уведомлять в «Не беспокоить»", false, [uid, public_name](AppView& v) {
                close_profile_card_menu(v);
                toggle_dnd_bypass(v, uid, false, public_name);
            });
        } else {
            add_row(
                "bell", "Уведомлять в «Не беспокоить»", false,
                [uid, public_name](AppView& v) {
                    close_profile_card_menu(v);
                    toggle_dnd_bypass(v, uid, true, public_name);
                },
                "Сообщения и звонки — со звуком даже в DND");
        }
        if (relation == "friend")
            add_row("trash", "Удалить из друзей", true,
                    [brief = UserBrief{uid, c.shown.login, "", c.shown.display, ""}](AppView& v) {
                        // Only the menu closes here, so the card stays behind the confirmation,
                        // and the brief was copied for the dialog.
                        close_profile_card_menu(v);
                        confirm_remove_friend(v, brief);
                    });
        if (server && member && can_kick_member(*server, me, uid))
            add_row("exit", "Исключить с сервера", true, [sid = *card.server, uid](AppView& v) {
                // Here the whole card closes and not just its menu, since it shows the user as a
                // member of the server they may be removed from.
                close_profile_card(v);
                confirm_kick_member(v, sid, uid);
            });
        menu.child(menu_separator());
    }
    // The two copy rows are there for everyone, the own user included. The login is copied with
    // the "@" in front.
    add_row("at", "Копировать имя пользователя", false, [login](AppView& v) {
        close_profile_card_menu(v);
        copy_and_report(v, "@" + login, "Скопировано");
    });
    add_row("tag", "Копировать ID", false, [uid](AppView& v) {
        close_profile_card_menu(v);
        copy_and_report(v, uid, "ID " + uid + " скопирован");
    });
    // At least 230, and as wide as its longest label (with its padding and border).
    menu.min_w(std::max(230.f, widest + 10));
    return menu;
}

// Beside the anchor, to its left when the right side has no room, inside the window by 10 px.
// The height is the card's last laid-out one: the same opening rarely changes it.
Element place_card(AppView& app, Window& window, const ProfileCard& card, Element panel) {
    const QSizeF size = window.logical_size();
    const float vw = float(size.width()), vh = float(size.height());
    // The same limit as the panel's own maximum height, so the height assumed here is never larger
    // than what can be drawn. In a window of 800 it is 780.
    const float max_h = std::max(vh - 20, 200.f);
    const AnchorBox& last = layer_memory(app.layers).profile_card_bounds;
    // With no recorded size the height counts as 0, so only the anchor and the window's edges
    // place the card. Once its bounds are known, a card near the bottom is moved up to fit.
    const float h = last.w > 0 ? std::min(last.h, max_h) : 0.f;
    // In a window 1280 wide, an anchor at 300 with width 16 gives 328, and the card fits there. An
    // anchor at 1040 with width 232 gives 1284, past the edge, so the card goes to 1040 − 12 − 340
    // = 688.
    float x = card.x + card.w + 12;
    if (x + kCardWidth > vw - 10) x = card.x - 12 - kCardWidth;
    // The upper bound is held at 10 or more because std::clamp needs it not to be below the lower
    // one. In a window too narrow for the card it starts at 10 and runs over the right edge.
    x = std::clamp(x, 10.f, std::max(10.f, vw - 10 - kCardWidth));
    // The card starts 20 px above the anchor but not above 46, as long as it fits. In a window 800
    // high, a card of 500 anchored at 400 would start at 380 and is moved up to 290; the fit at
    // the bottom wins over the 46.
    const float y = std::clamp(std::max(card.y - 20, 46.f), 10.f, std::max(10.f, vh - 10 - h));
    // The card's serial goes to the animation, so a new opening is told apart from further frames
    // of the same one.
    return div("uprof-place")
        .absolute()
        .left(x)
        .top(y)
        .layer(2)
        .child(animate_in(std::move(panel), "uprof-in", card.serial, AnimKind::Panel));
}

}  // namespace

std::optional<Element> render_profile_card(AppView& app, Window& window) {
    const auto& state = app.social.profile_card;
    if (!state) return std::nullopt;
    // The view refers to the stored card, so nothing below may close or replace it before the
    // frame is built. Changes to the card happen in the click handlers.
    const CardView c = card_view(app, *state);

    // The top padding of 54 keeps the text clear of the avatar, which reaches 46 px below the
    // banner, and leaves 8 px between them.
    Element body = div().col().padding(54, 16, 16, 16);
    add_card_identity(body, c);
    add_card_about(app, body, c);
    add_card_mutuals(app, body, c);
    body.child(card_actions(app, c));

    Element panel = div("uprof");
    panel.col()
        .relative()
        .w(kCardWidth)
        .max_h(std::max(float(window.logical_size().height()) - 20, 200.f))
        .scroll_y()
        .border(1, c.profile_colour ? with_alpha(*c.profile_colour, c.profile_colour->a * 0.75f)
                                    : palette().border)
        .shadows(theme_popup_shadows());
    // What lies over the banner is placed in the scrolled content, so it scrolls along with it:
    // placed in the panel itself, it stayed put over the sections scrolling under it.
    Element content = div("uprof-in");
    content.col()
        .relative()
        .no_shrink()
        .child(card_banner(app, window, c))
        .child(body)
        .child(card_avatar(app, c))
        .child(card_menu_button(app, c));
    // Placed in the content like the button that opens it, so the two stay together while the card
    // scrolls.
    if (c.card.menu_open) content.child(card_menu(app, c));
    panel.child(std::move(content));
    // With a colour of its own the profile tints the top of the panel, fading to the plain card
    // colour at the bottom.
    if (c.profile_colour)
        panel.gradient(180, mix_colors(*c.profile_colour, c.looks.card, 0.16f), c.looks.card);
    else
        panel.bg(c.looks.card);
    // The recorded box is what the test for presses outside reads, and what placing the card takes
    // its height from. It has to be attached before the panel is moved into the placing call
    // below.
    record_box(panel, FrameBox::ProfileCard);
    return place_card(app, window, c.card, std::move(panel));
}

}  // namespace tamvex::ui
