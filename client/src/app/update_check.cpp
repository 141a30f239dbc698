/*
 * Runs the update check and the install of a found offer, each as a coroutine that suspends during
 * its call and then puts the outcome into updates.update_state. That state also decides what a
 * button press does: nothing, a manual check, or an install. Both tasks share the update_task
 * slot.
 */
#include "app/app_view.h"
#include "app/io_calls.h"
#include "update/installer.h"

#include <QCoreApplication>

namespace tamvex {

namespace {

// The state shows only on the settings window's update button: with that window closed a check
// costs no frame (a status text it sets asks for its own).
void redraw_update_button(AppView& view) {
    if (view.layers.settings_section) view.notify();
}

UiTask update_check_task(std::weak_ptr<AppView> weak, ApiClient api, bool manual) {
    auto call = io::get(api, "/updates/native/latest.json");
    auto result = co_await std::move(call);
    // Only a weak reference is held across the wait, so a pending request does not keep the view
    // alive; if the view is gone, the result is dropped.
    auto view = weak.lock();
    if (!view) co_return;
    UpdateCheckOutcome outcome = apply_update_check_result(result, manual);
    view->updates.update_state = std::move(outcome.state);
    if (outcome.status_text) view->set_status_string(std::move(*outcome.status_text));
    redraw_update_button(*view);
}

UiTask install_task(std::weak_ptr<AppView> weak, ApiClient api, UpdateManifest offer, InstallContext context) {
    // The lambda takes its own copies of the URL and digest for the I/O thread; offer itself stays
    // in the coroutine for apply_install_result.
    auto call = run_on_io_thread([api, url = offer.url, sha = offer.sha256, context] {
        return install_update(api, url, sha, context);
    });
    auto result = co_await std::move(call);
    auto view = weak.lock();
    if (!view) co_return;
    InstallOutcome outcome = apply_install_result(result, offer);
    if (outcome.quit) {
        // The script waits for this process to end before it replaces the files.
        view->quit_client();
        co_return;
    }
    view->updates.update_state = std::move(outcome.state);
    if (outcome.status_text) view->set_status_string(std::move(*outcome.status_text));
    view->notify();
}

}  // namespace

void AppView::press_update_button() {
    UpdateButtonAction action = tamvex::press_update_button(updates.update_state);
    switch (action.kind) {
        case UpdateButtonAction::Kind::Nothing:
            return;
        case UpdateButtonAction::Kind::Check:
            check_updates(true);
            return;
        case UpdateButtonAction::Kind::Install:
            break;
    }
    // Copied before the next line overwrites update_state, since the task still needs the offer's
    // URL and digest.
    const UpdateManifest offer = updates.update_state.offer;
    updates.update_state = std::move(action.next);
    if (action.status_text) set_status_text(*action.status_text);
    notify();
    updates.update_task = install_task(weak_from_this(), session.api, offer, env_.install_context);
}

void AppView::quit_client() {
    // A quit hook from the environment replaces Qt's quit; with neither a hook nor an application
    // object, nothing happens.
    if (env_.quit) {
        env_.quit();
        return;
    }
    if (QCoreApplication::instance()) QCoreApplication::quit();
}

void AppView::check_updates(bool manual) {
    // A refused check returns before touching the state or the task already stored.
    if (!may_start_update_check(updates.update_state, manual)) return;
    updates.update_state = UpdateState{UpdateStateKind::Checking, {}};
    redraw_update_button(*this);
    updates.update_task = update_check_task(weak_from_this(), session.api, manual);
}

}  // namespace tamvex
