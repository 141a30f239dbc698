#pragma once

// Voice, streams and screen sharing: the parts the session and log-out touch.

#include "app/session/parts.h"
#include "app/view_types.h"
#include "app/voice_member.h"
#include "voice/audio_devices.h"
#include "voice/mic_test.h"
#include "voice/voice_engine_handle.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tamvex {

// How loud one member of one voice channel is speaking, smoothed for the speaking glow.
struct SpeakingEntry {
    std::int64_t channel = 0;
    std::string user;
    Instant last_report{};
    Instant last_step{};
    float target = 0.f;
    float shown = 0.f;
    bool speaking = false;
};

// Who is in which voice channel and the own call, as one signed-in session knows them; made anew for
// every session (begin_session), once the log-out has stopped the engine, the share and the watches.
struct VoiceOfSession : SessionPart<VoiceOfSession> {
    std::unordered_map<std::int64_t, std::int64_t> voice_since;
    std::unordered_map<std::int64_t, std::vector<VoiceMember>> voice_states;
    std::map<std::uint32_t, Json> streams;
    std::unordered_set<std::uint32_t> stream_event_ids;
    std::unordered_map<std::string, Json> ended_streams_by_user;
    std::optional<std::int64_t> voice_channel;
    std::optional<std::int64_t> rejoin_channel;
    std::optional<std::uint32_t> voice_session;
    std::optional<Instant> voice_join_sent_at;
    std::optional<Instant> media_start_sent_at;
    bool self_muted = true;
    bool media_start_sent = false;
    bool ptt_held = false;
    bool muted_before_ptt = false;
    std::optional<bool> mute_to_restore;
    std::map<std::pair<std::int64_t, std::string>, SpeakingEntry> speaking;
};

struct VoiceStreamsState : VoiceOfSession {
    std::unordered_map<std::int64_t, std::uint64_t> voice_channel_generation;
    std::optional<VoiceEngineHandle> voice_engine;
    std::optional<Json> metrics;
    std::uint64_t voice_state_generation = 0;
    std::uint64_t stream_generation = 0;
    std::uint32_t connection_popup_open = 0;
    bool self_deafened = false;
    bool noise_suppression = true;
    bool speaking_timer_running = false;
    // While a report that waited for the speaking animation's step is applied: when it came.
    std::optional<Instant> report_came;
    bool voice_ticks_running = false;
    // While the speaking animation steps, the 100 ms voice tick (the own level and the tray) is done
    // by its steps, one wake for both; the tick's own task waits meanwhile and this takes it back.
    std::function<void()> resume_voice_ticks;
    bool voice_ticks_follow_tray = false;
    std::optional<Instant> last_voice_tick;
    // The loudspeaker the engine opens; read from its choice file when voice starts. Both start as
    // a missing file reads, so that reading none finds nothing changed.
    Selection output_device = default_device_choice();
    // The microphone chosen in the settings, as its choice file holds it (read when they open).
    Selection input_device = default_device_choice();
    // The sound settings' microphone test while it runs; a join stops it.
    std::optional<MicTest> mic_test;
    // Counts joins, so that a device look-up that ends after a leave or a new join is dropped.
    std::uint64_t voice_start_serial = 0;
};

struct AppView;

// The time a voice channel has been in session, "4:07" or "1:05:09"; none without a start time.
std::optional<std::string> voice_elapsed_label(const AppView& view, std::int64_t channel_id);
// The elements that show it: on a channel's row, and in the own voice block.
std::string voice_time_id(std::int64_t channel_id);
inline constexpr std::string_view kVoiceBlockTimeId = "voice-block-time";
// The journal code of a voice engine's error text.
std::string_view voice_error_code(std::string_view text);

}  // namespace tamvex
