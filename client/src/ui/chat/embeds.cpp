/*
 * Builds the invite and YouTube cards shown under a chat message and positions the window of the
 * video player that plays inside them. render_message_embeds finds the links in a message's text
 * and draws one card for each code or video the link finders return. Each card is rebuilt from the
 * state the fetch calls return, so loading, ready and failed are just different bodies of the same
 * card. The player state in app.chat.embeds names the card and channel it belongs to, and the
 * matching card swaps its thumbnail for the player column. That column and the expanded layer
 * share one surface id, and add_youtube_player must add its layout step after both so that it can
 * find whichever was drawn.
 */
#include "ui/chat/embeds.h"

#include <algorithm>
#include <limits>

#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/embeds/commands.h"
#include "app/embeds/state.h"
#include "app/event_read.h"
#include "app/nav/commands.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "images/image_cache.h"
#include "links/link_targets.h"
#include "records/message.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/modal_frame.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

// One id serves both places the surface can appear. The column draws it only when the player is
// not expanded and the layer only when it is, so a frame holds at most one element that
// window.find can return.
constexpr const char* kPlayerSurfaceId = "yt-surface";
// Shown in the card below the status line for as long as the host has not loaded, both while it is
// opening and after an error.
constexpr const char* kWebViewHint =
    "Если WebView2 Runtime отсутствует, используй кнопку «В браузере». Runtime автоматически не "
    "устанавливается.";

using event_read::field;

// An integer member as signed 64 bits; a fraction, another type or an unsigned value above the
// range read as 0.
std::int64_t int_member(const Json& obj, const char* key) {
    const Json& v = field(obj, key);
    // Unsigned values are tested first because the JSON library also reports them as integers, and
    // reading a large one as signed would wrap to a negative number. For example,
    // 9223372036854775808 is one above the signed maximum and gives 0.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? 0 : std::int64_t(u);
    }
    return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

// Strict on type: the number 1 or the string "true" counts as false, and get is reached only for a
// real boolean, so a badly typed member does not throw.
bool is_true(const Json& obj, const char* key) {
    const Json& v = field(obj, key);
    return v.is_boolean() && v.get<bool>();
}

// The glow is green whatever colour is passed, so it only suits a green dot.
Element dot(Hsla colour, bool glow) {
    Element d = div().size(6).fixed().bg(colour);
    if (glow) d.shadow(BoxShadow{with_alpha(palette().green, 0.7f), 0, 0, 6, 0});
    return d;
}

// The two variants end separately: the invalid tile is a faint red square with a border, while the
// normal one gets an accent fill with a hard lower edge and a soft glow. The caller supplies the
// child already coloured to suit.
Element invite_icon_tile(Element child, bool invalid) {
    Element tile = div().size(48).fixed().row().center();
    if (invalid)
        return tile.bg(with_alpha(palette().red, 0.12f))
            .border(1, with_alpha(palette().red, 0.35f))
            .child(child);
    const Palette& pal = palette();
    ShadowList shadows;
    shadows.push(BoxShadow{pal.accent_dark, 0, 2, 0, 0});
    shadows.push(BoxShadow{with_alpha(pal.accent, 0.35f), 0, 0, 14, 0});
    return tile.bg(pal.accent).shadows(shadows).child(child);
}

Element invite_loading_body() {
    const Palette& pal = palette();
    return div()
        .row()
        .items_center()
        .gap(12)
        .child(div().size(48).fixed().bg(pal.tint(0.1f)))
        .child(div()
                   .col()
                   .flex1()
                   .min_w(0)
                   .gap(6)
                   .child(div().w(pct(70)).h(12).bg(pal.tint(0.1f)))
                   .child(div().w(pct(42)).h(10).bg(pal.tint(0.1f))));
}

