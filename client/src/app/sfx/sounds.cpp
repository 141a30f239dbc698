// Which sound effect plays, how loud and how fast: interface, message and voice-event sounds as
// the sound and notification preferences allow. The player thread plays whatever it is given.
#include "app/app_view.h"
#include "app/environment.h"
#include "app/prefs/state.h"
#include "app/sfx/commands.h"
#include "app/sfx/state.h"
#include "prefs/keys.h"
#include "sfx/clips.h"
#include "sfx/player.h"
#include "sfx/random.h"
#include "tasks/ui_task.h"
#include "util/run_mode.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <chrono>
#include <string>

namespace tamvex {

namespace {

using namespace std::chrono_literals;

// The effects sound while the master switch and, with `ui_sounds`, the interface sounds are on.
bool effects_on(const Json& prefs, bool ui_sounds) {
    return read(prefs, pref::kSoundEffects) && (!ui_sounds || read(prefs, pref::kUiSounds));
}

// A missing or non-numeric preference gives the fallback, and stored numbers outside 0 to 1 are
// cut to that range.
float volume_at(const Json& prefs, std::string_view key, float fallback) {
    const Json* v = read(prefs, pref::kSoundVolume, key);
    const float x = v && v->is_number() ? v->get<float>() : fallback;
    return std::clamp(x, 0.f, 1.f);  // a NaN stays NaN and fails the gain test below
}

struct UiSound {
    std::string_view name;
    float factor;
};
constexpr std::array<UiSound, 7> kUiSounds = {{
    {"on", 0.6f}, {"off", 0.55f}, {"click", 0.55f}, {"close", 0.45f}, {"open", 0.5f}, {"pop", 0.5f}, {"tab", 0.5f},
}};

// `kind` names the notification switch that is asked and `clip` the sound that plays, so several
// events can share either. "unmute" obeys the "mute" switch but has its own clip, while
// "viewer_join" obeys "viewers" and plays the join clip faster and quieter.
struct VoiceEventSound {
    std::string_view event, kind, clip;
    float gain, rate;
};
constexpr std::array<VoiceEventSound, 9> kVoiceEvents = {{
    {"join", "join", "join", 0.9f, 1.f},
    {"leave", "leave", "leave", 0.85f, 1.f},
    {"live", "live", "live", 0.9f, 1.f},
    {"mute", "mute", "mute", 0.75f, 1.f},
    {"unmute", "mute", "unmute", 0.75f, 1.f},
    {"deafen", "deafen", "deafen", 0.8f, 1.f},
    {"undeafen", "deafen", "undeafen", 0.8f, 1.f},
    {"viewer_join", "viewers", "join", 0.54f, 1.26f},
    {"viewer_leave", "viewers", "leave", 0.51f, 1.26f},
}};

// Plays the click only if nothing has overtaken it during the wait. Another interface sound clears
// `pending_click`, and a newer release changes the id, so two quick releases give one click. The
// view is held weakly so that the wait does not keep it alive.
UiTask delayed_click(std::weak_ptr<AppView> weak, std::uint64_t id) {
    co_await sleep_for(34ms);
    auto view = weak.lock();
    if (!view || !view->sfx.pending_click || view->sfx.pending_click_id != id) co_return;
    view->sfx.pending_click = false;
    play_ui_sound(*view, "click");
}

constexpr std::string_view kTypingSteps[13] = {"key", "key", "key", "key", "space", "key", "key",
                                               "key", "key", "key", "back",  "key", "enter"};

// The pack is taken by value because the task outlives the call that started it. The view is
// locked anew after each pause, and the preview ends with the view.
UiTask typing_preview(std::weak_ptr<AppView> weak, std::string pack) {
    for (std::string_view step : kTypingSteps) {
        std::chrono::milliseconds pause = 170ms;
        if (step == "back") pause = 210ms;
        // A draw of 0.5 gives 80 + 27 = 107 ms, so the keys do not fall in an even beat.
        if (step == "key") pause = std::chrono::milliseconds(80 + int(55.f * sfx_random()));
        co_await sleep_for(pause);
        auto view = weak.lock();
        if (!view) co_return;
        // Forgetting the last typing sound keeps the rate limit in play_typing_sound from
        // swallowing a step right after a key the user typed.
        view->sfx.last_typing_sound.reset();
        play_typing_sound(*view, step, true, pack);
    }
}

// The player is made on the first call and kept in the state; later calls return the same one. The
// environment's clock is handed over only when it has one.
const std::shared_ptr<SfxThread>& own_player(SfxState& sfx, const AppEnvironment& env) {
    if (!sfx.player)
        sfx.player = env.sfx_clock ? std::make_shared<SfxThread>(env.sfx_backend, env.sfx_clock)
                                   : std::make_shared<SfxThread>(env.sfx_backend);
    return sfx.player;
}

struct PreviewStep {
    std::chrono::milliseconds wait;
    std::optional<SoundClip> clip;
    float gain;
};

// Everything a step needs was worked out beforehand, so no view is touched here. A step without a
// clip still waits its time, which keeps the later steps on schedule. The floor of 0.05 keeps the
// preview audible when the volume is set to zero.
UiTask ui_preview(std::function<void(const SfxRequest&)> queue, std::vector<PreviewStep> steps) {
    for (const PreviewStep& s : steps) {
        co_await sleep_for(s.wait);
        if (!s.clip || s.clip->empty() || background_mode()) continue;
        queue({*s.clip, std::max(s.gain, 0.05f), 1.f});
    }
}

}  // namespace

// On a match the listed literal is returned, not the stored text, so the result stays valid when
// the preferences change. An unknown pack name gives the default.
std::string_view current_sound_pack(const AppView& view) {
    const std::string_view s = read(view.prefs.prefs, pref::kSoundPack);
    for (std::string_view p : {"glass", "wood", "bells"})
        if (s == p) return p;
    return pref::kSoundPack.fallback;
}

std::string_view current_key_pack(const AppView& view) {
    const std::string_view s = read(view.prefs.prefs, pref::kKeyPack);
    for (std::string_view p : {"mech", "soft", "wood", "type"})
        if (s == p) return p;
    return pref::kKeyPack.fallback;
}

// The fallback depends on the key: 0.5 for typing, 0.45 for the interface, and 0.35 for any other
// key, such as "volume".
float sfx_volume(const AppView& view, std::string_view key) {
    const float fallback = key == "keyVol" ? 0.5f : key == "uiVol" ? 0.45f : 0.35f;
    return volume_at(view.prefs.prefs, key, fallback);
}

// An environment with its own `play_sound` takes every request, and then no player thread is
// started from here.
void queue_sfx(AppView& view, const SfxRequest& request) {
    if (view.env().play_sound) {
        view.env().play_sound(request);
        return;
    }
    own_player(view.sfx, view.env())->send(request);
}

// `force` lifts the switches and the rate limit, but not the volume or the background check. The
// time is stamped before the clip is looked up, so a sound that turns out to have no clip still
// holds back the next one for 40 ms.
void play_ui_sound(AppView& view, std::string_view name, bool force) {
    if (!force && !effects_on(view.prefs.prefs, true)) return;
    // A more specific sound replaces the click still waiting from the same press. This comes
    // before the rate limit, so even a sound that the limit drops cancels the click.
    if (name != "click") view.sfx.pending_click = false;
    const Instant t = view.now();
    if (!force && t - view.sfx.last_ui_sound < 40ms) return;
    view.sfx.last_ui_sound = t;
    auto known = std::ranges::find(kUiSounds, name, &UiSound::name);
    // A name outside the table is still played if the pack has a clip for it, at the middle factor
    // 0.5.
    const float factor = known != kUiSounds.end() ? known->factor : 0.5f;
    const auto clip = find_sound_clip(current_sound_pack(view), "ui_" + std::string(name));
    if (!clip) return;
    const float volume = sfx_volume(view, "uiVol");
    const float u = sfx_random();
    if (clip->empty()) return;
    const float gain = factor * volume;
    if (!(gain > 0.001f) || background_mode()) return;
    // The rate varies slightly around normal speed: a draw of 0 gives 0.985 and a draw of 0.5
    // gives 1.0.
    queue_sfx(view, {*clip, gain, std::clamp(0.985f + 0.03f * u, 0.5f, 2.f)});
}

// `force` goes only to the do-not-disturb step in notify_sound_allowed. The sound effects switch,
// the master switch and the message switch still hold.
void play_message_sound(AppView& view, std::string_view author, bool force) {
    if (!effects_on(view.prefs.prefs, false)) return;
    if (!notify_sound_allowed(view, "msg", author, force)) return;
    const auto clip = find_sound_clip(current_sound_pack(view), "msg");
    if (!clip || clip->empty()) return;
    const float gain = sfx_volume(view, "volume") * 0.8f;
    if (!(gain > 0.001f) || background_mode()) return;
    queue_sfx(view, {*clip, gain, 1.f});
}

void play_voice_event_sound(AppView& view, std::string_view event, bool force) {
    auto e = std::ranges::find(kVoiceEvents, event, &VoiceEventSound::event);
    if (e == kVoiceEvents.end()) return;
    if (!effects_on(view.prefs.prefs, false)) return;
    // No user id is needed: the do-not-disturb exceptions are asked only for friend, ring and
    // message kinds, and no kind in the table is one of them.
    if (!notify_sound_allowed(view, e->kind, {}, force)) return;
    const auto clip = sound_clip_for_event(current_sound_pack(view), e->clip);
    if (!clip || clip->empty()) return;
    const float gain = e->gain * sfx_volume(view, "volume");
    if (!(gain > 0.001f) || background_mode()) return;
    queue_sfx(view, {*clip, gain, e->rate});
}

// Named keys are recognised first, then the typed text decides, or the key's name when there is no
// text. Exactly one printable code point counts as a key: "a" does, while "shift" without text has
// five and gives none.
std::optional<std::string_view> typing_sound_class(std::string_view key, std::optional<std::string_view> ch) {
    if (key == "backspace" || key == "delete") return "back";
    if (key == "space") return "space";
    if (key == "enter") return "enter";
    const std::string_view t = ch ? *ch : key;
    const QString q = QString::fromUtf8(t.data(), qsizetype(t.size()));
    const auto points = q.toUcs4();
    if (points.size() != 1) return std::nullopt;
    const char32_t c = points[0];
    // Control characters make no sound: those below the blank, and 127 to 159.
    if (c <= 31 || (c >= 127 && c <= 159)) return std::nullopt;
    return "key";
}

void play_typing_sound(AppView& view, std::string_view sound_class, bool force, std::optional<std::string_view> pack) {
    if (!force) {
        if (!read(view.prefs.prefs, pref::kTypingSounds)) return;
    }
    const Instant t = view.now();
    // This limit holds for forced sounds too; a caller that must be heard resets the time first,
    // as the preview does.
    if (view.sfx.last_typing_sound && t - *view.sfx.last_typing_sound < 28ms) return;
    view.sfx.last_typing_sound = t;
    std::string name(sound_class);
    if (sound_class == "key") {
        std::uint64_t v = std::uint64_t(4.f * sfx_random());
        // The same variant does not come twice in a row. If 2 is drawn after 2 and the next draw
        // is 0.5, the result is (2 + 1 + 1) % 4 = 0, played as "k1". The initial 9 equals no
        // variant, so the first draw stands.
        if (v == view.sfx.last_key_variant) v = (v + 1 + std::uint64_t(3.f * sfx_random())) % 4;
        view.sfx.last_key_variant = v;
        name = "k" + std::to_string(v + 1);
    }
    const std::string_view key_pack = pack ? *pack : current_key_pack(view);
    const auto clip = find_table_clip("keys/" + std::string(key_pack) + "/" + name);
    if (!clip) return;
    const float volume = sfx_volume(view, "keyVol");
    const float u3 = sfx_random(), u4 = sfx_random();
    if (clip->empty()) return;
    // Loudness varies below the set volume: with a draw of 0.5 and a volume of 0.5 the gain is 0.9
    // * 0.5 = 0.45.
    const float gain = (0.8f + 0.2f * u3) * volume;
    if (!(gain > 0.001f) || background_mode()) return;
    queue_sfx(view, {*clip, gain, std::clamp(0.955f + 0.09f * u4, 0.5f, 2.f)});
}

void note_click_press(AppView& view, float x, float y, bool over_hand_cursor) {
    const bool on = effects_on(view.prefs.prefs, true);
    view.sfx.press_x = x;
    view.sfx.press_y = y;
    view.sfx.press_state = on && over_hand_cursor ? 1 : 0;
}

void play_click_on_release(AppView& view, float x, float y) {
    // Taking the state out uses up the press, so a second release without a new press stays
    // silent.
    const std::uint8_t s = std::exchange(view.sfx.press_state, std::uint8_t(2));
    if (s == 2) return;
    // The distance is the sum of both axes: 5 across and 4 down make 9, which counts as a drag and
    // not a click.
    if (std::abs(view.sfx.press_y - y) + std::abs(view.sfx.press_x - x) > 8.f || s != 1) return;
    view.sfx.pending_click = true;
    // The new id makes any earlier delayed_click still waiting give up when it wakes.
    view.sfx.pending_click_id = ++view.sfx.click_counter;
    view.keep_side_task(delayed_click(view.weak_from_this(), view.sfx.pending_click_id));
}

void preview_typing_sounds(AppView& view, std::string pack) {
    // The pack is copied here before the next line moves it into the task. The counter tells two
    // previews of the same pack apart.
    view.sfx.preview = std::pair{pack, ++view.sfx.preview_counter};
    view.keep_side_task(typing_preview(view.weak_from_this(), std::move(pack)));
}

void preview_ui_sounds(AppView& view, std::string pack) {
    view.sfx.preview = std::pair{pack, ++view.sfx.preview_counter};
    const float ui = sfx_volume(view, "uiVol"), msg = sfx_volume(view, "volume");
    // Each wait counts from the step before, so the sounds start at about 0, 260 and 1150 ms.
    // Clips and volumes are fixed here, and a slider moved during the preview does not change
    // them.
    std::vector<PreviewStep> steps = {{0ms, find_sound_clip(pack, "ui_open"), 0.5f * ui},
                                      {260ms, find_sound_clip(pack, "msg"), 0.8f * msg},
                                      {890ms, find_sound_clip(pack, "ui_close"), 0.45f * ui}};
    // The preview does not need the view after its start, only its player while the view lives.
    std::function<void(const SfxRequest&)> queue = view.env().play_sound;
    if (!queue) {
        // Held weakly, since a strong pointer would keep the player thread running after the view
        // has gone. The steps left over are then dropped.
        queue = [weak = std::weak_ptr<SfxThread>(own_player(view.sfx, view.env()))](const SfxRequest& r) {
            if (auto p = weak.lock()) p->send(r);
        };
    }
    view.keep_side_task(ui_preview(std::move(queue), std::move(steps)));
}

}  // namespace tamvex
