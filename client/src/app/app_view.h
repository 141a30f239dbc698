#pragma once

// The one object on the UI thread that owns all client state. Its behaviour is spread over
// app/*.cpp by group: construction, status line, ticks and the event pump, session events,
// state reply, log-out, device login, the least of navigation and update checks.

#include "app/chat_pane.h"
#include "app/client_phase.h"
#include "app/session_event.h"
#include "app/voice_member.h"
#include "connection/connection.h"
#include "net/api_client.h"
#include "net/api_error.h"
#include "net/session_file.h"
#include "perf/cpu_sampler.h"
#include "records/state.h"
#include "records/user.h"
#include "tasks/ui_task.h"
#include "voice/voice_engine_handle.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamvex {

using Json = nlohmann::ordered_json;
using Instant = std::chrono::steady_clock::time_point;

enum class UpdateStateKind : std::uint8_t { Idle, Checking, UpToDate, Available, Installing };

struct UpdateState {
    UpdateStateKind kind = UpdateStateKind::Idle;
    std::string version, url, sha256;
};

// What the view needs of the world around it. Production fills it from Qt; tests give a recording
// URL opener and the test server's trust. Time and task wake-ups come from the UI scheduler.
struct AppEnvironment {
    // Opens an address in the default browser.
    std::function<void(const std::string&)> open_url;
    // Asks the window for one frame; called at most once per event-loop turn by `notify`.
    std::function<void()> request_frame;
    // The 2 s process sample (off in tests that count frames).
    bool sample_cpu = true;
    // How the WebSocket connection of a session is made (timings, extra CA, thread spawner).
    ConnectionOptions connection_options;
    ApiClientOptions api_options;
};

struct AppView : ChatPane, std::enable_shared_from_this<AppView> {
    // Group A: session, server access and connection.
    ApiClient api;
    LoginState login_state;
    std::optional<std::string> loading_error;
    UserBrief me;
    std::string my_status = "online";
    std::optional<Connection> connection;
    std::string connection_lost_reason;
    SessionEventSender session_sender;
    UpdateState update_state;
    std::optional<UiTask> login_task;
    ClientPhase phase = ClientPhase::Login;
    bool connected = false;
    std::optional<std::uint64_t> last_rtt_ms;
    std::int64_t server_clock_offset = 0;

    // Group B: servers, channels and navigation.
    std::vector<Server> servers;
    std::unordered_map<std::int64_t, std::int64_t> unread;
    std::unordered_map<std::int64_t, std::int64_t> mentions;
    std::unordered_map<std::int64_t, std::int64_t> last_channel_by_server;
    std::unordered_set<std::int64_t> servers_leaving;
    std::optional<std::int64_t> current_server;  // absent: home
    std::optional<std::int64_t> current_channel;
    bool member_list_visible = true;

    // Group D: direct messages, friends and presence.
    std::vector<Dm> dm_list;
    std::unordered_map<std::string, std::string> friend_presence;
    std::unordered_map<std::string, std::string> friend_aliases;
    std::unordered_map<std::int64_t, std::unordered_set<std::string>> online_by_server;
    std::unordered_map<std::string, std::string> user_statuses;
    struct ActivityState {
        std::optional<std::string> last_published;
        Json detected = nullptr;
        Json own = Json::array();
        std::unordered_map<std::string, Json> by_user;
        std::uint64_t presence_counter = 0;
    } activity_state;
    std::vector<UserBrief> friends;
    std::vector<UserBrief> incoming_requests;
    std::vector<UserBrief> outgoing_requests;

    // Group E: voice, streams and screen sharing (the parts the session and log-out touch).
    std::unordered_map<std::int64_t, std::int64_t> voice_since;
    std::unordered_map<std::int64_t, std::vector<VoiceMember>> voice_states;
    std::unordered_map<std::int64_t, std::uint64_t> voice_channel_generation;
    std::optional<VoiceEngineHandle> voice_engine;
    std::map<std::uint32_t, Json> streams;
    std::unordered_set<std::uint32_t> stream_event_ids;
    std::unordered_map<std::string, Json> ended_streams_by_user;
    std::optional<Json> metrics;
    std::optional<std::int64_t> voice_channel;
    std::optional<std::int64_t> rejoin_channel;
    std::optional<std::uint32_t> voice_session;
    std::optional<Instant> voice_join_sent_at;
    std::optional<Instant> media_start_sent_at;
    std::uint64_t voice_state_generation = 0;
    std::uint64_t stream_generation = 0;
    std::uint32_t connection_popup_open = 0;
    bool self_muted = true;
    bool self_deafened = false;
    bool noise_suppression = true;
    bool media_start_sent = false;
    bool ptt_held = false;
    bool muted_before_ptt = false;
    std::optional<bool> mute_to_restore;
    std::optional<CpuSample> cpu_sample;