Element invite_invalid_body(const InvitePreview& p) {
    const Palette& pal = palette();
    std::string detail = "Приглашение недействительно";
    // The detail line is picked in order of precedence: a string "reason" in the reply, then the
    // fetch error, then the default text. A reply whose reason is missing or not a string falls
    // through to the error, so the line has text in either case.
    if (const Json* reason = p.invite ? &field(*p.invite, "reason") : nullptr; reason && reason->is_string())
        detail = reason->get<std::string>();
    else if (p.error)
        detail = *p.error;
    return div()
        .row()
        .items_center()
        .gap(12)
        .child(invite_icon_tile(icon("close", 22, pal.red), true))
        .child(div()
                   .col()
                   .flex1()
                   .min_w(0)
                   .gap(4)
                   .child(text("Недействительное приглашение")
                              .text_size(15.5f)
                              .nowrap()
                              .ellipsis()
                              .weight(700)
                              .color(pal.red))
                   .child(text(detail).text_size(12).color(pal.fg_dim)));
}

// Draws the go-to button for a member and the join button for anyone else. The handlers run after
// this function has returned, so code and server_id are captured by value, while app is held by
// reference and must outlive the elements.
Element invite_button(AppView& app, std::uint64_t n, const std::string& code, bool member,
                      std::int64_t server_id) {
    const Palette& pal = palette();
    Element b = div(indexed_id("inv-btn", n))
                    .fixed()
                    .min_h(34)
                    .padding(0, 16)
                    .row()
                    .items_center()
                    .center()
                    .border_w(1)
                    .text_size(12.5f)
                    .weight(700);
    if (member) {
        b.bg(pal.tint(0.1f))
            .border_color(pal.border)
            .color(pal.fg)
            .cursor_pointer()
            .child(text("ПЕРЕЙТИ"))
            .on_click([&app, server_id](ClickEvent&) {
                // The server is looked up again at click time because the list may have changed
                // since the frame was drawn, and because the member flag can come from the invite
                // reply alone. If the server is not in the list, the click does nothing.
                if (app.servers.find_server(server_id)) open_server_view(app, server_id);
            });
        return std::move(b).hover(StyleRef().bg(with_alpha(pal.accent, 0.16f)).border_color(pal.accent));
    }
    const bool joining = app.servers.joining_invites.contains(code);
    b.bg(pal.green)
        .border_color(kTransparent)
        .shadow(BoxShadow{pal.join_shadow, 0, 3, 0, 0})
        .color(pal.white)
        .child(text("ПРИСОЕДИНИТЬСЯ"))
        .on_click([&app, code](ClickEvent&) { join_by_invite(app, code); });
    // A join in progress dims the button and returns before the hand cursor and the hover colour
    // are added.
    if (joining) return b.opacity(0.6f);
    b.cursor_pointer();
    return std::move(b).hover(StyleRef().bg(pal.mint));
}

// Expects an invite whose "server" is an object, which render_invite_embed checks before calling.
// Missing or badly typed details do not fail the card: the name becomes a generic word and the
// counts read as 0.
Element invite_ready_body(AppView& app, std::uint64_t n, const std::string& code, const Json& invite) {
    const Palette& pal = palette();
    const Json& server = field(invite, "server");
    const Json& name_v = field(server, "name");
    const std::string name = name_v.is_string() ? name_v.get<std::string>() : std::string("Сервер");
    const std::int64_t server_id = int_member(server, "id");
    const std::int64_t online = int_member(server, "online"), members = int_member(server, "members");
    // Either source is enough. A preview whose flag is still false shows the go-to button as soon
    // as the server appears in the local list.
    const bool member = is_true(invite, "member") || app.servers.find_server(server_id);
    return div()
        .row()
        .items_center()
        .gap(12)
        .min_w(0)
        .child(invite_icon_tile(
            text(links::name_initials(name)).font("Consolas").text_size(15).weight(800).color(pal.white),
            false))
        .child(div()
                   .col()
                   .flex1()
                   .min_w(0)
                   .gap(4)
                   .child(text(name).text_size(15.5f).nowrap().ellipsis().weight(700).color(pal.fg))
                   .child(div()
                              .row()
                              .wrap()
                              .items_center()
                              .gap(5)
                              .text_size(12)
                              .color(pal.fg_dim)
                              .child(dot(pal.green, true))
                              .child(text(std::to_string(online) + " в сети"))
                              .child(div().w(6).fixed())
                              .child(dot(pal.fg_dim, false))
                              .child(text(std::to_string(members) + " " +
                                          std::string(links::members_word(members))))))
        .child(invite_button(app, n, code, member, server_id));
}

