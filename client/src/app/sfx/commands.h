#pragma once

// The sound effects and alerts: each checks the preferences and queues at most one request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

struct AppView;
struct SfxRequest;

void play_message_sound(AppView& view, std::string_view author, bool force = false);
void play_ui_sound(AppView& view, std::string_view name, bool force = false);
void play_voice_event_sound(AppView& view, std::string_view event, bool force = false);
float sfx_volume(const AppView& view, std::string_view key);
std::string_view current_sound_pack(const AppView& view);
std::string_view current_key_pack(const AppView& view);

// The environment's player when it has one (tests), else the process's.
void queue_sfx(AppView& view, const SfxRequest& request);

// Typing sounds: class "back", "enter", "space" or "key"; `pack` none = the current key pack.
void play_typing_sound(AppView& view, std::string_view sound_class, bool force, std::optional<std::string_view> pack = {});

// The class a key press sounds as ("backspace", "a" with its character), or none.
std::optional<std::string_view> typing_sound_class(std::string_view key, std::optional<std::string_view> ch);

// A left press and release of the root: a release near a press over a pointing-hand element
// clicks 34 ms later, unless another interface sound came first.
void note_click_press(AppView& view, float x, float y, bool over_hand_cursor);
void play_click_on_release(AppView& view, float x, float y);

// The settings page's demonstrations of a key pack and a sound pack.
void preview_typing_sounds(AppView& view, std::string pack);
void preview_ui_sounds(AppView& view, std::string pack);

// The alerts' checks (app/message_alerts.cpp).
bool is_channel_muted(const AppView& view, std::int64_t channel_id);
bool is_dnd_bypassed(const AppView& view, std::string_view tid);
// Adds the user to the Do-not-disturb exceptions or takes them off (the 50 latest stay), saves
// and says so naming `name` (the id when it is empty).
void toggle_dnd_bypass(AppView& view, std::string tid, bool add, std::string_view name);
bool notify_sound_allowed(const AppView& view, std::string_view kind, std::string_view tid,
                          bool force = false);
void flash_taskbar_button(AppView& view);
bool main_window_active(const AppView& view);

}  // namespace tamvex
