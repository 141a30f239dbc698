// The voice stage's tiles and its control bar: member cards with speaking rings, the tiles of
// other members' streams and of the own share, and the call controls.
#include "app/app_view.h"
#include "app/session/state.h"
#include "app/streams/commands.h"
#include "app/streams/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "images/image_cache.h"
#include "records/permissions.h"
#include "tfw/paint.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/badges.h"
#include "ui/kit/button.h"
#include "ui/kit/identity.h"
#include "ui/kit/looks.h"
#include "ui/kit/stream_buttons.h"
#include "ui/kit/widgets.h"
#include "ui/streams/media_hooks.h"
#include "ui/text/stream_tiles.h"
#include "ui/voice/voice_looks.h"
#include "ui/voice/voice_stage.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace tamvex::ui {

using namespace tfw;

// Declared ahead of the unnamed namespace because square_control calls it and the definition
// stands at the end of the file. Inside that namespace the declaration would name a different
// function.
Hsla panel_gradient_end();

namespace {

std::string member_name(const UserBrief& u) {
    // A display name made only of spaces counts as missing, so the login takes its place; the id
    // is the last resort, when the login is empty too.
    std::string name = has_non_space(u.display) ? u.display : u.login;
    return name.empty() ? u.tid : name;
}

// A non-negative JSON integer (signed or unsigned as the reader stored it); anything else is none.
std::optional<std::uint64_t> non_negative(const Json& stream, const char* key) {
    if (!stream.is_object()) return std::nullopt;
    auto it = stream.find(key);
    if (it == stream.end() || !it->is_number_integer()) return std::nullopt;
    // The unsigned case goes first: a value above the signed 64-bit maximum, read as signed, would
    // turn negative and be dropped.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const std::int64_t v = it->get<std::int64_t>();
    return v >= 0 ? std::optional<std::uint64_t>(std::uint64_t(v)) : std::nullopt;
}

std::uint64_t viewer_count(const Json& stream) {
    if (!stream.is_object()) return 0;
    // A usable "viewers" number wins even when it is 0. Only when it is missing, negative or not
    // an integer does the length of "viewerTids" count.
    if (auto v = non_negative(stream, "viewers")) return *v;
    if (auto t = stream.find("viewerTids"); t != stream.end() && t->is_array()) return t->size();
    return 0;
}

std::uint32_t stream_id_of(const Json& stream) {
    // The id is clamped before the cast, because a plain cast would wrap: 4294967301 would become
    // 5 and could match another stream. A record without a usable id gives 0.
    return std::uint32_t(std::min<std::uint64_t>(non_negative(stream, "id").value_or(0), UINT32_MAX));
}

// The view points into the record's own string, so it holds only while the record stays unchanged;
// copy it before keeping it in a handler. A missing field and an empty one look the same to the
// caller.
std::string_view text_field(const Json& stream, const char* key) {
    if (!stream.is_object()) return {};
    auto it = stream.find(key);
    return it != stream.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view{};
}

// The room the name label needs to show `name` whole: its text (13 px, weight 600), 8 px of padding
// and a 1 px border on each side, and a pixel against rounding.
float name_label_width(std::string_view name) {
    // A name 50 px wide needs 50 + 16 + 2 + 1 = 69 px. The size and weight must match those of the
    // name text drawn on the card, or the choice of where the name goes is made on the wrong
    // width.
    return text_line_width(name, 13, 600) + 16 + 2 + 1;
}

// A stop of the card's gradient: the member's colour at weight `w` over the cards' dark ground.
Hsla mix_stop(Hsla tint, float w) {
    return mix_colors_rounded(tint, palette().voice_card_ground, w);
}

// Builds the look only; the caller adds the click handler. `active` goes to the kit button, while
// `alert` picks the red border and ground here in place of the panel's colours.
Element square_control(std::string_view id, std::string_view group, std::string_view icon_name, bool active,
                       bool alert, std::string_view tip) {
    const Palette& pal = palette();
    Element b = kit::button({.id = id,
                             .look = kit::Look::Subtle,
                             .size = kit::Size::Large,
                             .face = kit::Face::Icon,
                             .icon = icon_name,
                             .group = group,
                             .active = active})
                    .focusable()
                    .border_w(1);
    if (alert)
        b.border_color(with_alpha(pal.red, 0.65f)).bg(with_alpha(palette().live_red, 0.16f));
    else
        b.border_color(pal.tint(0.16f)).bg(with_alpha(panel_gradient_end(), 0.92f));
    return b.tooltip_text(tip);
}

// A member's speaking level as the looks show it now: they follow it between frames.
struct LevelOf {
    AppView* app;
    std::int64_t channel;
    std::string tid;
    bool muted;
    // A muted member reads as 0 whatever the measured level is, so the card takes its unlit form.
    float operator()() const {
        return muted ? 0.f : ring_level(speaking_level(*app, channel, tid));
    }
};

}  // namespace

