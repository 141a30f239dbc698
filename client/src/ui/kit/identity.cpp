/*
 * Builds the elements and answers that stand for a person in lists: picture, presence, label,
 * streaming state and the row around them. It reads the application view and the current palette
 * afresh on each call and keeps nothing itself, so a change shows once the caller renders again.
 * Presence is worked out as a string, which the status variant of the avatar takes from its caller
 * and turns into the dot's colour.
 */
#include "ui/kit/identity.h"

#include "app/app_view.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/streams/state.h"
#include "app/voice/state.h"
#include "images/image_cache.h"
#include "records/permissions.h"
#include "records/read.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/decorations.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/looks.h"
#include "ui/kit/member_entries.h"

namespace tamvex::ui {

using namespace tfw;

// The outer box clips and keeps its size, so the layout doesn't move when the picture replaces the
// placeholder.
Element render_avatar(AppView& app, std::string_view avatar, float size) {
    const Hsla placeholder = palette().modal_bg;
    Element content;
    // With no image cache, or a look-up that isn't ready, `content` stays empty and the plain fill
    // below takes its place.
    if (app.images) {
        const std::string url = avatar_url(app.session.api.base_url(), avatar);
        ImageLookup found = lookup_avatar(*app.images, url);
        if (found.ready()) content = img_of(found).w(pct(100)).h(pct(100));
    }
    if (!content) content = div().w(pct(100)).h(pct(100)).bg(placeholder);
    return div()
        .size(size)
        .fixed()
        .overflow_hidden()
        .border(1, palette().border)
        .bg(placeholder)
        .child(content);
}

// The dot hangs 3 px outside the corner, so it is a sibling of the clipped avatar; as its child it
// would be cut off.
Element render_avatar_with_status(AppView& app, std::string_view avatar, float size, std::string_view status,
                                  float dot, Hsla ring) {
    return div()
        .relative()
        .size(size)
        .fixed()
        .child(render_avatar(app, avatar, size))
        .child(div().absolute().right(-3).bottom(-3).size(dot).border(2, ring).bg(presence_color(status)));
}

// Returns "offline" unless some source shows the user online, and only then looks up the chosen
// status. This client's own user skips those sources and gets `my_status`.
std::string user_presence(const AppView& app, std::string_view tid, std::optional<std::int64_t> server) {
    const SocialState& social = app.social;
    if (tid == app.session.me.tid) return app.session.my_status;
    const std::string key(tid);
    bool online = false;
    // With a server given, only that server's online set counts: a friend online elsewhere is
    // "offline" here.
    if (server) {
        auto it = social.online_by_server.find(*server);
        online = it != social.online_by_server.end() && it->second.contains(key);
    } else {
        auto f = social.friend_presence.find(key);
        online = f != social.friend_presence.end() && f->second != "offline";
        // A friend entry that is missing or "offline" isn't final: being online on one shared
        // server is enough.
        if (!online)
            for (const auto& [sid, set] : social.online_by_server)
                if (set.contains(key)) {
                    online = true;
                    break;
                }
    }
    if (!online) return "offline";
    auto st = social.user_statuses.find(key);
    // Online with no stored status reads as "online"; a friend presence such as "idle" proves the
    // user online but isn't itself returned.
    return st != social.user_statuses.end() ? st->second : std::string("online");
}

std::string nav_user_label(const AppView& app, const UserBrief& user) {
    return user_label(app.social.friend_aliases, user);
}

bool user_streams(const AppView& app, std::string_view tid) {
    for (const auto& [id, stream] : app.voice.streams)
        if (stream.is_object()) {
            // The stream is loose JSON, so the key and its type are checked before the string is
            // taken by reference.
            auto it = stream.find("tid");
            if (it != stream.end() && it->is_string() && it->get_ref<const std::string&>() == tid)
                return true;
        }
    // The own share counts as soon as its session is active, even with no matching entry in
    // `streams`.
    const auto& own = app.streams.screen_session;
    return tid == app.session.me.tid && own && own->active.load();
}

// The transparent border reserves the pixel that the active look colours, so selecting a row
// doesn't shift its content. Active wins over unread: a row with both flags gets no unread mark.
Element nav_row(std::string_view id, std::string_view group, bool active, bool unread, bool muted,
                float height) {
    const Palette& pal = palette();
    Element row = div(id);
    row.group(group)
        .row()
        .items_center()
        .relative()
        .h(height)
        .fixed()
        .padding(0, 8, 0, 10)
        .gap(8)
        .border(1, with_alpha(pal.fg, 0))
        .text_size(15)
        .weight(500)
        .cursor_pointer();
    if (active) {
        row.gradient(90, with_alpha(pal.accent, 0.22f), with_alpha(pal.accent, 0.07f))
            .border_color(with_alpha(pal.accent, 0.35f))
            .color(pal.on_accent_tint())
            .child(div()
                       .absolute()
                       .left(-1)
                       .top(6)
                       .bottom(6)
                       .w(3)
                       .bg(pal.accent)
                       .shadow(Shadow{with_alpha(pal.accent, 0.8f), 0, 0, 10, 0}));
    } else if (unread) {
        row.color(pal.fg).weight(600).child(
            div().absolute().left(-9).top((height - 10) / 2).w(4).h(8).bg(pal.fg));
        // Hover lifts a muted row from 0.48 to 0.82; the active row has no hover look and stays at
        // 0.82.
        row.hover(StyleRef().bg(pal.tint(0.05f)).opacity(muted ? 0.82f : 1.f));
    } else {
        row.color(pal.fg_dim);
        row.hover(StyleRef().bg(pal.tint(0.05f)).color(pal.fg).opacity(muted ? 0.82f : 1.f));
    }
    if (muted) row.opacity(active ? 0.82f : 0.48f);
    return row;
}

}  // namespace tamvex::ui
