#pragma once

// The side of the embedded video player that owns its window and its browser. The view holds one
// host per opened player and keeps its window in step with the frames; what happens in the browser
// comes back as events.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tamvex {

enum class PlayerEvent : std::uint8_t {
    Refresh = 0,  // the host's state changed: draw again
    Close = 1,    // Escape was pressed inside the player
};

// The player window's rectangle in the main window, and the browser's inside it (left, top, right,
// bottom), in device pixels. A partly clipped surface gives a browser larger than the window and
// offset, so that the video keeps its size and place and only its visible part shows.
struct PlayerPlacement {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    std::int32_t browser_left = 0, browser_top = 0, browser_right = 0, browser_bottom = 0;
    friend bool operator==(const PlayerPlacement&, const PlayerPlacement&) = default;
};

class PlayerHost {
  public:
    virtual ~PlayerHost() = default;
    // The player page has finished loading.
    virtual bool loaded() const = 0;
    virtual std::optional<std::string> error() const = 0;
    // False once the window is gone (closed, or taken with the main window).
    virtual bool window_alive() const = 0;
    // Moves the window; `scale` is the main window's device pixels per logical pixel.
    virtual void place(const PlayerPlacement& placement, double scale) = 0;
    virtual void set_visible(bool visible) = 0;
    // Ends the browser and removes the window; idempotent. A closed host sends nothing more.
    virtual void close() {}
};

// What a new host is made from: the folder its page is served from, its browser profile, the one
// address its browser may show, and where its events go (always later, from the event loop).
struct PlayerHostRequest {
    std::filesystem::path site_folder;
    std::filesystem::path profile_folder;
    std::string navigation_address;
    std::function<void(PlayerEvent)> events;
};

using PlayerHostResult = std::expected<std::shared_ptr<PlayerHost>, std::string>;
using PlayerHostFactory = std::function<PlayerHostResult(const PlayerHostRequest&)>;

}  // namespace tamvex
