// What the server and the voice engine say about voice: member lists, the confirmed join, speaking
// levels, and the engine's failures and notices.
#include "app/voice/events.h"
#include "app/app_view.h"
#include "app/environment.h"
#include "app/event_read.h"
#include "app/event_routes.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/sfx/commands.h"
#include "app/streams/commands.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "diagnostics/diagnostics.h"
#include "incident/incident.h"
#include "net/data_dir.h"
#include "net/io_thread.h"
#include "records/read.h"
#include "records/voice_member.h"
#include "tasks/ui_task.h"
#include "util/suspend_time.h"
#include "util/utf8.h"
#include "voice/audio_devices.h"
#include "voice/media_settings.h"
#include "voice/voice_engine.h"
#include "voice/voice_messages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <set>

namespace tamvex {

using event_read::field;
using event_read::integer_in_range;

namespace {

// Both choices come back as one value, so the coroutine waits once and resumes with the pair.
struct DeviceChoices {
    Selection input;
    Selection output;
};

// The choice files are read on the I/O threads; the engine starts when they are in.
UiTask confirmed_voice_task(std::weak_ptr<AppView> weak, std::uint64_t serial, std::uint32_t voice_id) {
    // The closure captures nothing and reads only files. The view is held weakly across the wait,
    // because it may be gone when the reads end.
    auto call = run_on_io_thread([] {
        const auto dir = data_dir();
        return DeviceChoices{read_device_choice(dir / kInputChoiceFile),
                             read_device_choice(dir / kOutputChoiceFile)};
    });
    auto choices = co_await std::move(call);
    auto view = weak.lock();
    if (!view) co_return;
    // A failed read call doesn't stop the join: both devices fall back to the default choice and
    // the engine still starts.
    DeviceChoices c =
        choices ? std::move(*choices) : DeviceChoices{default_device_choice(), default_device_choice()};
    // Set before the staleness check in start_confirmed_voice, so the settings learn the
    // microphone even if this start is dropped. The loudspeaker is stored only after that check.
    view->voice.input_device = c.input;
    start_confirmed_voice(*view, serial, voice_id, std::move(c.input.id), std::move(c.output));
}

// The previous loudspeaker as the settings list names it, saved as the choice; off the UI thread.
// The closure is made here, outside the coroutine (see app/io_calls.h).
IoCall<Selection> save_previous_output(std::shared_ptr<AudioBackend> backend, std::string previous_id) {
    // An empty previous id saves the default device. Otherwise the generic label stands in until
    // the device list supplies an entry with the same id, so a device that has left the list is
    // still saved by its id.
    return run_on_io_thread([backend = std::move(backend), previous_id = std::move(previous_id)] {
        Selection choice = default_device_choice();
        if (!previous_id.empty()) {
            choice = {previous_id, "Предыдущее устройство вывода"};
            for (const Selection& s : output_device_choices(*audio_backend_or(backend)))
                if (s.id == previous_id) choice = s;
        }
        (void)save_output_device_choice(data_dir(), choice);
        return choice;
    });
}

// If the view is gone or the call gives no value, nothing changes on screen, and the status text
// is dropped too.
UiTask output_fallback_task(std::weak_ptr<AppView> weak, std::shared_ptr<AudioBackend> backend,
                            std::string previous_id, std::uint32_t session_number, std::string text) {
    auto call = save_previous_output(std::move(backend), std::move(previous_id));
    auto choice = co_await std::move(call);
    auto view = weak.lock();
    if (!view || !choice) co_return;
    keep_output_device(*view, session_number, std::move(*choice), std::move(text));
}

// A set makes the comparison ignore order and duplicates in the member lists. The own tid is left
// out so that the own arrival isn't taken for somebody else's.
std::set<std::string> tids_without(const std::vector<VoiceMember>& members, const std::string& own) {
    std::set<std::string> out;
    for (const VoiceMember& m : members)
        if (m.user.tid != own) out.insert(m.user.tid);
    return out;
}

}  // namespace

// Searches for fragments of the text byte for byte, so rewording an engine message can change its
// code. The result points at string literals and stays valid after the text is gone.
std::string_view voice_error_code(std::string_view text) {
    // The first matching row wins: a text with both "микрофон" and "Opus" gives voice_error_mic.
    static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
        {"микрофон", "voice_error_mic"},    {"звук", "voice_error_playback"},
        {"вывода", "voice_error_playback"}, {"Шумодав", "voice_error_denoise"},
        {"Opus", "voice_error_codec"},      {"аварийно", "voice_error_panic"},
    };
    for (const auto& [needle, code] : kCodes)
        if (text.find(needle) != std::string_view::npos) return code;
    return "voice_error_other";
}

