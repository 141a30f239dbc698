#pragma once

// What the user does with screen shares: the own share (its start, the picker it is started
// from, its stop) and the streams watched (their quality, focus and volumes).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

struct AppView;
struct StreamSettings;

// The status line's word on the own share's start: no longer true once the share has ended.
inline constexpr std::string_view kShareStartingWithSound = "Захват экрана и звука приложений запускается";
inline constexpr std::string_view kShareStartingSilent = "Захват запускается (без звука)";
inline constexpr std::string_view kShareStarted = "Демонстрация главного экрана запущена";
inline constexpr std::string_view kShareStartedWithoutSound = "Видео запущено, сервер не подтвердил звук";

// The own share. `source` names the screen or window.
void start_screen_share(AppView& view, bool with_sound, StreamSettings settings, std::string source);
// The start's answer from its worker (none once the helper runs, else the error text); dropped when
// the share it belongs to was stopped since.
void finish_screen_share_start(AppView& view, std::uint64_t serial, std::optional<std::string> error);
// After a confirmed join: the running share's description goes out again as its start.
void announce_share_again(AppView& view);
// The start's word in the status line, which the share's stop takes back.
void say_share_start(AppView& view, std::string_view text);
void stop_screen_share(AppView& view);
// The stage's stop button: the share stops and the status line says so.
void stop_screen_share_and_say(AppView& view);

// The stream picker: opened by the share buttons while in voice; its window list comes from a
// worker, the thumbnails from the picker's one job; a source tile starts the share.
void open_stream_picker(AppView& view);
void choose_stream_quality(AppView& view, bool hd);
void toggle_stream_audio(AppView& view, bool shown);
void start_picked_share(AppView& view, std::string source);

// Watching.
void watch_stream(AppView& view, std::uint32_t stream_id);
void stop_watching(AppView& view, std::uint32_t stream_id);
void stop_all_watching(AppView& view);
void set_watch_quality(AppView& view, std::uint32_t stream_id, bool want_low);
void toggle_stream_focus(AppView& view, std::string key);
// After a reconnect: the watches go out again; after a state reply: they follow the streams.
void resend_watches(AppView& view);
void resync_watches(AppView& view);
// Watched streams that ended, by the server's event or missing from a reload: each watch stops
// and the status line says so. Their records are still held.
void end_watches_of_ended_streams(AppView& view, const std::vector<std::uint32_t>& ended);
// Watches again a listed stream whose start came before its owner's ended stream was recorded or
// before the voice engine ran: the start event that would have done it is gone.
void rewatch_restarted_streams(AppView& view);
void apply_stream_volumes(AppView& view);

// A share stopped while the server's answer to its start was on its way is let go when the
// connection is lost: that answer can no longer come, and the view would hold the dead share.
void drop_unanswered_share(AppView& view);

}  // namespace tamvex
