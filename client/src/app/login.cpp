/*
 * Signs the device in: a start call yields a code and an address to approve, the address is opened
 * if the environment can, and the code is then polled until a final answer or the deadline. The
 * coroutine holds the view weakly and locks it again after a wait before touching it, so a view
 * that is gone ends the task. Progress, code, address and error reach the views through
 * `session.login_state`. A completed sign-in saves the session, clears that state and passes the
 * session to `resume_session`.
 */
#include "app/app_view.h"
#include "app/io_calls.h"
#include "net/session_file.h"
#include "tasks/ui_task.h"

namespace tamvex {

using namespace std::chrono_literals;

namespace {

constexpr auto kPollInterval = 2s;
constexpr auto kLoginDeadline = 300s;
constexpr const char* kDeadlineText = "Время на подтверждение истекло — попробуйте ещё раз";
constexpr const char* kExpiredText = "Код входа истёк — попробуйте ещё раз";
constexpr const char* kNoStartText = "Сервер недоступен, не удалось начать вход";

// Clearing `in_progress` is what lets `begin_device_login` start again; an empty `error` marks an
// end without a message.
void end_login(AppView& view, std::optional<std::string> error) {
    view.session.login_state.code.reset();
    view.session.login_state.approve_url.reset();
    view.session.login_state.error = std::move(error);
    view.session.login_state.in_progress = false;
    view.notify();
}

UiTask device_login_task(std::weak_ptr<AppView> weak, ApiClient api) {
    auto start_call = io::start_login(api);
    auto started = co_await std::move(start_call);
    std::string code;
    {
        auto view = weak.lock();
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
        code = (*started)->code;
        view->session.login_state.code = code;
        view->session.login_state.approve_url = (*started)->approve_url;
        if (view->env().open_url) view->env().open_url((*started)->approve_url);
        view->notify();
    }
    // The limit is checked after each 2 s sleep and before the poll, so 300 s allow at most 150
    // polls, fewer when the replies are slow.
    const Instant deadline = ui_scheduler().now() + kLoginDeadline;
    for (;;) {
        co_await sleep_for(kPollInterval);
        if (ui_scheduler().now() > deadline) {
            if (auto view = weak.lock()) end_login(*view, kDeadlineText);
            co_return;
        }
        auto poll_call = io::poll_login(api, code);
        auto polled = co_await std::move(poll_call);
        auto view = weak.lock();
        if (!view) co_return;
        // A poll that brought nothing back counts as pending, so one lost call does not end the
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
        (void)save_session(session);
        end_login(*view, std::nullopt);
        view->resume_session(session);
        co_return;
    }
}

}  // namespace

void AppView::begin_device_login() {
    if (session.login_state.in_progress) return;
    // A fresh state also drops the error text of the previous attempt.
    session.login_state = LoginState{};
    session.login_state.in_progress = true;
    notify();
    session.login_task = device_login_task(weak_from_this(), session.api);
}

void AppView::cancel_device_login() {
    session.login_task.reset();
    session.login_state = LoginState{};
    notify();
}

}  // namespace tamvex
