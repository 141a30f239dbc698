// The voice-member menu: one participant's playback volume, own-side mute, peak limiter and
// stream sound, and the watch, profile and friend-name actions.
#include "app/app_view.h"
#include "app/layers/layer.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/social/friend_nick.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "app/streams/commands.h"
#include "app/streams/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "ctx_menu/menu_model.h"
#include "prefs/prefs.h"
#include "theme/palette.h"
#include "ui/kit/animate.h"
#include "ui/menus/context_menu.h"
#include "ui/voice/voice_looks.h"
#include "ui/voice/voice_stage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Shows a voice member's menu through the shared context-menu layer. Opening creates an ordinary
// context menu and then attaches the member to it; the renderer, handed to that layer by the
// register function, builds the panel from the attached member and the current app state. Sliders
// and check boxes write prefs keyed by the member's tid and leave the menu open, while the watch,
// profile and rename rows close it before they act. The click handlers therefore hold copies of
// the ids and coordinates they need.
std::string fallback_name(const UserBrief& u) {
    // A display name made only of blanks counts as missing; the login comes next, and the tid is
    // the last resort.
    if (has_non_space(u.display)) return u.display;
    return u.login.empty() ? u.tid : u.login;
}

// Runs first in each action row's handler, so whatever the action opens does not appear beneath
// this menu's leftover state. The layer is synced after the close, and the redraw is requested
// last.
void close_voice_member_menu(AppView& app) {
    MenuHost host = context_menu_host(app);
    context_menus(app.layers).close(host);
    sync_context_menu(app.layers);
    app.notify();
}

// Both states keep the 1 px border and the fixed 16 px size, so toggling does not move the label
// beside it.
Element check_box(bool on) {
    Element box = div().size(16).fixed().row().center().border_w(1);
    if (on)
        box.border_color(palette().accent)
            .bg(palette().accent)
            .child(text("✓").text_size(12).color(palette().white));
    else
        box.border_color(palette().border);
    return box;
}

// A track of `count` equal segments under a thumb at `at` (0..1) of its width. A press on a
// segment writes its value; moving over the segments with the button held writes where the
// value differs, so a drag follows the pointer segment by segment.
Element slider_track(std::string_view prefix, int count, float at, bool glow,
                     const std::function<void(int)>& on_segment, const std::function<void(int)>& on_drag) {
    const Palette& pal = palette();
    Element thumb = div()
                        .absolute()
                        .top(0)
                        .left(pct(std::clamp(at, 0.f, 1.f) * 100.f))
                        .margin(0, 0, 0, -6)
                        .w(12)
                        .h(18)
                        .bg(pal.accent)
                        .border(1, pal.tint(0.35f));
    // Two shadows: a hard edge 2 px below the thumb and a soft halo around it.
    if (glow) {
        Shadows s;
        s.push(Shadow{pal.accent_dark, 0, 2, 0, 0});
        s.push(Shadow{with_alpha(pal.accent, 0.55f), 0, 0, 10, 0});
        thumb.shadows(s);
    }
    // The slider keeps the pointer while the button is held: past its ends it gives the end step.
    Element segments = div().absolute().inset(0).row().holds_pointer();
    // Zero basis with equal growth gives the segments the same width whatever their number. Each
    // handler copies its callback, because the references passed in end with this call while the
    // handlers live on in the element.
    for (int i = 0; i < count; ++i)
        segments.child(div(idf(prefix, std::uint64_t(i)))
                           .grow(1)
                           .shrink(1)
                           .basis(0)
                           .h(pct(100))
                           .cursor_pointer()
                           .on_mouse_down([on_segment, i](MouseEvent& e) {
                               // Other buttons return before the event is stopped, so they still
                               // reach the elements around the slider.
                               if (e.button != Qt::LeftButton) return;
                               e.stop_propagation();
                               on_segment(i);
                           })
                           .on_mouse_move([on_drag, i](MouseEvent& e) {
                               if (e.button == Qt::LeftButton) on_drag(i);
                           }));
    // The segments go in last so that they lie over the bar and the thumb; otherwise the thumb
    // would take presses meant for the segment beneath it.
    return div()
        .w_full()
        .h(18)
        .relative()
        .child(div().absolute().top(7).left(0).right(0).h(5).bg(pal.tint(0.07f)).border(1, pal.border))
        .child(std::move(thumb))
        .child(std::move(segments));
}