    // Group F: the layers this view knows of so far.
    std::optional<std::uint8_t> settings_section;  // the settings window, by section index
    std::uint64_t dialog_serial = 0;

    // Group H: preferences.
    Json prefs = Json::object();
    std::vector<std::vector<std::string>> pending_pref_paths;
    std::optional<UiTask> pref_save_task;
    bool mute_expiry_pending = false;
    std::int64_t mute_next_expiry = 0;

    // Group I: status line.
    std::optional<std::string> status_text;
    Instant status_time{};
    std::optional<std::int64_t> status_target;
    std::uint64_t status_serial = 0;

    // Group J: tasks (pump wake state, 1 s tick, 2 s tick, delayed jobs).
    std::vector<UiTask> tasks;
    std::optional<UiTask> reload_task;
    std::optional<UiTask> retry_task;
    std::optional<UiTask> update_timer_task;
    std::optional<UiTask> update_task;
    // Advanced by every log-out; a task of an older session drops what it brings back.
    std::uint64_t session_serial = 0;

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

    // Status line.
    void set_status_text(std::string_view text);
    void set_status_string(std::string text);

    // Session.
    void resume_session(const AuthSession& session);
    void reload_state();
    void log_out();
    void expire_session();

    // Device-code login.
    void begin_device_login();
    void cancel_device_login();

    // Session events.
    void handle_session_event(SessionEvent event);
    void apply_session_events(std::vector<SessionEvent> batch);
    void dispatch_server_event(const Json& event);

    // Ticks.
    void on_second_tick();
    void store_cpu_sample(std::optional<CpuSample> sample);
    // The preference "ui" / "perfChip": the load chip with the CPU and memory figures is shown.
    bool load_chip_shown() const;

    // State reply steps.
    using Reply = std::optional<ApiResult>;
    // The update step of a reload, once all four replies are in.
    void apply_reload(Reply me_reply, Reply state_reply, Reply dms_reply, Reply friends_reply,
                      std::uint64_t voice_copy, std::uint64_t stream_copy, std::uint64_t presence_copy);
    // Drops a task slot; a task that is running right now (it logged out itself) ends on its own.
    static void drop_task(std::optional<UiTask>& slot);
    void apply_state_response(const Json& state, std::uint64_t voice_generation_copy,
                              std::uint64_t stream_generation_copy, std::uint64_t presence_copy);
    void apply_dm_list(const Json& reply);
    void apply_friends_presence(const Json& reply);
    void apply_activity_update(const std::string& tid, const Json& activities);
    void publish_own_activity();
    void reset_session_state();
    void apply_prefs();

    // Navigation, the least the state reply needs.
    void open_server_view(std::optional<std::int64_t> server_id);
    void open_channel(std::int64_t channel_id);

    // Media, the least log-out and the connection events need.
    void stop_watching(std::uint32_t stream_id);
    void stop_screen_share();
    void leave_voice(bool with_sound);
    void join_voice(std::int64_t channel_id);
    void stop_voice_engine(VoiceEngineHandle& engine);
    void stop_all_watching();
    void resend_watches();
    void resync_watches();
    void apply_stream_volumes();
    void update_mute_expiry();

    // Update check, started 6 s after the first state reply of a session.
    void check_updates(bool manual);

    // Up to 501 waiting events: one awaited and up to 500 more.
    static constexpr std::size_t kPumpBatch = 501;
    // Runs one pump turn: takes a batch and applies it; returns the batch size.
    std::size_t pump_once();

  private:
    explicit AppView(AppEnvironment env);
    void start_tasks();
    void schedule_pump();

    AppEnvironment env_;
    SessionEventReceiver receiver_;
    bool frame_pending_ = false;
    bool pump_scheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "Сессия истекла — войдите снова" and the other texts the flow shows.
extern const char* const kSessionExpiredText;

}  // namespace tamvex
