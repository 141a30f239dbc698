#include "app/app_view.h"
#include "app/io_calls.h"

namespace tamvex {

namespace {

// The state shows only on the settings window's update button: with that window closed a check
// costs no frame (a status text it sets asks for its own).
void redraw_update_button(AppView& view) {
    if (view.layers.find<SettingsWindow>()) view.notify();
}

UiTask update_check_task(std::weak_ptr<AppView> weak, ApiClient api, bool manual) {
    auto call = io::get(api, "/updates/native/latest.json");
    auto result = co_await std::move(call);
    auto view = weak.lock();
    if (!view) co_return;
    UpdateCheckOutcome outcome = apply_update_check_result(result, manual);
    view->updates.update_state = std::move(outcome.state);
    if (outcome.status_text) view->set_status_string(std::move(*outcome.status_text));
    redraw_update_button(*view);
}

}  // namespace

void AppView::check_updates(bool manual) {
    if (!may_start_update_check(updates.update_state, manual)) return;
    updates.update_state = UpdateState{UpdateStateKind::Checking, {}};
    redraw_update_button(*this);
    updates.update_task = update_check_task(weak_from_this(), session.api, manual);
}

}  // namespace tamvex