Hsla voice_member_card_tint(AppView& app, const UserBrief& user) {
    // Only a picture the cache already holds gives its colour; the card never starts a load.
    if (app.images)
        if (auto t = app.images->peek_square(avatar_url(app.session.api.base_url(), user.avatar), 96))
            return looks::rgb(*t);
    // With no image cache, or no cached picture, the colour comes from the id instead, so the card
    // has a tint at once.
    return voice_member_tint(user.tid);
}

// A hash over the id's UTF-16 units, so the same id gets the same tint on each draw. For "12": 7 *
// 31 + 49 = 266, then 266 * 31 + 50 = 8296, and 8296 % 8 = 0 picks the first tint. Overflow simply
// wraps, the sum being unsigned; the palette must hold at least eight tints.
Hsla voice_member_tint(std::string_view tid) {
    std::uint32_t h = 7;
    const QString s = QString::fromUtf8(tid.data(), qsizetype(tid.size()));
    for (QChar c : s) h = h * 31 + c.unicode();
    return palette().voice_tints[h % 8];
}

// The level is read once here to choose between the lit and the quiet form; in the lit form the
// callbacks read it again through level_of. What the member streams is looked up first, because
// the badges' width decides where the name can go.
Element render_voice_member_card(AppView& app, std::int64_t channel_id, const VoiceMember& member, float width,
                                 float height, float avatar_size) {
    const Palette& pal = palette();
    const UserBrief& user = member.user;
    const std::string name = member_name(user);
    const LevelOf level_of{&app, channel_id, user.tid, member.muted};
    const float level = level_of();
    const Hsla tint = voice_member_card_tint(app, user);

    // Points into the app's stream map and is used only during this call; no handler captures it.
    // The empty-tid test matters because text_field also gives an empty view for a record without
    // a "tid", which would then match a member without an id.
    const Json* stream = nullptr;
    for (const auto& [id, s] : app.voice.streams)
        if (text_field(s, "tid") == user.tid && !user.tid.empty()) {
            stream = &s;
            break;
        }
    const ScreenSession* own = app.streams.screen_session.get();
    // The own share counts as streaming as soon as its session is active, even with no record in
    // the stream map; the viewer count is then 0.
    const bool streaming = stream || (user.tid == app.session.me.tid && own && own->active.load());
    const std::uint64_t viewers = stream ? viewer_count(*stream) : 0;
    const std::string count = std::to_string(viewers);
    // 78 px for a one-digit count and 6 more for each further digit, so 120 viewers take 90.
    // to_string gives at least one character, so the subtraction cannot wrap.
    const float badge_w = 34.f + 44.f + 6.f * float(count.size() - 1);
    // A card 160 px wide, streaming to 5 viewers, leaves 160 - 24 - 78 = 58 px, or 28 when the
    // member is muted as well. The floor of 20 keeps the width from reaching zero or below on very
    // narrow cards.
    const float beside_w =
        std::max(width - 24.f - (streaming ? badge_w : 0.f) - (member.muted ? 30.f : 0.f), 20.f);
    // Beside the viewer row a narrow card (the stage's strip) leaves the name a few pixels, too few
    // to tell who streams: where the card has room under the avatar, the name takes a line of its
    // own, the card's whole width, 4 px over the row's badges (16 tall at the row's foot).
    constexpr float kAboveBadges = 8 + 16 + 4;
    // The first size is the gap under the centred avatar, less the card's two 1 px borders. It
    // must hold the 28 px below the raised label and the label's own 24, so 52: with a 48 px
    // avatar the card has to be at least 154 tall. A name that fits beside the badges stays there.
    const bool name_above =
        streaming && (height - 2 - avatar_size) / 2 >= kAboveBadges + 24 && name_label_width(name) > beside_w;
    // On its own line the name may use all but the borders and 8 px at each side: 142 px on a card
    // 160 wide.
    const float max_w = name_above ? width - 2 - 16 : beside_w;

    const bool lit = level > 0.f;
    Element card = div(idf("voice-card-", member.stream_id));
    card.relative()
        .w(width)
        .h(height)
        .fixed()
        .row()
        .center()
        .cursor_pointer()
        .gradient(160, mix_stop(tint, 0.55f), mix_stop(tint, 0.16f))
        .border(1, pal.tint(0.1f));
    // While the member speaks, the rings follow the level on the frame the window has: a new
    // level repaints them, and only a member starting or stopping to speak builds a frame.
    const Hsla accent = pal.accent;
    if (lit) {
        card.follow_look([level_of, accent](Element& e) {
            const float l = level_of();
            // At level 0.5 the border's alpha is 0.4 + 0.3 = 0.7 and the shadow's blur 6 + 10 =
            // 16. The constant parts keep the ring visible at the quietest level.
            e.border_color(with_alpha(accent, 0.4f + 0.6f * l))
                .shadow(Shadow{with_alpha(accent, 0.35f * l), 0, 0, 6 + 20 * l, 0});
            return false;
        });
        // Each look follows last: a step starts from the style the element had when it was set.
        const auto mark = [&](Element e) {
            // The corner marks use the level itself as their alpha, with no constant part, so they
            // fade out fully as it nears 0.
            return e.absolute().size(8).follow_look([level_of, accent](Element& m) {
                m.bg(with_alpha(accent, level_of()));
                return false;
            });
        };
        card.child(mark(div().top(0).left(0)))
            .child(mark(div().top(0).right(0)))
            .child(mark(div().bottom(0).left(0)))
            .child(mark(div().bottom(0).right(0)));
    } else {
        card.hover(StyleRef().border_color(pal.tint(0.22f)));
    }
    Element avatar =
        render_avatar(app, user.avatar, avatar_size).id(idf("voice-card-avatar-", member.stream_id));
    // The border is 2 px wide in both forms, so starting or stopping to speak changes its colour
    // and not the avatar's size.
    if (lit)
        avatar.border_w(2).follow_look([level_of, accent](Element& e) {
            const float l = level_of();
            e.border_color(with_alpha(accent, 0.25f + 0.75f * l))
                .shadow(Shadow{with_alpha(accent, 0.6f * l), 0, 0, 4 + 18 * l, 0});
            return false;
        });
    else
        avatar.border(2, pal.tint(0.16f));
    card.child(std::move(avatar));
    // Raised, the label starts 28 px from the bottom instead of 8. Its height of 24 is the same
    // number the room check above adds, so the two must change together.
    Element name_chip = div(idf("voice-card-name-", member.stream_id));
    name_chip.absolute()
        .left(8)
        .bottom(name_above ? kAboveBadges : 8)
        .h(24)
        .padding(0, 8)
        .max_w(max_w)
        .row()
        .items_center()
        .overflow_hidden()
        .bg(with_alpha(palette().ink, 0.9f));
    // As with the avatar, both forms have a border of the same width, 1 px here, so the text does
    // not shift when speech starts.
    if (lit)
        name_chip.border_w(1).follow_look([level_of, accent](Element& e) {
            e.border_color(with_alpha(accent, 0.6f * level_of()));
            return false;
        });
    else
        name_chip.border(1, with_alpha(pal.white, 0.1f));
    card.child(std::move(name_chip).child(
        text(arena_text(name)).text_size(13).weight(600).color(pal.white).nowrap().ellipsis()));
    // The microphone badge is 26 px wide and 8 from the right edge, so it ends at 34; an offset of
    // 40 puts the stream badges 6 px to its left. Changing its size means changing this offset and
    // the 30 px taken off beside_w.
    if (streaming)
        card.child(div(idf("voice-card-live-", member.stream_id))
                       .absolute()
                       .right(member.muted ? 40 : 8)
                       .bottom(8)
                       .h(24)
                       .row()
                       .items_end()
                       .gap(4)
                       .child(tile_chip(viewers))
                       .child(live_badge(false)));
    if (member.muted)
        card.child(div(idf("voice-card-muted-", member.stream_id))
                       .absolute()
                       .right(8)
                       .bottom(8)
                       .size(26)
                       .row()
                       .center()
                       .bg(with_alpha(palette().live_red, 0.92f))
                       .border(1, pal.tint(0.18f))
                       .child(icon("mic-off", 15, pal.white)));
    // The handlers run after this call, when the member reference may no longer hold, so the id is
    // copied, and the right-press handler copies the whole user. The key is built by
    // member_tile_key, the form resolve_stream_tile_key compares against.
    const std::string tid = user.tid;
    card.on_click([&app, tid](ClickEvent&) { toggle_stream_focus(app, member_tile_key(tid)); });
    card.on_right_press([&app, user](MouseEvent& e) {
        e.stop_propagation();
        open_voice_user_menu(app, user, float(e.pos.x()), float(e.pos.y()));
    });
    return card;
}