// The element the player's own window follows; the frame's last step places the window on it.
Element youtube_player_surface() {
    return div(kPlayerSurfaceId).size_full();
}

// What of the surface its clipping ancestors and the window leave visible.
QRectF surface_clip(const Node* n, QSizeF window) {
    // Starts from the whole window and shrinks at each clipping ancestor. Clipping on one axis is
    // treated as clipping on both. In a 1000 by 700 window with a scroll area spanning y 50 to 600
    // across the full width, the result is y 50 to 600. The surface's own rectangle is not
    // intersected here, as the caller passes it separately.
    QRectF clip(QPointF(0, 0), window);
    for (const Node* p = n->parent; p; p = p->parent) {
        if (p->cs->overflow_x != Overflow::Visible || p->cs->overflow_y != Overflow::Visible)
            clip &= p->rect();
        // A hidden ancestor anywhere up the chain leaves nothing visible, so the walk stops with
        // an empty rectangle. The player's window is not part of the element tree and would not be
        // hidden along with that ancestor by itself.
        if (!p->cs->visible) return QRectF();
    }
    return clip;
}

// The body of a card that owns the player: a toolbar above an area of fixed height. The area keeps
// media_h whether it holds the surface, a status text or the expanded notice, so messages below do
// not shift as the player changes state.
Element player_column(AppView& app, const YoutubePlayer& p, std::uint64_t n, float media_h) {
    const Palette& pal = palette();
    const Hsla base = modal_panel_bg();
    const bool loaded = p.host && p.host->loaded();
    const std::optional<std::string> error = p.host ? p.host->error() : std::nullopt;
    Element toolbar = div()
                          .row()
                          .items_center()
                          .padding(5, 7)
                          .gap(5)
                          .bg(base)
                          .child(rows::settings_row(rows::Button{indexed_id("yt-expand", n),
                                                                 p.expanded ? "Свернуть" : "Увеличить"})
                                     .on_click([&app](ClickEvent&) { toggle_youtube_player_expanded(app); }))
                          .child(rows::settings_row(rows::Button{indexed_id("yt-browser", n), "В браузере"})
                                     .on_click([&app, watch = p.watch_address](ClickEvent&) {
                                         // The address is copied into the handler because p refers
                                         // to player state that may be gone or replaced by the
                                         // time of the click.
                                         open_youtube_player_in_browser(app, watch);
                                     }))
                          .child(rows::settings_row(rows::Button{indexed_id("yt-stop", n), "Стоп"})
                                     .on_click([&app](ClickEvent&) { close_youtube_player(app); }));
    Element area = div().relative().w(pct(100)).h(media_h).overflow_hidden().bg(
        loaded && !p.expanded ? palette().ink : base);
    // The expanded case comes first, even when the host has loaded, because the surface then
    // belongs to the layer. Drawing it here too would put two elements with the same id in the
    // tree.
    if (p.expanded)
        area.child(rows::settings_row(rows::Hint{"Плеер открыт поверх чата"}));
    else if (loaded)
        area.child(youtube_player_surface());
    else
        area.child(div()
                       .col()
                       .padding(12)
                       .gap(8)
                       .child(rows::settings_row(
                           rows::Hint{error ? *error : std::string("Открываю встроенный плеер…")}))
                       .child(rows::settings_row(rows::Hint{kWebViewHint})));
    (void)pal;
    return div().col().w(pct(100)).child(toolbar).child(area);
}

}  // namespace

