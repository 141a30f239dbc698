#include "app/app_view.h"
#include "app/commands.h"

namespace tamvex {

namespace {

// The state shows only on the settings window's update button: with that window closed a check
// costs no frame (a status text it sets asks for its own).
void redraw_update_button(AppView& view) {
    if (view.layers.find<SettingsWindow>()) view.notify();
}

void apply_update_check(AppView& view, const std::optional<ApiResult>& result, bool manual) {
    UpdateCheckOutcome outcome = apply_update_check_result(result, manual);
    view.updates.update_state = std::move(outcome.state);
    if (outcome.status_text) view.set_status_string(std::move(*outcome.status_text));
    redraw_update_button(view);
}

}  // namespace

void AppView::check_updates(bool manual) {
    if (!may_start_update_check(updates.update_state, manual)) return;
    updates.update_state = UpdateState{UpdateStateKind::Checking, {}};
    redraw_update_button(*this);
    // A failure is the check's own outcome (silent unless asked for); only an expired session
    // goes the common way.
    updates.update_task = rest_command(
        *this, io::get(session.api, "/updates/native/latest.json"),
        {.ok = [manual](AppView& view,
                        const Json& reply) { apply_update_check(view, ApiResult(reply), manual); },
         .failed = [manual](
                       AppView& view,
                       const ApiError& error) { apply_update_check(view, std::unexpected(error), manual); }});
}

}  // namespace tamvex
