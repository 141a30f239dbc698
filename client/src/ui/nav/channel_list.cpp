// A server's channel list: category headers, channel rows, the members in voice channels.
#include "ui/kit/identity.h"
#include "ui/nav/nav.h"

#include "app/app_view.h"
#include "app/nav/commands.h"
#include "app/prefs/state.h"
#include "app/servers/channel_layout.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/streams/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "records/permissions.h"
#include "records/read.h"
#include "srv/channel_groups.h"
#include "srv/channel_rows.h"
#include "srv/mutes.h"
#include "srv/sidebar_prefs.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/button.h"
#include "ui/kit/drag.h"
#include "ui/kit/handlers.h"
#include "ui/kit/hover_trackers.h"
#include "ui/kit/list_states.h"
#include "ui/kit/looks.h"
#include "ui/kit/widgets.h"
#include "ui/nav/nav_menus.h"
#include "ui/nav/nav_style.h"
#include "ui/voice/voice_stage.h"
#include "util/utf8.h"

#include <cmath>
#include <memory>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Goes up only when channel_groups_of has to regroup; a call served from the kept groups leaves it
// alone. channel_groups_sorted reads it.
std::uint64_t channel_groups_made = 0;  // UI thread only

// The state of a drag as the rows see it, copied from nav_drop once per frame by
// render_channel_list. With the defaults, shown is false and position is empty, so no row draws a
// drop mark or fades.
struct DragView {
    bool shown = false;
    std::optional<DropTarget> position;
    std::optional<NavDragRef> hovered;
    NavDragRef dragged;
};

// Null both when there is no drop position and when the position is of another kind, so a caller
// can test kind and target in one condition. The pointer leads into d and lives no longer than its
// position.
template <class T>
const T* position_as(const DragView& d) {
    return d.position ? std::get_if<T>(&*d.position) : nullptr;
}

// The id alone is not enough: a category and a channel are told apart by the flag as well. The end
// zone is matched here too, as kNavEndZoneTarget with is_category true.
bool hovered_is(const DragView& d, std::int64_t id, bool is_category) {
    return d.hovered && d.hovered->id == id && d.hovered->is_category == is_category;
}

// The first line of a topic, at most 120 characters; empty when blank.
std::string topic_tip(std::string_view topic) {
    // Without a newline, find gives npos and substr takes the whole topic.
    std::string_view line = topic.substr(0, topic.find('\n'));
    // Drops the '\r' of a CRLF line end only: "abc\r\ndef" gives "abc", while a topic "abc\r" with
    // no newline keeps its '\r'.
    if (!line.empty() && line.back() == '\r' && topic.find('\n') != std::string_view::npos) line.remove_suffix(1);
    // The trimmed text serves only for this test; leading spaces of a line that has text stay in
    // the result.
    if (trim_ws(line).empty()) return {};
    // The limit counts characters, not bytes: 120 Cyrillic letters take 240 bytes in UTF-8 and are
    // kept whole. A longer line is cut at the byte offset of a character, so no multi-byte letter
    // is split.
    return std::string(utf8_count(line) > 120 ? line.substr(0, utf8_offset_of(line, 120)) : line);
}

// True when a stream in the voice state names this channel, or when the user's own active screen
// session runs in it.
bool stream_in_channel(const AppView& app, std::int64_t channel_id) {
    for (const auto& [id, stream] : app.voice.streams)
        if (stream.is_object()) {
            // The type is checked before get, so an entry with channel_id absent, null or a string
            // is passed over rather than throwing.
            auto it = stream.find("channel_id");
            if (it != stream.end() && it->is_number_integer() && it->get<std::int64_t>() == channel_id) return true;
        }
    const auto& own = app.streams.screen_session;
    return own && own->active.load() && own->voice_channel_id == channel_id;
}