// Packs the message id and the position into one number, with the position in the low four bits:
// message 100 at position 2 gives 100 * 16 + 2 = 1602. Positions 0 to 15 stay distinct within a
// message. Invites and videos are both counted from 0, so an invite and a video in one message can
// share a number, and the "inv-" and "yt-" prefixes keep their element ids apart.
std::uint64_t embed_card_number(std::int64_t message_id, unsigned position) {
    return (std::uint64_t(message_id) << 4) | (position & 0xF);
}

// An ordinary video gets 270, which is 16:9 at the card width of 480. A short takes 72% of the
// viewport height, held between 240 and 533.3, the latter being 9:16 at the card width of 300. A
// viewport of 600 gives 432, one of 300 gives 216 and is raised to 240, and one of 1000 gives 720
// and is cut to 533.3.
float youtube_media_height(bool short_link, float viewport_h) {
    if (!short_link) return 270;
    return std::min(std::max(0.72f * viewport_h, 240.f), 300.f * 16.f / 9.f);
}

Element render_invite_embed(AppView& app, std::int64_t message_id, unsigned position, const std::string& code,
                            bool own) {
    const Palette& pal = palette();
    const std::uint64_t n = embed_card_number(message_id, position);
    const InvitePreview p = fetch_invite_preview(app, code, false);
    // Ready needs a finished fetch, a reply with "valid" set to true and a server object. Anything
    // else that has finished loading, including a fetch that failed without a reply, is shown as
    // invalid, so exactly one of the three bodies applies.
    const bool ready =
        !p.loading && p.invite && is_true(*p.invite, "valid") && field(*p.invite, "server").is_object();
    const bool invalid = !p.loading && !ready;
    Element card = div(indexed_id("inv-card", n))
                       .col()
                       .relative()
                       .w(432)
                       .max_w(pct(100))
                       .padding(12, 14, 14, 14)
                       .bg(pal.tint(0.06f))
                       .border(1, pal.border_subtle)
                       .shadow(theme_card_shadow());
    // The stripe turns red only when the invite is known to be unusable. While loading it already
    // has the accent colour, so a valid invite does not change colour when the reply arrives.
    card.child(div().absolute().top(-1).bottom(-1).left(-1).w(3).bg(invalid ? pal.red : pal.accent));
    card.child(div()
                   .margin(0, 0, 10, 0)
                   .child(mono_caps_text(own ? "Ты пригласил на сервер" : "Тебя пригласили на сервер", 10.5f,
                                         1.3f, pal.fg_dim)));
    if (p.loading) return card.child(invite_loading_body());
    if (ready) return card.child(invite_ready_body(app, n, code, *p.invite));
    return card.child(invite_invalid_body(p));
}