namespace {

void on_voice_state(AppView& view, const Json& event) {
    VoiceStreamsState& voice = view.voice;
    SessionState& session = view.session;
    // The clock is sampled before the channels are looked at, so an event without a channel list
    // still updates it.
    if (auto now_ms = integer_in_range(field(event, "now")); now_ms && *now_ms >= 1) {
        const auto local = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        // Server time minus local time, in milliseconds: a server at 1000500 against a local
        // 1000000 gives 500. As the server value is at least 1, the subtraction can overflow only
        // upwards, with a local clock before 1970, and the offset is then capped at the maximum.
        std::int64_t offset = 0;
        if (__builtin_sub_overflow(*now_ms, std::int64_t(local), &offset))
            offset = std::numeric_limits<std::int64_t>::max();
        session.server_clock_offset = offset;
        session.server_clock_at = SignedIn::ServerClockSample{*now_ms, view.now(), suspended_ms()};
    }
    const Json& channels = field(event, "channels");
    if (!channels.is_object()) return;
    const Json& since = field(event, "since");
    // Only the channels named in the event are replaced; the others keep their members and start
    // times.
    for (const auto& [key, value] : channels.items()) {
        const Json key_json(key);
        const std::int64_t channel = json_id(key_json);
        // Zero is accepted only when the key spells it. Any other key that json_id turns into 0 is
        // skipped, or it would overwrite channel 0.
        if (channel == 0 && key != "0" && key != "+0" && key != "-0") continue;
        std::vector<VoiceMember> members = collect_voice_members(value);
        // Counted for each channel, not for each event: from 7, an event with two channels stamps
        // them 8 and 9. At the maximum the counter stays put, because wrapping to 0 would make new
        // data look older.
        if (voice.voice_state_generation != std::numeric_limits<std::uint64_t>::max())
            ++voice.voice_state_generation;
        voice.voice_channel_generation[channel] = voice.voice_state_generation;
        std::string_view sound;
        // A sound needs a confirmed call in this channel and an earlier list to compare with.
        // Without that list, everyone already present would count as a newcomer. The comparison
        // must come before the new list is moved into place.
        if (voice.voice_channel == channel && voice.voice_session) {
            if (auto old = voice.voice_states.find(channel); old != voice.voice_states.end()) {
                const auto before = tids_without(old->second, session.me.tid);
                const auto after = tids_without(members, session.me.tid);
                // An arrival outranks a departure in the same event: from {1, 2} to {2, 3} plays
                // "join" only.
                if (std::any_of(after.begin(), after.end(),
                                [&](const auto& t) { return !before.contains(t); }))
                    sound = "join";
                else if (std::any_of(before.begin(), before.end(),
                                     [&](const auto& t) { return !after.contains(t); }))
                    sound = "leave";
            }
        }
        voice.voice_states[channel] = std::move(members);
        if (voice.voice_channel == channel) apply_stream_volumes(view);
        if (!sound.empty()) play_voice_event_sound(view, sound);
        // Without a "since" object the known start times stay. With one, a missing, unreadable or
        // non-positive entry erases the channel's time. The look-up uses the number rewritten as
        // text, so a key "+0" finds "0".
        if (since.is_object()) {
            const auto start = since.find(std::to_string(channel));
            std::optional<std::int64_t> at;
            if (start != since.end()) at = integer_in_range(*start);
            if (at && *at >= 1)
                voice.voice_since[channel] = *at;
            else
                voice.voice_since.erase(channel);
        }
    }
}

void on_voice_joined(AppView& view, const Json& event) {
    VoiceStreamsState& voice = view.voice;
    SessionState& session = view.session;
    const std::int64_t channel = json_id(field(event, "channel_id"));
    std::optional<std::uint32_t> id;
    // The id must be a non-zero 32-bit number: 4294967295 passes, 4294967296 leaves it empty and
    // the event is ignored.
    if (auto v = integer_in_range(field(event, "stream_id")); v && *v > 0 && *v < 4294967296LL)
        id = std::uint32_t(*v);
    // A confirmation for a channel the user has left or swapped for another is ignored.
    if (!voice.voice_channel || *voice.voice_channel != channel || !id) return;
    // The same id again is a repeat and changes nothing. A different id means that the call now
    // belongs to another connection, so everything local is taken down and no engine is started
    // for the new id.
    if (voice.voice_session) {
        if (*voice.voice_session == *id) return;
        journal_event("voice_replaced");
        stop_all_watching(view);
        stop_screen_share(view);
        // The handle leaves the state before the stop, so code that looks at voice_engine
        // meanwhile finds none.
        if (auto engine = std::exchange(voice.voice_engine, std::nullopt)) engine->stop();
        voice.voice_channel.reset();
        voice.voice_session.reset();
        voice.voice_join_sent_at.reset();
        // Makes a start that is still reading its device files stale; start_confirmed_voice
        // compares this number.
        ++voice.voice_start_serial;
        if (session.connection) session.connection->set_voice(nullptr);
        view.set_status_text("Голос переключён на другое подключение");
        return;
    }
    if (!session.connection) return;
    // The call begins muted, since no engine runs yet. start_confirmed_voice lifts the mute once
    // the engine is up, unless a mute is to be restored.
    session.connection->send_json(muted_message(true));
    voice.voice_session = *id;
    voice.voice_join_sent_at.reset();
    play_voice_event_sound(view, "join");
    view.keep_side_task(confirmed_voice_task(view.weak_from_this(), voice.voice_start_serial, *id));
}

}  // namespace