// Appends one row per member to column, under the channel's own row. A channel with no entry in
// voice_states adds nothing.
void add_voice_members(Element& column, AppView& app, std::int64_t channel_id) {
    auto it = app.voice.voice_states.find(channel_id);
    if (it == app.voice.voice_states.end()) return;
    const Palette& pal = palette();
    // A copy, so the references u and name taken in the loop hold even if voice_states changes
    // during it.
    const std::vector<VoiceMember> members = it->second;
    for (const VoiceMember& m : members) {
        const UserBrief& u = m.user;
        // Falls back from display name to login to tid. A blank display name is skipped, while a
        // login is skipped only when empty.
        const std::string& name = !is_blank(u.display) ? u.display : !u.login.empty() ? u.login : u.tid;
        // A muted member counts as silent whatever level is reported, so the row gets neither the
        // ring nor the brighter name.
        const float level = m.muted ? 0.f : speaking_level(app, channel_id, u.tid);
        const bool speaks = level > 0;
        Element avatar = render_avatar(app, u.avatar, 22);
        // The ring follows the level on the frame the window has; a member starting or stopping
        // to speak builds a frame.
        if (speaks)
            avatar.follow_look([&app, channel_id, tid = u.tid, accent = pal.accent](Element& e) {
                // The level is read again by channel and tid, both captured by value, because
                // members is gone by the time this runs.
                const float l = ring_level(speaking_level(app, channel_id, tid));
                // A ring stays visible at the lowest level and grows from there. With l = 0.5 the
                // border's alpha is 0.675, the shadow's alpha 0.375 and its size 6.5; with l = 1
                // they are 1, 0.75 and 11.
                e.border_color(with_alpha(accent, 0.35f + 0.65f * l))
                    .shadow(Shadow{with_alpha(accent, 0.75f * l), 0, 0, 2 + 9 * l, 0});
                return false;
            });
        Element row = div(std::string(indexed_id("voice-member", m.stream_id)));
        row.row()
            .items_center()
            .padding(3, 10, 3, 32)
            .gap(8)
            .border(1, with_alpha(pal.fg, 0))
            .child(avatar)
            .child(div().flex1().min_w(0).child(
                text(name).ellipsis().nowrap().text_size(14).color(speaks ? pal.fg : pal.fg_dim)))
            .when(m.muted, [&](Element& e) { e.child(icon("mic-off", 14, pal.fg_dim)); })
            .when(user_streams(app, u.tid), [&](Element& e) { e.child(live_badge(true)); })
            .on_right_press([&app, u](MouseEvent& e) {
                // Keeps the press from also reaching the handlers of the elements around this row,
                // such as the list's own menu. The user is captured by value, since the handler
                // outlives the loop.
                e.stop_propagation();
                open_voice_user_menu(app, u, float(e.pos.x()), float(e.pos.y()));
            });
        column.child(std::move(row).hover(StyleRef().bg(pal.tint(0.05f))));
    }
}

// Everything a row of the list reads that is the same for every row.
struct ListContext {
    AppView& app;
    std::int64_t server_id;
    // Decides whether the rows offer the create and settings buttons and take part in dragging.
    bool can_manage;
    // Starts out empty and is filled in by render_channel_list after the context is made, before
    // any row is built.
    DragView drag;
    const Json& prefs;
};

