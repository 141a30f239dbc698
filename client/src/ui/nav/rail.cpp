// The server rail: home, one tile per server, the add-server tile.
#include "ui/nav/nav.h"

#include "app/app_view.h"
#include "app/nav/commands.h"
#include "app/prefs/state.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "images/image_cache.h"
#include "prefs/keys.h"
#include "records/read.h"
#include "srv/mutes.h"
#include "srv/sidebar_prefs.h"
#include "tfw/virtual_list.h"
#include "theme/palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/list_states.h"
#include "ui/kit/looks.h"
#include "ui/kit/widgets.h"
#include "ui/nav/nav_menus.h"
#include "ui/nav/nav_style.h"
#include "ui/text/format.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

// Builds the vertical strip of tiles that switches between the home view and the servers. The
// public function at the end reads the clock and the mute settings once per render and hands a
// virtual list two callbacks, one for row keys and one that builds a row on request. Home and
// server rows gather their state into a RailItem and share one renderer for the bar, tile and
// badge; the divider and the add tile are built on their own. Clicks change nothing here: they
// carry a copied server id to the app's commands.
struct RailItem {
    // Server id, or 0 for home. The element id and hover group are made from it, so two tiles must
    // not share one.
    std::int64_t n = 0;
    bool selected = false;
    // Has an effect only while the tile is not selected.
    bool unread = false;
    bool muted = false;
    Element content;
    // A borrowed view: the text must live at least until the tile is built. Callers pass a literal
    // or the stored server name.
    std::string_view tooltip;
    // Drawn from 1 upwards; 0 leaves the badge out.
    std::int64_t badge = 0;
    bool mention_badge = false;
};

// Returns a reference into the stored preferences, or a shared null value when nothing is stored,
// so callers need no pointer check.
const Json& mutes_of(const AppView& app) {
    const Json* stored = read(app.prefs.prefs, pref::kMutes);
    return stored ? *stored : kNullJson;
}

// The bar's three forms share one centre in the 48 px row: 6 + 36/2, 21 + 6/2 and 16 + 16/2 all
// give 24. Change a top and its height together.
Element render_rail_item(AppView& app, RailItem item) {
    const Palette& pal = palette();
    const std::string group = "rail-" + std::to_string(item.n);
    Element bar = div().absolute().left(0).w(3);
    // Selection is tested before unread, so the open server keeps the tall bar even with unread
    // messages.
    if (item.selected) {
        bar.top(6).h(36).bg(pal.accent).shadow(Shadow{with_alpha(pal.accent, 0.8f), 0, 0, 10, 0});
    } else if (item.unread) {
        bar.top(21).h(6).bg(pal.fg).group_hover(group, StyleRef().top(16).h(16));
    } else {
        // The bar is present but hidden, because the group hover needs an element to reveal.
        bar.top(16).h(16).bg(pal.fg).invisible().group_hover(group, StyleRef().invisible(false));
    }
    Element tile = div(std::string(indexed_id("rail", std::uint64_t(item.n))));
    tile.size(48).fixed().overflow_hidden().row().center().cursor_pointer().border(1, pal.border);
    if (item.selected) {
        tile.bg(pal.accent)
            .border_color(pal.accent)
            .color(pal.white)
            .shadow(Shadow{pal.accent_dark, 0, 3, 0, 0})
            .shadow(Shadow{with_alpha(pal.accent, 0.45f), 0, 0, 18, 0});
    } else {
        tile.bg(palette().panel).color(palette().fg_secondary).shadow(theme_card_shadow());
        tile.hover(StyleRef()
                       .bg(with_alpha(pal.accent, 0.14f))
                       .border_color(with_alpha(pal.accent, 0.6f))
                       .color(pal.on_accent_tint()));
    }
    // The fade for a muted server goes on the wrapper around the content, so the tile's border and
    // background keep full strength.
    tile.tooltip_text(item.tooltip)
        .child(
            div().row().center().when(item.muted, [](Element& e) { e.opacity(0.55f); }).child(item.content));
    // Turns the 0 of the home tile into an empty optional, which is how the app marks "no server".
    // The handlers keep it by value because the item is gone when they run.
    const std::optional<std::int64_t> server =
        item.n == 0 ? std::nullopt : std::optional<std::int64_t>(item.n);
    tile.on_click([&app, server](ClickEvent&) { open_server_view(app, server); });
    // Home gets no context menu.
    if (server)
        tile.on_right_press([&app, id = *server](MouseEvent& e) {
            open_menu_at(app, server_context_menu(app, id, false), float(e.pos.x()), float(e.pos.y()),
                         "srvctx", id);
        });
    // The hover group is the whole row, so the bar reacts beside the tile too. The badge is a
    // child of the row, not of the tile, which clips its overflow and would cut off the part
    // hanging 4 px below.
    Element row = div();
    row.relative().w(pct(100)).h(48).fixed().row().justify_center().group(group).child(bar).child(tile);
    if (item.badge >= 1)
        row.child(div().absolute().right(8).bottom(-4).child(count_badge(item.badge, item.mention_badge)));
    return row;
}

// Falls back to initials when the icon path is blank, when there is no image cache, or while the
// picture is not ready.
Element server_content(AppView& app, const Server& server) {
    if (!trim_ws(server.icon).empty() && app.images) {
        const std::string url = app.session.api.file_url(server.icon);
        // Asks for 96 px, about twice the 46 px drawn. Those 46 are the tile's 48 less a 1 px
        // border on each side.
        const ImageSize size = ImageSize::cover(96, 96);
        ImageLookup found = image_cache_get(*app.images, image_cache_key(url, size), url, size, false);
        if (found.ready()) return img_of(found).size(46).fixed();
    }
    return div().font("Consolas").text_size(13).weight(700).child(text(initials(server.name)));
}

