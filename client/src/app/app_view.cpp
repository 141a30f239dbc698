/*
 * Builds the client's central object and takes it down again. The feature states and the
 * environment sit in one heap block that the view's public references point into, so that block is
 * made before the references are bound. Creation runs in two steps: the constructor wires up the
 * states and the session event channel, then the factory starts what needs a finished, shared
 * view, ending with the resume of a saved session. Destruction stops media and helpers first, then
 * closes the event receiver, then lets the tasks go.
 */
#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/layers/state.h"
#include "app/picker/state.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/sfx/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/streams/state.h"
#include "app/update/state.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "images/image_cache.h"
#include "net/server_address.h"
#include "net/session_file.h"
#include "tasks/ui_task.h"
#include "voice_hotkeys/voice_hotkeys.h"

#include <QCoreApplication>
#include <QThread>

#include <cassert>

namespace tamvex {

// The states in the order they were members of the view: the later ones go first, the
// environment last.
struct AppView::Features {
    explicit Features(AppEnvironment environment)
        : env(std::move(environment)), session(ApiClient(resolve_api_base(), env.api_options)) {}

    // Members are initialised in this order: the argument for session reads env.api_options and
    // prefs takes session.api, so env must stay above session and session above prefs.
    AppEnvironment env;
    SessionState session;
    ServersState servers;
    ChatState chat;
    SocialState social;
    VoiceStreamsState voice;
    StreamsState streams;
    LayerStack layers;
    StatusState status;
    PrefsState prefs{session.api};
    UpdatesState updates;
    SfxState sfx;
    PickerState picker;
};

SessionState::SessionState(ApiClient client) : api(std::move(client)) {}
SessionState::~SessionState() = default;

AppView::AppView(AppEnvironment env)
    : features_(std::make_unique<Features>(std::move(env))),
      session(features_->session),
      servers(features_->servers),
      chat(features_->chat),
      social(features_->social),
      voice(features_->voice),
      streams(features_->streams),
      layers(features_->layers),
      status(features_->status),
      prefs(features_->prefs),
      updates(features_->updates),
      sfx(features_->sfx),
      picker(features_->picker),
      env_(features_->env) {
    auto channel = SessionChannel::create();
    session_sender = std::move(channel.sender);
    receiver_ = std::move(channel.receiver);
    sfx.last_ui_sound = now() - std::chrono::seconds(1);
}

std::shared_ptr<AppView> AppView::create(AppEnvironment env) {
    assert(!QCoreApplication::instance() ||
           QThread::currentThread() == QCoreApplication::instance()->thread());
    // The constructor is private, so std::make_shared cannot reach it. weak_from_this, which the
    // page loads use, gives an empty pointer until a shared_ptr owns the view, so the tasks are
    // started here and not in the constructor.
    std::shared_ptr<AppView> view(new AppView(std::move(env)));
    // The callback holds a plain pointer: the view owns images, and a shared_ptr here would form a
    // cycle that keeps the view alive.
    view->images = std::make_unique<Images>(ImagesOptions{.ca_file = view->env_.api_options.ca_file,
                                                          .notify = [v = view.get()] { v->notify(); }});
    view->start_tasks();
    if (view->env_.global_hotkeys) start_global_hotkeys(view->session_sender);
    if (auto session = load_session()) resume_session(*view, *session);
    return view;
}

AppView::~AppView() {
    // The connection goes before the media it carries; the tasks go last.
    if (auto old = std::exchange(session.connection, nullptr)) old->stop_all_media();
    if (voice.voice_engine) voice.voice_engine->running->store(false);
    // Helpers the connection did not hold (none, or not registered yet) end with the view.
    for (auto& [id, r] : streams.watched) r->stop_with_reason("Просмотр остановлен");
    if (streams.screen_session) stop_screen_session(*streams.screen_session, "Демонстрация остановлена");
    receiver_.close();
    session.login_task.reset();
    session.reload_task.reset();
    session.retry_task.reset();
    updates.update_task.reset();
    updates.install_task.reset();
    tasks.clear();
}

Instant AppView::now() const {
    return ui_scheduler().now();
}

}  // namespace tamvex