// Second half of a join, run on the view once the device choices are known. It either ends with a
// running engine in the state or leaves the call.
void start_confirmed_voice(AppView& view, std::uint64_t serial, std::uint32_t voice_id,
                           std::string input_choice, Selection output) {
    // A leave, a lost connection or another join since the confirmation makes this start stale.
    if (serial != view.voice.voice_start_serial || view.voice.voice_session != voice_id ||
        !view.voice.voice_channel || !view.session.connection || view.voice.voice_engine)
        return;
    // on_output_fallback compares the failed device with this value, so it must name the device
    // this engine is given.
    view.voice.output_device = output;
    VoiceEngineOptions options = view.env().voice_engine;
    auto events = view.session_sender;
    auto user_notice = std::move(options.on_notice);
    // Wraps the configured notice handler instead of replacing it, and adds the call's id so that
    // on_voice_notice can drop notices from an earlier call. It captures the sender, not the view.
    options.on_notice = [events, voice_id, user_notice](const std::string& text) {
        if (user_notice) user_notice(text);
        events.send(SessionEvent{SessionEvent::VoiceNotice{text, voice_id}});
    };
    auto started = start_voice_engine(view.session.connection->voice_link(), voice_id, view.session_sender,
                                      read_media_settings(view.prefs.prefs, output.id), input_choice,
                                      std::move(options));
    // The status text is set after the leave, so the reason for the failure is the last thing
    // written.
    if (!started) {
        leave_voice(view, true);
        view.set_status_string("Голос: " + started.error());
        return;
    }
    // Tells a list that hasn't arrived from one that is empty; only a list that has arrived is
    // sent to the engine.
    if (view.voice.voice_states.contains(*view.voice.voice_channel))
        send_voice_participants(*started, voice_member_participants(view));
    view.voice.voice_engine = std::move(*started);
    start_voice_ticks(view);
    // Taken and cleared, so it serves one start only. The call is muted at this point: true keeps
    // it so, while false or no value toggles it to unmuted.
    const auto restore = std::exchange(view.voice.mute_to_restore, std::nullopt);
    if (restore != true) toggle_mute(view);
    announce_share_again(view);
    rewatch_restarted_streams(view);
    view.notify();
}

