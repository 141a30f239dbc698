#include "app/app_view.h"
#include "connection/connection.h"
#include "diagnostics/diagnostics.h"
#include "util/redact.h"

namespace tamvex {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

void AppView::handle_session_event(SessionEvent event) {
    std::visit(Overloaded{
                   [this](SessionEvent::Connected&) {
                       last_rtt_ms.reset();
                       connected = true;
                       activity_state.last_published.reset();
                       activity_state.detected = nullptr;
                       publish_own_activity();
                       connection_lost_reason.clear();
                       reload_state();
                       if (auto channel = std::exchange(rejoin_channel, std::nullopt)) {
                           set_status_text("Переподключаюсь к голосовому каналу…");
                           join_voice(*channel);
                       }
                       resend_watches();
                   },
                   [this](SessionEvent::ConnectionLost& lost) {
                       journal_event("ws_closed");
                       connected = false;
                       reset_session_state();
                       resync_watches();
                       ended_streams_by_user.clear();
                       stream_event_ids.clear();
                       media_start_sent = false;
                       media_start_sent_at.reset();
                       last_rtt_ms.reset();
                       // Reasons can quote the socket address, which carries the token.
                       connection_lost_reason = redact_secrets(lost.reason);
                       const bool was_in_voice = voice_channel.has_value();
                       if (was_in_voice) {
                           rejoin_channel = voice_channel;
                           if (!mute_to_restore) mute_to_restore = ptt_held ? muted_before_ptt : self_muted;
                       }
                       ptt_held = false;
                       if (auto engine = std::exchange(voice_engine, std::nullopt))
                           stop_voice_engine(*engine);
                       voice_channel.reset();
                       voice_session.reset();
                       voice_join_sent_at.reset();
                       self_muted = true;
                       if (was_in_voice)
                           set_status_text("Связь потеряна. Восстанавливаю голос и демонстрацию…");
                   },
                   [this](SessionEvent::SessionExpired&) { expire_session(); },
                   [this](SessionEvent::RoundTrip& rtt) { last_rtt_ms = rtt.ms; },
                   [this](SessionEvent::ServerMessage& server) { dispatch_server_event(server.value); },
                   // Voice, screen-share, watch, metrics, thumbnail and hotkey events have no
                   // state to change until their controls exist; they are dropped.
                   [](auto&) {},
               },
               event.kind);
}

}  // namespace tamvex
