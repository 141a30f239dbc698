// Taking part in a voice channel: join, leave, mute, deafen, push-to-talk, the members' gains and
// their mixer, and the speaking glow.
#include "app/app_view.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "app/streams/commands.h"
#include "app/streams/state.h"
#include "app/voice/commands.h"
#include "app/voice/events.h"
#include "app/voice/mixer_panel.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "diagnostics/diagnostics.h"
#include "net/data_dir.h"
#include "net/io_thread.h"
#include "tasks/ui_task.h"
#include "tray/tray.h"
#include "util/suspend_time.h"
#include "voice/audio_devices.h"
#include "voice/voice_messages.h"
#include "voice_hotkeys/voice_hotkeys.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

constexpr const char* kNoConnection = "Нет соединения с сервером";

// Reading the saved microphone and asking the sound system for it run off the UI thread (the
// process's back end, null `backend`, is looked up there too).
IoCall<std::expected<std::string, std::string>> resolve_microphone(std::shared_ptr<AudioBackend> backend) {
    return run_on_io_thread([backend = std::move(backend)] {
        return find_input_device(*audio_backend_or(backend),
                                 read_device_choice(data_dir() / kInputChoiceFile).id);
    });
}

// The unmutes waiting for their microphone look-up, by the engine they were asked of (UI thread
// only): another press of mute before one lands calls it off.
using EngineKey = std::weak_ptr<std::atomic<bool>>;
std::map<EngineKey, std::uint64_t, std::owner_less<EngineKey>> pending_unmutes;
std::uint64_t unmute_serial = 0;

// Whether the unmute `serial` still waits for `engine`; it stops waiting either way.
bool take_pending_unmute(const std::shared_ptr<std::atomic<bool>>& engine, std::uint64_t serial) {
    std::erase_if(pending_unmutes, [](const auto& p) { return p.first.expired(); });
    const auto it = pending_unmutes.find(engine);
    if (it == pending_unmutes.end() || it->second != serial) return false;
    pending_unmutes.erase(it);
    return true;
}

UiTask unmute_task(std::weak_ptr<AppView> weak, std::shared_ptr<AudioBackend> backend,
                   std::shared_ptr<std::atomic<bool>> engine_running, std::uint64_t serial) {
    auto call = resolve_microphone(std::move(backend));
    auto resolved = co_await std::move(call);
    // Called off by another press meanwhile.
    if (!take_pending_unmute(engine_running, serial)) co_return;
    auto view = weak.lock();
    if (!view) co_return;
    VoiceStreamsState& voice = view->voice;
    // Tied to the engine it was started for: a leave or a new join in between drops it.
    if (!voice.voice_engine || voice.voice_engine->running != engine_running) co_return;
    // Push to talk held down meanwhile lifted the mute for as long as it is held: the press says
    // what its release goes back to.
    const bool under_ptt = voice.ptt_held && voice.muted_before_ptt && !voice.self_muted;
    if (!voice.self_muted && !under_ptt) co_return;
    if (!resolved) {
        view->set_status_text("Выбранный микрофон недоступен — выбери другой в настройках");
        co_return;
    }
    if (!*resolved) {
        view->set_status_string(resolved->error());
        co_return;
    }
    if (!under_ptt) {
        apply_mute_toggle(*view);
        co_return;
    }
    voice.muted_before_ptt = false;
    play_voice_event_sound(*view, "unmute");
    view->notify();
}

// The 100 ms voice tick's work: the own level is read first, so the tray shows a start or stop
// of speaking in the same tick. False once the tick has nothing more to follow.
bool voice_tick(AppView& view, bool follows_tray) {
    view.voice.last_voice_tick = view.now();
    const bool engine_runs = read_own_level(view);
    if (follows_tray) show_voice_tray_state(view);
    return view.voice.voice_channel && (follows_tray || engine_runs);
}

// Gives the voice tick back to its own task, which waits for the rest of its 100 ms.
void hand_back_voice_ticks(AppView& view) {
    if (auto resume = std::exchange(view.voice.resume_voice_ticks, nullptr))
        ui_scheduler().post(std::move(resume));
}

// The tick's task waits here while the animation's steps do its work.
struct VoiceTicksTaken {
    std::function<void()>* slot;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<UiTask::promise_type> h) {
        *slot = [resume = h.promise().resumer(ui_scheduler())] { resume(); };
    }
    void await_resume() const noexcept {}
};

