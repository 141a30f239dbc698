#pragma once

// The own screen share and the watched streams of other members. The stream records themselves
// (`voice.streams`) live with the voice state, which the state reply and the events keep.

#include "app/view_types.h"
#include "events/session_event.h"
#include "screen_sender/screen_session.h"
#include "tasks/ui_task.h"
#include "watch_receiver/watch_receiver.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

// What a share was started with, so that a restart keeps its source and its sound choice.
struct ShareRequest {
    bool with_audio = false;
    StreamSettings settings;
    std::string source;
};

struct StreamsState {
    std::shared_ptr<ScreenSession> screen_session;
    // The request the running (or last) share was started with.
    std::optional<ShareRequest> share_request;
    // A start on its worker: its serial, so that a stop, a leave or a log-out in between drops it.
    // The share itself is `screen_session` from the click on.
    std::uint64_t share_start_serial = 0;
    bool share_starting = false;
    // The start awaiting its I/O thread. It goes with the view, which stops the share, so that the
    // start ends the helper it brings; nothing is posted to a scheduler that may be gone.
    std::optional<UiTask> share_start_task;
    // The helper's end reported before the start came back, for the start's answer to handle.
    std::optional<SessionEvent::CaptureEnded> ended_while_starting;
    // The share was stopped before the server's answer to its start came: that answer ends it, or
    // the loss of the connection it was due on.
    bool stop_awaits_answer = false;
    // The status line's serial when the share's start last spoke there: a stop clears that word
    // only, never a later status with the same text.
    std::uint64_t start_status_serial = 0;
    std::shared_ptr<const SharePreview> screen_preview;
    std::optional<Json> stream_description;
    std::optional<std::uint64_t> low_fallback_done;
    std::string stop_key_label;

    std::map<std::uint32_t, std::shared_ptr<WatchReceiver>> watched;
    std::map<std::uint32_t, std::shared_ptr<const WatchFrame>> watch_frames;
    std::optional<std::uint32_t> watch_480_fallback;
    std::optional<std::string> focused_tile;
    std::optional<Instant> last_viewer_sound_at;

    static constexpr std::size_t kMaxWatched = 4;

    // The watched entry whose receiver has that number.
    const std::shared_ptr<WatchReceiver>* find_receiver(std::uint64_t receiver_number) const {
        for (const auto& [id, r] : watched)
            if (r && r->receiver_number == receiver_number) return &r;
        return nullptr;
    }
    // The own share while it runs with that screen session number.
    ScreenSession* share_with(std::uint64_t number) const {
        return screen_session && screen_session->session_number == number ? screen_session.get() : nullptr;
    }
};

// "viewer_join" or "viewer_leave" when a viewer event ("stream_viewers") is about the own running
// share (`first`) or the watched stream (`second`) and its user is someone else; none otherwise.
std::optional<std::string_view> own_stream_viewer_sound(const Json& event, std::string_view own_tid,
                                                        std::optional<std::uint32_t> first,
                                                        std::optional<std::uint32_t> second);

}  // namespace tamvex
