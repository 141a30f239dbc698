#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/session/commands.h"
#include "app/session/held_events.h"
#include "app/session/state.h"
#include "app/social/friends.h"
#include "app/social/state.h"
#include "app/streams/commands.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "diagnostics/diagnostics.h"
#include "records/read.h"
#include "util/redact.h"

#include <cstdio>
#include <iterator>

namespace tamvex {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Every handshake reloads the state, but the session's first: its load was asked beside it (and a
// failed one has its retry). When that load landed first, the open channel takes what came between.
void after_handshake(AppView& view) {
    if (!take_first_handshake(view))
        reload_state(view);
    else if (view.session.phase == ClientPhase::Main)
        refresh_open_channel(view);
}

}  // namespace

void AppView::handle_session_event(SessionEvent event) {
    std::visit(Overloaded{
                   [this](SessionEvent::Connected&) {
                       session.last_rtt_ms.reset();
                       session.connected = true;
                       social.activity_state.last_published.reset();
                       social.activity_state.detected = nullptr;
                       publish_own_activity(*this);
                       session.connection_lost_reason.clear();
                       after_handshake(*this);
                       if (auto channel = std::exchange(voice.rejoin_channel, std::nullopt)) {
                           set_status_text("Переподключаюсь к голосовому каналу…");
                           join_voice(*this, *channel);
                       }
                       resend_watches(*this);
                   },
                   [this](SessionEvent::ConnectionLost& lost) {
                       journal_event("ws_closed");
                       session.connected = false;
                       reset_session_state(*this);
                       resync_watches(*this);
                       voice.ended_streams_by_user.clear();
                       voice.stream_event_ids.clear();
                       drop_unanswered_share(*this);
                       voice.media_start_sent = false;
                       voice.media_start_sent_at.reset();
                       session.last_rtt_ms.reset();
                       // Reasons can quote the socket address, which carries the token.
                       session.connection_lost_reason = redact_secrets(lost.reason);
                       const bool was_in_voice = voice.voice_channel.has_value();
                       if (was_in_voice) {
                           voice.rejoin_channel = voice.voice_channel;
                           if (!voice.mute_to_restore) voice.mute_to_restore = voice.ptt_held ? voice.muted_before_ptt : voice.self_muted;
                       }
                       voice.ptt_held = false;
                       if (auto engine = std::exchange(voice.voice_engine, std::nullopt))
                           stop_voice_engine(*this, *engine);
                       voice.voice_channel.reset();
                       voice.voice_session.reset();
                       voice.voice_join_sent_at.reset();
                       voice.self_muted = true;
                       if (was_in_voice && !lost.asked_by_client)
                           set_status_text("Связь потеряна. Восстанавливаю голос и демонстрацию…");
                       // The session's first socket did not come up: the state loads without it.
                       if (session.phase == ClientPhase::Loading && !reload_task && !retry_task)
                           reload_state(*this);
                   },
                   [this](SessionEvent::SessionExpired&) { expire_session(*this); },
                   [this](SessionEvent::RoundTrip& rtt) { session.last_rtt_ms = rtt.ms; },
                   [this](SessionEvent::ServerMessage& server) {
                       if (!hold_server_event(*this, server.value)) dispatch_server_event(server.value);
                   },
                   [this](SessionEvent::MetricsLoaded& loaded) {
                       // The tester section shows it by walking it: nothing past the readers' cap.
                       if (!json_depth_at_most(loaded.reply, kMaxValueDepth)) {
                           std::fprintf(stderr, "metrics reply dropped: nested deeper than %zu\n", kMaxValueDepth);
                           return;
                       }
                       voice.metrics = std::move(loaded.reply);
                       notify();
                   },
                   [this](SessionEvent::VoiceFailed& e) { on_voice_failed(e); },
                   [this](SessionEvent::MicFailed& e) { on_mic_failed(e); },
                   [this](SessionEvent::OutputFallback& e) { on_output_fallback(e); },
                   [this](SessionEvent::SpeakingLevel& e) { on_own_speaking_level(e); },
                   [this](SessionEvent::VoiceNotice& e) { on_voice_notice(e); },
                   [this](SessionEvent::Hotkey& e) {
                       switch (e.action) {
                           case SessionEvent::HotkeyAction::ToggleMute: toggle_mute(*this); break;
                           case SessionEvent::HotkeyAction::ToggleDeafen: toggle_deafen(*this); break;
                           case SessionEvent::HotkeyAction::PushToTalkDown: push_to_talk(*this, true); break;
                           case SessionEvent::HotkeyAction::PushToTalkUp: push_to_talk(*this, false); break;
                       }
                   },
                   [this](SessionEvent::HotkeyRefused& e) { set_status_string(std::move(e.text)); },
                   [this](SessionEvent::CaptureStarted& e) { on_capture_started(e); },
                   [this](SessionEvent::PreviewReady& e) { on_preview_ready(e); },
                   [this](SessionEvent::CaptureAudioUnavailable& e) { on_capture_audio_unavailable(e); },
                   [this](SessionEvent::CaptureEnded& e) { on_capture_ended(e); },
                   [this](SessionEvent::WatchFrame& e) { on_watch_frame(e); },
                   [this](SessionEvent::WatchEnded& e) { on_watch_ended(e); },
                   [this](SessionEvent::WindowThumbnails& e) { on_window_thumbnails(e); },
                   [this, &event](auto&) { log_unhandled_kind(event.kind.index()); },
               },
               event.kind);
}

void AppView::log_unhandled_kind(std::size_t index) {
    static constexpr const char* kNames[] = {
        "Connected",    "ConnectionLost", "RoundTrip",       "ServerMessage",
        "VoiceFailed",  "MicFailed",      "OutputFallback",  "SpeakingLevel",
        "VoiceNotice",  "CaptureStarted", "PreviewReady", "CaptureAudioUnavailable", "CaptureEnded",
        "WatchFrame",   "WatchEnded",     "MetricsLoaded",   "WindowThumbnails",
        "Hotkey",       "SessionExpired", "HotkeyRefused",
    };
    static_assert(std::size(kNames) == std::variant_size_v<SessionEvent::Kind>);
    const std::uint32_t bit = 1u << index;
    if (session.unhandled_kinds_logged & bit) return;
    session.unhandled_kinds_logged |= bit;
    std::fprintf(stderr, "session event %s dropped: no handler yet\n", kNames[index]);
}

}  // namespace tamvex