// Draws the title block, then either the running player or a clickable thumbnail. The title opens
// the video's page on the web, while the thumbnail starts the player inside the card.
Element render_youtube_embed(AppView& app, std::int64_t message_id, unsigned index,
                             const links::YoutubeLink& link, float scale, float viewport_h) {
    const Palette& pal = palette();
    const YoutubeMeta meta = fetch_youtube_meta(app, link.id);
    const std::uint64_t n = embed_card_number(message_id, index);
    // These widths are the ones youtube_media_height assumes, so a change here must be matched
    // there to keep the proportions.
    const float card_w = link.short_link ? 300 : 480;
    const float media_h = youtube_media_height(link.short_link, viewport_h);
    const std::string watch = links::video_watch_address(link);
    Element card = div(indexed_id("yt-card", n))
                       .col()
                       .relative()
                       .w(card_w)
                       .max_w(pct(100))
                       .overflow_hidden()
                       .bg(modal_panel_bg())
                       .border(1, pal.border_subtle);
    card.child(
        div().absolute().top(-1).bottom(-1).left(-1).w(3).bg(meta.unavailable ? pal.border : pal.play_red));
    Element title = text(meta.title)
                        .id(indexed_id("yt-title", n))
                        .text_size(14)
                        .line_height(18)
                        .weight(700)
                        .line_clamp(2)
                        .color(meta.unavailable ? pal.fg_dim : pal.fg)
                        .cursor_pointer()
                        .on_click([&app, watch](ClickEvent&) { (void)open_web_address(app, watch); });
    Element header = div()
                         .col()
                         .padding(8, 8, 8, 12)
                         .gap(1)
                         .child(mono_caps_text("YouTube", 10, 1, pal.video_label))
                         .child(std::move(title).hover(StyleRef().color(pal.accent).underline()));
    if (meta.author) header.child(text(*meta.author).text_size(12).nowrap().ellipsis().color(pal.fg_dim));
    card.child(header);

    const auto& player = app.chat.embeds.youtube_player;
    // Both the card number and the current channel must match before the player replaces the
    // thumbnail. The early return also means that a card with the player has no frame whose click
    // would open it again.
    if (player && player->card == n && player->channel == app.servers.current_channel)
        return card.child(player_column(app, *player, n, media_h));

    // The group name links hovering anywhere on the frame to the picture's opacity and the play
    // badge's colour. It includes the card number so that hovering one card does not light up the
    // others.
    const std::string group = "yt-" + std::to_string(n);
    Element frame = div(indexed_id("yt-frame", n))
                        .group(group)
                        .relative()
                        .w(pct(100))
                        .h(media_h)
                        .bg(pal.black)
                        .overflow_hidden()
                        .cursor_pointer();
    // Unavailability changes only the look of the frame. The click handler below is attached
    // either way.
    if (meta.unavailable) frame.opacity(0.55f);
    ImageLookup look;
    // Without an image cache the lookup keeps its default state and the empty box is drawn in
    // place of a thumbnail. The width asked for is 2 less than the card's, which accounts for the
    // one pixel border on each side: 478 for an ordinary video.
    if (app.images)
        look = lookup_gif_tile(*app.images,
                               links::video_thumbnail_address(link.id, app.chat.embeds.thumbnail_origin),
                               device_px(card_w - 2, scale), device_px(media_h, scale));
    if (look.ready())
        frame.child(img_of(look).size_full().opacity(0.9f).group_hover(group, StyleRef().opacity(1.f)));
    else
        frame.child(div().w(pct(100)).h(media_h));
    // Added after the picture so that the play badge is drawn on top of it.
    frame.child(
        div().absolute().inset(0).center().child(div()
                                                     .w(64)
                                                     .h(44)
                                                     .center()
                                                     .bg(with_alpha(pal.play_ground, 0.82f))
                                                     .child(icon("play", 22, pal.white))
                                                     .group_hover(group, StyleRef().bg(pal.play_red))));
    // The link is copied because the handler outlives this call. The card number n goes along with
    // it, and it is the same value that is compared with player->card above to decide which card
    // shows the player.
    frame.on_click(
        [&app, link, n](ClickEvent&) { open_youtube_player(app, link.id, link.start, link.short_link, n); });
    return card.child(frame);
}

// Returns no element when the text is empty or holds neither kind of link, so the caller does not
// add a blank column with its top margin. Otherwise all invite cards come first and then all
// videos, whatever their order in the text.
std::optional<Element> render_message_embeds(AppView& app, const Message& m, std::string_view content,
                                             float scale, float viewport_h) {
    if (content.empty()) return std::nullopt;
    const std::vector<std::string> codes = links::find_invite_codes(content);
    const std::vector<links::YoutubeLink> videos = links::find_youtube_links(content);
    if (codes.empty() && videos.empty()) return std::nullopt;
    const bool own = m.author == app.session.me.tid;
    Element col = div().col().mt(6).gap(8).max_w(pct(100));
    // The index is the card's position in embed_card_number, so it also determines the element ids
    // and which card a player belongs to. Changing how the links are ordered or counted would move
    // them.
    for (unsigned i = 0; i < codes.size(); ++i) col.child(render_invite_embed(app, m.id, i, codes[i], own));
    for (unsigned i = 0; i < videos.size(); ++i)
        col.child(render_youtube_embed(app, m.id, i, videos[i], scale, viewport_h));
    return col;
}

