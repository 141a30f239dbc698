#include "app/app_view.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/dialogs.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/picker/state.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/dialogs.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/social/friend_nick.h"
#include "app/social/friends.h"
#include "app/social/prompts.h"
#include "app/social/state.h"
#include "app/streams/commands.h"
#include "app/update/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "images/image_cache.h"
#include "net/session_file.h"

namespace tamvex {

const char* const kSessionExpiredText = "Сессия истекла — войдите снова";

void log_out(AppView& view) {
    // The call ends before begin_session makes the voice part of the session anew.
    view.voice.rejoin_channel.reset();
    view.voice.mute_to_restore.reset();
    stop_all_watching(view);
    view.voice.streams.clear();
    view.voice.stream_event_ids.clear();
    view.voice.media_start_sent = false;
    stop_screen_share(view);
    if (auto engine = std::exchange(view.voice.voice_engine, std::nullopt)) stop_voice_engine(view, *engine);
    ++view.voice.voice_start_serial;
    if (auto old = std::exchange(view.session.connection, nullptr)) old->stop_all_media();
    delete_session();
    view.session.phase = ClientPhase::Login;
    // What the replies of this session would have settled goes now: they are dropped when they come.
    if (view.servers.current_channel) reset_channel_ui(view);
    // What this account typed is not the next one's draft.
    if (view.chat.composer) view.chat.composer->set_value("");
    view.chat.pending_composer_text.reset();
    for (auto& send : view.chat.pending_sends) *send.cancel = true;
    view.chat.pending_sends.clear();
    view.chat.text_sends.clear();
    // Every dialog, menu and panel is the ended session's: none stands open over the next account's
    // window (the settings window would show this account's profile and could save it as the next).
    if (find_layer<SettingsWindow>(view.layers)) close_settings(view);
    close_all_layers(view.layers);
    // The check and the download are the session's tasks and end with it; the button must not
    // stay on "Скачиваю…": the offer is there to be installed again.
    if (view.updates.update_state.kind == UpdateStateKind::Checking)
        view.updates.update_state = UpdateState{};
    if (view.updates.update_state.kind == UpdateStateKind::Installing)
        view.updates.update_state.kind = UpdateStateKind::Available;
    begin_session(view, "");
    reset_session_state(view);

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
    // The preferences belong to the account: a save still waiting, or the whole document stored
    // where the next account's server holds none, would land in the next one. The theme they
    // applied stays: the sign-in screen keeps the look the user had until the next state reply.
    view.prefs.pending_pref_paths.clear();
    view.prefs.prefs = Json::object();
    reload_global_hotkeys(view);
    view.notify();
}

void begin_session(AppView& view, std::string token) {
    // Every copy of the ended session's client still on its way (a step of a longer command) now
    // fails unsent; no copy of it ever carries the new token.
    view.session.api.end_session();
    view.session.api = view.session.api.for_session(std::move(token));
    if (view.images) view.images->begin_session();
    drop_picker_session(view);
    // What the ended session knew, had open and cached about others: the next account asks again.
    static_cast<SignedIn&>(view.session) = SignedIn{};
    static_cast<ServersOfSession&>(view.servers) = ServersOfSession{};
    static_cast<SocialOfSession&>(view.social) = SocialOfSession{};
    static_cast<ChatOfSession&>(view.chat) = ChatOfSession{};
    static_cast<EmbedsOfSession&>(view.chat.embeds) = EmbedsOfSession{};
    static_cast<PickerOfSession&>(view.picker) = PickerOfSession{};
    static_cast<VoiceOfSession&>(view.voice) = VoiceOfSession{};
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
