// The friends page of the home view: adding a friend, the requests and the friends.
#include "ui/kit/identity.h"
#include "ui/nav/nav.h"

#include "app/app_view.h"
#include "app/social/activity.h"
#include "app/social/friend_nick.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "lists/collectors.h"
#include "records/read.h"
#include "tfw/input.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "ui/kit/button.h"
#include "ui/kit/handlers.h"
#include "ui/kit/list_states.h"
#include "ui/kit/looks.h"
#include "ui/kit/widgets.h"
#include "ui/nav/nav_menus.h"
#include "ui/nav/nav_style.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <tuple>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Section heading inside the scrolled list, with more room above (14) than below (2) so that it
// reads as belonging to the rows after it.
Element friends_caption(std::string text) {
    return div().margin(14, 0, 2, 0).child(mono_caps_text(text, 11, 1.1f, palette().fg_dim));
}

// Shared frame for incoming, outgoing and friend rows: avatar, two lines of text, then the
// caller's buttons in the order given. The callers differ only in id, actions and is_friend, which
// is handed on to friend_row_press and changes nothing in the drawing here.
Element render_friend_row(AppView& app, std::string_view id, const UserBrief& user, std::vector<Element> actions,
                          bool is_friend) {
    const Palette& pal = palette();
    const std::string presence = user_presence(app, user.tid, std::nullopt);
    // A view, not a copy: it is used only while the row is being built, and the text that ends up
    // in the row is copied into second.
    const std::string_view status = trim_ws(user.custom_status);
    std::optional<std::string> activity;
    // Activity is looked up only for people who are not offline, so an offline friend falls
    // through to the custom status and then to the presence label.
    if (presence != "offline") activity = format_activity_line(app, user.tid);
    // The second line takes the first of activity, custom status and presence label that exists.
    // An offline user with the status " back soon " shows "back soon"; with a blank status the
    // same user shows the label for "offline".
    const std::string second = activity            ? *activity
                               : status.empty()    ? std::string(presence_label(presence))
                                                   : std::string(status);
    // The tid in the id keeps the avatars of different people apart. The click handler copies
    // user, because it runs after this function has returned and the list the reference came from
    // may have changed by then.
    Element avatar = div("fr-av-" + user.tid);
    avatar.cursor_pointer()
        .child(render_avatar_with_status(app, user.avatar, 36, presence, 12, palette().content_bg))
        .on_click([&app, user](ClickEvent& e) {
            // The card is anchored to a 36 by 36 box centred on the click, the size of the avatar.
            // A click at (100, 200) gives the box starting at (82, 182).
            open_profile_card(app, user, float(e.pos.x()) - 18, float(e.pos.y()) - 18, 36, 36);
        });
    // The buttons keep their full width; when space is short the text column, which has a minimum
    // width of 0, gives way and its lines end in an ellipsis.
    Element row_actions = div().row().gap(6).items_center().no_shrink();
    for (Element& a : actions) row_actions.child(a);
    Element row = div(id);
    row.row()
        .padding(9, 12)
        .gap(12)
        .items_center()
        .fixed()
        .bg(pal.tint(0.035f))
        .border(1, pal.border_subtle)
        .child(avatar)
        .child(div()
                   .col()
                   .flex1()
                   .min_w(0)
                   .child(text(nav_user_label(app, user))
                              .ellipsis()
                              .nowrap()
                              .text_size(14.5f)
                              .weight(600)
                              .color(pal.fg))
                   .child(text(second).ellipsis().nowrap().text_size(12).color(pal.fg_dim)))
        .child(row_actions);
    // The row supplies two callbacks: one gets a point and opens the user menu there, the other
    // gets a rectangle and anchors the profile card to it. Both receive the user as an argument
    // and capture only app, so they hold no pointer into the friend lists.
    friend_row_press(
        row, user, is_friend,
        [&app](const UserBrief& u, QPointF at) {
            open_user_menu(app, u, float(at.x()), float(at.y()), true);
        },
        [&app](const UserBrief& u, QRectF box) {
            open_profile_card(app, u, float(box.x()), float(box.y()), float(box.width()),
                              float(box.height()));
        });
    // Hover changes only colours. The border is 1 px wide in both states, so the row does not
    // shift under the pointer.
    return std::move(row).hover(
        StyleRef().bg(with_alpha(pal.accent, 0.08f)).border_color(with_alpha(pal.accent, 0.35f)));
}