// Builds the row that folds and unfolds a category. The fold state comes from the prefs; first
// only lessens the space above, from 16 to 8.
Element render_category_header(const ListContext& cx, const CategoryRow& cat, bool first) {
    AppView& app = cx.app;
    const DragView& drag = cx.drag;
    const std::int64_t server_id = cx.server_id;
    const Palette& pal = palette();
    const std::int64_t cid = cat.id;
    const bool expanded = !is_category_collapsed(cx.prefs, cid);
    // The id in the group name ties the hover effects to this header alone: pointing at "cat-12"
    // does not light up the title or plus of "cat-13".
    const std::string cgroup = "cat-" + std::to_string(cid);
    Element header = div(std::string(indexed_id("cat", std::uint64_t(cid))));
    header.group(cgroup)
        .relative()
        .row()
        .items_center()
        .padding(first ? 8 : 16, 2, 6, 4)
        .gap(6)
        .cursor_pointer();
    if (drag.shown) {
        // A drop into the category tints the whole header, whereas a drop beside it is shown by a
        // line.
        if (auto* into = position_as<drop::IntoCategory>(drag); into && into->category == cid)
            header.bg(with_alpha(pal.accent, 0.16f));
        // EndOfGroup is not matched by an id of its own here, so the header under the pointer
        // decides: the line marks the end of the group above this header.
        auto* before = position_as<drop::BeforeCategory>(drag);
        if ((before && before->category == cid) ||
            (position_as<drop::EndOfGroup>(drag) && hovered_is(drag, cid, true)))
            header.child(drop_indicator_line(true));
        // The header being dragged stays in its place, faded, while the drag is on.
        if (drag.dragged == NavDragRef{cid, true}) header.opacity(0.45f);
    }
    Element chevron = icon("chevron", 12, pal.accent);
    // The icon is drawn as for an open category, so only a folded one needs turning.
    if (!expanded) chevron.rotate(-90);
    if (cat.muted) chevron.opacity(0.5f);
    header.child(chevron).child(div()
                                    .flex1()
                                    .min_w(0)
                                    .overflow_hidden()
                                    .when(cat.muted, [](Element& e) { e.opacity(0.5f); })
                                    .child(mono_caps_text(cat.name, 10.5f, 1.47f, pal.fg_dim)
                                               .group_hover(cgroup, StyleRef().color(pal.fg))));
    if (cx.can_manage) {
        // The button has a group of its own besides the header's: hovering the header makes the
        // button appear, and hovering the button colours its icon.
        const std::string pgroup = "catp-" + std::to_string(cid);
        Element plus = div(std::string(indexed_id("cat-plus", std::uint64_t(cid))));
        plus.group(pgroup)
            .size(18)
            .fixed()
            .row()
            .center()
            .invisible()
            .group_hover(cgroup, StyleRef().invisible(false))
            .tooltip_text("Создать канал")
            .child(icon("plus", 13, pal.fg_muted).group_hover(pgroup, StyleRef().color(pal.accent)))
            .on_click([&app, server_id, cid](ClickEvent& e) {
                // Without this the click would go on to the header's handler and fold or unfold
                // the category as well.
                e.stop_propagation();
                // Passes this category along with the request; the button of an empty list passes
                // nullopt in its place.
                open_create_channel_dialog(app, server_id, "text", std::optional<std::int64_t>(cid));
            });
        header.child(plus);
        // The two flags at the end of the item mean category and voice; a channel row passes false
        // and is_voice. Source and target are set only for those who may manage channels.
        nav_drag_source(
            header, app,
            NavDragItem{server_id, cid, std::make_shared<const std::string>(cat.name), true, false});
        nav_drop_target(header, app, server_id, cid, true);
    }
    header.on_click([&app, cid](ClickEvent&) { set_collapsed(app, cid, 2); });
    category_menu_press(
        header, cid, [&app, server_id, cid] { return category_context_menu(app, server_id, cid); },
        context_menu_opener(app));
    return header;
}

