#include "app/app_view.h"
#include "app/chat/panels.h"
#include "app/picker/commands.h"
#include "app/chat/state.h"
#include "app/layers/dialogs.h"
#include "app/layers/state.h"
#include "app/nav/commands.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/dialogs.h"
#include "app/servers/state.h"
#include "app/settings/commands.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/friend_nick.h"
#include "app/social/state.h"
#include "app/streams/commands.h"
#include "app/update/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "app/social/prompts.h"
#include "images/image_cache.h"
#include "net/session_file.h"

namespace tamvex {

const char* const kSessionExpiredText = "Сессия истекла — войдите снова";

void log_out(AppView& view) {
    view.voice.rejoin_channel.reset();
    view.voice.mute_to_restore.reset();
    stop_all_watching(view);
    view.voice.streams.clear();
    view.voice.stream_event_ids.clear();
    view.voice.media_start_sent = false;
    stop_screen_share(view);
    if (auto engine = std::exchange(view.voice.voice_engine, std::nullopt)) stop_voice_engine(view, *engine);
    view.voice.voice_channel.reset();
    view.voice.voice_session.reset();
    view.voice.voice_join_sent_at.reset();
    view.voice.self_muted = true;
    view.voice.ptt_held = false;
    view.voice.speaking.clear();
    ++view.voice.voice_start_serial;
    if (auto old = std::exchange(view.session.connection, std::nullopt)) old->stop_all_media();
    delete_session();
    // Every copy of the session's client still on its way (a step of a longer command) now fails
    // unsent; the next sign-in gets a client of its own.
    view.session.api.end_session();
    view.session.api = view.session.api.for_session("");
    view.session.phase = ClientPhase::Login;
    // What the replies of this session would have settled goes now: they are dropped when they come.
    if (view.servers.current_channel) reset_channel_ui(view);
    view.chat.reply_to.reset();
    view.chat.message_cursor.reset();
    for (auto& send : view.chat.pending_sends) *send.cancel = true;
    view.chat.pending_sends.clear();
    view.chat.text_sends.clear();
    // Every dialog, menu and panel is the ended session's: none stands open over the next account's
    // window (the settings window would show this account's profile and could save it as the next).
    if (view.layers.find<SettingsWindow>()) close_settings(view);
    view.layers.context_menus.context_menu.reset();
    view.layers.open_layers.clear();
    view.layers.sidebar_popups = {};
    if (view.updates.update_state.kind == UpdateStateKind::Checking)
        view.updates.update_state = UpdateState{};
    // What the session cached about others is what it saw: the next account asks again.
    view.social.profile_card.reset();
    view.social.profile_cache.clear();
    view.servers.invite_cache.clear();
    view.servers.invite_previews.clear();
    view.chat.embeds.youtube_meta.clear();
    if (view.images) view.images->begin_session();
    drop_picker_session(view);
    // So are whom it knows and what it had open: nothing of them shows before the next account's
    // own replies.
    view.social.friends.clear();
    view.social.incoming_requests.clear();
    view.social.outgoing_requests.clear();
    view.social.friend_presence.clear();
    view.social.friend_aliases.clear();
    view.social.user_statuses.clear();
    view.social.online_by_server.clear();
    // A request still under way is dropped when it answers: nothing waits for it.
    view.social.friend_add_busy = false;
    view.servers.editor.reset();
    view.servers.joining_invites.clear();
    view.servers.servers_leaving.clear();
    view.servers.base_perms_toggles.clear();
    view.servers.join_lookup.reset();
    view.layers.close<ServerDialog>();
    view.layers.close<Prompt>();
    view.servers.servers.clear();
    view.social.dm_list.clear();
    view.servers.unread.clear();
    view.servers.mentions.clear();
    view.chat.histories.clear();
    view.chat.typing.clear();
    view.chat.highlights.clear();
    view.chat.revealed_spoilers.clear();
    view.chat.chat_search_query.reset();
    view.chat.downloads.clear();
    view.servers.current_server.reset();
    view.servers.current_channel.reset();
    view.session.connected = false;
    reset_session_state(view);
    view.session.last_rtt_ms.reset();
    view.voice.voice_since.clear();
    view.session.server_clock_offset = 0;

    // A reply still on its way belongs to the old session; it must not bring it back. Log-out can
    // run inside one of these tasks (an expired session), so they are let go, not destroyed.
    ++view.session.session_serial;
    drop_task(view.reload_task);
    drop_task(view.retry_task);
    drop_task(view.updates.update_timer_task);
    drop_task(view.updates.update_task);
    for (UiTask& task : view.side_tasks) task.detach();
    view.side_tasks.clear();
    view.session.loading_error.reset();
    // The preferences belong to the account: a save still waiting would land in the next one.
    view.prefs.pending_pref_paths.clear();
    view.prefs.prefs = Json::object();
    apply_prefs(view);
    view.notify();
}

void drop_task(std::optional<UiTask>& slot) {
    if (!slot) return;
    slot->detach();
    slot.reset();
}

void expire_session(AppView& view) {
    log_out(view);
    view.session.login_state.error = kSessionExpiredText;
    view.notify();
}

}  // namespace tamvex