// A 33 ms step at most this much short of the tick's 100 ms does the tick: the timer the tick
// has of its own may end as early (a coarse timer's 5 %).
constexpr auto kTickInStep = 95ms;

UiTask speaking_animation_task(std::weak_ptr<AppView> weak) {
    // Also when the task is dropped unfinished: the reports wake the UI thread again, and the
    // voice tick goes back to its own timer.
    struct EndsSteps {
        std::weak_ptr<AppView> weak;
        ~EndsSteps() {
            if (auto view = weak.lock()) {
                view->set_speaking_steps_due(false);
                hand_back_voice_ticks(*view);
            }
        }
    } ends_steps{weak};
    if (auto view = weak.lock()) view->set_speaking_steps_due(true);
    for (;;) {
        co_await sleep_for(33ms);
        auto view = weak.lock();
        if (!view) co_return;
        // The reports that came since the last step, which waited for it.
        view->pump_once();
        VoiceStreamsState& voice = view->voice;
        if (voice.resume_voice_ticks &&
            (!voice.last_voice_tick || view->now() - *voice.last_voice_tick >= kTickInStep) &&
            !voice_tick(*view, voice.voice_ticks_follow_tray))
            hand_back_voice_ticks(*view);  // the call is over: its task ends the tick
        const SpeakingChange changed = tick_speaking_levels(*view, view->now());
        const bool done = voice.speaking.empty();
        if (done) {
            voice.speaking_timer_running = false;
            hand_back_voice_ticks(*view);
        }
        // A silent member's reports change nothing shown: no frame for them; a level alone only
        // the looks that follow it.
        if (changed == kSpeakingWho)
            view->notify();
        else if (changed == kSpeakingLevels)
            view->notify_looks();
        if (done) co_return;
    }
}

// One tray follower for the process, whichever view started it.
std::atomic<bool> voice_tray_task_running{false};

// One wake for the level and the tray, and none of its own while the speaking animation steps.
// Ends with the call when it follows the tray, else with the engine.
UiTask voice_ticks_task(std::weak_ptr<AppView> weak, bool follows_tray) {
    // Also when the task is destroyed unfinished (its scheduler stopped): the icon goes idle and a
    // later join can start a new follower.
    struct Ends {
        std::weak_ptr<AppView> weak;
        bool tray;
        ~Ends() {
            if (auto view = weak.lock()) {
                view->voice.voice_ticks_running = false;
                view->voice.resume_voice_ticks = nullptr;
            }
            if (!tray) return;
            set_tray_state(false, false, false);
            voice_tray_task_running = false;
        }
    } ends{weak, follows_tray};
    for (;;) {
        auto wait = 100ms;
        if (auto view = weak.lock(); view && view->voice.last_voice_tick)
            wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  100ms - (view->now() - *view->voice.last_voice_tick)),
                              0ms, 100ms);
        co_await sleep_for(wait);
        auto view = weak.lock();
        if (!view) co_return;
        if (!voice_tick(*view, follows_tray)) co_return;
        if (view->voice.speaking_timer_running) {
            view->voice.voice_ticks_follow_tray = follows_tray;
            // The view only weakly held while it waits, as in every other wait: it can still go.
            auto* slot = &view->voice.resume_voice_ticks;
            view.reset();
            if (weak.expired()) co_return;
            co_await VoiceTicksTaken{slot};
        }
    }
}

}  // namespace

bool show_voice_tray_state(const AppView& view) {
    const bool in_voice = view.voice.voice_channel.has_value();
    const bool speaking =
        in_voice && speaking_level(view, *view.voice.voice_channel, view.session.me.tid) > 0.f;
    set_tray_state(in_voice && view.voice.voice_session.has_value(),
                   view.voice.self_muted || view.voice.self_deafened, speaking);
    return in_voice;
}

void start_voice_ticks(AppView& view) {
    show_voice_tray_state(view);
    if (std::exchange(view.voice.voice_ticks_running, true)) return;
    view.voice.last_voice_tick = view.now();
    view.keep_side_task(voice_ticks_task(view.weak_from_this(), !voice_tray_task_running.exchange(true)));
}

