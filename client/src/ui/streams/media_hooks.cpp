/*
 * Binds the stream buttons' hooks to one AppView: each hook reads the view's stream state or runs
 * one of its commands at the moment it is called.
 */
#include "ui/streams/media_hooks.h"

#include "app/app_view.h"
#include "app/streams/commands.h"
#include "app/streams/state.h"
#include "ui/streams/pop_out.h"

namespace tamvex::ui {

MediaHooks stream_media_hooks(AppView& app) {
    // The hooks hold the view by reference, so none may be called once it is gone.
    MediaHooks hooks;
    hooks.own_share_running = [&app] { return app.streams.screen_session != nullptr; };
    hooks.open_stream_picker = [&app] { open_stream_picker(app); };
    hooks.set_watch_quality = [&app](std::uint32_t id, bool low) { set_watch_quality(app, id, low); };
    hooks.stop_watching = [&app](std::uint32_t id) { stop_watching(app, id); };
    hooks.is_watched = [&app](std::uint32_t id) { return app.streams.watched.contains(id); };
    hooks.open_overlay_window = [&app](std::uint32_t id, std::string title, bool full) {
        open_watched_stream_window(app, id, std::move(title), full);
    };
    return hooks;
}

}  // namespace tamvex::ui