namespace {

// A numeric tid becomes text, so 42 and "42" name the same speaker.
void on_speaking(AppView& view, const Json& event) {
    const std::int64_t channel = json_id(field(event, "channel_id"));
    std::string tid;
    if (const Json& t = field(event, "tid"); t.is_string())
        tid = t.get<std::string>();
    else if (auto n = integer_in_range(t))
        tid = std::to_string(*n);
    const Json& l = field(event, "level");
    double level = l.is_number() ? l.get<double>() : 0.0;
    // Written as a negation so that NaN also becomes 0; a plain "less than 0" test would let it
    // through.
    if (!(level >= 0.0)) level = 0.0;
    level = std::min(level, 1.0);
    // Remote levels are scaled to a quarter, so 0.8 is passed on as 0.2. The own level in
    // on_own_speaking_level goes in unscaled.
    set_speaking_level(view, channel, tid, float(level) * 0.25f);
}

// A new voice event from the server needs its name and handler here; voice_event_routes hands out
// this table.
constexpr EventRoute kVoiceEvents[] = {
    {"voice_state", on_voice_state},
    {"voice_joined", on_voice_joined},
    {"speaking", on_speaking},
};

}  // namespace

EventRoutes voice_event_routes() {
    return kVoiceEvents;
}

// A failure of an earlier call must not end the current one, hence the session check first. The
// incident gets a shortened reason, the status line the full text.
void on_voice_failed(AppView& view, const SessionEvent::VoiceFailed& e) {
    if (view.voice.voice_session != e.session) return;
    const std::string_view code = voice_error_code(e.text);
    journal_event(code);
    append_incident(code, {{"reason", std::string(utf8_first(e.text, 200))}});
    leave_voice(view, true);
    view.set_status_string(e.text);
}

// Unlike on_voice_failed, this keeps the call and its engine and only mutes. The generation check
// drops late reports: one sent under generation 4 is ignored when the engine is at 5.
void on_mic_failed(AppView& view, const SessionEvent::MicFailed& e) {
    if (view.voice.voice_session != e.session || view.voice.self_muted || !view.voice.voice_engine ||
        view.voice.voice_engine->generation->load() != e.send_generation)
        return;
    journal_event("voice_error_mic");
    append_incident("voice_error_mic", {{"reason", std::string(utf8_first(e.text, 200))}});
    view.voice.voice_engine->flush(true);
    view.voice.self_muted = true;
    if (view.session.connection) view.session.connection->send_json(muted_message(true));
    // Without any microphone there is nothing to choose: the text says what the call is now.
    if (e.text == kNoMicrophone || e.text == kNoSoundDevice)
        view.set_status_string(e.text);
    else
        view.set_status_string(e.text + ". Микрофон выключен; выбери другое устройство.");
}

// If the failed device is no longer the chosen one, the choice has changed since, and falling back
// would overwrite it.
void on_output_fallback(AppView& view, const SessionEvent::OutputFallback& e) {
    if (view.voice.voice_session != e.session || e.failed_id != view.voice.output_device.id) return;
    view.keep_side_task(output_fallback_task(view.weak_from_this(), view.env().voice_engine.backend,
                                             e.previous_id, e.session,
                                             e.text + ". Сохранено предыдущее устройство вывода."));
}

// The call may have ended while the choice was being saved, so the device is set only for the same
// call. The text is shown either way.
void keep_output_device(AppView& view, std::uint32_t session_number, Selection choice, std::string text) {
    if (view.voice.voice_session == session_number) view.voice.output_device = std::move(choice);
    view.set_status_string(std::move(text));
}

bool read_own_level(AppView& view) {
    const auto& engine = view.voice.voice_engine;
    if (!engine || !engine->is_running() || !view.voice.voice_session) return false;
    // Stamped with the current call's id, so the session check in the handler passes. The result
    // is true even while muted, when the handler ignores the level.
    on_own_speaking_level(view, SessionEvent::SpeakingLevel{*view.voice.voice_session, engine->level()});
    return true;
}

