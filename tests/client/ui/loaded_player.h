#pragma once

// A video player whose page has loaded, with no browser behind it: for views that show the player
// enlarged over the window.

#include "app/embeds/state.h"
#include "youtube/player_host.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tamvex::testing {

inline YoutubePlayer enlarged_loaded_player(std::optional<std::int64_t> channel) {
    struct Host final : PlayerHost {
        bool loaded() const override { return true; }
        std::optional<std::string> error() const override { return std::nullopt; }
        bool window_alive() const override { return true; }
        void place(const PlayerPlacement&, double) override {}
        void set_visible(bool) override {}
    };
    YoutubePlayer p;
    p.channel = channel;
    p.video_id = "dQw4w9WgXcQ";
    p.host = std::make_shared<Host>();
    p.expanded = true;
    return p;
}

}  // namespace tamvex::testing
