/*
 * Signs a device in with a code: a coroutine asks the server for one, opens the approval page,
 * then polls until a session, a failure or the deadline ends the wait. The login card reads its
 * progress from `login_state`, whose `in_progress` also keeps a second attempt from starting. A
 * granted session is saved, then goes to `resume_session`, which can equally take one saved
 * earlier.
 */
#include "app/app_view.h"
#include "app/rest.h"
#include "app/environment.h"
#include "app/session/commands.h"
#include "app/session/held_events.h"
#include "app/session/state.h"
#include "incident/incident.h"
#include "net/session_file.h"
#include "platform/token_protector/token_protector.h"
#include "tasks/ui_task.h"

namespace tamvex {

using namespace std::chrono_literals;

namespace {

constexpr auto kPollInterval = 2s;
constexpr auto kLoginDeadline = 300s;
constexpr const char* kDeadlineText = "Время на подтверждение истекло — попробуйте ещё раз";
constexpr const char* kExpiredText = "Код входа истёк — попробуйте ещё раз";
constexpr const char* kNoStartText = "Сервер недоступен, не удалось начать вход";

void report_unsaved_session(AppView& view, SessionSaveError error) {
    const std::string key = token_key_file().string();
    switch (error) {
        case SessionSaveError::KeyUnusable:
            append_incident("session_not_saved", {{"reason", "token_key_exposed"}, {"key", key}});
            view.set_status_string("Вход не сохранён: файл ключа доступен другим пользователям (" + key +
                                   "), нужны права 600");
            return;
        case SessionSaveError::NoKey:
            append_incident("session_not_saved", {{"reason", "no_token_key"}, {"key", key}});
            view.set_status_string("Вход не сохранён: не удалось создать файл ключа (" + key + ")");
            return;
        case SessionSaveError::WriteFailed:
            append_incident("session_not_saved", {{"reason", "write_failed"}});
            view.set_status_text("Вход не сохранён: не удалось записать файл сессии");
            return;
    }
}

// Leaves `login_task` in its slot: this runs inside that task, and resetting it here would destroy
// the coroutine under itself.
void end_login(AppView& view, std::optional<std::string> error) {
    view.session.login_state.code.reset();
    view.session.login_state.approve_url.reset();
    view.session.login_state.error = std::move(error);
    view.session.login_state.in_progress = false;
    view.notify();
}

// Both parameters are taken by value because they must outlive the caller across the waits. The
// view is locked anew after each wait and let go before the next.
UiTask device_login_task(CommandTie tie, ApiClient api) {
    auto start_call = io::start_login(api);
    auto started = co_await std::move(start_call);
    std::string code;
    {
        auto view = tie.lock();
        if (!view) co_return;
        if (!started) {
            // The start thread gave nothing back; waiting on would leave the card busy for ever.
            end_login(*view, kNoStartText);
            co_return;
        }
        if (!started->has_value()) {
            end_login(*view, started->error().text);
            co_return;
        }
        // The loop polls with its own copy, since `login_state` can be reset meanwhile.
        code = (*started)->code;
        view->session.login_state.code = code;
        view->session.login_state.approve_url = (*started)->approve_url;
        if (view->env().open_url) view->env().open_url((*started)->approve_url);
        view->notify();
    }
    // Counted from the code's arrival. With instant replies the polls go out at about 2, 4, 6 s
    // and so on, some 150 at most; one sent before the deadline is still honoured if its answer
    // comes after it.
    const Instant deadline = ui_scheduler().now() + kLoginDeadline;
    for (;;) {
        co_await sleep_for(kPollInterval);
        if (ui_scheduler().now() > deadline) {
            if (auto view = tie.lock()) end_login(*view, kDeadlineText);
            co_return;
        }
        auto poll_call = io::poll_login(api, code);
        auto polled = co_await std::move(poll_call);
        auto view = tie.lock();
        if (!view) co_return;
        // A poll that brought nothing back counts as pending, so one lost request does not end the
        // sign-in.
        if (!polled || polled->is_pending()) {
            if (!view->session.login_state.in_progress) co_return;
            continue;
        }
        if (polled->is_failed()) {
            end_login(*view, kExpiredText);
            co_return;
        }
        AuthSession session = polled->session();
        // A failed save does not stop the sign-in; the result is kept for the report below.
        auto saved = save_session(session);
        end_login(*view, std::nullopt);
        resume_session(*view, session);
        // The sign-in goes on for this run; the user is told why the next start will ask again.
        if (!saved) report_unsaved_session(*view, saved.error());
        co_return;
    }
}

}  // namespace

void begin_device_login(AppView& view) {
    if (view.session.login_state.in_progress) return;
    view.session.login_state = LoginState{};
    view.session.login_state.in_progress = true;
    view.notify();
    view.session.login_task = device_login_task(CommandTie(view), view.session.api);
}

void cancel_device_login(AppView& view) {
    // This destroys the task instead of detaching it as `drop_task` does, so it must not be called
    // from inside the login task.
    view.session.login_task.reset();
    view.session.login_state = LoginState{};
    view.notify();
}

void resume_session(AppView& view, const AuthSession& saved) {
    // Must come first: it makes `SignedIn` anew, which would wipe `me` and `my_status` set
    // earlier, and gives the client the token that the load below uses.
    begin_session(view, saved.access_token);
    view.session.me.tid = saved.tid;
    view.session.me.login = saved.login;
    view.session.my_status = "online";
    view.session.phase = ClientPhase::Loading;
    // The state is asked at once, beside the socket's handshake; what the socket brings before the
    // state is applied waits for it.
    start_session_connection(view);
    reload_state(view);
    // Marks the load as already asked; otherwise the first handshake would reload the state again.
    begin_first_load(view);
    view.notify();
}

}  // namespace tamvex