// Serves both voice and stream sound. The handlers keep references to the two keys, so callers
// must pass keys that outlive the element, such as the pref constants, never temporaries.
Element gain_rows(AppView& app, const std::string& tid, const PrefKey<double>& gain_key,
                  const PrefKey<bool>& muted_key, std::string_view label, std::string_view mute_label) {
    const float g = member_gain_pref(app.prefs.prefs, gain_key, tid);
    const bool m = member_muted_pref(app.prefs.prefs, muted_key, tid);
    // Compares addresses, not contents: only the kVoiceGain object itself selects the voice ids,
    // and a copy of it would get the stream ones.
    const bool voice = &gain_key == &pref::kVoiceGain;
    const Hsla dim = palette().fg_dim;
    // The 201 segments stand for 0 to 200 percent, and the thumb sits at g / 2: a gain of 1.0 puts
    // it in the middle, and pressing segment 150 stores 1.5. The press handler converts to a gain
    // itself, while the drag handler passes the bare segment index.
    return div()
        .col()
        .gap(6)
        .child(div()
                   .row()
                   .justify_between()
                   .items_center()
                   .text_size(12)
                   .color(dim)
                   .child(text(label))
                   .child(text(arena_text(std::to_string(std::lround(g * 100.f)) + "%"))
                              .id(voice ? "vm-v-value" : "vm-s-value")
                              .weight(700)))
        .child(slider_track(
            voice ? "vm-v-" : "vm-s-", 201, g / 2.f, true,
            [&app, tid, &gain_key](int i) { write_pref(app, gain_key, double(i) / 100.0, tid); },
            [&app, tid, &gain_key](int i) { set_member_gain_pref(app, gain_key, tid, i); }))
        .child(div(voice ? "vm-mute" : "vm-stream-mute")
                   .row()
                   .gap(5)
                   .items_center()
                   .cursor_pointer()
                   .text_size(12.5f)
                   .color(voice_fg_bright())
                   .child(check_box(m))
                   .child(text(mute_label))
                   .on_click([&app, tid, &muted_key, m](ClickEvent& e) {
                       e.stop_propagation();
                       write_pref(app, muted_key, !m, tid);
                   }));
}

// Carries no action of its own; the caller attaches the click handler.
Element action_row(std::string_view id, std::string_view label) {
    return div(id)
        .row()
        .w_full()
        .h(34)
        .center()
        .cursor_pointer()
        .hover(StyleRef().bg(palette().tint(0.06f)))
        .child(text(label).text_size(13).weight(600).color(palette().fg));
}

}  // namespace

// The result lies in 0 to 2, with 1 meaning unchanged volume. The finite test comes first because
// clamping would let a NaN through.
float member_gain_pref(const Json& prefs, const PrefKey<double>& key, std::string_view tid) {
    const double g = read(prefs, key, tid);
    return std::isfinite(g) ? float(std::clamp(g, 0.0, 2.0)) : 1.f;
}

bool member_muted_pref(const Json& prefs, const PrefKey<bool>& key, std::string_view tid) {
    return read(prefs, key, tid);
}

std::optional<int> member_limit_pref(const Json& prefs, std::string_view tid) {
    const double x = read(prefs, pref::kVoiceLimit, tid);
    // Written as a negated range test so that NaN also ends up as "no limit". Zero is a valid
    // threshold, which is why off is an empty optional and not 0.
    if (!(x >= -30.0 && x <= 0.0)) return std::nullopt;
    return std::clamp(int(std::lround(x)), -30, 0);
}

void open_voice_user_menu(AppView& app, const UserBrief& member, float x, float y) {
    // The tid keys every pref the menu writes, so a member without one gets no menu.
    if (member.tid.empty()) return;
    MenuAnchor anchor;
    anchor.kind = MenuAnchor::Point;
    anchor.x = x;
    anchor.y = y;
    open_context_menu(app, {CtxMenuItem::row({}, "Участник", [] {})}, anchor, "voice-uctx", 0);
    // The member is attached only once the menu exists, and the test covers the case where opening
    // left none.
    if (auto& m = context_menus(app.layers).context_menu) m->voice_member = member;
    app.notify();
}

