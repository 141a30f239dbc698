#include "app/app_view.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/embeds/state.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/picker/state.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/dialogs.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/parts.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/window.h"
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

namespace {

// Where each part of the session is in the view.
SignedIn& session_part(AppView& view, std::type_identity<SignedIn>) {
    return view.session;
}
VoiceOfSession& session_part(AppView& view, std::type_identity<VoiceOfSession>) {
    return view.voice;
}
ServersOfSession& session_part(AppView& view, std::type_identity<ServersOfSession>) {
    return view.servers;
}
ChatOfSession& session_part(AppView& view, std::type_identity<ChatOfSession>) {
    return view.chat;
}
SocialOfSession& session_part(AppView& view, std::type_identity<SocialOfSession>) {
    return view.social;
}
EmbedsOfSession& session_part(AppView& view, std::type_identity<EmbedsOfSession>) {
    return view.chat.embeds;
}
PickerOfSession& session_part(AppView& view, std::type_identity<PickerOfSession>) {
    return view.picker;
}

// What the log-out ends of each part before begin_session makes it anew: what runs, and what the
// part's replies would still have settled.
void end_session_part(AppView& view, VoiceOfSession&) {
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
}
void end_session_part(AppView& view, SignedIn&) {
    if (auto old = std::exchange(view.session.connection, nullptr)) old->stop_all_media();
    delete_session();
    view.session.phase = ClientPhase::Login;
}
void end_session_part(AppView& view, ServersOfSession&) {
    // What the replies of this session would have settled goes now: they are dropped when they come.
    if (view.servers.current_channel) reset_channel_ui(view);
}
void end_session_part(AppView& view, ChatOfSession&) {
    // What this account typed is not the next one's draft.
    if (view.chat.composer) view.chat.composer->set_value("");
    view.chat.pending_composer_text.reset();
    for (auto& send : view.chat.pending_sends) *send.cancel = true;
    view.chat.pending_sends.clear();
    view.chat.text_sends.clear();
}
void end_session_part(AppView& view, SocialOfSession&) {
    reset_session_state(view);
}
void end_session_part(AppView&, EmbedsOfSession&) {}
void end_session_part(AppView&, PickerOfSession&) {}

template <class... Parts, class F>
void for_each_session_part(AppView& view, SessionPartList<Parts...>, F&& f) {
    (f(session_part(view, std::type_identity<Parts>{})), ...);
}

}  // namespace

void log_out(AppView& view) {
    for_each_session_part(view, SessionParts{}, [&](auto& part) { end_session_part(view, part); });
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
    view.session.loading_stopped = false;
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
    for_each_session_part(view, SessionParts{}, []<class Part>(Part& part) { part = Part{}; });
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
