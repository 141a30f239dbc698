/*
 * Builds the text chips and icon buttons of a watched stream's tile and turns clicks into
 * MediaHooks calls or stream commands. The two quality chips carry their own click handlers, while
 * an icon button is returned without one and its owner hands the plain id to the click dispatcher.
 * Hooks are tested before they are called, so an empty one leaves the click without effect.
 */
#include "ui/kit/stream_buttons.h"

#include "app/app_view.h"
#include "app/streams/commands.h"
#include "app/voice/state.h"
#include "ui/kit/button.h"
#include "ui/kit/tooltips.h"
#include "ui/kit/widgets.h"
#include "ui/text/stream_tiles.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

Element quality_button(std::string_view label, std::string_view element_id, bool selected) {
    return kit::button({.id = element_id,
                        .look = kit::Look::Media,
                        .face = kit::Face::Chip,
                        .label = label,
                        .active = selected});
}

}  // namespace

Element stream_quality_button(std::string_view label, std::string_view id, bool selected,
                              std::uint32_t stream_id, const MediaHooks& hooks) {
    Element b = quality_button(label, indexed_id(id, stream_id), selected);
    // The handler runs after this call has returned, so it holds a copy of the hook, not the
    // `hooks` reference. The label is reduced to a bool here: "480p" sends true, "Ориг." sends
    // false.
    b.on_click([set = hooks.set_watch_quality, stream_id, low = label == "480p"](ClickEvent& e) {
        e.stop_propagation();
        if (set) set(stream_id, low);
    });
    return b;
}

Element stream_quality_toggle(std::uint32_t stream_id, bool low_now, const MediaHooks& hooks) {
    // The chip shows the layer in use and the click asks for the other: with low_now true it reads
    // "480p" and sends false.
    Element b = quality_button(low_now ? "480p" : "Ориг.", indexed_id("watch-q-toggle", stream_id), false);
    b.on_click([set = hooks.set_watch_quality, stream_id, low_now](ClickEvent& e) {
        e.stop_propagation();
        if (set) set(stream_id, !low_now);
    });
    return b;
}

Element stream_tile_icon_button(std::uint32_t stream_id, std::string_view id, std::string_view icon_name) {
    return kit::button({.id = indexed_id(id, stream_id),
                        .look = kit::Look::Media,
                        .face = kit::Face::Icon,
                        .icon = icon_name})
        .tooltip_text(stream_tile_button_tip(id));
}

void stream_tile_click(AppView& app, const MediaHooks& hooks, std::string_view id, std::uint32_t stream_id) {
    // `id` is compared without the stream number: "pop-out" matches, "pop-out-7" does not.
    if (id == "pop-out" || id == "stream-fullscreen")
        pop_out_stream(app, hooks, stream_id, id == "stream-fullscreen");
    else if (id == "stop-watch" && hooks.stop_watching)
        hooks.stop_watching(stream_id);
}

void pop_out_stream(AppView& app, const MediaHooks& hooks, std::uint32_t stream_id, bool fullscreen) {
    // An empty is_watched hook counts as not watched, so nothing opens.
    if (!hooks.is_watched || !hooks.is_watched(stream_id) || !hooks.open_overlay_window) return;
    hooks.open_overlay_window(stream_id, stream_window_title(app.voice.streams, stream_id), fullscreen);
}

void side_screen_share_click(AppView& app, const MediaHooks& hooks) {
    // The share's state is asked at the click, not taken from the render; with no hook to ask, the
    // click goes on to the picker.
    if (hooks.own_share_running && hooks.own_share_running())
        stop_screen_share(app);
    else if (hooks.open_stream_picker)
        hooks.open_stream_picker();
}

void stage_screen_share_click(AppView& app, const MediaHooks& hooks, bool sharing) {
    if (sharing) {
        stop_screen_share_and_say(app);
    } else if (hooks.open_stream_picker) {
        hooks.open_stream_picker();
    }
}

}  // namespace tamvex::ui
