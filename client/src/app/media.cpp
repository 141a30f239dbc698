// The least of voice, watching and sharing that the session needs: stopping everything on
// log-out and on a lost connection. Joining and the streams themselves grow here later.
#include "app/app_view.h"
#include "connection/connection.h"

namespace tamvex {

void AppView::stop_voice_engine(VoiceEngineHandle& engine) {
    engine.running->store(false);
    if (session.connection) session.connection->set_voice(std::nullopt);
}

void AppView::leave_voice(bool /*with_sound*/) {
    if (voice.voice_channel && session.connected && session.connection) session.connection->send_json(Json{{"t", "leave_voice"}});
    if (auto engine = std::exchange(voice.voice_engine, std::nullopt)) stop_voice_engine(*engine);
    voice.voice_channel.reset();
    voice.voice_session.reset();
    voice.voice_join_sent_at.reset();
    voice.self_muted = true;
    notify();
}

void AppView::join_voice(std::int64_t channel_id) {
    voice.voice_channel = channel_id;
    voice.voice_join_sent_at = now();
    voice.self_muted = true;
    if (session.connection) session.connection->send_json(Json{{"t", "join_voice"}, {"channel_id", channel_id}});
    notify();
}

void AppView::stop_all_watching() {}
void AppView::resend_watches() {}
void AppView::resync_watches() {}
void AppView::stop_screen_share() {}
void AppView::apply_stream_volumes() {}

}  // namespace tamvex
