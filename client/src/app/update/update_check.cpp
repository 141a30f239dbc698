#include "app/app_view.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/rest.h"
#include "app/session/state.h"
#include "app/settings/window.h"
#include "app/update/commands.h"
#include "app/update/state.h"
#include "update/installer.h"

#include <QCoreApplication>

namespace tamvex {

namespace {

// The state shows only on the settings window's update button: with that window closed a check
// costs no frame (a status text it sets asks for its own).
void redraw_update_button(AppView& view) {
    if (find_layer<SettingsWindow>(view.layers)) view.notify();
}

void apply_update_check(AppView& view, const std::optional<ApiResult>& result, bool manual) {
    UpdateCheckOutcome outcome = apply_update_check_result(result, manual);
    view.updates.update_state = std::move(outcome.state);
    if (outcome.status_text) view.set_status_string(std::move(*outcome.status_text));
    redraw_update_button(view);
}

// The package downloaded, checked against its digest and unpacked, on the lane for long calls.
IoCall<std::expected<void, std::string>> install_call(const ApiClient& api, const UpdateManifest& offer,
                                                      InstallContext context) {
    return run_on_io_thread(
        IoLane::Waiting,
        // The package carries no token and its download outlives a log-out: on a client of no
        // session, which the log-out does not stop.
        [api = api.for_session({}), url = offer.url, sha = offer.sha256, context = std::move(context)] {
            return install_update(api, url, sha, context);
        });
}

void apply_install(AppView& view, const std::optional<std::expected<void, std::string>>& result,
                   const UpdateManifest& offer) {
    InstallOutcome outcome = apply_install_result(result, offer);
    if (outcome.quit) {
        // The script waits for this process to end before it replaces the files.
        view.quit_client();
        return;
    }
    view.updates.update_state = std::move(outcome.state);
    if (outcome.status_text) view.set_status_string(std::move(*outcome.status_text));
    view.notify();
}

// The install is the program's, not the account's: its outcome lands after a log-out too, so that
// an installer it started finds the client gone, and the button stays deaf while it downloads.
UiTask install_steps(std::weak_ptr<AppView> weak, IoCall<std::expected<void, std::string>> call,
                     UpdateManifest offer) {
    std::optional<std::expected<void, std::string>> result = co_await std::move(call);
    if (auto view = weak.lock()) apply_install(*view, result, offer);
}

}  // namespace

void press_update_button(AppView& view) {
    UpdateButtonAction action = tamvex::press_update_button(view.updates.update_state);
    switch (action.kind) {
        case UpdateButtonAction::Kind::Nothing:
            return;
        case UpdateButtonAction::Kind::Check:
            check_updates(view, true);
            return;
        case UpdateButtonAction::Kind::Install:
            break;
    }
    const UpdateManifest offer = view.updates.update_state.offer;
    view.updates.update_state = std::move(action.next);
    if (action.status_text) view.set_status_text(*action.status_text);
    view.notify();
    view.updates.install_task = install_steps(
        view.weak_from_this(), install_call(view.session.api, offer, view.env().install_context), offer);
}

void AppView::quit_client() {
    if (env_.quit) {
        env_.quit();
        return;
    }
    if (QCoreApplication::instance()) QCoreApplication::quit();
}

void check_updates(AppView& view, bool manual) {
    if (!may_start_update_check(view.updates.update_state, manual)) return;
    view.updates.update_state = UpdateState{UpdateStateKind::Checking, {}};
    redraw_update_button(view);
    // A failure is the check's own outcome (silent unless asked for); only an expired session
    // goes the common way, and only for a check of its own: one asked for tells it in its own
    // words, once.
    view.updates.update_task = rest_command(
        view, io::get(view.session.api, "/updates/native/latest.json"),
        {.ok = [manual](AppView& view,
                        const Json& reply) { apply_update_check(view, ApiResult(reply), manual); },
         .failed = [manual](
                       AppView& view,
                       const ApiError& error) { apply_update_check(view, std::unexpected(error), manual); },
         .entry_only = manual});
}

}  // namespace tamvex
