#pragma once

// The update check: what it found and its tasks, and the install of what it found.

#include "app/session/parts.h"
#include "tasks/ui_task.h"
#include "update/update_check.h"

#include <optional>

namespace tamvex {

using UpdateStateKind = UpdateState::Kind;

// The check is the session's: it ends with it. What it found outlives it, as an offer to install.
struct UpdatesOfSession : SessionPart<UpdatesOfSession> {
    UpdateState update_state;
    std::optional<UiTask> update_timer_task;
    std::optional<UiTask> update_task;
};

struct UpdatesState : UpdatesOfSession {
    // The download and install: it outlives a log-out (its outcome is the program's).
    std::optional<UiTask> install_task;
};

}  // namespace tamvex
