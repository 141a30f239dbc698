#pragma once

// The settings window's commands: opening at a section, switching, closing, the preference writes
// of its controls, the profile form and its pictures, autostart and the tester section.

#include "app/settings/state.h"
#include "prefs/prefs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

struct AppView;
struct Keystroke;

// The open window's state, null while it is closed.
SettingsState* settings_state(AppView& view);
std::optional<SettingsSection> settings_section(const AppView& view);

// Opens the window at `section`, or switches an open one to it (the page's entry animation plays
// again also for the section shown; the "tab" sound only when it changed).
void open_settings(AppView& view, SettingsSection section);
// Ends a running key capture, drops the window's state and gives the composer the focus.
void close_settings(AppView& view);
// Ends a key capture of the window (a tester key or a voice hotkey), as its closing does.
void end_key_captures(SettingsState& s);
// The own-user bar's gear: opens at the section shown last (the profile at first), or closes.
void toggle_settings(AppView& view);

// Makes `rgb` the accent ("#rrggbb"), the default style again when another one was on.
void set_accent_color(AppView& view, std::uint32_t rgb);
// A text typed into the custom accent field: taken when it is "#" and six hex digits once trimmed.
void accent_text_typed(AppView& view, std::string_view text);
// Makes `stop` (0.5 .. 2) the animation speed.
void set_anim_speed(AppView& view, float stop);
void set_anim_style(AppView& view, std::string_view style);
void set_ui_style(AppView& view, std::string_view style);
// The release over a control that plays its own sound: the generic click is not heard.
void cancel_pending_click(AppView& view);

// The profile form.
std::optional<ProfileTexts> read_profile_inputs(AppView& view);
bool profile_has_changes(AppView& view);
void save_profile(AppView& view);
void reset_profile_inputs(AppView& view);
// After the own values changed: untouched inputs follow them, edited ones keep the edit.
void refresh_profile_inputs(AppView& view, const ProfileTexts& fresh);
// The frame's first step: writes texts a reply left for the inputs.
void apply_pending_profile_texts(AppView& view);
void change_avatar(AppView& view);
void change_banner(AppView& view);
void remove_banner(AppView& view);
// The closing step of a log-out from the profile page.
void log_out_from_settings(AppView& view);

// The system section.
void read_autostart_into_settings(AppView& view);
void toggle_autostart(AppView& view, bool shown_enabled, bool shown_minimized);
void toggle_autostart_minimized(AppView& view, bool shown_minimized);

// The activity section's three switches ("share", "games", "music").
void toggle_activity_pref(AppView& view, std::string_view key, bool shown);

// The tester section.
void copy_diagnostics(AppView& view);
void toggle_tester_journal(AppView& view, bool shown_enabled);
void press_tester_key_chip(AppView& view, TesterCapture target);
// A key press while a tester key is captured; true when it was taken.
bool tester_key_pressed(AppView& view, const Keystroke& keystroke);
// What to tell when a key just chosen is both the share's emergency stop and a voice hotkey: the
// voice hotkey keeps it, so a share with that stop key would not start. `as_stop`: chosen as the
// stop key, else as a voice hotkey. None without a clash (or when someone else already tells it).
std::optional<std::string> stop_key_clash_text(const AppView& view, const Hotkey& chosen, bool as_stop);
// Why a key chosen in a capture cannot be a global key, none when it can: Escape with no modifier
// but Shift (which the window reads as Escape too) would be taken from every program, the client's
// own menus, dialogs and completion list among them.
std::optional<std::string> refused_global_key_text(const Hotkey& chosen);
void open_journal_folder(AppView& view);
void clear_journals(AppView& view);
void request_network_metrics(AppView& view);

}  // namespace tamvex