// The page's header bar.
Element friends_header() {
    const Palette& pal = palette();
    // The header is the positioning parent of the 84 px accent line at the end. Being absolute,
    // that line takes no room in the row, and bottom(-1) lays it over the header's 1 px lower
    // border.
    Element header = div("friends-header");
    header.row()
        .h(48)
        .fixed()
        .padding(0, 16)
        .gap(10)
        .items_center()
        .relative()
        .bg(with_alpha(pal.black, 0.18f))
        .border_w(0, 0, 1, 0)
        .border_color(pal.border_subtle)
        .child(icon("friends", 22, pal.accent))
        .child(text("Друзья").text_size(15).weight(700).color(pal.fg))
        .child(div()
                   .h(16)
                   .padding(0, 6)
                   .row()
                   .items_center()
                   .border(1, pal.border)
                   .child(mono_caps_text("home", 9.5f, 1.33f, pal.fg_dim)))
        .child(div().flex1())
        .child(div()
                   .absolute()
                   .bottom(-1)
                   .left(0)
                   .w(84)
                   .h(1)
                   .bg(pal.accent)
                   .shadow(Shadow{with_alpha(pal.accent, 0.8f), 0, 0, 8, 0}));
    return header;
}

// The title, the login field and its button.
Element friend_add_block(AppView& app) {
    const Palette& pal = palette();
    // Taken by reference: the border colour and the drawn field must read the same TextInput, or
    // the focus highlight would not match the field being typed in.
    tfw::TextInput& input = friend_add_input(app);
    // The busy flag only dims the button to 60%. The click handler stays attached, so what a press
    // does during a running request is decided in send_friend_request.
    Element add_button = kit::button({.id = "fr-add",
                                      .look = kit::Look::Accent,
                                      .size = kit::Size::XLarge,
                                      .face = kit::Face::Caps,
                                      .label = "Добавить в друзья"})
                             .when(app.social.friend_add_busy, [](Element& e) { e.opacity(0.6f); })
                             .on_click([&app](ClickEvent&) { send_friend_request(app); });
    return div()
        .col()
        .gap(6)
        .child(section_header("Добавить друга"))
        .child(div()
                   .row()
                   .gap(10)
                   .items_center()
                   .margin(0, 0, 6, 0)
                   .child(div("fr-input")
                              .flex1()
                              .min_w(200)
                              .h(40)
                              .padding(0, 4)
                              .bg(pal.tint(0.035f))
                              .border(1, input.has_focus() ? with_alpha(pal.accent, 0.75f) : pal.border)
                              .row()
                              .items_center()
                              .child(tfw::input(input).w(pct(100))))
                   .child(std::move(add_button)));
}

// Shown when there are neither friends nor incoming requests. Outgoing requests alone do not hide
// it, so it can appear below them.
Element friends_empty() {
    return div("friends-empty")
        .col()
        .padding(26, 0, 8, 0)
        .gap(6)
        .items_center()
        .child(section_header("Тут пока тихо"))
        .child(text("Добавь друга по логину — и появится личный чат.").text_size(14).color(palette().fg_secondary));
}

// Both handlers copy the tid instead of keeping a reference to u, which points into the social
// state and may be gone once the request is answered. Ids carry the tid so that buttons in
// different rows stay distinct.
Element incoming_row(AppView& app, const UserBrief& u) {
    std::vector<Element> actions;
    actions.push_back(kit::button({.id = "fr-acc-" + u.tid,
                                   .look = kit::Look::Accent,
                                   .size = kit::Size::Small,
                                   .face = kit::Face::Caps,
                                   .icon = "check",
                                   .label = "Принять"})
                          .fixed()
                          .on_click([&app, tid = u.tid](ClickEvent&) { friend_action(app, tid, "accept"); }));
    actions.push_back(
        kit::button({.id = "fr-dec-" + u.tid,
                     .look = kit::Look::Outline,
                     .size = kit::Size::Small,
                     .face = kit::Face::Caps,
                     .icon = "close",
                     .label = "Отклонить"})
            .fixed()
            .on_click([&app, tid = u.tid](ClickEvent&) { friend_action(app, tid, "decline"); }));
    return render_friend_row(app, "fr-in-" + u.tid, u, std::move(actions), false);
}

