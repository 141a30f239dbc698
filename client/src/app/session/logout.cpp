#include "app/app_view.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/embeds/state.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/picker/layer.h"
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
#include "app/status/state.h"
#include "app/streams/commands.h"
#include "app/update/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "images/image_cache.h"
#include "net/data_dir.h"
#include "net/session_file.h"
#include "tfw/input.h"

namespace tamvex {

const char* const kSessionExpiredText = "Сессия истекла — войдите снова";

// The image cache's session: its pictures and its loads under way (the cache, images/, knows nothing
// of the list).
struct PicturesOfSession : SessionPart<PicturesOfSession> {
    Images* cache = nullptr;
};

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
PicturesOfSession session_part(AppView& view, std::type_identity<PicturesOfSession>) {
    return PicturesOfSession{.cache = view.images.get()};
}
UpdatesOfSession& session_part(AppView& view, std::type_identity<UpdatesOfSession>) {
    return view.updates;
}
PrefsOfSession& session_part(AppView& view, std::type_identity<PrefsOfSession>) {
    return view.prefs;
}
LoadsOfSession& session_part(AppView& view, std::type_identity<LoadsOfSession>) {
    return view.session;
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
    view.session.session_file_stays = !delete_session(view.session.api.token());
    view.session.phase = ClientPhase::Login;
}
void end_session_part(AppView& view, ServersOfSession&) {
    // What the replies of this session would have settled goes now: they are dropped when they come.
    if (view.servers.current_channel) reset_channel_ui(view);
}
void end_session_part(AppView& view, ChatOfSession&) {
    // What this account typed is not the next one's draft (the inputs themselves: below).
    view.chat.pending_composer_text.reset();
    for (auto& send : view.chat.pending_sends) *send.cancel = true;
    view.chat.pending_sends.clear();
    view.chat.text_sends.clear();
}
void end_session_part(AppView& view, SocialOfSession&) {
    reset_session_state(view);
}
void end_session_part(AppView&, EmbedsOfSession&) {}
void end_session_part(AppView& view, PickerOfSession&) {
    // What the session loaded goes with the rest of it (begin_session), and so do the searches it
    // typed.
    close_layer<ExpressionPicker>(view.layers);
    ++view.picker.gif_generation;
    view.picker.queries = {};
}
void end_session_part(AppView&, PicturesOfSession pictures) {
    // Its loads under way stop now, and what they still hand in is dropped.
    if (pictures.cache) pictures.cache->begin_session();
}
void end_session_part(AppView& view, UpdatesOfSession& updates) {
    // The check ends with the session. A download under way goes on (its install still quits the
    // client) and keeps the button on "Скачиваю…"; with none the offer is there to be installed again.
    if (updates.update_state.kind == UpdateStateKind::Checking) updates.update_state = UpdateState{};
    const bool installing = view.updates.install_task && !view.updates.install_task->done();
    if (updates.update_state.kind == UpdateStateKind::Installing && !installing)
        updates.update_state.kind = UpdateStateKind::Available;
    drop_task(updates.update_timer_task);
    drop_task(updates.update_task);
}
void end_session_part(AppView& view, PrefsOfSession& prefs) {
    // The theme they applied stays: the sign-in screen keeps the look the user had until the next
    // state reply. The hotkeys go with the document.
    prefs.pending_pref_paths.clear();
    prefs.prefs = Json::object();
    reload_global_hotkeys(view);
}
void end_session_part(AppView& view, LoadsOfSession& loads) {
    // A reply still on its way belongs to the old session; it must not bring it back. Log-out can
    // run inside one of these tasks (an expired session), so they are let go, not destroyed.
    ++view.session.session_serial;
    drop_task(loads.reload_task);
    drop_task(loads.retry_task);
    for (UiTask& task : loads.side_tasks) task.detach();
    loads.side_tasks.clear();
    loads.loading_error.reset();
    loads.loading_stopped = false;
}

// What begin_session makes of each part: anew, but for those whose end left them as the next
// session starts them.
template <class Part>
void begin_session_part(Part& part) {
    part = Part{};
}
// The image cache stays; its session ended with the last one.
void begin_session_part(PicturesOfSession) {}
// What the check found is kept as an offer; its tasks ended with the session.
void begin_session_part(UpdatesOfSession&) {}
// The document and the save queue that points into it are the view's; the log-out emptied both.
void begin_session_part(PrefsOfSession&) {}
// A sign-in can run inside a task the login screen started: nothing is destroyed here.
void begin_session_part(LoadsOfSession&) {}

static_assert(all_marked_as_parts(SessionParts{}), "a type in SessionParts does not derive from SessionPart");

template <class... Parts, class F>
void for_each_session_part(AppView& view, SessionPartList<Parts...>, F&& f) {
    (f(session_part(view, std::type_identity<Parts>{})), ...);
}

// Where each text input the view keeps between sessions is.
tfw::TextInput* session_input(AppView& view, std::type_identity<ComposerInput>) {
    return view.chat.composer.get();
}
tfw::TextInput* session_input(AppView& view, std::type_identity<ForwardSearchInput>) {
    return view.chat.forward_search.get();
}
tfw::TextInput* session_input(AppView& view, std::type_identity<ChatSearchInput>) {
    return view.chat.chat_search.get();
}
tfw::TextInput* session_input(AppView& view, std::type_identity<FriendAddInput>) {
    return view.social.friend_add_input.get();
}
tfw::TextInput* session_input(AppView& view, std::type_identity<PromptInput>) {
    return view.social.prompt_input.get();
}
tfw::TextInput* session_input(AppView& view, std::type_identity<BugReportInput>) {
    return view.social.bug_report_input.get();
}
tfw::TextInput* session_input(AppView& view, std::type_identity<ServerDialogInput>) {
    return view.servers.dialog_input.get();
}
tfw::TextInput* session_input(AppView& view, std::type_identity<ServerDialogSearchInput>) {
    return view.servers.dialog_search.get();
}
tfw::TextInput* session_input(AppView& view, std::type_identity<PickerSearchInput>) {
    return view.picker.input.get();
}

// What the ended session's account typed into any of them goes.
template <class... Tags>
void empty_session_inputs(AppView& view, SessionInputList<Tags...>) {
    // The picker's search starts no search of its own for the text it loses.
    view.picker.input_quiet = true;
    auto empty = [](tfw::TextInput* input) {
        if (input && !input->value().empty()) input->set_value("");
    };
    (empty(session_input(view, std::type_identity<Tags>{})), ...);
    view.picker.input_quiet = false;
}

}  // namespace