void join_voice(AppView& view, std::int64_t channel_id) {
    view.voice.mic_test.reset();
    if (view.voice.voice_channel == channel_id) return;
    if (!view.session.connected || !view.session.connection) {
        view.set_status_text(kNoConnection);
        return;
    }
    const bool share_elsewhere =
        view.streams.screen_session && view.streams.screen_session->voice_channel_id != channel_id;
    if (view.voice.voice_channel || share_elsewhere) leave_voice(view, false);
    view.voice.voice_channel = channel_id;
    view.voice.voice_join_sent_at = view.now();
    view.voice.voice_session.reset();
    view.voice.self_muted = true;
    ++view.voice.voice_start_serial;
    view.session.connection->with_stats([](ConnStats& s) {
        s.voice_tx = 0;
        s.voice_rx = 0;
        s.voice_since = ConnStats::Clock::now();
    });
    view.session.connection->send_json(join_voice_message(channel_id));
    view.notify();
}

void leave_voice(AppView& view, bool with_sound) {
    view.voice.rejoin_channel.reset();
    view.voice.mute_to_restore.reset();
    const bool was_in_voice = view.voice.voice_channel.has_value();
    if (was_in_voice) journal_event("voice_left");
    view.voice.connection_popup_open = 0;
    stop_all_watching(view);
    stop_screen_share(view);
    // The server ends a member's streams with the leave: a share still waiting for its answer
    // waits no longer, or its time-out would reset the link and speak of a share the user left.
    drop_unanswered_share(view);
    view.voice.media_start_sent = false;
    view.voice.media_start_sent_at.reset();
    view.voice.voice_channel.reset();
    if (with_sound && was_in_voice) play_voice_event_sound(view, "leave");
    if (auto engine = std::exchange(view.voice.voice_engine, std::nullopt)) engine->stop();
    view.voice.voice_session.reset();
    view.voice.voice_join_sent_at.reset();
    view.voice.self_muted = true;
    view.voice.ptt_held = false;
    ++view.voice.voice_start_serial;
    if (view.session.connection) {
        view.session.connection->with_stats([](ConnStats& s) { s.voice_since.reset(); });
        view.session.connection->set_voice(nullptr);
        if (was_in_voice && view.session.connected) view.session.connection->send_json(leave_voice_message());
    }
    // At once, not at the follower's next tick: a join right after (a move to another channel)
    // would otherwise take the last call's speaking pulse along.
    if (was_in_voice) show_voice_tray_state(view);
    view.notify();
}

void leave_voice_if_in(AppView& view, const std::vector<std::int64_t>& channels) {
    const auto call = view.voice.voice_channel ? view.voice.voice_channel : view.voice.rejoin_channel;
    if (call && std::ranges::find(channels, *call) != channels.end()) leave_voice(view, true);
}

void toggle_mute(AppView& view) {
    if (!view.voice.voice_engine) return;
    const auto& running = view.voice.voice_engine->running;
    // A press while the unmute still looks for the microphone takes it back: the user stays muted.
    if (pending_unmutes.erase(running) > 0) {
        view.notify();
        return;
    }
    if (view.voice.self_muted) {
        const std::uint64_t serial = ++unmute_serial;
        pending_unmutes[running] = serial;
        view.keep_side_task(
            unmute_task(view.weak_from_this(), view.env().voice_engine.backend, running, serial));
        return;
    }
    apply_mute_toggle(view);
}

bool chosen_mute(const AppView& view) {
    const auto& engine = view.voice.voice_engine;
    const bool unmuting = engine && pending_unmutes.contains(engine->running);
    if (view.voice.ptt_held) return view.voice.muted_before_ptt && !unmuting;
    return engine && view.voice.self_muted && !unmuting;
}

void apply_mute_toggle(AppView& view) {
    if (!view.voice.voice_engine) return;
    view.voice.self_muted = !view.voice.self_muted;
    view.voice.voice_engine->flush(view.voice.self_muted);
    play_voice_event_sound(view, view.voice.self_muted ? "mute" : "unmute");
    if (view.session.connection) view.session.connection->send_json(muted_message(view.voice.self_muted));
    view.notify();
}

void toggle_deafen(AppView& view) {
    view.voice.self_deafened = !view.voice.self_deafened;
    play_voice_event_sound(view, view.voice.self_deafened ? "deafen" : "undeafen");
    apply_stream_volumes(view);
    view.notify();
}