// Same frame as an incoming request, but the only action is to withdraw it. The row id starts with
// "fr-out-", so it cannot clash with an incoming or friend row of the same person.
Element outgoing_row(AppView& app, const UserBrief& u) {
    std::vector<Element> actions;
    actions.push_back(kit::button({.id = "fr-can-" + u.tid,
                                   .look = kit::Look::Outline,
                                   .size = kit::Size::Small,
                                   .face = kit::Face::Caps,
                                   .icon = "close",
                                   .label = "Отменить"})
                          .fixed()
                          .on_click([&app, tid = u.tid](ClickEvent&) { friend_action(app, tid, "cancel"); }));
    return render_friend_row(app, "fr-out-" + u.tid, u, std::move(actions), false);
}

// The only row that passes is_friend as true. Its buttons go from writing a message to changing
// the private name to removal; the last two are bare icons, so their tooltips carry the meaning.
Element friend_row(AppView& app, const UserBrief& f) {
    const std::string& tid = f.tid;
    // The person's own display name, or the login when that is blank. It goes to the nickname
    // prompt, while the row's title comes from nav_user_label.
    const std::string label = !is_blank(f.display) ? f.display : f.login;
    std::vector<Element> actions;
    actions.push_back(kit::button({.id = "fr-dm-" + tid,
                                   .look = kit::Look::Outline,
                                   .size = kit::Size::Small,
                                   .face = kit::Face::Caps,
                                   .icon = "send",
                                   .label = "Написать"})
                          .fixed()
                          .on_click([&app, tid](ClickEvent&) { open_dm(app, tid); }));
    // Without a label the button is set to a 32 px square-like width, and its padding is cleared
    // so that the icon fits.
    actions.push_back(
        kit::button({.id = "fr-nick-" + tid,
                     .look = kit::Look::Outline,
                     .size = kit::Size::Small,
                     .face = kit::Face::Caps,
                     .icon = "pencil"})
            .fixed()
            .w(32)
            .padding(0, 0)
            .tooltip_text("Изменить имя (видишь только ты)")
            .on_click([&app, tid, label](ClickEvent&) { open_friend_nick_prompt(app, tid, label); }));
    // Captures the whole UserBrief, not just the tid, because the confirmation text needs the
    // person's name. Unlike declining or cancelling a request, removal goes through a confirmation
    // first.
    actions.push_back(kit::button({.id = "fr-rm-" + tid,
                                   .look = kit::Look::Danger,
                                   .size = kit::Size::Small,
                                   .face = kit::Face::Caps,
                                   .icon = "close"})
                          .fixed()
                          .w(32)
                          .padding(0, 0)
                          .tooltip_text("Удалить из друзей")
                          .on_click([&app, f](ClickEvent&) { confirm_remove_friend(app, f); }));
    return render_friend_row(app, "fr-f-" + tid, f, std::move(actions), true);
}

// One row of the page's list: the add block, a caption, the empty note or a person.
struct PageEntry {
    // The numeric values feed the row keys in render_friends_page: Add is 0, Caption 1, Empty 2,
    // Incoming 3, Outgoing 4, Friend 5. Inserting a kind in the middle changes the keys of those
    // after it.
    enum class Kind : std::uint8_t { Add, Caption, Empty, Incoming, Outgoing, Friend } kind;
    // Borrowed from the vectors in SocialState. It must be set for Incoming, Outgoing and Friend,
    // which page_entry dereferences, and stay null for the others, since key_of tells people from
    // other rows by it.
    const UserBrief* user = nullptr;
    std::string caption;
    // Number of the caption's section, 1 to 3. The caption text holds a count that changes, so it
    // cannot serve as the key.
    std::uint64_t caption_key = 0;
};

// Friend leaves the switch and is handled by the last return, which gives the function a result on
// every path.
Element page_entry(AppView& app, const PageEntry& e) {
    switch (e.kind) {
        case PageEntry::Kind::Add: return friend_add_block(app);
        case PageEntry::Kind::Caption: return friends_caption(e.caption);
        case PageEntry::Kind::Empty: return friends_empty();
        case PageEntry::Kind::Incoming: return incoming_row(app, *e.user);
        case PageEntry::Kind::Outgoing: return outgoing_row(app, *e.user);
        case PageEntry::Kind::Friend: break;
    }
    return friend_row(app, *e.user);
}

}  // namespace