// A channel's row; a voice channel's members follow it.
Element render_channel_row(const ListContext& cx, const ChannelRow& cr) {
    AppView& app = cx.app;
    const DragView& drag = cx.drag;
    const std::int64_t server_id = cx.server_id;
    const bool can_manage = cx.can_manage;
    const Palette& pal = palette();
    // Refers into the ChannelRow that build makes for this one call, so the handlers below copy
    // the id and never keep ch.
    const Channel& ch = cr.channel;
    const bool selected = app.servers.current_channel == ch.id;
    const bool in_voice = app.voice.voice_channel == ch.id;
    const bool is_voice = ch.kind == "voice";
    // Looks up without inserting; a channel missing from the map counts as 0.
    auto count = [](const auto& map, std::int64_t id) {
        auto it = map.find(id);
        return it == map.end() ? std::int64_t(0) : it->second;
    };
    const std::int64_t unread = count(app.servers.unread, ch.id);
    // Mentions are ignored for a voice channel, though its unread count is still read.
    const std::int64_t mentions = is_voice ? 0 : count(app.servers.mentions, ch.id);
    // Muting silences unread messages but not mentions: a muted channel with 5 unread and no
    // mentions is not highlighted, and with 1 mention it is.
    const bool highlighted = (unread >= 1 && !cr.muted) || mentions >= 1;
    // Having the channel set as the voice channel is not enough for the green icon: a voice
    // session must exist too.
    const bool connected = is_voice && in_voice && app.voice.voice_session.has_value();
    const Hsla icon_colour = connected ? pal.green : selected ? pal.accent : pal.fg_muted;
    const std::string rgroup = "ch-" + std::to_string(ch.id);
    Element row =
        nav_row(indexed_id("ch", std::uint64_t(ch.id)), rgroup, selected, highlighted, cr.muted, 34);
    if (drag.shown) {
        if (auto* b = position_as<drop::BeforeChannel>(drag); b && b->channel == ch.id)
            row.child(drop_indicator_line(true));
        // The false asks for the line on the other side of the row from the one BeforeChannel
        // uses.
        if (auto* a = position_as<drop::AfterChannel>(drag); a && a->channel == ch.id)
            row.child(drop_indicator_line(false));
        if (drag.dragged == NavDragRef{ch.id, false}) row.opacity(0.45f);
    }
    Element kind_icon = icon(is_voice ? "speaker" : "hash", 20, icon_colour);
    // A selected channel's icon keeps its colour under the pointer; only the others change on
    // hover.
    row.child(selected ? kind_icon
                       : std::move(kind_icon).group_hover(rgroup, StyleRef().color(pal.fg_secondary)))
        .child(div().flex1().min_w(0).child(text(ch.name).ellipsis().nowrap()));
    // Mentions take the badge over from unread: 7 unread with 2 mentions shows 2. Unread alone
    // shows nothing when the channel is muted or selected, but mentions show even then.
    if (mentions >= 1 || (unread >= 1 && !cr.muted && !selected))
        row.child(count_badge(mentions >= 1 ? mentions : unread, mentions >= 1));
    if (is_voice)
        if (auto elapsed = voice_elapsed_label(app, ch.id))
            row.child(div(voice_time_id(ch.id))
                          .fixed()
                          .padding(0, 4)
                          .font("Consolas")
                          .text_size(10)
                          .weight(700)
                          .color(pal.green)
                          .border(1, with_alpha(pal.green, 0.35f))
                          .bg(with_alpha(pal.green, 0.08f))
                          .child(text(*elapsed)));
    if (is_voice && stream_in_channel(app, ch.id)) row.child(live_badge(false));
    if (cr.muted) row.child(icon("bell-off", 14, pal.fg_dim));
    // The gear is built only for the selected row and the hovered one. hovered_channel is kept up
    // to date by the track_hover call further down, which is likewise made only for managers.
    if (can_manage && (selected || app.servers.hovered_channel == ch.id)) {
        const std::string ggroup = "chg-" + std::to_string(ch.id);
        row.child(div(std::string(indexed_id("ch-gear", std::uint64_t(ch.id))))
                      .group(ggroup)
                      .size(20)
                      .margin(0, -4, 0, 0)
                      .fixed()
                      .row()
                      .center()
                      .tooltip_text("Настроить канал")
                      .child(icon("gear", 15, pal.fg_dim).group_hover(ggroup, StyleRef().color(pal.fg)))
                      .on_click([&app, id = ch.id](ClickEvent& e) {
                          // Keeps the click from reaching the row, which would open the channel as
                          // well as its editor.
                          e.stop_propagation();
                          open_channel_editor(app, id);
                      }));
    }
    if (!is_voice)
        if (std::string tip = topic_tip(ch.topic); !tip.empty()) row.tooltip_text(tip);
    if (can_manage) {
        // track_hover takes the row by value and gives it back, so its result has to be stored
        // before the drag handlers are attached to row.
        row =
            track_hover(std::move(row), app, app.servers.hovered_channel, ch.id, HoverRule::ClearOwnOnLeave);
        nav_drag_source(
            row, app,
            NavDragItem{server_id, ch.id, std::make_shared<const std::string>(ch.name), false, is_voice});
        nav_drop_target(row, app, server_id, ch.id, false);
    }
    row.on_click([&app, id = ch.id](ClickEvent& e) { open_channel_from_row(app, id, e); });
    channel_menu_press(
        row, ch.id, [&app, id = ch.id] { return channel_context_menu(app, id); }, context_menu_opener(app));
    if (!is_voice) return row;
    // The members share one list entry with their channel, so the entry's height grows with their
    // number and they scroll in and out of view together.
    Element with_members = div().col().gap(2).child(std::move(row));
    add_voice_members(with_members, app, ch.id);
    return with_members;
}

// The strip after the last row, built only during a drag. It registers as a category target under
// kNavEndZoneTarget, which gives a drop below all rows something to land on.
Element render_drop_end(const ListContext& cx) {
    Element end = div("nav-dnd-end");
    end.h(28).w(pct(100)).fixed().relative();
    // EndOfGroup can belong to a header as well, so the line is drawn here only while the pointer
    // is over this zone.
    if (position_as<drop::CategoriesEnd>(cx.drag) ||
        (position_as<drop::EndOfGroup>(cx.drag) && hovered_is(cx.drag, kNavEndZoneTarget, true)))
        end.child(drop_indicator_line(true));
    nav_drop_target(end, cx.app, cx.server_id, kNavEndZoneTarget, true);
    return end;
}

