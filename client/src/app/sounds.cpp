// Which sound effect plays, how loud and how fast: interface, message and voice-event sounds as
// the sound and notification preferences allow. The player thread plays whatever it is given.
#include "app/app_view.h"
#include "app/environment.h"
#include "app/prefs/state.h"
#include "app/sfx/state.h"
#include "sfx/clips.h"
#include "sfx/player.h"
#include "sfx/random.h"
#include "util/run_mode.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

namespace tamvex {

namespace {

using namespace std::chrono_literals;

// The pointer leads into `prefs` itself, so use it before the preferences change. A missing group,
// a group that is no object and a missing key all give null.
const Json* pref_value(const Json& prefs, const char* group, std::string_view key) {
    auto g = prefs.find(group);
    if (g == prefs.end() || !g->is_object()) return nullptr;
    auto it = g->find(key);
    return it == g->end() ? nullptr : &*it;
}

// Only an explicit false reads as off.
bool switched_off(const Json& prefs, const char* group, std::string_view key) {
    // A missing key, a number 0 or the text "false" leaves the sound on.
    const Json* v = pref_value(prefs, group, key);
    return v && v->is_boolean() && !v->get<bool>();
}

// A value that is no number takes the fallback; numbers are held to 0–1, so 1.7 counts as 1 and
// -0.2 as 0.
float volume_at(const Json& prefs, std::string_view key, float fallback) {
    const Json* v = pref_value(prefs, "sfx", key);
    const float x = v && v->is_number() ? v->get<float>() : fallback;
    return std::clamp(x, 0.f, 1.f);  // a NaN stays NaN and fails the gain test below
}

// `factor` evens out the clips against each other and is multiplied by the user's interface
// volume.
struct UiSound {
    std::string_view name;
    float factor;
};
constexpr std::array<UiSound, 7> kUiSounds = {{
    {"on", 0.6f}, {"off", 0.55f}, {"click", 0.55f}, {"close", 0.45f}, {"open", 0.5f}, {"pop", 0.5f}, {"tab", 0.5f},
}};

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

}  // namespace

// Returns the matching literal and not the stored string, so the view stays valid when the
// preferences change. An unknown name falls back to "glass".
std::string_view AppView::current_sound_pack() const {
    const Json* v = pref_value(prefs.prefs, "sfx", "pack");
    if (v && v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        for (std::string_view p : {"glass", "wood", "bells"})
            if (s == p) return p;
    }
    return "glass";
}

// Matches against literals as current_sound_pack does, with "mech" for a missing or unknown name.
std::string_view AppView::current_key_pack() const {
    const Json* v = pref_value(prefs.prefs, "sfx", "keyPack");
    if (v && v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        for (std::string_view p : {"mech", "soft", "wood", "type"})
            if (s == p) return p;
    }
    return "mech";
}

float AppView::sfx_volume(std::string_view key) const {
    const float fallback = key == "keyVol" ? 0.5f : key == "uiVol" ? 0.45f : 0.35f;
    return volume_at(prefs.prefs, key, fallback);
}

// A sound hook set in the environment takes the request in place of the player.
void AppView::queue_sfx(const SfxRequest& request) {
    if (env_.play_sound)
        env_.play_sound(request);
    else
        sfx_send(request);
}

// `force` skips the two switches and the 40 ms spacing, but a near-zero gain and background mode
// still silence the sound.
void AppView::play_ui_sound(std::string_view name, bool force) {
    if (!force && (switched_off(prefs.prefs, "sfx", "on") || switched_off(prefs.prefs, "sfx", "ui"))) return;
    // Done before the spacing test, so a sound dropped for coming too soon still cancels the
    // pending click.
    if (name != "click") sfx.pending_click = false;
    const Instant t = now();
    if (!force && t - sfx.last_ui_sound < 40ms) return;
    // The time is noted before the clip is looked up, so a sound that turns out to have no clip
    // still holds back the next one.
    sfx.last_ui_sound = t;
    auto known = std::ranges::find(kUiSounds, name, &UiSound::name);
    const float factor = known != kUiSounds.end() ? known->factor : 0.5f;
    const auto clip = find_sound_clip(current_sound_pack(), "ui_" + std::string(name));
    if (!clip) return;
    const float volume = sfx_volume("uiVol");
    const float u = sfx_random();
    if (clip->empty()) return;
    const float gain = factor * volume;
    // Written as a negation so that a NaN gain is refused too. By default "on" has 0.6 × 0.45 =
    // 0.27.
    if (!(gain > 0.001f) || background_mode()) return;
    // A slight change of speed keeps repeats from sounding identical: u = 0 gives 0.985 and u = 1
    // gives 1.015.
    queue_sfx({*clip, gain, std::clamp(0.985f + 0.03f * u, 0.5f, 2.f)});
}

// Here `force` goes to the notification check alone; the main sound switch still holds, unlike in
// play_ui_sound. At the default volume the gain is 0.35 × 0.8 = 0.28.
void AppView::play_message_sound(std::string_view author, bool force) {
    if (switched_off(prefs.prefs, "sfx", "on")) return;
    if (!notify_sound_allowed("msg", author, force)) return;
    const auto clip = find_sound_clip(current_sound_pack(), "msg");
    if (!clip || clip->empty()) return;
    const float gain = sfx_volume("volume") * 0.8f;
    if (!(gain > 0.001f) || background_mode()) return;
    queue_sfx({*clip, gain, 1.f});
}

// An event missing from the table is silent. The table's gain is scaled by the user's volume, so
// "join" at the default plays at 0.9 × 0.35 = 0.315.
void AppView::play_voice_event_sound(std::string_view event, bool force) {
    auto e = std::ranges::find(kVoiceEvents, event, &VoiceEventSound::event);
    if (e == kVoiceEvents.end()) return;
    if (switched_off(prefs.prefs, "sfx", "on")) return;
    if (!notify_sound_allowed(e->kind, {}, force)) return;
    const auto clip = sound_clip_for_event(current_sound_pack(), e->clip);
    if (!clip || clip->empty()) return;
    const float gain = e->gain * sfx_volume("volume");
    if (!(gain > 0.001f) || background_mode()) return;
    queue_sfx({*clip, gain, e->rate});
}

}  // namespace tamvex
