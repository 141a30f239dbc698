#pragma once

// The one object on the UI thread that owns all client state: one member per feature (their
// structs live in app/<feature>/state.h), the environment, the status line and the event pump.
// What the user does is in the features' command headers (app/<feature>/commands.h), and what a
// session event does in their events.h (routed by app/session_events.cpp): free functions taking
// the view.

#include "app/view_types.h"
#include "events/session_event.h"
#include "tasks/ui_task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

// The feature states (app/<feature>/state.h): a file includes the ones whose fields it reads.
struct SessionState;
struct ServersState;
struct ChatState;
struct SocialState;
struct VoiceStreamsState;
struct StreamsState;
struct LayerStack;
struct StatusState;
struct PrefsState;
struct UpdatesState;
struct SfxState;
struct PickerState;
// The environment the view is built with (app/environment.h).
struct AppEnvironment;
struct CpuSample;
class Images;

// Reads a server, channel, role or message id: integers as they are, decimal texts with an
// optional sign; anything else, or a value outside the signed 64-bit range, gives 0.
std::int64_t json_id(const Json& value);

struct AppView : std::enable_shared_from_this<AppView> {
  private:
    // The feature states and the environment in one block, made first and let go last.
    struct Features;
    std::unique_ptr<Features> features_;

  public:
    SessionState& session;
    ServersState& servers;
    ChatState& chat;
    SocialState& social;
    VoiceStreamsState& voice;
    StreamsState& streams;
    LayerStack& layers;
    StatusState& status;
    PrefsState& prefs;
    UpdatesState& updates;
    SfxState& sfx;
    PickerState& picker;
    SessionEventSender session_sender;
    // Every picture from the network; a finished batch of loads asks for one frame.
    std::unique_ptr<Images> images;

    // Group J: tasks (pump wake state, 1 s tick, 2 s tick, delayed jobs); the session's own loads
    // are its part (session/state.h).
    std::vector<UiTask> tasks;

    // Frames asked for since construction; a frame request is coalesced per event-loop turn.
    std::uint64_t render_requests = 0;

    // Builds the view; with a saved session it is already loading when this returns.
    static std::shared_ptr<AppView> create(AppEnvironment env);
    ~AppView();
    AppView(const AppView&) = delete;
    AppView& operator=(const AppView&) = delete;

    const AppEnvironment& env() const { return env_; }
    Instant now() const;

    void notify();
    // Only values that the shown looks follow changed (a speaking level): the window restyles
    // the frame it has instead of building a new one.
    void notify_looks();

    // Status line.
    void set_status_text(std::string_view text);
    void set_status_string(std::string text);
    // Hands a file or folder the client wrote to the desktop's program for it; when none takes it,
    // the status line says so after `failure`, instead of the click doing nothing at all.
    void open_local(const std::filesystem::path& path, std::string_view failure);

    // The event pump: up to 501 waiting events, one awaited and up to 500 more.
    static constexpr std::size_t kPumpBatch = 501;
    // Runs one pump turn: takes a batch and applies it; returns the batch size.
    std::size_t pump_once();
    // While the speaking animation steps, each step pumps first, and the members' speaking reports
    // wait for it instead of waking the UI thread themselves.
    void set_speaking_steps_due(bool due);
    // Keeps a task of the session until it ends (or the session does).
    void keep_side_task(UiTask task);
    // Ticks. `late`: the tick came a second or more behind its time (the process stood still).
    void on_second_tick(bool late = false);
    void store_cpu_sample(std::optional<CpuSample> sample);
    // Ends the client (the environment's quit).
    void quit_client();

    // Session events.
    void handle_session_event(SessionEvent event);
    void apply_session_events(std::vector<SessionEvent> batch);
    void dispatch_server_event(const Json& event);
    // Says once per kind (the index of SessionEvent::Kind) that events of it are dropped.
    void log_unhandled_kind(std::size_t index);

  private:
    explicit AppView(AppEnvironment env);

    void start_tasks();
    void schedule_pump();

    const AppEnvironment& env_;
    SessionEventReceiver receiver_;
    bool frame_pending_ = false;
    bool pump_scheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "Сессия истекла — войдите снова" and the other texts the flow shows.
extern const char* const kSessionExpiredText;

}  // namespace tamvex
