#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/layers/state.h"
#include "app/nav/commands.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/streams/commands.h"
#include "app/update/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "net/session_file.h"

namespace tamvex {

const char* const kSessionExpiredText = "Сессия истекла — войдите снова";

void AppView::log_out() {
    voice.rejoin_channel.reset();
    voice.mute_to_restore.reset();
    stop_all_watching(*this);
    voice.streams.clear();
    voice.stream_event_ids.clear();
    voice.media_start_sent = false;
    stop_screen_share(*this);
    if (auto engine = std::exchange(voice.voice_engine, std::nullopt)) stop_voice_engine(*this, *engine);
    voice.voice_channel.reset();
    voice.voice_session.reset();
    voice.voice_join_sent_at.reset();
    voice.self_muted = true;
    voice.ptt_held = false;
    voice.speaking.clear();
    ++voice.voice_start_serial;
    if (auto old = std::exchange(session.connection, std::nullopt)) old->stop_all_media();
    delete_session();
    session.api.set_token("");
    session.phase = ClientPhase::Login;
    // What the replies of this session would have settled goes now: they are dropped when they come.
    if (servers.current_channel) reset_channel_ui(*this);
    chat.reply_to.reset();
    chat.message_cursor.reset();
    for (auto& send : chat.pending_sends) *send.cancel = true;
    chat.pending_sends.clear();
    layers.close<ForwardDialog>();
    layers.close<DeleteConfirmation>();
    layers.sidebar_popups = {};
    if (updates.update_state.kind == UpdateStateKind::Checking) updates.update_state = UpdateState{};
    servers.servers.clear();
    social.dm_list.clear();
    servers.unread.clear();
    servers.mentions.clear();
    chat.histories.clear();
    chat.typing.clear();
    chat.highlights.clear();
    chat.revealed_spoilers.clear();
    chat.chat_search_query.reset();
    chat.downloads.clear();
    servers.current_server.reset();
    servers.current_channel.reset();
    session.connected = false;
    reset_session_state();
    session.last_rtt_ms.reset();
    voice.voice_since.clear();
    session.server_clock_offset = 0;

    // A reply still on its way belongs to the old session; it must not bring it back. Log-out can
    // run inside one of these tasks (an expired session), so they are let go, not destroyed.
    ++session.session_serial;
    drop_task(reload_task);
    drop_task(retry_task);
    drop_task(updates.update_timer_task);
    drop_task(updates.update_task);
    for (UiTask& task : side_tasks) task.detach();
    side_tasks.clear();
    session.loading_error.reset();
    // The preferences belong to the account: a save still waiting would land in the next one.
    prefs.pending_pref_paths.clear();
    prefs.prefs = Json::object();
    apply_prefs();
    notify();
}

void AppView::drop_task(std::optional<UiTask>& slot) {
    if (!slot) return;
    slot->detach();
    slot.reset();
}

void AppView::expire_session() {
    log_out();
    session.login_state.error = kSessionExpiredText;
    notify();
}

}  // namespace tamvex