void push_to_talk(AppView& view, bool pressed) {
    if (pressed) {
        if (view.voice.ptt_held || !view.voice.voice_engine) return;
        view.voice.ptt_held = true;
        view.voice.muted_before_ptt = view.voice.self_muted;
        if (view.voice.self_muted) {
            view.voice.self_muted = false;
            view.voice.voice_engine->flush(false);
            if (view.session.connection) view.session.connection->send_json(muted_message(false));
        }
    } else {
        if (!view.voice.ptt_held) return;
        view.voice.ptt_held = false;
        if (view.voice.muted_before_ptt && !view.voice.self_muted) {
            view.voice.self_muted = true;
            // Whatever was still queued of the held key's speech goes with the flush.
            if (view.voice.voice_engine) view.voice.voice_engine->flush(true);
            if (view.session.connection) view.session.connection->send_json(muted_message(true));
        }
    }
    view.notify();
}

float user_voice_gain(const AppView& view, const std::string& user_id) {
    return tamvex::user_voice_gain(view.prefs.prefs, user_id, view.voice.self_deafened);
}

ParticipantList voice_member_participants(const AppView& view) {
    std::vector<VoiceListMember> members;
    if (view.voice.voice_channel)
        if (auto it = view.voice.voice_states.find(*view.voice.voice_channel);
            it != view.voice.voice_states.end())
            for (const VoiceMember& m : it->second) members.push_back({m.user.tid, m.stream_id});
    return build_participant_list(members, {}, view.prefs.prefs, view.voice.self_deafened);
}

void set_speaking_level(AppView& view, std::int64_t channel_id, const std::string& user_id, float level) {
    auto members = view.voice.voice_states.find(channel_id);
    if (members == view.voice.voice_states.end() ||
        std::none_of(members->second.begin(), members->second.end(),
                     [&](const VoiceMember& m) { return m.user.tid == user_id; }))
        return;
    float target = 0.f;
    if (std::isfinite(level) && level > 0.f)
        target = std::clamp((20.f * std::log10(level) + 50.f) * 0.03125f, 0.f, 1.f);
    // Silence from a member with no glow leaves nothing to fade: the engine reports it ten times a second.
    if (target <= 0.f && !view.voice.speaking.contains({channel_id, user_id})) return;
    const Instant t = view.voice.report_came.value_or(view.now());
    auto [it, added] = view.voice.speaking.try_emplace({channel_id, user_id});
    if (added) {
        it->second.channel = channel_id;
        it->second.user = user_id;
        it->second.last_step = t;
    }
    it->second.target = target;
    it->second.last_report = t;
    if (!view.voice.speaking_timer_running) {
        view.voice.speaking_timer_running = true;
        view.keep_side_task(speaking_animation_task(view.weak_from_this()));
    }
}

SpeakingChange tick_speaking_levels(AppView& view, Instant t) {
    SpeakingChange changed = kSpeakingSame;
    for (auto it = view.voice.speaking.begin(); it != view.voice.speaking.end();) {
        SpeakingEntry& e = it->second;
        const bool was_speaking = e.speaking;
        const float was_shown = e.shown;
        const float dt = std::min(std::chrono::duration<float>(t - e.last_step).count(), 0.1f);
        e.last_step = t;
        if (t - e.last_report > 700ms) e.target = 0.f;
        const float tau = e.target > e.shown ? 0.045f : 0.24f;
        e.shown += (e.target - e.shown) * (1.f - std::exp(-std::max(dt, 0.f) / tau));
        if (!e.speaking && e.shown > 0.1f) e.speaking = true;
        if (e.speaking && e.shown < 0.02f) e.speaking = false;
        // speaking_level shows `shown` only while the entry speaks.
        if (e.speaking != was_speaking)
            changed = kSpeakingWho;
        else if (e.speaking && e.shown != was_shown && changed == kSpeakingSame)
            changed = kSpeakingLevels;
        if (e.target <= 0.f && e.shown <= 0.005f)
            it = view.voice.speaking.erase(it);
        else
            ++it;
    }
    return changed;
}

float speaking_level(const AppView& view, std::int64_t channel_id, const std::string& user_id) {
    auto it = view.voice.speaking.find({channel_id, user_id});
    if (it == view.voice.speaking.end() || !it->second.speaking) return 0.f;
    const float rest = 1.f - it->second.shown;
    return 1.f - rest * rest;
}

