#pragma once

// What the user does in voice: joining and leaving, the microphone and loudspeaker switches,
// push-to-talk, the members' own volumes and the mixer, and the engine's speaking levels.

#include "app/view_types.h"
#include "prefs/keys.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tamvex {

struct AppView;
struct ParticipantSetting;
struct Selection;
struct VoiceEngineHandle;

void join_voice(AppView& view, std::int64_t channel_id);
void leave_voice(AppView& view, bool with_sound);
// The call's channel left the client (deleted, or its server deleted or left): the call ends as a
// leave does, with its sound, instead of staying connected to a channel no one can be in.
void leave_voice_if_in(AppView& view, const std::vector<std::int64_t>& channels);
void stop_voice_engine(AppView& view, VoiceEngineHandle& engine);

// Voice controls.
void toggle_mute(AppView& view);
void toggle_deafen(AppView& view);
void push_to_talk(AppView& view, bool pressed);
// Flips the mute state of a running engine (the microphone is resolved already when unmuting).
void apply_mute_toggle(AppView& view);
// The mute the user is heading for: a join the engine has not started for yet, and an unmute
// still looking for its microphone, end unmuted; a held push to talk goes back to its own.
bool chosen_mute(const AppView& view);
// The voice hotkeys stored in the preferences, to the hotkeys thread.
void reload_global_hotkeys(AppView& view);
// The low-data switch, from what the user saw; the status says which way it went.
void toggle_low_data(AppView& view, bool shown_on);

// Ten times a second from a confirmed join: the own microphone's level while the engine runs, and
// the notification-area icon's voice state until the leave.
void start_voice_ticks(AppView& view);
// The tray icon's voice state now (in voice and confirmed, muted or deafened, speaking); true
// while the user is in voice.
bool show_voice_tray_state(const AppView& view);
// The engine of a confirmed join, once the device choices are read; dropped when stale.
void start_confirmed_voice(AppView& view, std::uint64_t serial, std::uint32_t voice_id,
                           std::string input_choice, Selection output);
// The loudspeaker kept after a failed switch, once saved.
void keep_output_device(AppView& view, std::uint32_t session_number, Selection choice, std::string text);

// The members: their own playback volume (percent / 100 as "gain") and mute, in the preferences.
float user_voice_gain(const AppView& view, const std::string& user_id);
// The members of the joined voice channel as the engine mixes them (gain and peak limit).
std::vector<ParticipantSetting> voice_member_participants(const AppView& view);
void set_user_volume(AppView& view, const std::string& user_id, std::int32_t percent);
// A drag over a member menu's volume segments: the stored gain (unclamped; not a number reads 1)
// is rewritten only when it differs from the segment's by more than 0.001.
void set_member_gain_pref(AppView& view, const PrefKey<double>& key, const std::string& user_id, int segment);
// A drag over the threshold segments: written unless the stored value is already that whole number.
void set_voice_limit_pref(AppView& view, const std::string& user_id, int segment);
void toggle_user_muted(AppView& view, const std::string& user_id);
// The voice mixer: the stage's button opens it for the joined channel, and closes it again.
void toggle_voice_mixer(AppView& view);

// Speaking levels.
void set_speaking_level(AppView& view, std::int64_t channel_id, const std::string& user_id, float level);
float speaking_level(const AppView& view, std::int64_t channel_id, const std::string& user_id);
// A level as the speaking rings draw it, in 80ths (every twentieth among them): finer steps do not
// show, and a ring whose level comes back to a step it had repaints nothing new.
float ring_level(float level);
// Steps every shown level towards its target; what changed of what speaking_level reports: only
// levels, or also who speaks (the views draw a speaker otherwise than a silent member).
enum SpeakingChange { kSpeakingSame = 0, kSpeakingLevels, kSpeakingWho };
SpeakingChange tick_speaking_levels(AppView& view, Instant now);

}  // namespace tamvex
