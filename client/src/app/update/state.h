#pragma once

// The update check: what it found and its two tasks.

#include "tasks/ui_task.h"
#include "update/update_check.h"

#include <optional>

namespace tamvex {

using UpdateStateKind = UpdateState::Kind;

struct UpdatesState {
    UpdateState update_state;
    std::optional<UiTask> update_timer_task;
    std::optional<UiTask> update_task;
};

}  // namespace tamvex