// The tile has three stages: an invitation while nothing is received, a connecting text once the
// receiver runs without a picture, and then the picture with its controls. The stage is worked out
// anew from the app's state on each call.
Element render_remote_stream_tile(AppView& app, const Json& stream, float width, float height) {
    const Palette& pal = palette();
    const std::uint32_t sid = stream_id_of(stream);
    const std::string streamer(text_field(stream, "tid"));
    std::string name;
    for (const auto& [ch, list] : app.voice.voice_states) {
        // The inner break leaves one channel's list only, and the outer loop stops only once a
        // name is found. A match with neither a display name nor a login lets the search go on to
        // the next channel.
        for (const VoiceMember& m : list)
            if (m.user.tid == streamer) {
                name = has_non_space(m.user.display) ? m.user.display : m.user.login;
                break;
            }
        if (!name.empty()) break;
    }
    if (name.empty()) {
        // end() stands in for the iterator when the record is not an object; the next line tests
        // is_object again before it reads through it.
        auto d = stream.is_object() ? stream.find("display") : stream.end();
        name = stream.is_object() && d != stream.end() && d->is_string() ? d->get<std::string>() : "Стрим";
    }
    const auto rec = app.streams.watched.find(sid);
    // The map may hold an entry with an empty pointer, so finding the id is not enough. The raw
    // pointer is for this call only: the handlers capture the id, since the receiver can go away
    // before a click.
    const WatchReceiver* receiver = rec != app.streams.watched.end() && rec->second ? rec->second.get() : nullptr;
    const bool watching = receiver && receiver->running();
    const bool low_wanted = watching && receiver->want_low.load();
    // A low_id that is missing, negative or 0 means there is no low-quality version to offer, so
    // the quality controls stay away.
    const bool has_low = watching && non_negative(stream, "low_id").value_or(0) != 0;
    std::shared_ptr<const WatchFrame> picture;
    // Frames are looked up only while the receiver runs, so one left in the map after it stops is
    // not drawn behind the invitation. The shared pointer keeps the frame alive through this call.
    if (watching)
        if (auto f = app.streams.watch_frames.find(sid); f != app.streams.watch_frames.end()) picture = f->second;

    Element tile = div(idf("voice-remote-stream-", sid));
    tile.relative().w(width).h(height).fixed().row().center().overflow_hidden().cursor_pointer().bg(voice_stage_bg()).border(
        1, with_alpha(pal.accent, 0.4f));
    if (picture && picture->width && picture->height) {
        // The picture keeps its frame until painted: a newer frame may replace it before then.
        const QImage image =
            image_held_by(picture, picture->bgra.data(), int(picture->width), int(picture->height),
                          int(picture->width) * 4, QImage::Format_ARGB32);
        // Contain shows the whole picture: a 4:3 stream in a 16:9 tile leaves the stage's ground
        // visible at both sides.
        tile.child(live_img(image).w(pct(100)).h(pct(100)).fit(Fit::Contain));
    }
    tile.child(div().absolute().top(8).left(8).row().items_center().gap(4).child(live_badge(false)).child(
        tile_chip(viewer_count(stream))));
    if (!watching)
        tile.child(div(idf("voice-watch-invite-", sid))
                       .padding(7, 12)
                       .bg(palette().live_red)
                       .child(text("Смотреть стрим").text_size(11).weight(700).color(pal.white)));
    // A running receiver outlasts a lost session here: the tile keeps its picture and controls,
    // and this note appears in the corner opposite the live badge.
    if (watching && !app.session.connected)
        tile.child(div()
                       .absolute()
                       .top(8)
                       .right(8)
                       .padding(2, 6)
                       .bg(with_alpha(palette().ink, 0.85f))
                       .border(1, with_alpha(pal.red, 0.5f))
                       .child(text("Переподключение…").font("Consolas").text_size(10).color(pal.amber)));
    if (watching && !picture) tile.child(text("Подключение к стриму…").text_size(13).color(pal.white));

    const MediaHooks hooks = stream_media_hooks(app);
    Element bar = div().absolute().left(8).right(8).bottom(8).h(36).padding(0, 4).gap(4).row().items_center().bg(
        with_alpha(palette().ink, 0.88f));
    // A watched tile under 300 px gives the name's room to the buttons. An unwatched one has no
    // buttons in the bar, so it shows the name at any width.
    if (width >= 300 || !watching)
        bar.child(div().grow(1).basis(0).min_w(0).padding(0, 4).child(
            text(arena_text(name)).text_size(12).color(pal.white).nowrap().ellipsis()));
    // The two tests split at 400 px, so exactly one form appears: a single toggle below it, two
    // buttons from 400 up.
    if (has_low && width < 400) bar.child(stream_quality_toggle(sid, low_wanted, hooks));
    if (has_low && width >= 400)
        bar.child(stream_quality_button("Оригинал", "watch-q-src", !low_wanted, sid, hooks))
            .child(stream_quality_button("480p", "watch-q-low", low_wanted, sid, hooks));
    // The first pair is spelled out because it gives the list its element type; the others are
    // converted to it. The ids are string literals, so the pointers the handlers capture stay
    // valid.
    if (watching)
        for (auto [id, icon_name] : {std::pair{"pop-out", "pip"}, {"stream-fullscreen", "fullscreen"}, {"stop-watch", "close"}})
            bar.child(stream_tile_icon_button(sid, id, icon_name).on_click([&app, hooks, id, sid](ClickEvent& e) {
                // Without this the click would also reach the tile, whose own handler calls
                // watch_stream, so a press on "stop-watch" would ask to watch again.
                e.stop_propagation();
                stream_tile_click(app, hooks, id, sid);
            }));
    tile.child(std::move(bar));
    tile.on_click([&app, sid](ClickEvent&) { watch_stream(app, sid); });
    tile.on_right_press([&app, streamer](MouseEvent& e) {
        e.stop_propagation();
        // The user is looked up at the moment of the press, not when the tile was built, so the
        // menu gets the record as it then stands. A streamer found in no voice channel still gets
        // a menu, from a record holding only the id.
        UserBrief u;
        u.tid = streamer;
        for (const auto& [ch, list] : app.voice.voice_states)
            for (const VoiceMember& m : list)
                if (m.user.tid == streamer) u = m.user;
        open_voice_user_menu(app, u, float(e.pos.x()), float(e.pos.y()));
    });
    return tile;
}