// Shown in place of rows. Someone who can manage channels also gets a button that creates one
// outside any category.
Element render_no_channels(const ListContext& cx) {
    AppView& app = cx.app;
    const std::int64_t server_id = cx.server_id;
    Element e = div();
    e.col().padding(18, 12).items_center().gap(2).text_size(13).line_height(19.5f).color(palette().fg_dim);
    if (cx.can_manage) {
        e.child(text("Здесь пока нет каналов."))
            .child(kit::button({.id = "nav-mk",
                                .look = kit::Look::Outline,
                                .size = kit::Size::Large,
                                .face = kit::Face::Caps,
                                .label = "Создать канал"})
                       .on_click([&app, server_id](ClickEvent&) {
                           open_create_channel_dialog(app, server_id, "text", std::nullopt);
                       }));
    } else {
        e.child(text("Здесь пока нет каналов"));
    }
    return e;
}

// The server's groups from the last frame while its channels and categories keep their places
// in memory, their ids, order keys and parents: sorting five thousand channels into their groups
// cost a wheel step more than its rows in view. The pass that compares is a few reads a channel.
std::shared_ptr<const std::vector<ChannelGroup>> channel_groups_of(const Server& server) {
    // Holds the fields whose change forces a regrouping. A new name or topic is not among them:
    // the groups hold pointers to channels, so such a change shows without sorting again.
    struct Key {
        std::int64_t id, position;
        std::optional<std::int64_t> parent;
        bool operator==(const Key&) const = default;
    };
    // There is a single slot, so drawing another server replaces what was kept. The two addresses
    // are compared because the groups point at channels, and storage that has moved would leave
    // those pointers dangling.
    struct Kept {
        const Channel* channels = nullptr;
        const Channel* categories = nullptr;
        std::vector<Key> keys;
        std::shared_ptr<const std::vector<ChannelGroup>> groups;
    };
    static Kept kept;  // UI thread only
    const std::size_t n = server.channels.size(), k = server.categories.size();
    // The size test must come before the loop, which indexes keys up to n + k. On the first call
    // groups is null, so same is false at once.
    bool same = kept.groups && kept.channels == server.channels.data() &&
                kept.categories == server.categories.data() && kept.keys.size() == n + k;
    // Channels come first, then categories: with n = 3, i = 4 reads categories[1]. The first
    // difference ends the loop.
    for (std::size_t i = 0; same && i < n + k; ++i) {
        const Channel& c = i < n ? server.channels[i] : server.categories[i - n];
        same = kept.keys[i] == Key{c.id, c.position, c.parent_id};
    }
    // The caller gets a share of the groups, so they stay alive for it even if a later call
    // replaces the kept ones.
    if (same) return kept.groups;
    kept.channels = server.channels.data();
    kept.categories = server.categories.data();
    kept.keys.clear();
    kept.keys.reserve(n + k);
    // Must fill the keys in the order the loop above reads them, channels before categories, or
    // every later comparison would fail.
    for (const Channel& c : server.channels) kept.keys.push_back({c.id, c.position, c.parent_id});
    for (const Channel& c : server.categories) kept.keys.push_back({c.id, c.position, c.parent_id});
    kept.groups = std::make_shared<const std::vector<ChannelGroup>>(server_channel_groups(server));
    ++channel_groups_made;
    return kept.groups;
}

}  // namespace

// Lets code outside this file see whether the kept groups are being reused: the number should
// stand still while channels and categories do.
std::uint64_t channel_groups_sorted() {
    return channel_groups_made;
}

