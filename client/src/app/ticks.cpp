#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/rest.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/settings/state.h"
#include "app/settings/window.h"
#include "app/status/state.h"
#include "app/streams/commands.h"
#include "app/streams/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/tester.h"
#include "incident/incident.h"
#include "lists/removals.h"
#include "net/data_dir.h"
#include "perf/cpu_sampler.h"
#include "screen_sender/screen_session.h"
#include "srv/mutes.h"
#include "srv/sidebar_prefs.h"
#include "tasks/ui_task.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

constexpr auto kConfirmLimit = 12s;
constexpr auto kStatusLife = 5s;

std::int64_t rounded_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::llround(v));
}

void post_to_ui(std::function<void()> fn) {
    ui_scheduler().post(std::move(fn));
}

UiTask second_tick(std::weak_ptr<AppView> weak) {
    for (;;) {
        std::optional<Instant> asked;
        if (auto view = weak.lock()) asked = view->now();
        co_await sleep_for(1s);
        auto view = weak.lock();
        if (!view) co_return;
        view->on_second_tick(asked && view->now() - *asked >= 2s);
    }
}

UiTask cpu_tick(std::weak_ptr<AppView> weak) {
    // One sample at a time, so the state is never touched by two threads at once.
    auto state = std::make_shared<CpuSamplerState>();
    for (;;) {
        auto call = io::sample_cpu(state);
        auto result = co_await std::move(call);
        {
            auto view = weak.lock();
            if (!view) co_return;
            std::optional<CpuSample> sample;
            if (result && result->valid) sample = *result;
            view->store_cpu_sample(sample);
        }
        co_await sleep_for(2s);
    }
}

// Whether a voice channel's running time, which counts the seconds, is on screen: in the own voice
// block, or on a row of the open server's channel list (a collapsed category shows only the open
// and the joined channel). Times of other servers' channels draw nothing, nor one the window's last
// frame has wholly out of sight (under the settings window): what brings it back into view is a
// frame, which draws the time of then.
bool voice_time_shown(const AppView& view) {
    const auto& since = view.voice.voice_since;
    if (view.session.phase != ClientPhase::Main || since.empty()) return false;
    const auto seen = [&view](std::string_view id) { return !view.env().shows || view.env().shows(id); };
    if (view.voice.voice_channel && since.contains(*view.voice.voice_channel) && seen(kVoiceBlockTimeId))
        return true;
    const Server* server =
        view.servers.current_server ? view.servers.find_server(*view.servers.current_server) : nullptr;
    if (!server) return false;
    for (const Channel& ch : server->channels) {
        if (ch.kind != "voice" || !since.contains(ch.id)) continue;
        const bool in_category =
            ch.parent_id && std::any_of(server->categories.begin(), server->categories.end(),
                                        [&](const Channel& c) { return c.id == *ch.parent_id; });
        if ((!in_category || !is_category_collapsed(view.prefs.prefs, *ch.parent_id) ||
             view.servers.current_channel == ch.id) &&
            seen(voice_time_id(ch.id)))
            return true;
    }
    return false;
}

}  // namespace

void AppView::notify() {
    // The window's ask is queued and coalesced itself: asked now, the frame is built on the next
    // turn rather than one turn later. The count stays one per turn.
    if (env_.request_frame) env_.request_frame();
    if (frame_pending_) return;
    frame_pending_ = true;
    ++render_requests;
    post_to_ui([weak = weak_from_this()] {
        if (auto view = weak.lock()) view->frame_pending_ = false;
    });
}

void AppView::notify_looks() {
    if (env_.request_looks)
        env_.request_looks();
    else
        notify();
}

void AppView::start_tasks() {
    // The pump is driven by the channel's wake rather than a task: one queued turn per burst.
    receiver_.set_wake([weak = weak_from_this()] {
        post_to_ui([weak] {
            if (auto view = weak.lock()) {
                view->pump_scheduled_ = false;
                view->pump_once();
            }
        });
    });
    tasks.push_back(second_tick(weak_from_this()));
    if (env_.sample_cpu) tasks.push_back(cpu_tick(weak_from_this()));
}

void AppView::set_speaking_steps_due(bool due) {
    receiver_.set_step_due(due);
}

void AppView::schedule_pump() {
    if (pump_scheduled_) return;
    pump_scheduled_ = true;
    post_to_ui([weak = weak_from_this()] {
        if (auto view = weak.lock()) {
            view->pump_scheduled_ = false;
            view->pump_once();
        }
    });
}

std::size_t AppView::pump_once() {
    std::vector<SessionEvent> batch;
    while (batch.size() < kPumpBatch) {
        auto event = receiver_.try_recv();
        if (!event) break;
        batch.push_back(std::move(*event));
    }
    const std::size_t taken = batch.size();
    if (taken == 0) return 0;
    apply_session_events(std::move(batch));
    // A full batch leaves the channel's wake armed, so the next turn is asked for here, after the
    // frame of this batch.
    if (taken == kPumpBatch) schedule_pump();
    return taken;
}