// Flattens the page into one list of entries in display order, then hands the virtual list two
// callbacks that turn an index into a key or an element. The callbacks hold references to the
// entries and app, so nothing may add or remove entries once they are handed over.
Element render_friends_page(AppView& app, Window& window) {
    const SocialState& social = app.social;
    using Kind = PageEntry::Kind;
    // The rows are built during the layout, after this returns: what they read lives in the frame.
    auto& entries = *current_arena().make<std::vector<PageEntry>>();
    // The 5 covers the add block, up to three captions and the empty note. With 2 incoming, 1
    // outgoing and no friends, 8 places are reserved and 7 used, as the incoming requests suppress
    // the note.
    entries.reserve(social.incoming_requests.size() + social.outgoing_requests.size() + social.friends.size() + 5);
    entries.push_back({Kind::Add});
    if (!social.incoming_requests.empty()) {
        entries.push_back({Kind::Caption, nullptr,
                           "Входящие заявки — " + std::to_string(social.incoming_requests.size()), 1});
        for (const UserBrief& u : social.incoming_requests) entries.push_back({Kind::Incoming, &u});
    }
    if (!social.outgoing_requests.empty()) {
        entries.push_back({Kind::Caption, nullptr, "Исходящие — " + std::to_string(social.outgoing_requests.size()), 2});
        for (const UserBrief& u : social.outgoing_requests) entries.push_back({Kind::Outgoing, &u});
    }
    // Unlike the request captions, this one is added even at a count of 0, so the friends section
    // keeps its heading above the empty note.
    entries.push_back({Kind::Caption, nullptr, "Друзья — " + std::to_string(social.friends.size()), 3});
    if (social.friends.empty() && social.incoming_requests.empty()) entries.push_back({Kind::Empty});
    // Online, idle and busy friends first, then offline ones; each by the lower-cased shown name
    // in byte order, equal names in stored order.
    std::vector<std::tuple<bool, std::string, std::size_t>> keys;
    keys.reserve(social.friends.size());
    // The keys are computed once per friend, so presence and name are not looked up again in each
    // comparison. false sorts before true, which puts offline friends last, and the index both
    // breaks ties and leads back to the friend.
    for (std::size_t i = 0; i < social.friends.size(); ++i) {
        const UserBrief& f = social.friends[i];
        // Lower-casing goes through QString because it handles Cyrillic, which a byte-wise
        // conversion of UTF-8 would not. The order is still by bytes: "ё" (D1 91) comes after "я"
        // (D1 8F).
        keys.emplace_back(user_presence(app, f.tid, std::nullopt) == "offline",
                          QString::fromStdString(nav_user_label(app, f)).toLower().toStdString(), i);
    }
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) entries.push_back({Kind::Friend, &social.friends[std::get<2>(key)]});

    // The key must follow the person, not the index, so that a row keeps its identity when others
    // come or go. Mixing in the kind gives someone who moves from incoming request to friend a new
    // key, as the row has different buttons.
    auto key_of = [&entries](std::size_t i) -> std::uint64_t {
        const PageEntry& e = entries[i];
        // People by id and the kind of their row; captions by their section, stable as counts change.
        if (e.user)
            return std::hash<std::string_view>{}(e.user->tid) ^ (std::uint64_t(e.kind) * 0x9E3779B97F4A7C15ull);
        // Captions get 0x101 to 0x103; the add block gets 1 and the empty note 3, so these small
        // keys do not overlap.
        return e.kind == Kind::Caption ? 0x100 + e.caption_key : std::uint64_t(e.kind) + 1;
    };
    auto build = [&app, &entries](std::size_t i) -> Element {
        const PageEntry& e = entries[i];
        const bool first = i == 0, last = i + 1 == entries.size();
        // The page's centred column, at most 720 wide: 18 px above the first row and below the
        // last, 6 px between rows.
        Element column = div();
        // The vertical padding is split between this column and the outer row: 10 here plus 8
        // outside make the 18 at either end of the list.
        column.col().w(pct(100)).max_w(720).padding(first ? 10.f : 0.f, 8, last ? 10.f : 6.f, 8);
        column.child(page_entry(app, e));
        return div()
            .row()
            .w(pct(100))
            .padding(first ? 8.f : 0.f, 16, last ? 8.f : 0.f, 16)
            .justify_center()
            .child(std::move(column));
    };
    Element list =
        virtual_list("friends-scroll", window_list(window, "friends-scroll"), entries.size(), key_of, build, 62);
    // The list takes the height left under the header. The minimum height of 0 lets it be shorter
    // than its content, which is what makes it scroll instead of stretching the page.
    list.flex1().min_h(0).w(pct(100));
    return div("friends-page")
        .col()
        .flex1()
        .h(pct(100))
        .min_w(0)
        .bg(palette().content_bg)
        .child(friends_header())
        .child(std::move(list));
}

}  // namespace tamvex::ui