float ring_level(float level) {
    return std::round(std::clamp(level, 0.f, 1.f) * 80.f) / 80.f;
}

std::string voice_time_id(std::int64_t channel_id) {
    return "voice-time-" + std::to_string(channel_id);
}

std::optional<std::string> voice_elapsed_label(const AppView& view, std::int64_t channel_id) {
    auto it = view.voice.voice_since.find(channel_id);
    if (it == view.voice.voice_since.end()) return std::nullopt;
    // From the server's last "now" on the monotonic clock and any suspend since; the wall clock only
    // before any came.
    std::int64_t base = 0, since_base = 0;
    if (const auto& at = view.session.server_clock_at) {
        base = at->server_ms;
        since_base = std::chrono::duration_cast<std::chrono::milliseconds>(view.now() - at->at).count() +
                     std::max<std::int64_t>(suspended_ms() - at->suspended_ms, 0);
    } else {
        base = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count(),
                                      0);
        since_base = view.session.server_clock_offset;
    }
    std::int64_t server_now = 0;
    if (__builtin_add_overflow(base, since_base, &server_now))
        server_now = since_base > 0 ? std::numeric_limits<std::int64_t>::max()
                                    : std::numeric_limits<std::int64_t>::min();
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(server_now, it->second, &elapsed))
        elapsed = it->second < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    elapsed = std::max<std::int64_t>(elapsed, 0);
    const std::int64_t hours = elapsed / 3'600'000, minutes = (elapsed / 60'000) % 60,
                       seconds = (elapsed / 1000) % 60;
    char buf[48];
    if (elapsed >= 3'600'000)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", (long long)hours, (long long)minutes,
                      (long long)seconds);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", (long long)minutes, (long long)seconds);
    return std::string(buf);
}

namespace {

// The member's own entry under "volume" as an object to change: a copy of what is there, or a new
// one in place of a value of another type.
Json volume_entry(const Json& prefs, const std::string& user_id) {
    const Json* entry = read(prefs, pref::kVoiceVolume, user_id);
    return entry && entry->is_object() ? *entry : Json::object();
}

}  // namespace

void toggle_voice_mixer(AppView& view) {
    if (!view.voice.voice_channel) return;
    const VoiceMixer* open = find_layer<VoiceMixer>(view.layers);
    if (open && open->channel_id == *view.voice.voice_channel)
        close_layer<VoiceMixer>(view.layers);
    else
        open_layer(view.layers, VoiceMixer{*view.voice.voice_channel});
    view.notify();
}

void set_user_volume(AppView& view, const std::string& user_id, std::int32_t percent) {
    Json entry = volume_entry(view.prefs.prefs, user_id);
    entry["gain"] = double(percent) / 100.0;
    write_pref(view, pref::kVoiceVolume, std::move(entry), user_id);
}

void toggle_user_muted(AppView& view, const std::string& user_id) {
    Json entry = volume_entry(view.prefs.prefs, user_id);
    const auto it = entry.find("muted");
    const bool was = it != entry.end() && it->is_boolean() && it->get<bool>();
    entry["muted"] = !was;
    write_pref(view, pref::kVoiceVolume, std::move(entry), user_id);
}

void reload_global_hotkeys(AppView& view) {
    tamvex::reload_global_hotkeys(view.prefs.prefs);
}

void toggle_low_data(AppView& view, bool shown_on) {
    write_pref(view, pref::kLowData, !shown_on);
    view.set_status_text(shown_on ? "Экономия трафика выключена" : "Экономия трафика включена");
}

void set_member_gain_pref(AppView& view, const PrefKey<double>& key, const std::string& user_id,
                          int segment) {
    const double wanted = double(segment) / 100.0;
    if (std::abs(read(view.prefs.prefs, key, user_id) - wanted) > 0.001)
        write_pref(view, key, wanted, user_id);
}

void set_voice_limit_pref(AppView& view, const std::string& user_id, int segment) {
    const int wanted = segment - 30;
    const Json* v = stored(view.prefs.prefs, pref::kVoiceLimit.path, user_id);
    if (v && v->is_number_integer() && v->get<std::int64_t>() == wanted) return;
    write_pref(view, pref::kVoiceLimit, wanted, user_id);
}

}  // namespace tamvex