void AppView::apply_session_events(std::vector<SessionEvent> batch) {
    // The ping's round trip comes every few seconds and is drawn only where the connection is
    // shown (its popup, the voice panel): elsewhere a batch of nothing but that costs no frame.
    const auto rtt_before = session.last_rtt_ms;
    bool changed = false;
    // A member's speaking level is drawn by the speaking animation's steps, which follow it on
    // the frame the window has: a batch of such reports builds no frame either.
    const auto drawn_later = [](const SessionEvent& e) {
        if (e.is<SessionEvent::RoundTrip>()) return true;
        const auto* m = e.get<SessionEvent::ServerMessage>();
        if (!m || !m->value.is_object()) return false;
        const auto t = m->value.find("t");
        return t != m->value.end() && t->is_string() && t->get_ref<const std::string&>() == "speaking";
    };
    for (auto& event : batch) {
        if (!drawn_later(event)) changed = true;
        // A report that waited for the ring's step counts from when it came, as if it had woken the
        // thread then. Its wait is on the real clock, the view's time may be a test's.
        if (event.held_since)
            voice.report_came = now() - std::clamp<Instant::duration>(
                                            std::chrono::steady_clock::now() - *event.held_since,
                                            Instant::duration::zero(), std::chrono::milliseconds(100));
        handle_session_event(std::move(event));
        voice.report_came.reset();
    }
    const bool rtt_shown = voice.connection_popup_open != 0 || voice.voice_session.has_value();
    if (changed || (rtt_shown && session.last_rtt_ms != rtt_before)) notify();
}

void AppView::on_second_tick(bool late) {
    if (session.connection) session.connection->update_rates();
    journal_gauges().voice_connected.store(voice.voice_session.has_value(), std::memory_order_relaxed);
    journal_gauges().ws_rtt_ms.store(session.last_rtt_ms.value_or(JournalGauges::kNoRtt), std::memory_order_relaxed);
    const Instant t = now();
    // Woken late (a stop of the process), a tick judges no wait for the server: its answer may be
    // in the socket or the event channel still, and the next tick judges once it has been read.
    const bool judge_waits = !late;

    if (judge_waits && voice.media_start_sent_at && t - *voice.media_start_sent_at > kConfirmLimit) {
        journal_event("screen_server_timeout");
        append_incident("screen_server_timeout", {{"wait_ms", 12000}});
        // Ended by the server's silence, not by the user: the share's own stop records that reason
        // before the view lets it go.
        constexpr std::string_view kUnconfirmed = "Сервер не подтвердил демонстрацию";
        if (streams.screen_session) {
            stop_screen_session(*streams.screen_session, kUnconfirmed);
            set_status_text(kUnconfirmed);
        }
        stop_screen_share(*this);
        voice.media_start_sent_at.reset();
        if (session.connection) session.connection->request_reset();
    }

    bool rerender = voice.connection_popup_open != 0 || voice_time_shown(*this);
    if (SettingsWindow* w = find_layer<SettingsWindow>(layers);
        w && w->state && w->section == std::uint8_t(SettingsSection::Tester)) {
        std::optional<TesterSnapshot> snapshot = hotkey_config_snapshot();
        if (snapshot != w->state->tester_shown) {
            w->state->tester_shown = std::move(snapshot);
            rerender = true;
        }
    }

    if (judge_waits && !voice.voice_session && voice.voice_join_sent_at &&
        t - *voice.voice_join_sent_at > kConfirmLimit) {
        journal_event("voice_join_timeout");
        rerender = true;
        leave_voice(*this, true);
        voice.voice_join_sent_at.reset();
        set_status_text("Не удалось подключиться к голосовому каналу");
    }

    for (auto& [channel, entries] : chat.typing) {
        const auto before = entries.size();
        prune_before_stamp(entries, t);
        if (entries.size() != before) rerender = true;
    }

    if (status.status_text && t - status.status_time > kStatusLife) {
        status.status_text.reset();
        rerender = true;
    }

    std::erase_if(chat.highlights, [&](const auto& h) { return t - h.second >= std::chrono::seconds(3); });

    if (prefs.mute_expiry_pending) {
        const auto wall = static_cast<std::int64_t>(now_unix_ms());
        if (wall >= prefs.mute_next_expiry) {
            drop_lapsed_mutes(prefs.prefs, wall);
            update_mute_expiry(*this);
            notify();
            return;
        }
    }

    if (rerender) notify();
}

void AppView::store_cpu_sample(std::optional<CpuSample> sample) {
    if (!sample) return;
    const bool changed = !status.cpu_sample ||
                         rounded_i64(status.cpu_sample->cpu_percent) != rounded_i64(sample->cpu_percent) ||
                         rounded_i64(status.cpu_sample->private_ws_mb) != rounded_i64(sample->private_ws_mb);
    status.cpu_sample = sample;
    // Only the load chip shows the figures: a new sample is no reason to draw where no chip
    // stands, nor under the settings window or the server editor, whose opaque page covers the
    // sidebar and the member list (the frames of their fading draw the figures as they are then).
    const bool drawn = session.phase == ClientPhase::Main &&
                       load_chip_place(*this) != LoadChipPlace::Hidden &&
                       !find_layer<SettingsWindow>(layers) && !servers.editor;
    if (changed && drawn) notify();
}

}  // namespace tamvex
