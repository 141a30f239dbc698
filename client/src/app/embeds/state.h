#pragma once

// The video cards' metadata cache and the one video player of the window.

#include "app/session/parts.h"
#include "app/view_types.h"
#include "youtube/player_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tamvex {

struct YoutubeMetaEntry {
    std::optional<Json> reply;  // the last successful reply, whole
    Instant fetched_at;
    bool loading = false;
};

struct YoutubePlayer {
    std::uint64_t card = 0;               // the card that opened it
    std::optional<std::int64_t> channel;  // the channel open when it opened
    std::string video_id;
    std::string watch_address;
    std::shared_ptr<PlayerHost> host;
    std::uint64_t instance = 0;  // the opening's generation
    bool expanded = false;
    // This frame: a surface put the window where it is drawn; a layer lies over the main content.
    bool placed = false;
    bool covered = false;
    bool shown = false;
    std::optional<PlayerPlacement> last_placement;
};

// The video titles one signed-in session looked up; made anew for every session (begin_session).
struct EmbedsOfSession : SessionPart<EmbedsOfSession> {
    std::unordered_map<std::string, YoutubeMetaEntry> youtube_meta;
};

struct EmbedsState : EmbedsOfSession {
    std::optional<YoutubePlayer> youtube_player;
    std::uint64_t player_instances = 0;
    // Makes the player's window and browser; empty: a stand-in that says no browser is there.
    PlayerHostFactory make_player_host;
    // Where the player's frame comes from (scheme and host); empty: the video site's embed host.
    std::string embed_origin;
    // Where the cards' pictures come from (scheme and host); empty: the video site's own host.
    std::string thumbnail_origin;
};

// The stand-in's text in place of the video.
inline constexpr const char* kPlayerMissingText = "Плеер недоступен: встроенный браузер не подключён";

}  // namespace tamvex
