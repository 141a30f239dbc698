#pragma once

// The buttons a watched stream's tile is made of, and the click actions of the voice controls and
// stream tiles that need more than one existing view command.

#include "tfw/element.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {
struct AppView;
}  // namespace tamvex

namespace tamvex::ui {

// The commands the stream buttons' clicks run: the view's own (ui/streams/media_hooks.h), or a
// test's fakes. An empty hook does nothing.
struct MediaHooks {
    // The user's own screen share is running.
    std::function<bool()> own_share_running;
    std::function<void()> open_stream_picker;
    std::function<void(std::uint32_t stream_id, bool low_layer)> set_watch_quality;
    // The stream is among the watched ones (a pop-out needs its receiver).
    std::function<bool(std::uint32_t stream_id)> is_watched;
    std::function<void(std::uint32_t stream_id, std::string title, bool fullscreen)> open_overlay_window;
    std::function<void(std::uint32_t stream_id)> stop_watching;
};

// A text button choosing a stream's layer: "480p" asks for the low layer, any other label for the
// source. Id "<id>-<stream id>"; the click does not reach the tile beneath.
tfw::Element stream_quality_button(std::string_view label, std::string_view id, bool selected,
                                   std::uint32_t stream_id, const MediaHooks& hooks);
// The narrow tile's one toggle: flips the layer captured at render.
tfw::Element stream_quality_toggle(std::uint32_t stream_id, bool low_now, const MediaHooks& hooks);

// A square icon button of a stream tile ("pop-out", "stream-fullscreen", "stop-watch"), with its
// tooltip (stream_tile_button_tip); the tile adds the click (see stream_tile_click).
tfw::Element stream_tile_icon_button(std::uint32_t stream_id, std::string_view id,
                                     std::string_view icon_name);
// The click of one of the three icon buttons by its id.
void stream_tile_click(AppView& app, const MediaHooks& hooks, std::string_view id, std::uint32_t stream_id);

// Pops a watched stream out in a window or full screen; an unwatched one does nothing.
void pop_out_stream(AppView& app, const MediaHooks& hooks, std::uint32_t stream_id, bool fullscreen);

// "voice-side-screen-share": stops the own share quietly, else opens the stream picker.
void side_screen_share_click(AppView& app, const MediaHooks& hooks);
// "voice-screen-share" on the voice stage: the same, with the sharing flag captured at render and
// a status line when it stops the share.
void stage_screen_share_click(AppView& app, const MediaHooks& hooks, bool sharing);

}  // namespace tamvex::ui
