#pragma once

// The video cards' metadata cache and the one video player of the window.

#include "app/view_types.h"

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

// The window that plays a video inside the client. The window owns none yet: the stand-in never
// loads and says so, and the cards and the layer show their fallback.
class PlayerHost {
  public:
    virtual ~PlayerHost() = default;
    // The player page has finished loading.
    virtual bool loaded() const = 0;
    virtual std::optional<std::string> error() const = 0;
    // False once the native window is gone or no longer the player's own.
    virtual bool window_alive() const = 0;
    // Where the player's window goes this frame, in the main window's logical pixels.
    virtual void place(float x, float y, float w, float h) = 0;
    virtual void set_visible(bool visible) = 0;
};

// Makes the host for a watch address; empty: the stand-in.
using PlayerHostFactory = std::function<std::shared_ptr<PlayerHost>(const std::string& watch_address)>;

struct YoutubePlayer {
    std::uint64_t card = 0;               // the card that opened it
    std::optional<std::int64_t> channel;  // the channel open when it opened
    std::string video_id;
    std::string watch_address;
    std::shared_ptr<PlayerHost> host;
    std::uint64_t instance = 0;
    bool expanded = false;
    // Surfaces that placed the window since the last host step; more or fewer than one hides it.
    std::uint16_t placements = 0;
    bool covered = false;
    bool shown = false;
};

// The video titles one signed-in session looked up; made anew for every session (begin_session).
struct EmbedsOfSession {
    std::unordered_map<std::string, YoutubeMetaEntry> youtube_meta;
};

struct EmbedsState : EmbedsOfSession {
    std::optional<YoutubePlayer> youtube_player;
    std::uint64_t player_instances = 0;
    PlayerHostFactory make_player_host;
    // Where the cards' pictures come from (scheme and host); empty: the video site's own host.
    std::string thumbnail_origin;
};

// The stand-in's text in place of the video.
inline constexpr const char* kPlayerMissingText = "Плеер недоступен: встроенный браузер не подключён";

}  // namespace tamvex
