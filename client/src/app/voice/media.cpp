// The voice engine's stop, shared by the leave, the log-out and the lost connection. Watching and
// sharing live in streams/.
#include "app/app_view.h"
#include "app/session/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "connection/connection.h"

namespace tamvex {

void stop_voice_engine(AppView& view, VoiceEngineHandle& engine) {
    engine.stop();
    if (view.session.connection) view.session.connection->set_voice(nullptr);
}

}  // namespace tamvex