// Collects what the rows share, flattens the groups into a list of entries, and hands virtual_list
// a key and a builder for each index. An unknown server gives an empty element.
Element render_channel_list(AppView& app, std::int64_t server_id, Window& window) {
    const Server* server = app.servers.find_server(server_id);
    if (!server) return div();
    const std::string& me = app.session.me.tid;
    const Json& prefs = app.prefs.prefs;
    // The rows are built during the layout, after this returns: what they read lives in the frame.
    auto& cx = *current_arena().make<ListContext>(
        ListContext{app, server_id, member_permissions(*server, me, me).has(Permissions::MANAGE_CHANNELS),
                    DragView{}, prefs});
    // All three conditions must hold, so a nav_drop still set when the window is not dragging
    // draws no marks.
    if (cx.can_manage && window.dragging() && app.servers.nav_drop) {
        cx.drag.shown = true;
        cx.drag.position = app.servers.nav_drop->position;
        cx.drag.hovered = app.servers.nav_drop->hovered;
        cx.drag.dragged = app.servers.nav_drop->dragged;
    }
    // Taken once, so every row of the frame judges timed mutes against the same moment.
    const std::int64_t now = system_now_ms();
    const Json* stored_mutes = read(prefs, pref::kMutes);
    // The fallback keeps mutes a valid reference when none are stored. It leads into the prefs or
    // to a constant, never to a local, because build holds on to it.
    const Json& mutes = stored_mutes ? *stored_mutes : kNullJson;
    const std::shared_ptr<const std::vector<ChannelGroup>> groups = channel_groups_of(*server);

    // The entries of the list in order: a category's header (no channel), or a channel's row. Only
    // the rows in view read their mutes and copy their channel.
    struct Entry {
        const Channel* category;
        const Channel* channel;
    };
    // Lives in the frame's arena because key_of and build refer to it after this function has
    // returned.
    auto& entries = *current_arena().make<std::vector<Entry>>();
    // Room for all channels and a header per group, so the pushes below need not reallocate.
    entries.reserve(server->channels.size() + groups->size());
    for (const ChannelGroup& group : *groups) {
        bool expanded = true;
        // A group without a category gets no header and cannot be folded, so its channels are all
        // listed.
        if (group.category) {
            entries.push_back({group.category, nullptr});
            expanded = !is_category_collapsed(prefs, group.category->id);
        }
        // A folded category still lists the open channel and the one the user is in by voice.
        // Folding a category of 5 channels with one of them open leaves the header and one row.
        for (const Channel* c : group.channels)
            if (c && (expanded || app.servers.current_channel == c->id || app.voice.voice_channel == c->id))
                entries.push_back({nullptr, c});
    }
    const bool empty = entries.empty();
    // The drop zone after the last row while a drag is on.
    const std::size_t count = entries.size() + (cx.drag.shown ? 1 : 0);

    const std::string_view id = indexed_id("channels-scroll", std::uint64_t(server_id));
    Element list;
    // During a drag even an empty list goes through virtual_list, so that it has a drop zone;
    // build then adds the same message below it.
    if (empty && !cx.drag.shown) {
        list = div().col().w(pct(100)).padding(8).child(render_no_channels(cx));
    } else {
        auto key_of = [&entries](std::size_t i) -> std::uint64_t {
            // The drop zone has no id of its own, so it takes the key with all bits set.
            if (i == entries.size()) return ~std::uint64_t(0);
            // A category with id 5 gets the key 2^63 + 5, and a channel with id 5 gets 5.
            const Entry& e = entries[i];
            // Categories and channels share one id space; the top bit tells them apart all the same.
            return e.category ? std::uint64_t(e.category->id) | (std::uint64_t(1) << 63)
                              : std::uint64_t(e.channel->id);
        };
        // Runs after this function has returned, so it may refer only to things that outlive it:
        // cx and entries in the arena, mutes in the prefs. The locals count, empty, now and server
        // are captured by value.
        auto build = [&cx, &entries, count, empty, &mutes, now, server](std::size_t i) -> Element {
            // The column's 8 px around the rows and 2 px between them.
            Element row =
                div().col().w(pct(100)).padding(i == 0 ? 8.f : 0.f, 8, i + 1 == count ? 8.f : 2.f, 8);
            // Index entries.size() exists only while a drag is on, when count is one more than the
            // number of entries.
            if (i == entries.size()) {
                row.child(render_drop_end(cx));
                if (empty) row.child(render_no_channels(cx));
                return row;
            }
            const Entry& e = entries[i];
            if (e.category) {
                // A category's mute is stored under its id with a "k" in front: category 12 is
                // looked up as "k12".
                const CategoryRow cat{e.category->name, e.category->id,
                                      mute_deadline(mutes, "k" + std::to_string(e.category->id), now).muted};
                return row.child(render_category_header(cx, cat, i == 0));
            }
            return row.child(render_channel_row(
                cx, ChannelRow{*e.channel, channel_or_parent_muted(mutes, now, *server, *e.channel)}));
        };
        // The list's state is found by an id that contains the server's, so two servers do not
        // share it.
        list = virtual_list(id, window_list(window, id), count, key_of, build, 36);
    }
    list.id(id).w(pct(100)).h(pct(100));
    // Set after both branches, so the list's menu works on an empty server too.
    channel_list_menu_press(
        list, server_id, [&app, server_id] { return server_plus_menu(app, server_id); },
        context_menu_opener(app));
    return list;
}

}  // namespace tamvex::ui
