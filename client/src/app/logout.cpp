#include "app/app_view.h"
#include "net/session_file.h"

namespace tamvex {

const char* const kSessionExpiredText = "Сессия истекла — войдите снова";

void AppView::log_out() {
    rejoin_channel.reset();
    mute_to_restore.reset();
    stop_all_watching();
    streams.clear();
    stream_event_ids.clear();
    media_start_sent = false;
    stop_screen_share();
    if (auto engine = std::exchange(voice_engine, std::nullopt)) stop_voice_engine(*engine);
    voice_channel.reset();
    voice_session.reset();
    voice_join_sent_at.reset();
    if (auto old = std::exchange(connection, std::nullopt)) old->stop_all_media();
    delete_session();
    api.set_token("");
    phase = ClientPhase::Login;
    servers.clear();
    dm_list.clear();
    unread.clear();
    mentions.clear();
    histories.clear();
    typing.clear();
    highlights.clear();
    current_server.reset();
    current_channel.reset();
    connected = false;
    reset_session_state();
    last_rtt_ms.reset();
    voice_since.clear();
    server_clock_offset = 0;

    // A reply still on its way belongs to the old session; it must not bring it back. Log-out can
    // run inside one of these tasks (an expired session), so they are let go, not destroyed.
    ++session_serial;
    drop_task(reload_task);
    drop_task(retry_task);
    drop_task(update_timer_task);
    drop_task(update_task);
    for (UiTask& task : side_tasks) task.detach();
    side_tasks.clear();
    loading_error.reset();
    // The preferences belong to the account: a save still waiting would land in the next one.
    drop_task(pref_save_task);
    pending_pref_paths.clear();
    prefs = Json::object();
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
    login_state.error = kSessionExpiredText;
    notify();
}

}  // namespace tamvex
