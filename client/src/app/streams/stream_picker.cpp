// The screen-share picker: its window list from a worker, its thumbnails from the one job it owns,
// the quality and sound choices in the preferences, and the share a tile starts.
#include "app/streams/stream_picker.h"
#include "app/app_view.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/rest.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "app/streams/commands.h"
#include "app/streams/events.h"
#include "app/voice/state.h"
#include "platform/window_list/window_list.h"
#include "prefs/keys.h"
#include "screen_sender/capture_start.h"
#include "screen_sender/screen_session.h"

#include <QImage>

#include <chrono>
#include <cstring>

namespace tamvex {

namespace {

using namespace std::chrono_literals;

// Opens the picker layer, fills it in two asynchronous stages and hands the picked source to
// start_screen_share. A worker lists the windows, its answer starts the thumbnail job, and the
// job's pictures come back as a session event whose images are stored by window handle. The layer
// may close in between, so the list's answer, the pictures and the start each look the picker up
// again and stop if it is gone. Quality and sound choices go to the preferences, but an open
// picker keeps its own copy of the quality, and the share is started with that copy.
constexpr std::uint32_t kThumbW = 320, kThumbH = 180;
constexpr std::size_t kThumbWindows = 24;
// However many windows answer slowly, the pictures stop coming after this.
constexpr auto kThumbCap = 3s;

// Only a stored SD preset preselects SD: a missing one is HD here, whatever the settings page shows.
bool preset_is_sd(const Json& prefs) {
    // Both "low" and "medium" count as SD, though choose_stream_quality writes only "medium" for
    // it. Another string, or a value that is no string, gives HD.
    const Json* p = stored(prefs, pref::kStreamPreset.path);
    return p && p->is_string() && (p->get<std::string>() == "low" || p->get<std::string>() == "medium");
}

IoCall<std::vector<CaptureWindow>> list_windows() {
    return run_on_io_thread(IoLane::Waiting, [] { return list_capture_windows(); });
}

}  // namespace

bool stream_audio_on(const Json& prefs) {
    return read(prefs, pref::kStreamAudio);
}

StreamSettings picker_stream_settings(bool hd) {
    StreamSettings s;
    s.low_layer = 1;
    s.low_width = 854;
    s.low_height = 480;
    s.low_fps = 30;
    s.low_bitrate = 900'000;
    s.width = hd ? 1920 : 1280;
    s.height = hd ? 1080 : 720;
    s.fps = hd ? 60 : 30;
    s.bitrate = hd ? 5'000'000 : 1'800'000;
    return s;
}

void open_stream_picker(AppView& view) {
    // Without a connection and a joined voice session the click does nothing, not even a status
    // line.
    if (!view.session.connected || !view.voice.voice_session) return;
    StreamPicker picker;
    picker.hd = !preset_is_sd(view.prefs.prefs);
    // Made before the layer opens, so the list's answer finds a job in the picker and can start it
    // without a null check.
    picker.job = std::make_shared<WindowThumbnailJob>();
    open_layer(view.layers, std::move(picker));
    const std::uint64_t layer = layer_id<StreamPicker>(view.layers);
    run_command<std::vector<CaptureWindow>>(
        view, list_windows(),
        [layer](AppView& view, std::optional<std::vector<CaptureWindow>> windows) {
            StreamPicker* p = find_layer<StreamPicker>(view.layers);
            if (!p || !windows) return;
            p->listing = false;
            std::vector<std::uint64_t> handles;
            for (const CaptureWindow& w : *windows) {
                p->windows.push_back({w.title, w.handle});
                // Every window gets a tile, but only the first 24 handles go to the job. With 30
                // windows, the last 6 stay without a picture and thumbnail() returns null for
                // them.
                if (handles.size() < kThumbWindows) handles.push_back(w.handle);
            }
            // The callback holds only the event sender, neither the view nor the picker, so a
            // picture made after the picker closed touches nothing that is gone.
            p->job->start(std::move(handles), kThumbW, kThumbH, kThumbCap,
                          [sender = view.session_sender](std::uint64_t,
                                                         std::vector<std::pair<std::uint64_t, QImage>> made) {
                              SessionEvent::WindowThumbnails event;
                              for (auto& [handle, image] : made) {
                                  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
                                  SessionEvent::Thumbnail t{handle, std::uint32_t(argb.width()),
                                                            std::uint32_t(argb.height()), {}};
                                  t.bgra.resize(std::size_t(argb.width()) * std::size_t(argb.height()) * 4);
                                  // Copied row by row, so the buffer is tightly packed whatever
                                  // the image's line stride is. A 320x180 picture takes 320 * 180
                                  // * 4 = 230400 bytes, the exact size on_window_thumbnails asks
                                  // for.
                                  for (int y = 0; y < argb.height(); ++y)
                                      std::memcpy(t.bgra.data() + std::size_t(y) * std::size_t(argb.width()) * 4,
                                                  argb.constScanLine(y), std::size_t(argb.width()) * 4);
                                  event.thumbnails.push_back(std::move(t));
                              }
                              sender.send(std::move(event));
                          });
            view.notify();
        },
        // A list for a picker that closed or was opened anew is dropped.
        same_dialog(layer));
    view.notify();
}

void on_window_thumbnails(AppView& view, SessionEvent::WindowThumbnails& event) {
    StreamPicker* p = find_layer<StreamPicker>(view.layers);
    if (!p) return;
    for (SessionEvent::Thumbnail& t : event.thumbnails) {
        // The copy below reads width * 4 bytes for each row, so a buffer of any other size is
        // skipped, as is a picture under 2 pixels on a side. The other pictures of the event are
        // still taken.
        if (t.width < 2 || t.height < 2 || t.bgra.size() != std::size_t(t.width) * t.height * 4) continue;
        auto image = std::make_shared<QImage>(int(t.width), int(t.height), QImage::Format_ARGB32);
        for (std::uint32_t y = 0; y < t.height; ++y)
            std::memcpy(image->scanLine(int(y)), t.bgra.data() + std::size_t(y) * t.width * 4, std::size_t(t.width) * 4);
        // Keeps one picture per window: thumbnail() returns the first match, so an older entry
        // left in place would hide the new one.
        std::erase_if(p->thumbnails, [&](const auto& e) { return e.first == t.window; });
        p->thumbnails.emplace_back(t.window, std::move(image));
    }
    view.notify();
}

void choose_stream_quality(AppView& view, bool hd) {
    write_pref(view, pref::kStreamPreset, hd ? "ultra" : "medium");
    // The open picker read the preference only when it opened, so its copy is changed too.
    if (StreamPicker* p = find_layer<StreamPicker>(view.layers)) p->hd = hd;
    view.notify();
}

// `shown` is the state the switch was drawn with, and its opposite is stored. Two clicks on the
// same drawn state therefore write the same value rather than toggling twice.
void toggle_stream_audio(AppView& view, bool shown) {
    write_pref(view, pref::kStreamAudio, !shown);
    play_ui_sound(view, "tab");
    view.notify();
}

void start_picked_share(AppView& view, std::string source) {
    StreamPicker* p = find_layer<StreamPicker>(view.layers);
    if (!p) return;
    // Copied out first, since closing the layer destroys the picker that `p` points to.
    const bool hd = p->hd;
    // Closing drops the list and the thumbnails; the job is cancelled and joined with it.
    close_layer<StreamPicker>(view.layers);
    start_screen_share(view, stream_audio_on(view.prefs.prefs), picker_stream_settings(hd), std::move(source));
    view.notify();
}

}  // namespace tamvex