Element render_own_stream_tile(AppView& app, float width, float height) {
    const Palette& pal = palette();
    Element tile = div("voice-own-stream");
    tile.relative().w(width).h(height).fixed().row().center().overflow_hidden().cursor_pointer().bg(voice_stage_bg()).border(
        1, with_alpha(pal.accent, 0.4f));
    // Before the first preview arrives, or when it has a zero side, the tile is just the ground
    // with its two labels. The reference avoids a copy of the shared pointer here; the image is
    // handed the pointer along with the pixels.
    if (const std::shared_ptr<const SharePreview>& p = app.streams.screen_preview;
        p && p->width && p->height) {
        const QImage image = image_held_by(p, p->bgra.data(), int(p->width), int(p->height),
                                           int(p->width) * 4, QImage::Format_ARGB32);
        tile.child(live_img(image).w(pct(100)).h(pct(100)).fit(Fit::Contain));
    }
    tile.child(div("voice-own-stream-live")
                   .absolute()
                   .top(8)
                   .left(8)
                   .padding(2, 6)
                   .bg(palette().live_red)
                   .child(text("LIVE").text_size(10).weight(700).color(pal.white)))
        .child(div("voice-own-stream-label")
                   .absolute()
                   .left(8)
                   .bottom(8)
                   .h(24)
                   .padding(0, 8)
                   .row()
                   .items_center()
                   .bg(with_alpha(palette().ink, 0.9f))
                   .child(text("Твой экран").text_size(12).weight(600).color(pal.white)));
    // resolve_stream_tile_key honours this key only while the own share is here; once the share
    // ends, the focus falls back to its defaults.
    tile.on_click([&app](ClickEvent&) { toggle_stream_focus(app, std::string(kOwnScreenTile)); });
    return tile;
}