// Two halves with mirrored gradients, so the line is strongest in the middle and fades out at both
// ends.
Element divider() {
    const Hsla clear = palette().tint(0);
    return div()
        .row()
        .w(32)
        .h(1)
        .fixed()
        .child(div().flex1().h(pct(100)).gradient(90, clear, palette().border))
        .child(div().flex1().h(pct(100)).gradient(90, palette().border, clear));
}

// Whether the server has an unread text channel that is not muted.
bool server_unread(const ServersState& s, const Json& mutes, std::int64_t now, const Server& server) {
    // Spares the walk over the channels when nothing at all is unread.
    if (s.unread.empty()) return false;
    for (const Channel& ch : server.channels) {
        if (ch.kind != "text") continue;
        auto it = s.unread.find(ch.id);
        // A stored count of zero or less is treated as read.
        if (it == s.unread.end() || it->second <= 0) continue;
        if (!channel_or_parent_muted(mutes, now, server, ch)) return true;
    }
    return false;
}

// Mentions are summed over all the server's channels, muted or not, so a muted server still shows
// its badge while its unread bar is held back.
Element server_item(AppView& app, const Server& server, std::int64_t now, const Json& mutes) {
    const ServersState& s = app.servers;
    std::int64_t mentions = 0;
    if (!s.mentions.empty())
        for (const Channel& ch : server.channels)
            if (auto it = s.mentions.find(ch.id); it != s.mentions.end()) mentions += it->second;
    // A whole server is muted under "s" and its id: server 42 is looked up as "s42".
    const bool muted = mute_deadline(mutes, "s" + std::to_string(server.id), now).muted;
    return render_rail_item(app, {.n = server.id,
                                  .selected = s.current_server == server.id,
                                  .unread = server_unread(s, mutes, now, server) && !muted,
                                  .muted = muted,
                                  .content = server_content(app, server),
                                  .tooltip = server.name,
                                  .badge = mentions,
                                  .mention_badge = true});
}

// The badge adds incoming requests to unread direct messages: 2 requests and conversations with 3
// and 1 unread give 6. The unread flag stays false, so home shows its count by the badge alone.
Element home_item(AppView& app) {
    const Palette& pal = palette();
    const ServersState& s = app.servers;
    std::int64_t home_badge = std::int64_t(app.social.incoming_requests.size());
    for (const Dm& dm : app.social.dm_list)
        if (auto it = s.unread.find(dm.id); it != s.unread.end()) home_badge += it->second;
    const bool home_selected = !s.current_server;
    return render_rail_item(app, {.n = 0,
                                  .selected = home_selected,
                                  .content = icon("home", 26, home_selected ? pal.white : pal.accent),
                                  .tooltip = "Личные сообщения",
                                  .badge = home_badge,
                                  .mention_badge = false});
}

// Skips the shared renderer because this tile is never selected and has neither bar nor badge.
Element add_item(AppView& app) {
    const Palette& pal = palette();
    Element add = div("rail-add");
    add.size(48)
        .fixed()
        .row()
        .center()
        .border(1, pal.border)
        .dashed()
        .cursor_pointer()
        .tooltip_text("Создать сервер / по инвайту")
        .child(icon("plus", 20, pal.green))
        .on_click([&app](ClickEvent&) { open_add_server_dialog(app); });
    return div().w(pct(100)).h(48).fixed().row().justify_center().child(
        std::move(add).hover(StyleRef().bg(with_alpha(pal.green, 0.12f)).border_color(pal.green)));
}

}  // namespace

Element render_server_rail(AppView& app, Window& window) {
    const Palette& pal = palette();
    // One reading for all rows, so they judge timed mutes against the same moment.
    const std::int64_t now = system_now_ms();
    const Json& mutes = mutes_of(app);
    const std::vector<Server>& servers = app.servers.servers;
    // Rows: home, the divider, the servers, the add tile. Only those in view are built: an account
    // may hold hundreds of servers.
    const std::size_t count = servers.size() + 3;
    // Keys follow the server id, not the position, so a row keeps its key when servers are
    // reordered. The low two bits separate the kinds: server 5 gives 5 * 4 + 3 = 23, while the
    // fixed rows use 0, 1 and 2.
    auto key_of = [&servers, count](std::size_t i) -> std::uint64_t {
        if (i < 2 || i + 1 == count) return i == 0 ? 0 : i == 1 ? 1 : 2;
        return (std::uint64_t(servers[i - 2].id) << 2) | 3;
    };
    // The captured references name data that outlives this call, not locals. With no servers count
    // is 3, so index 2 is the add tile and servers[i - 2] is not reached.
    auto build = [&app, &servers, count, now, &mutes](std::size_t i) -> Element {
        Element item = i == 0           ? home_item(app)
                       : i == 1         ? divider()
                       : i + 1 == count ? add_item(app)
                                        : server_item(app, servers[i - 2], now, mutes);
        // The column's 12 px above and below and 8 px between rows.
        return div()
            .row()
            .w(pct(100))
            .justify_center()
            .padding(i == 0 ? 12.f : 8.f, 0, i + 1 == count ? 12.f : 0.f, 0)
            .child(std::move(item));
    };
    // 56 matches an ordinary row, 48 px of tile under 8 px of padding. The first row is 60, the
    // last 68 and the divider 9.
    Element rail = virtual_list("rail", window_list(window, "rail"), count, key_of, build, 56);
    rail.w(72).h(pct(100)).fixed().border_w(0, 1, 0, 0).border_color(pal.border_subtle).bg(palette().bg_deep);
    return rail;
}

}  // namespace tamvex::ui