void log_out(AppView& view) {
    for_each_session_part(view, SessionParts{}, [&](auto&& part) { end_session_part(view, part); });
    empty_session_inputs(view, SessionInputs{});
    // Every dialog, menu and panel is the ended session's: none stands open over the next account's
    // window (the settings window would show this account's profile and could save it as the next).
    if (find_layer<SettingsWindow>(view.layers)) close_settings(view);
    close_all_layers(view.layers);
    // The system's file dialog too: left open, it held the sign-in card under it.
    if (view.chat.close_file_pickers) view.chat.close_file_pickers();
    // The toast is the ended session's too: a message's first words, the conversation it opens.
    view.status.status_text.reset();
    view.status.status_target.reset();
    begin_session(view, "");
    // The sign-in card says it: the next start would take this account up again by itself.
    if (std::exchange(view.session.session_file_stays, false))
        view.session.login_state.error = "Выход не сохранён: не удалось удалить файл сессии (" +
                                         (data_dir() / kSessionFileName).string() +
                                         ") — при следующем запуске этот аккаунт войдёт снова";
    view.notify();
}

void begin_session(AppView& view, std::string token) {
    // Every copy of the ended session's client still on its way (a step of a longer command) now
    // fails unsent; no copy of it ever carries the new token.
    view.session.api.end_session();
    view.session.api = view.session.api.for_session(std::move(token));
    // What the ended session knew, had open and cached about others: the next account asks again.
    for_each_session_part(view, SessionParts{}, [](auto&& part) { begin_session_part(part); });
}

void drop_task(std::optional<UiTask>& slot) {
    if (!slot) return;
    slot->detach();
    slot.reset();
}

void expire_session(AppView& view) {
    log_out(view);
    const std::optional<std::string> stays = std::move(view.session.login_state.error);
    view.session.login_state.error = kSessionExpiredText;
    if (stays) *view.session.login_state.error += ". " + *stays;
    view.notify();
}

}  // namespace tamvex