// The bar has three forms: only a join button for a channel the user is not in, only the leave
// button while the voice session is not there yet, and the full set once it is.
Element render_voice_controls(AppView& app, std::int64_t channel_id) {
    const Palette& pal = palette();
    const bool joined = app.voice.voice_channel == channel_id;
    const bool confirmed = app.voice.voice_session.has_value();
    Element bar = div("voice-controls").row().fixed().justify_center().items_center().gap(10).padding(12, 16, 20, 16);
    if (!joined) {
        bar.child(kit::button({.id = "voice-view-join",
                               .look = kit::Look::Accent,
                               .size = kit::Size::XLarge,
                               .face = kit::Face::Caps,
                               .label = "Присоединиться"})
                      .on_click([&app, channel_id](ClickEvent&) { join_voice(app, channel_id); }));
        return bar;
    }
    if (confirmed) {
        const bool muted = app.voice.self_muted, deaf = app.voice.self_deafened;
        const bool sharing = app.streams.screen_session != nullptr;
        // For mute and deafen, `active` and `alert` are opposites: a live microphone is active, a
        // muted one red. The share button passes the same value for both, so a running share is
        // active and red at once.
        bar.child(square_control("voice-view-mute", "voice-view-mute-g", muted ? "mic-off" : "mic", !muted,
                                 muted, muted ? "Включить микрофон" : "Выключить микрофон")
                      .on_click([&app](ClickEvent&) { toggle_mute(app); }))
            .child(square_control("voice-deafen", "voice-deafen-g", "headphones", !deaf, deaf,
                                  deaf ? "Включить звук" : "Выключить звук")
                       .on_click([&app](ClickEvent&) { toggle_deafen(app); }))
            .child(square_control("voice-screen-share", "voice-screen-share-g", sharing ? "stop" : "screen",
                                  sharing, sharing,
                                  sharing ? "Остановить демонстрацию" : "Демонстрация экрана")
                       .on_click([&app, sharing](ClickEvent&) {
                           // `sharing` is the state the button showed when it was built, so the
                           // click acts on what the user saw, not on a state that changed in
                           // between.
                           stage_screen_share_click(app, stream_media_hooks(app), sharing);
                       }))
            .child(div("voice-mixer")
                       .size(52)
                       .fixed()
                       .row()
                       .center()
                       .cursor_pointer()
                       .bg(with_alpha(panel_gradient_end(), 0.92f))
                       .border(1, pal.tint(0.1f))
                       .hover(StyleRef().border_color(with_alpha(pal.accent, 0.5f)))
                       .tooltip_text("Громкость участников")
                       .child(icon("sliders", 22, pal.fg))
                       .on_click([&app](ClickEvent&) { toggle_voice_mixer(app); }));
    }
    // Outside the confirmed block on purpose of use: a user whose session is still being set up
    // can leave as well.
    bar.child(div("voice-controls-sep").w(1).h(30).bg(pal.tint(0.14f)))
        .child(div("voice-view-leave")
                   .w(68)
                   .h(52)
                   .fixed()
                   .row()
                   .center()
                   .cursor_pointer()
                   .bg(pal.danger_fill)
                   .hover(StyleRef().bg(pal.alert_red))
                   .tooltip_text("Покинуть голос")
                   .child(icon("phone-off", 22, pal.white))
                   .on_click([&app](ClickEvent&) { leave_voice(app, true); }));
    return bar;
}

// The second colour of the side panels' gradient, by style.
Hsla panel_gradient_end() {
    return palette().panel_gradient_end;
}

}  // namespace tamvex::ui
