#pragma once

// The one object on the UI thread that owns all client state. Its behaviour is spread over
// app/*.cpp by group: construction, status line, ticks and the event pump, session events,
// state reply, log-out, device login, navigation and channel histories, server events, the
// friends lists, preferences and update checks.

#include "app/channel_history.h"
#include "app/chat_pane.h"
#include "app/client_phase.h"
#include "events/session_event.h"
#include "app/voice_member.h"
#include "connection/connection.h"
#include "net/api_client.h"
#include "net/api_error.h"
#include "net/session_file.h"
#include "perf/cpu_sampler.h"
#include "prefs/save_queue.h"
#include "records/state.h"
#include "records/user.h"
#include "tasks/ui_task.h"
#include "update/update_check.h"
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

using UpdateStateKind = UpdateState::Kind;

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
    // Plays one of the client's sounds by name ("message"); none in tests that do not listen.
    std::function<void(std::string_view)> play_sound;
    // Whether the main window is the active one; absent counts as active.
    std::function<bool()> window_active;
    // Flashes the main window's taskbar button until the window comes to the front.
    std::function<void()> flash_taskbar;
};

// Someone typing in a channel, shown until the deadline.
struct TypingEntry {
    std::string tid;
    std::string name;
    Instant deadline{};
};

// Reads a server, channel, role or message id: integers as they are, decimal texts with an
// optional sign; anything else, or a value outside the signed 64-bit range, gives 0.
std::int64_t json_id(const Json& value);

// The ids of a role list.
std::unordered_set<std::int64_t> role_id_set(const std::vector<Role>& roles);

// "Имя: текст" for a new direct message: white space collapsed, at most 140 characters.
std::string message_notification_text(const Message& message);

// The paths waiting for the preference save, as the state reply and log-out ask about them:
// empty only while no change waits and none is being stored.
class PendingPrefPaths {
  public:
    PendingPrefPaths(PrefSaveQueue& queue, const ApiClient& api) : queue_(&queue), api_(&api) {}
    PendingPrefPaths(const PendingPrefPaths&) = delete;
    PendingPrefPaths& operator=(const PendingPrefPaths&) = delete;
    // Queues these paths (and only these) with the usual 600 ms wait.
    PendingPrefPaths& operator=(std::vector<PrefPath> paths) {
        queue_->clear();
        for (auto& p : paths) queue_->queue(std::move(p), std::chrono::milliseconds(600), *api_);
        return *this;
    }
    bool empty() const { return queue_->accepts_server_copy(); }
    void clear() { queue_->clear(); }
    const std::vector<PrefPath>& waiting() const { return queue_->pending(); }

  private:
    PrefSaveQueue* queue_;
    const ApiClient* api_;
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

    // Group C: channel histories and what the chat pane shows beside them.
    std::unordered_map<std::int64_t, ChannelHistory> histories;
    std::unordered_map<std::int64_t, std::vector<TypingEntry>> typing;
    // New messages of the open channel (their entry animation) and jump targets; dropped after 3 s.
    std::unordered_map<std::int64_t, Instant> highlights;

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
    // The debounced save of `prefs`; it holds the waiting paths and the running save.
    PrefSaveQueue pref_saver{prefs};
    PendingPrefPaths pending_pref_paths{pref_saver, api};
    // Unused: the save task lives in `pref_saver`.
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
    // Page loads, refreshes and event reloads; finished ones are let go when the next starts.
    std::vector<UiTask> side_tasks;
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
    using StateReplyResult = std::optional<std::expected<StateReply, ApiError>>;
    // The update step of a reload, once all four replies are in.
    void apply_reload(Reply me_reply, StateReplyResult state_reply, Reply dms_reply, Reply friends_reply,
                      std::uint64_t voice_copy, std::uint64_t stream_copy, std::uint64_t presence_copy);
    // Drops a task slot; a task that is running right now (it logged out itself) ends on its own.
    static void drop_task(std::optional<UiTask>& slot);
    void apply_state_response(StateReply state, std::uint64_t voice_generation_copy,
                              std::uint64_t stream_generation_copy, std::uint64_t presence_copy);
    void apply_state_response(const Json& state, std::uint64_t voice_generation_copy,
                              std::uint64_t stream_generation_copy, std::uint64_t presence_copy);
    void apply_dm_list(const Json& reply);
    void apply_friends_presence(const Json& reply);
    void apply_activity_update(const std::string& tid, const Json& activities);
    void publish_own_activity();
    void reset_session_state();

    // Preferences: write `prefs` first, then queue the changed path; apply pushes the document
    // into the theme and the other state that reads it.
    void queue_pref_save(PrefPath path, std::chrono::milliseconds delay);
    void apply_prefs();
    void update_mute_expiry();

    // Navigation. `open_server_view(nullopt)` shows the home view.
    void open_server_view(std::optional<std::int64_t> server_id);
    // Shows a channel; a voice channel is joined.
    void open_channel(std::int64_t channel_id);
    // A jump to a message or a linked channel: a voice channel shows its text, it is never joined.
    void open_channel_for_jump(std::int64_t channel_id);
    void open_voice_channel(std::int64_t channel_id, bool join);
    // Clears the chat pane's per-channel state when the open channel changes.
    void reset_channel_ui();

    // Channel histories.
    void load_channel_messages(std::int64_t channel_id);
    void load_older_messages(std::int64_t channel_id);
    // The chat list reports its first visible row; near the top the next older page loads.
    void on_history_first_visible(std::int64_t channel_id, std::size_t first_row);
    // After a state reload: the newest page of the open channel, merged by id.
    void refresh_open_channel();
    void upsert_message(Message message);

    // Server and channel bookkeeping used by the events and the dialogs.
    void mark_channel_read(std::int64_t channel_id);
    void remove_channel(std::int64_t channel_id);
    void remove_server(std::int64_t server_id, bool quiet);
    bool is_channel_muted(std::int64_t channel_id) const;
    bool is_dnd_bypassed(std::string_view tid) const;
    bool notify_sound_allowed(std::string_view kind, std::string_view tid, bool force = false) const;
    void play_message_sound(std::string_view author);
    void flash_taskbar_button();
    bool main_window_active() const;

    // Reloads started by events; a failed request is dropped.
    void reload_dm_list();
    void reload_friends_and_dms();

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

    // Update check, started 6 s after the first state reply of a session.
    void check_updates(bool manual);

    // Up to 501 waiting events: one awaited and up to 500 more.
    static constexpr std::size_t kPumpBatch = 501;
    // Runs one pump turn: takes a batch and applies it; returns the batch size.
    std::size_t pump_once();

    // Keeps a task until it ends.
    void keep_side_task(UiTask task);

  private:
    explicit AppView(AppEnvironment env);
    // Handlers of the server events.
    void on_message_new(const Json& event);
    void on_message_edit(const Json& event);
    void on_message_delete(const Json& event);
    void on_message_pin(const Json& event);
    void on_message_reactions(const Json& event);
    void on_typing(const Json& event);
    void on_hello(const Json& event);
    void on_error(const Json& event);
    void on_channel_deleted(const Json& event);
    void on_server_deleted(const Json& event);
    void on_channel_new(const Json& event);
    void on_channel_updated(const Json& event);
    void on_channels_layout(const Json& event);
    void on_server_updated(const Json& event);
    void on_roles_updated(const Json& event);
    void on_members_updated(const Json& event);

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
