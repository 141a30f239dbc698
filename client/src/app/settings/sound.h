#pragma once

// The sound, notifications and media pages' commands: the device lists and the device switch (also
// during a call), the microphone test and its meter refresh, the input threshold, the sound volumes
// and packs, the voice hotkey capture and the notification switches.

#include "app/settings/state.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

struct AppView;
struct Keystroke;

// The microphone and loudspeaker choices as their files hold them, read off the UI thread.
void load_device_choices(AppView& view);

// Unfolds (listing the devices anew) or folds a device list; refreshes one without folding it.
void toggle_input_device_list(AppView& view);
void refresh_input_device_list(AppView& view);
void toggle_output_device_list(AppView& view);
void refresh_output_device_list(AppView& view);

// Switch the microphone or the voice output, also in a running call, and keep the choice.
void select_input_device(AppView& view, Selection choice);
void select_output_device(AppView& view, Selection choice);

// The microphone test: its mode (stops a running test), start and stop, and the step of its
// refresh task: true while the test it was started for still runs.
void set_mic_test_mode(AppView& view, bool filtered);
void toggle_mic_test(AppView& view);
bool refresh_mic_test_meter(AppView& view, const std::shared_ptr<const void>& test);

// The input sensitivity bar: a press writes the threshold, a drag only a changed one.
void set_input_threshold(AppView& view, std::int32_t db);
void drag_input_threshold(AppView& view, std::int32_t db);

// A volume bar's step under `sfx.<key>`, and the sample its release plays.
void set_sfx_volume_step(AppView& view, std::string_view key, float value);
void drag_sfx_volume_step(AppView& view, std::string_view key, float value);
void release_sfx_volume(AppView& view, std::string_view key);

// The sound switches and samples of the sound page.
void toggle_sound_effects(AppView& view, bool shown);
void toggle_typing_sounds(AppView& view, bool shown);
void toggle_ui_sounds(AppView& view, bool shown);
void play_ui_sound_sample(AppView& view, std::string_view name);
// A pack card's click (kind 0 interface pack, 1 typing pack) and its play button.
void select_sound_pack(AppView& view, std::string pack, std::uint8_t kind);
void preview_sound_pack(AppView& view, std::string pack, std::uint8_t kind);

// The voice hotkey rows: start or cancel the capture, clear a binding ("mute", "deafen", "ptt"),
// and a key press while a row captures (true when it was taken).
void press_hotkey_set(AppView& view, HotkeyAction action);
void clear_hotkey(AppView& view, std::string_view key);
bool hotkey_key_pressed(AppView& view, const Keystroke& keystroke);
// Ends a running capture without storing a key.
void end_hotkey_capture(SettingsState& s);

// The notifications page: the master switch and one event's switch with its sound's preview.
void toggle_notify_master(AppView& view, bool shown);
void toggle_notify_event(AppView& view, std::string_view key, bool shown);
void toggle_dnd_candidates(AppView& view);
void add_dnd_exception(AppView& view, std::string tid, std::string name);

// The threshold as stored: a whole number, else -42, clamped to -80..0.
std::int32_t stored_threshold_db(const AppView& view);

}  // namespace tamvex