void on_own_speaking_level(AppView& view, const SessionEvent::SpeakingLevel& e) {
    if (view.voice.voice_session != e.session || view.voice.self_muted) return;
    // While the engine's speaking flag is off the level is reported as 0, not skipped, so the
    // shown level can fall back.
    const float level = view.voice.voice_engine && view.voice.voice_engine->speaking->load() ? e.level : 0.f;
    if (view.voice.voice_channel)
        set_speaking_level(view, *view.voice.voice_channel, view.session.me.tid, level);
    // The sound page's meter reads the engine's level: redrawn with each report while it is shown.
    if (settings_section(view) == SettingsSection::Sound) view.notify();
}

void on_voice_notice(AppView& view, const SessionEvent::VoiceNotice& e) {
    // The engine has written the journal line; the user reads it in the status line.
    if (view.voice.voice_session != e.session) return;
    view.set_status_string(e.text);
}

void on_voice_connected(AppView& view, const SessionEvent::Connected&) {
    // Taken and cleared, so a later reconnect doesn't join again by itself.
    if (auto channel = std::exchange(view.voice.rejoin_channel, std::nullopt)) {
        view.set_status_text("Переподключаюсь к голосовому каналу…");
        join_voice(view, *channel);
    }
}

void on_voice_connection_lost(AppView& view, const SessionEvent::ConnectionLost& lost) {
    VoiceStreamsState& voice = view.voice;
    voice.ended_streams_by_user.clear();
    voice.stream_event_ids.clear();
    voice.media_start_sent = false;
    voice.media_start_sent_at.reset();
    // Read before the channel is reset below. If the connection drops again before the rejoin,
    // there is no channel and the earlier rejoin_channel is kept.
    const bool was_in_voice = voice.voice_channel.has_value();
    if (was_in_voice) {
        voice.rejoin_channel = voice.voice_channel;
        // Not the closed microphone of a join still on its way: the rejoin must not leave the user
        // muted where the join would have unmuted.
        if (!voice.mute_to_restore) voice.mute_to_restore = chosen_mute(view);
    }
    // These resets come after the mute choice is saved above; setting self_muted first would hide
    // what the user had chosen.
    voice.ptt_held = false;
    if (auto engine = std::exchange(voice.voice_engine, std::nullopt)) stop_voice_engine(view, *engine);
    voice.voice_channel.reset();
    voice.voice_session.reset();
    voice.voice_join_sent_at.reset();
    voice.self_muted = true;
    // A disconnect the client asked for gets no message about restoring the call.
    if (was_in_voice && !lost.asked_by_client)
        view.set_status_text("Связь потеряна. Восстанавливаю голос и демонстрацию…");
}

void on_metrics_loaded(AppView& view, SessionEvent::MetricsLoaded& loaded) {
    // The tester section shows it by walking it: nothing past the readers' cap.
    if (!json_depth_at_most(loaded.reply, kMaxValueDepth)) {
        std::fprintf(stderr, "metrics reply dropped: nested deeper than %zu\n", kMaxValueDepth);
        return;
    }
    view.voice.metrics = std::move(loaded.reply);
    view.notify();
}

// The toggles act on one event, while push-to-talk needs both the press and the release.
void on_hotkey(AppView& view, const SessionEvent::Hotkey& e) {
    switch (e.action) {
        case SessionEvent::HotkeyAction::ToggleMute:
            toggle_mute(view);
            break;
        case SessionEvent::HotkeyAction::ToggleDeafen:
            toggle_deafen(view);
            break;
        case SessionEvent::HotkeyAction::PushToTalkDown:
            push_to_talk(view, true);
            break;
        case SessionEvent::HotkeyAction::PushToTalkUp:
            push_to_talk(view, false);
            break;
    }
}

void on_hotkey_refused(AppView& view, SessionEvent::HotkeyRefused& e) {
    view.set_status_string(std::move(e.text));
}

}  // namespace tamvex
