#pragma once

// What the video cards and the player layer do: the metadata look-up, opening and closing the
// player, and handing a video to the browser.

#include "app/embeds/state.h"
#include "net/api_error.h"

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

// Opens the player for a card, closing any other first. `watch_address` is the card's.
void open_youtube_player(AppView& view, const std::string& video_id, std::uint32_t start, bool short_link,
                         std::uint64_t card, const std::string& watch_address);
void toggle_youtube_player_expanded(AppView& view);
void collapse_youtube_player(AppView& view);
void close_youtube_player(AppView& view);
// Closes the player first, so the video never plays twice, then opens the address in the browser.
void open_youtube_player_in_browser(AppView& view, std::string watch_address);
// A web address the client built, handed to the browser; anything but http(s) is refused.
bool open_web_address(AppView& view, const std::string& address);

// The root render's per-frame steps: drop a player whose channel is no longer open and note whether
// a layer covers it; after the surfaces are laid out, show or hide the window.
void youtube_player_frame_start(AppView& view, bool covered);
void youtube_player_host_step(AppView& view);

}  // namespace tamvex
