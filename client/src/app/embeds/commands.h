#pragma once

// What the video cards and the player layer do: the metadata look-up, opening and closing the
// player, and handing a video to the browser.

#include "app/embeds/state.h"
#include "net/api_error.h"

#include <QRectF>

#include <cstdint>
#include <optional>
#include <string>

namespace tamvex {

struct AppView;

// What a video card shows of the server's metadata.
struct YoutubeMeta {
    std::string title;
    std::optional<std::string> author;
    bool unavailable = false;
};

// Answers from the cache; a video never asked, or one that failed more than 60 s ago, is asked for
// in the background.
YoutubeMeta fetch_youtube_meta(AppView& view, const std::string& video_id);
// The reply to a metadata request of `video_id`.
void apply_youtube_meta(AppView& view, ApiResult result, const std::string& video_id);
// The card texts a stored reply gives.
YoutubeMeta youtube_meta_of(const std::optional<Json>& reply);

// Opens the player for a card, closing any other first.
void open_youtube_player(AppView& view, const std::string& video_id, std::uint32_t start, bool short_link,
                         std::uint64_t card);
void toggle_youtube_player_expanded(AppView& view);
void collapse_youtube_player(AppView& view);
void close_youtube_player(AppView& view);
// Closes the player first, so the video never plays twice, then opens the address in the browser.
void open_youtube_player_in_browser(AppView& view, std::string watch_address);
// A web address the client built, handed to the browser; anything but http(s) is refused.
bool open_web_address(AppView& view, const std::string& address);

// What the player's browser reports, for the opening of this generation only.
void apply_player_event(AppView& view, std::uint64_t generation, PlayerEvent event);

// The root render's per-frame steps: drop a player whose channel is no longer open, whose phase
// ended or whose host closed, and note whether a layer covers it; the drawn surface places the
// window (bounds and clip in logical pixels); at the end of the frame the window shows or hides.
void youtube_player_frame_start(AppView& view, bool covered);
void place_youtube_player(AppView& view, const QRectF& bounds, const QRectF& clip, double scale);
void youtube_player_host_step(AppView& view);

}  // namespace tamvex
