// The least of watching and sharing that the session needs: stopping everything on log-out and on
// a lost connection. The streams themselves grow here later.
#include "app/app_view.h"
#include "app/session/state.h"
#include "app/voice/state.h"
#include "connection/connection.h"

namespace tamvex {

void AppView::stop_voice_engine(VoiceEngineHandle& engine) {
    engine.stop();
    if (session.connection) session.connection->set_voice(std::nullopt);
}

void AppView::stop_all_watching() {}
void AppView::resend_watches() {}
void AppView::resync_watches() {}
void AppView::stop_screen_share() {}
// The members of the joined channel; watched streams' sound joins the list with their controls.
void AppView::apply_stream_volumes() {
    if (!voice.voice_channel || !voice.voice_engine) return;
    send_voice_participants(*voice.voice_engine, voice_member_participants());
}

}  // namespace tamvex