namespace {

// Dereferences menu.voice_member without a test, so it may be called only for a menu that
// open_voice_user_menu has given a member.
Element render_voice_member_menu(AppView& app, const ContextMenuState& menu, float window_w, float window_h) {
    const UserBrief member = *menu.voice_member;
    const std::string& tid = member.tid;
    // For the user's own entry only the title and the profile row remain.
    const bool self = tid == app.session.me.tid;
    const bool is_friend = !self && std::any_of(app.social.friends.begin(), app.social.friends.end(),
                                                [&](const UserBrief& f) { return f.tid == tid; });
    std::string title;
    // A non-empty alias set for this friend wins over the member's own names.
    if (auto n = app.social.friend_aliases.find(tid);
        n != app.social.friend_aliases.end() && !n->second.empty())
        title = n->second;
    else
        title = fallback_name(member);

    // Points into app.voice.streams and is good for this render only; the watch handler captures
    // the numeric id instead.
    const Json* stream = nullptr;
    for (const auto& [id, s] : app.voice.streams)
        if (s.is_object() && s.contains("tid") && s["tid"].is_string() &&
            s["tid"].get_ref<const std::string&>() == tid) {
            stream = &s;
            break;
        }
    std::optional<std::uint32_t> stream_id;
    if (stream && stream->contains("id")) {
        const Json& id = (*stream)["id"];
        // JSON may hold the id as signed or unsigned, and each kind is range-checked in its own
        // type before narrowing. A negative id or one above UINT32_MAX leaves stream_id empty, and
        // the watch row is then left out.
        if (id.is_number_unsigned() && id.get<std::uint64_t>() <= UINT32_MAX)
            stream_id = std::uint32_t(id.get<std::uint64_t>());
        else if (id.is_number_integer() && !id.is_number_unsigned() && id.get<std::int64_t>() >= 0 &&
                 id.get<std::int64_t>() <= std::int64_t(UINT32_MAX))
            stream_id = std::uint32_t(id.get<std::int64_t>());
    }
    // Affects the row's label only: the click calls watch_stream in either case. The contains test
    // guards at(), which throws on a missing key.
    const bool watching = stream_id && app.streams.watched.contains(*stream_id) &&
                          app.streams.watched.at(*stream_id)->running();
    const bool stream_sound =
        !self && stream && stream->contains("audio_id") && !(*stream)["audio_id"].is_null();
    const std::optional<int> limit = member_limit_pref(app.prefs.prefs, tid);

    Element panel = div("voice-member-menu");
    panel.col()
        .w(210)
        .padding(10)
        .gap(8)
        .bg(voice_card_bg())
        .border(1, palette().border)
        .shadows(theme_popup_shadows());
    panel.child(text(arena_text(title)).id("vm-title").text_size(13).weight(700).color(palette().fg));
    if (!self && stream_id)
        panel.child(action_row("vm-watch", watching ? "Смотрю" : "▶ Смотреть стрим")
                        .on_click([&app, sid = *stream_id](ClickEvent& e) {
                            e.stop_propagation();
                            close_voice_member_menu(app);
                            watch_stream(app, sid);
                        }));
    // Copied out now because the handler closes the menu before it uses the point.
    const float ax = menu.anchor.x, ay = menu.anchor.y;
    panel.child(action_row("vm-profile", "Профиль").on_click([&app, member, ax, ay](ClickEvent& e) {
        e.stop_propagation();
        close_voice_member_menu(app);
        // Turns the point into a 16 px square centred on it: (100, 200) becomes 92, 192, 16, 16.
        open_profile_card(app, member, ax - 8, ay - 8, 16, 16);
    }));
    if (is_friend)
        panel.child(action_row("vm-nick", "Изменить имя").on_click([&app, member](ClickEvent& e) {
            e.stop_propagation();
            close_voice_member_menu(app);
            // Passes the member's own name, not the alias shown in the title.
            open_friend_nick_prompt(app, member.tid, fallback_name(member));
        }));
    if (!self) {
        panel.child(
            gain_rows(app, tid, pref::kVoiceGain, pref::kVoiceMuted, "Громкость", "Заглушить для меня"));
        Element lim = div().col().gap(5);
        lim.child(div("vm-limiter-toggle")
                      .row()
                      .gap(5)
                      .items_center()
                      .cursor_pointer()
                      .text_size(12)
                      .color(voice_fg_bright())
                      .child(check_box(limit.has_value()))
                      .child(text("Ограничить пики"))
                      .on_click([&app, tid, on = limit.has_value()](ClickEvent& e) {
                          e.stop_propagation();
                          // Switching off stores a JSON null, and switching on starts at -12,
                          // whatever threshold was set before.
                          write_pref(app, pref::kVoiceLimit, on ? Json() : Json(-12), tid);
                      }));
        // The 31 segments map to -30 to 0 by i - 30: a limit of -12 puts the thumb at 18 / 30 =
        // 0.6 and belongs to segment 18. The drag handler again passes the raw index.
        if (limit) {
            const Hsla dim = palette().fg_dim;
            lim.child(div()
                          .row()
                          .justify_between()
                          .items_center()
                          .text_size(11)
                          .color(dim)
                          .child(text("Порог голоса"))
                          .child(text(arena_text(std::to_string(*limit) + " dBFS")).id("vm-peak-value")))
                .child(slider_track(
                    "vm-peak-", 31, float(*limit + 30) / 30.f, false,
                    [&app, tid](int i) { write_pref(app, pref::kVoiceLimit, i - 30, tid); },
                    [&app, tid](int i) { set_voice_limit_pref(app, tid, i); }))
                .child(text("Цифровой пик, не уровень в наушниках").text_size(10).color(dim));
        }
        panel.child(std::move(lim));
    }
    if (stream_sound)
        panel.child(
            gain_rows(app, tid, pref::kStreamGain, pref::kStreamMuted, "Звук стрима", "Без звука стрима"));

    // Placement: one corner on the point, flipped by the estimate, then held 8 px inside.
    const float x = menu.anchor.x,
                y = menu.anchor.y + (menu.anchor.kind == MenuAnchor::Element ? menu.anchor.h : 0.f);
    // A guessed height, needed because the side is chosen before layout. The friend row and the
    // watch row add 42 each, a 34 px row plus the 8 px gap; a friend with a stream, its sound and
    // no limit gives 220 + 42 + 85 + 28 = 375. New rows in the panel need their share here.
    float est = 70.f;
    if (!self)
        est = (is_friend ? 220.f : 178.f) + (stream_id ? 42.f : 0.f) + (stream_sound ? 85.f : 0.f) +
              (stored(app.prefs.prefs, pref::kVoiceLimit.path, tid) &&
                       stored(app.prefs.prefs, pref::kVoiceLimit.path, tid)->is_number()
                   ? 80.f
                   : 28.f);
    // Each axis flips on its own: at x = 1200 in a 1280 px window, 1410 exceeds 1272, so the menu
    // opens leftwards from 990.
    const bool left = x + 210.f > window_w - 8.f, up = y + est > window_h - 8.f;
    float px = left ? x - 210.f : x, py = up ? y - est : y;
    // Flipping can push the menu past the opposite edge, so it is clamped afterwards; the inner
    // max keeps the bounds in order in a very small window.
    px = std::clamp(px, 8.f, std::max(8.f, window_w - 210.f - 8.f));
    py = std::clamp(py, 8.f, std::max(8.f, window_h - est - 8.f));
    return div("ctx-menu")
        .absolute()
        .left(px)
        .top(py)
        .layer(3)
        .child(animate_in(std::move(panel), "vm-in", menu.generation, AnimKind::Menu));
}

}  // namespace

// The renderer is local to this file, so this pointer is how the menu layer reaches it; it has to
// be set before a member menu is drawn.
void register_voice_member_menu_layers() {
    set_member_menu_view(&render_voice_member_menu);
}

}  // namespace tamvex::ui