// Call this after the message cards and other surfaces have been added to root. It draws the
// expanded player when there is one and appends the step that moves the player's window.
void add_youtube_player(Element& root, AppView& app, tfw::Window& window, bool covered, int layer) {
    // Runs before the player is examined, so the check below sees whatever state this call leaves.
    // Without a player, neither the layer nor the layout step is added.
    youtube_player_frame_start(app, covered);
    const auto& p = app.chat.embeds.youtube_player;
    if (!p) return;
    const Palette& pal = palette();
    // When covered, the layer is left out but the layout step below is still added. For an
    // expanded player this means that no surface exists in the frame, because the card's column
    // does not draw one either.
    if (!covered && p->expanded) {
        const bool ready = p->host && p->host->loaded();
        const std::optional<std::string> error = p->host ? p->host->error() : std::nullopt;
        Element bar =
            div()
                .row()
                .items_center()
                .gap(10)
                .padding(10, 14)
                .bg(pal.panel)
                .child(div().flex1().min_w(0).color(pal.fg).child(text("YouTube · Esc — закрыть плеер")))
                .child(
                    rows::settings_row(rows::Button{"yt-shrink", "Свернуть"}).on_click([&app](ClickEvent&) {
                        collapse_youtube_player(app);
                    }))
                .child(rows::settings_row(rows::Button{"yt-pop-browser", "В браузере"})
                           .on_click([&app, watch = p->watch_address](ClickEvent&) {
                               open_youtube_player_in_browser(app, watch);
                           }))
                .child(
                    rows::settings_row(rows::Button{"yt-pop-close", "Закрыть"}).on_click([&app](ClickEvent&) {
                        close_youtube_player(app);
                    }));
        Element area = div().relative().w(pct(100)).flex1().min_h(0);
        // A loaded host takes precedence over an error. Until it has loaded, the area shows the
        // error text if there is one and the opening message otherwise.
        if (ready)
            area.child(youtube_player_surface());
        else
            area.bg(pal.panel).child(
                rows::settings_row(rows::Hint{error ? *error : std::string("Открываю плеер…")}));
        // A layer of its own over the whole window, as a modal: only a layer covers the text inputs
        // under it (native widgets above the canvas).
        root.child(div("yt-layer")
                       .layer(layer)
                       .absolute()
                       .inset(0)
                       .bg(with_alpha(palette().ink, 0.96f))
                       .child(div("yt-layer-frame")
                                  .col()
                                  .absolute()
                                  .top(24)
                                  .bottom(24)
                                  .left(30)
                                  .right(30)
                                  .bg(palette().ink)
                                  .border(1, pal.border)
                                  .child(bar)
                                  .child(area)));
    }
    // Last of the root's children: laid out after every surface of the frame, so it places the
    // window on the one drawn and then shows or hides it.
    root.child(div().absolute().left(0).top(0).w(1).h(1).on_layout([&app, &window](const QRectF&) {
        // The surface is looked up during layout, when its rectangle for this frame is known. It
        // may be absent, for instance while the host is still loading or when the card is not in
        // the tree, and then no placement is made.
        if (const Node* surface = window.find(kPlayerSurfaceId))
            place_youtube_player(app, surface->rect(), surface_clip(surface, window.logical_size()),
                                 window.scale_factor());
        // Runs whether or not a surface was found, and after the placement, so the host acts on
        // this frame's position rather than the previous one.
        youtube_player_host_step(app);
    }));
}

}  // namespace tamvex::ui
